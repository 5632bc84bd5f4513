// End-to-end tests of drovane: the real program on a private Xvfb, with SDL's disk audio driver recording
// everything the mixer plays, watched and driven through Xlib the way a user and a window manager would.

// GoogleTest comes before Xlib, whose macros (None, Bool, Status) would otherwise clash with its names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SDL_version.h"

#include "expected_show.h"
#include "media_fixtures.h"
#include "process.h"
#include "program_case.h"
#include "slots.h"
#include "x_harness.h"

namespace {

namespace fs = std::filesystem;

const char program_path[] = DROVANE_PROGRAM;
const char launcher_path[] = DROVANE_LAUNCHER;  // the drovane command, as the build folder holds it
const char pack_name[] = "pembrox.dll";
const char audio_name[] = "audio.raw";
const char stdout_name[] = "stdout.txt";
const char stderr_name[] = "stderr.txt";

const char joke_caption_start[] = "drovane project -- ";  // what both captions of the joke window begin with

// The sound: a slow ramp, so every stretch of the clip has its own level, and a resampler that interpolates
// rather than repeats still lands within a step or two of it. It starts well away from zero, so the first frame
// played is the first non-silent frame recorded.
std::int16_t ramp(std::size_t frame)
{
    return std::int16_t(-30000 + int(frame / 2));
}
const int level_tolerance = 2;
const int output_rate = 44100;
const int output_channels = 2;
const std::size_t rate_factor = output_rate / fixtures::sound_rate;
const std::size_t clip_output_frames = fixtures::sound_frames * rate_factor;
const std::size_t second_loop_frames = output_rate;  // how much of the clip's second run to compare: 1 s
// The disk driver writes one 4,096-frame buffer (about 93 ms) per delay: close to real time, so the recording
// of the loading pause stays small.
const char disk_audio_delay_ms[] = "90";
// What SDL's disk audio driver prints whenever it opens, on the classic library and on the compatibility layer: a
// warning, then the file it writes, in brackets and followed by ".\n".
const char *const disk_audio_banners[][2] = {
    {"WARNING: You are using the SDL disk writer audio driver!\n", " Writing to file ["},
    {"CRITICAL: You are using the SDL disk i/o audio driver!\n", "CRITICAL:  Writing to file ["},
};

// Timing. The program runs on a loaded two-core machine, so the bounds are loose, but a pause of 3 s or a blink
// period of 1 s still falls outside them.
const milliseconds loading_pause_min = loading_pause - milliseconds(300);
const milliseconds loading_pause_max = loading_pause + milliseconds(2000);
const int picture_changes_wanted = 4;  // changes to see before judging the blinking
const milliseconds blink_watch_max(6000);
const milliseconds sample_interval(20);
const milliseconds close_during_pause_after(2000);  // after the window appears
const milliseconds audio_settle(400);  // several of the disk driver's writes
const int window_timeout_ms = 10000;
const int gone_timeout_ms = 3000;
const int box_timeout_ms = 5000;
const int exit_timeout_ms = 5000;
const int recording_timeout_ms = 20000;

// ---- The program's process

// Which SDL the program runs on: the one this test loads, since the program inherits the test's environment.
// SDL 1.2's compatibility layer on SDL2 numbers its releases from 1.2.50; the classic library ended at 1.2.15.
bool on_compatibility_layer()
{
    const SDL_version *linked = SDL_Linked_Version();
    return linked->major == 1 && linked->minor == 2 && linked->patch >= 50;
}

// ---- What the window shows

enum class shade { black, first, second, other };

const char *name_of(shade s)
{
    switch (s) {
    case shade::black: return "black";
    case shade::first: return "the first picture";
    case shade::second: return "the second picture";
    default: return "another colour";
    }
}

shade shade_of(rgb c)
{
    return near(c, black) ? shade::black
           : near(c, first_colour) ? shade::first
           : near(c, second_colour) ? shade::second
                                    : shade::other;
}

struct sighting {
    moment at;
    std::array<shade, probe_count> seen;

    bool uniform() const
    {
        return std::all_of(seen.begin(), seen.end(), [this](shade s) { return s == seen[0]; });
    }
};

// The probes are read with the server grabbed, so that no redraw can fall between them, however slowly a busy
// machine answers each one: a sample shows the window as it was at one moment.
sighting look(Display *display, Window window)
{
    sighting s{now(), {}};
    XGrabServer(display);
    try {
        for (int i = 0; i < probe_count; i++)
            s.seen[i] = shade_of(pixel_at(display, window, probes[i][0], probes[i][1]));
    } catch (...) {
        XUngrabServer(display);
        XFlush(display);
        throw;
    }
    XUngrabServer(display);
    XFlush(display);
    return s;
}

// The moments at which the window, filled with one picture, turned to the other.
std::vector<moment> picture_changes(const std::vector<sighting> &log)
{
    std::vector<moment> changes;
    shade last = shade::other;
    for (const sighting &s : log) {
        if (!s.uniform() || (s.seen[0] != shade::first && s.seen[0] != shade::second))
            continue;
        if (last != shade::other && s.seen[0] != last)
            changes.push_back(s.at);
        last = s.seen[0];
    }
    return changes;
}

// Samples the window until it has changed picture `changes_wanted` times, or `longest` has passed.
std::vector<sighting> watch(Display *display, Window window, int changes_wanted, milliseconds longest)
{
    std::vector<sighting> log;
    moment start = now();
    while (since(start) < longest && int(picture_changes(log).size()) < changes_wanted) {
        log.push_back(look(display, window));
        std::this_thread::sleep_for(sample_interval);
    }
    return log;
}

// Both pictures took turns, each filling the whole window: the moments they changed.
std::vector<moment> expect_turns(const std::vector<sighting> &log)
{
    int mixed = 0;
    for (const sighting &s : log) {
        mixed += !s.uniform();
        for (shade seen : s.seen)
            EXPECT_NE(shade::other, seen) << "expected black or one of the two pictures at every probe";
    }
    // A redraw is one request to the server, so a sample cannot straddle it; allow a couple anyway, since a
    // library may draw in parts, but more mean a picture does not fill the window.
    EXPECT_LE(mixed, 2) << "expected every sample of the centre and corners to show one picture, found " << mixed
                        << " of " << log.size() << " mixed";

    std::vector<moment> changes = picture_changes(log);
    EXPECT_GE(int(changes.size()), picture_changes_wanted)
        << "expected the pictures to take turns, found " << changes.size() << " changes in " << log.size()
        << " samples over " << since(log.front().at, log.back().at).count() << " ms";
    return changes;
}

// Both pictures took turns, each filling the whole window, changing about every blink period.
void expect_blinking(const std::vector<sighting> &log)
{
    std::vector<moment> changes = expect_turns(log);
    if (int(changes.size()) >= picture_changes_wanted)
        expect_blink_period(changes);
}

// Polls the window's name until it is `name`; returns when that happened, or nothing if it did not in time.
bool wait_for_name(Display *display, Window window, const std::string &name, int timeout_ms, moment &when)
{
    moment start = now();
    while (since(start).count() <= timeout_ms) {
        if (window_name(display, window) == name) {
            when = now();
            return true;
        }
        std::this_thread::sleep_for(sample_interval);
    }
    return false;
}

// ---- What was mixed

// The interleaved samples SDL's disk driver wrote: none when it wrote no file.
std::vector<std::int16_t> recording(const std::string &path)
{
    std::vector<std::int16_t> samples;
    if (!fs::exists(path))
        return samples;
    fixtures::bytes raw = fixtures::read_file(path);
    samples.resize(raw.size() / sizeof(std::int16_t));
    for (std::size_t i = 0; i < samples.size(); i++)
        samples[i] = std::int16_t(raw[2 * i] | raw[2 * i + 1] << 8);  // little-endian, as the mixer was opened
    return samples;
}

std::size_t frame_count(const std::vector<std::int16_t> &samples)
{
    return samples.size() / output_channels;
}

// The first frame with any non-zero sample, or the frame count if all are silent.
std::size_t first_sound(const std::vector<std::int16_t> &samples)
{
    auto found = std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
    return std::size_t(found - samples.begin()) / output_channels;
}

// The clip's level at output frame j of its looped playback, with rate_factor output frames to each source frame:
// the source sample where one falls, and in between the straight line to the next one.
double clip_level(std::size_t j)
{
    std::size_t frame = j / rate_factor % fixtures::sound_frames;
    double step = double(j % rate_factor) / rate_factor;
    return ramp(frame) + step * (ramp((frame + 1) % fixtures::sound_frames) - ramp(frame));
}

// Whether frames [from, from + count) hold the clip played from its start and looped, each source sample repeated
// to the output rate and every channel alike: what the classic library's converter makes.
::testing::AssertionResult plays_clip_exactly(const std::vector<std::int16_t> &samples, std::size_t from,
                                              std::size_t count)
{
    if (from + count > frame_count(samples))
        return ::testing::AssertionFailure() << "expected " << from + count << " frames recorded, found "
                                             << frame_count(samples);
    for (std::size_t j = 0; j < count; j++) {
        int expected = ramp((j % clip_output_frames) / rate_factor);
        for (int c = 0; c < output_channels; c++) {
            int found = samples[(from + j) * output_channels + c];
            if (std::abs(found - expected) > level_tolerance)
                return ::testing::AssertionFailure()
                       << "expected level " << expected << " at frame " << j << " of playback (channel " << c
                       << "), found " << found;
        }
    }
    return ::testing::AssertionSuccess();
}

// How far a converted recording may stray from the clip. A filtering converter starts a frame or two early or
// late, loses a little level, and rings at the jump where the ramp loops; everything that plays the wrong thing
// lands thousands of levels off somewhere in a whole run of the clip, if only at that jump.
const int max_misalignment = 4;         // output frames either side of the first sound
const int converted_tolerance = 160;    // levels, about half a percent of full scale
const std::size_t ringing_frames = 32;  // source frames either side of the loop's jump where in-between frames ring

// The largest deviation of frames [from, from + count) from the clip, in levels, and the frame where it is. Every
// source sample counts; the frames between them count away from the loop's jump.
struct deviation {
    double level;
    std::size_t frame;
};

deviation converted_deviation(const std::vector<std::int16_t> &samples, std::size_t from, std::size_t count)
{
    deviation worst{0, 0};
    for (std::size_t j = 0; j < count; j++) {
        std::size_t frame = j / rate_factor % fixtures::sound_frames;
        bool near_jump = frame < ringing_frames || frame >= fixtures::sound_frames - ringing_frames;
        if (j % rate_factor != 0 && near_jump)
            continue;
        for (int c = 0; c < output_channels; c++) {
            double off = std::abs(samples[(from + j) * output_channels + c] - clip_level(j));
            if (off > worst.level)
                worst = {off, j};
        }
    }
    return worst;
}

// Whether frames from about `from` on hold the clip converted to the output rate by any correct converter, played
// from its start and looped without a gap: the best alignment within a few frames stays within the tolerance.
::testing::AssertionResult plays_clip_converted(const std::vector<std::int16_t> &samples, std::size_t from,
                                                std::size_t count)
{
    if (from + max_misalignment + count > frame_count(samples))
        return ::testing::AssertionFailure() << "expected " << from + max_misalignment + count
                                             << " frames recorded, found " << frame_count(samples);
    deviation best{1e9, 0};
    int best_shift = 0;
    for (int shift = -max_misalignment; shift <= max_misalignment; shift++) {
        if (shift < 0 && std::size_t(-shift) > from)
            continue;
        deviation d = converted_deviation(samples, from + shift, count);
        if (d.level < best.level) {
            best = d;
            best_shift = shift;
        }
    }
    if (best.level > converted_tolerance)
        return ::testing::AssertionFailure()
               << "expected the clip converted to " << output_rate << " Hz within " << converted_tolerance
               << " levels, found it " << best.level << " off at frame " << best.frame << " of playback (best aligned "
               << best_shift << " frames from the first sound)";
    return ::testing::AssertionSuccess();
}

// Whether the recording holds the clip from its first sound on, for its whole length and a second of its next run:
// exactly on the classic library, within what any correct conversion meets on the compatibility layer.
::testing::AssertionResult plays_clip(const std::vector<std::int16_t> &samples, bool converted_by_filter)
{
    std::size_t start = first_sound(samples);
    if (start == frame_count(samples))
        return ::testing::AssertionFailure() << "expected the sound in the recording, found silence";
    const std::size_t count = clip_output_frames + second_loop_frames;
    return converted_by_filter ? plays_clip_converted(samples, start, count)
                               : plays_clip_exactly(samples, start, count);
}

// ---- The cases

class Drovane : public program_case {
protected:
    // Writes a pack of the full layout, or of its first `length` bytes.
    void write_pack(const std::string &folder, const fixtures::bytes &prefix,
                    std::size_t length = pack::pack_length)
    {
        fixtures::bytes whole = fixtures::assemble_pack(
            prefix, fixtures::solid_bmp(pack::first_picture, first_colour.r, first_colour.g, first_colour.b),
            fixtures::solid_bmp(pack::second_picture, second_colour.r, second_colour.g, second_colour.b),
            fixtures::pattern_wav(ramp));
        whole.resize(length);
        fixtures::write_file(folder + "/" + pack_name, whole);
    }

    // Runs the program from `folder` on the test's display, its sound going to the recording.
    void start(const std::string &folder, const std::string &audio_driver = "disk",
               const std::string &program = program_path)
    {
        launch(program, folder,
               {{"DISPLAY", server.display},
                {"SDL_VIDEODRIVER", ""},
                {"SDL_AUDIODRIVER", audio_driver},
                {"SDL_DISKAUDIOFILE", audio_path()},
                {"SDL_DISKAUDIODELAY", disk_audio_delay_ms}});
    }

    // Runs the program from `folder` with these changes to the environment and these arguments, its standard
    // output and error going to files of the case's own folder.
    void launch(const std::string &program, const std::string &folder, const env_changes &env,
                const std::vector<std::string> &args = {})
    {
        int out = open(stdout_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open(stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0 && err >= 0)
            pid = spawn(program, args, env, folder, child_streams{out, err});
        else
            ADD_FAILURE() << "expected files for the program's output, found " << std::strerror(errno);
        for (int fd : {out, err})
            if (fd >= 0)
                close(fd);
        ASSERT_GT(pid, 0) << "expected to start " << program << ", found " << std::strerror(errno);
    }

    // The preamble of a show: the case's display, then the program from the case's folder, where its pack must
    // lie already, until the loading window appears.
    void start_show(Window &window, const std::string &audio_driver = "disk")
    {
        ASSERT_NO_FATAL_FAILURE(open_display());
        ASSERT_NO_FATAL_FAILURE(start(dir, audio_driver));
        window = wait_for_window(display, loading_caption, window_timeout_ms);
        ASSERT_NE(None, window) << "expected a window captioned \"" << loading_caption << "\"";
    }

    // Asks the window to close as a window manager would, then checks that it goes and that the farewell box
    // appears only after it has gone; returns the box.
    Window close_and_wait_for_box(Window window)
    {
        watch_for_destruction(display, window);
        send_close_request(display, window);
        moment start = now();
        while (since(start).count() <= gone_timeout_ms + box_timeout_ms) {
            Window box = wait_for_window(display, box_caption, 0);
            if (box != None) {
                EXPECT_TRUE(window_destroyed(display, window)) << "expected the box only after the window has gone";
                return box;
            }
            std::this_thread::sleep_for(sample_interval);
        }
        ADD_FAILURE() << "expected a box captioned \"" << box_caption << "\" after the close request, found none";
        return None;
    }

    void expect_exit_status(int expected, int timeout_ms = exit_timeout_ms)
    {
        int status = 0;
        ASSERT_TRUE(exited(timeout_ms, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expected)
            << "expected exit status " << expected << ", found " << describe_status(status);
    }

    // Nothing on standard output, and nothing on standard error but the banner of SDL's disk audio driver, which
    // only the tests use: the program itself says nothing in a show.
    void expect_quiet()
    {
        fixtures::bytes out = fixtures::read_file(stdout_path());
        EXPECT_EQ("", std::string(out.begin(), out.end())) << "expected nothing on standard output";
        fixtures::bytes err = fixtures::read_file(stderr_path());
        std::string rest(err.begin(), err.end());
        for (const auto &[warning, file] : disk_audio_banners) {
            std::string banner = warning + (file + audio_path()) + "].\n";
            if (rest.compare(0, banner.size(), banner) == 0)
                rest.erase(0, banner.size());
        }
        EXPECT_EQ("", rest) << "expected nothing on standard error";
    }

    std::string audio_path() const { return dir + "/" + audio_name; }
    std::string stdout_path() const { return dir + "/" + stdout_name; }
    std::string stderr_path() const { return dir + "/" + stderr_name; }
};

TEST_F(Drovane, ShowsTheJokeUntilClosedThenSaysGoodbye)
{
    // Any prefix will do, and bytes past the last slot are ignored: random bytes in both places here
    std::mt19937 random(20240401);
    fixtures::bytes prefix(pack::prefix_length);
    for (auto &b : prefix)
        b = static_cast<unsigned char>(random());
    write_pack(dir, prefix);
    fixtures::bytes pack_bytes = fixtures::read_file(dir + "/" + pack_name);
    const int trailing_bytes = 1000;
    for (int i = 0; i < trailing_bytes; i++)
        pack_bytes.push_back(static_cast<unsigned char>(random()));
    fixtures::write_file(dir + "/" + pack_name, pack_bytes);

    // Loading: a black 800 x 600 window under the loading caption
    Window window;
    ASSERT_NO_FATAL_FAILURE(start_show(window));
    moment appeared = now();
    rect geometry = window_geometry(display, window);
    EXPECT_EQ(window_width, geometry.width);
    EXPECT_EQ(window_height, geometry.height);
    sighting loading = look(display, window);
    for (shade seen : loading.seen)
        EXPECT_EQ(shade::black, seen) << "expected the loading window black, found " << name_of(seen);

    // The joke: the caption gives it away after the pause, then the pictures take turns
    moment revealed;
    ASSERT_TRUE(wait_for_name(display, window, joke_caption, loading_pause_max.count(), revealed))
        << "expected the caption \"" << joke_caption << "\", found \"" << window_name(display, window) << "\"";
    EXPECT_GE(since(appeared, revealed).count(), loading_pause_min.count())
        << "expected the loading pause to last " << loading_pause.count() << " ms";
    expect_blinking(watch(display, window, picture_changes_wanted, blink_watch_max));

    // Keys, Escape among them, and clicks are part of the joke and change nothing
    for (KeySym key : {XK_Escape, XK_q, XK_Return, XK_space})
        press_key(display, key, window);
    click(display, window, window_width / 2, window_height / 2);
    click(display, window, window_width - 1, window_height - 1);
    std::this_thread::sleep_for(audio_settle);
    ASSERT_TRUE(window_exists(display, window)) << "expected keys and clicks to leave the window open";
    std::vector<sighting> after_input = watch(display, window, 2, blink_watch_max);
    EXPECT_GE(picture_changes(after_input).size(), 2u) << "expected the pictures still taking turns";

    // Let the whole clip and a second of its next run be mixed
    std::string audio = audio_path();
    auto recorded_enough = [&audio]() {
        std::vector<std::int16_t> samples = recording(audio);
        return first_sound(samples) + clip_output_frames + second_loop_frames <= frame_count(samples);
    };
    moment waiting = now();
    while (!recorded_enough() && since(waiting).count() < recording_timeout_ms)
        std::this_thread::sleep_for(audio_settle);

    // Closing: the window goes, then the sound stops, and only then the farewell box appears
    Window box = close_and_wait_for_box(window);
    ASSERT_NE(None, box);
    std::uintmax_t recorded = fs::file_size(audio);
    std::this_thread::sleep_for(audio_settle);
    EXPECT_EQ(recorded, fs::file_size(audio)) << "expected the sound stopped once the farewell box is up";
    press_key(display, XK_Return, box);
    expect_exit_status(0);

    // The mixer played the clip from its first sample, converted to the output format, and looped it
    EXPECT_TRUE(plays_clip(recording(audio), on_compatibility_layer()));
    expect_quiet();
}

TEST_F(Drovane, WithoutAPackInTheWorkingFolderShowsOnlyTheFailureBox)
{
    // A pack beside the program does not count: only the working folder is searched
    std::string bin = dir + "/bin", work = dir + "/work";
    fs::create_directories(bin);
    fs::create_directories(work);
    std::string program = bin + "/" + fs::path(program_path).filename().string();
    fs::copy_file(program_path, program);
    write_pack(bin, fixtures::blank_prefix());
    ASSERT_NO_FATAL_FAILURE(open_display());
    ASSERT_NO_FATAL_FAILURE(start(work, "disk", program));

    Window box = None;
    moment start = now();
    while (box == None && since(start).count() <= box_timeout_ms) {
        EXPECT_EQ(None, wait_for_window(display, joke_caption_start, 0, name_match::prefix))
            << "expected no joke window";
        box = wait_for_window(display, box_caption, 0);
        std::this_thread::sleep_for(sample_interval);
    }
    ASSERT_NE(None, box) << "expected a box captioned \"" << box_caption << "\"";
    EXPECT_EQ(None, wait_for_window(display, joke_caption_start, 0, name_match::prefix)) << "expected no joke window";
    send_close_request(display, box);
    expect_exit_status(1);
    EXPECT_TRUE(recording(audio_path()).empty()) << "expected no sound";
}

// The drovane command plays a pack named by its path, under the name a browser gives a second download, from a
// folder that holds no pack: the pack's own pictures take turns, not the built pack's beside the command. Its
// private folder is gone once the show has ended, and the exit status is the program's.
TEST_F(Drovane, TheCommandPlaysAPackNamedWhereverItIs)
{
    const std::string downloads = dir + "/Downloads", elsewhere = dir + "/elsewhere", temp = dir + "/temp";
    for (const std::string &folder : {downloads, elsewhere, temp})
        fs::create_directories(folder);
    write_pack(downloads, fixtures::blank_prefix());
    const std::string pack = downloads + "/pembrox (1).dll";
    fs::rename(downloads + "/" + pack_name, pack);

    ASSERT_NO_FATAL_FAILURE(open_display());
    ASSERT_NO_FATAL_FAILURE(launch(launcher_path, elsewhere,
                                   {{"DISPLAY", server.display}, {"SDL_VIDEODRIVER", ""}, {"SDL_AUDIODRIVER", "disk"},
                                    {"SDL_DISKAUDIOFILE", audio_path()}, {"SDL_DISKAUDIODELAY", disk_audio_delay_ms},
                                    {"HOME", dir}, {"XDG_DATA_HOME", ""}, {"TMPDIR", temp}},
                                   {pack}));
    Window window = wait_for_window(display, loading_caption, window_timeout_ms);
    ASSERT_NE(None, window) << "expected a window captioned \"" << loading_caption << "\"";
    moment revealed;
    ASSERT_TRUE(wait_for_name(display, window, joke_caption, loading_pause_max.count(), revealed));
    // (whose pictures these are is what counts here; the blinking's timing is the show's own tests')
    expect_turns(watch(display, window, picture_changes_wanted, blink_watch_max));

    Window box = close_and_wait_for_box(window);
    ASSERT_NE(None, box);
    press_key(display, XK_Return, box);
    expect_exit_status(0);
    EXPECT_TRUE(fs::is_empty(temp)) << "expected the command's private folder gone once the program has ended";
    expect_quiet();
}

// The window is only blitted and updated, so no OpenGL library belongs in the process: on the compatibility
// layer, SDL2 would otherwise draw through Mesa's software rasterizer, at five times the memory.
TEST_F(Drovane, DrawsWithoutOpenGL)
{
    const char *const opengl_libraries[] = {"libGL", "libEGL", "libGLX", "libgallium", "_dri.so", "libLLVM"};
    write_pack(dir, fixtures::blank_prefix());
    Window window;
    ASSERT_NO_FATAL_FAILURE(start_show(window));
    moment revealed;
    ASSERT_TRUE(wait_for_name(display, window, joke_caption, loading_pause_max.count(), revealed));
    ASSERT_GE(picture_changes(watch(display, window, 1, blink_watch_max)).size(), 1u)
        << "expected the pictures drawn before looking at what is mapped";

    fixtures::bytes maps = fixtures::read_file("/proc/" + std::to_string(pid) + "/maps");
    std::string mapped(maps.begin(), maps.end());
    ASSERT_FALSE(mapped.empty()) << "expected the running program's memory map";
    for (const char *library : opengl_libraries) {
        std::size_t at = mapped.find(library);
        EXPECT_EQ(std::string::npos, at) << "expected no " << library << " mapped, found "
                                         << mapped.substr(mapped.rfind('\n', at) + 1,
                                                          mapped.find('\n', at) - mapped.rfind('\n', at) - 1);
    }
    ASSERT_NE(None, close_and_wait_for_box(window));
}

// A user who asks for the text-terminal driver by name gets the show drawn in the terminal, here a file.
TEST_F(Drovane, PlaysOnATextTerminalDriverAskedForByName)
{
    if (on_compatibility_layer())
        GTEST_SKIP() << "the compatibility layer has no text-terminal driver";
    write_pack(dir, fixtures::blank_prefix());
    ASSERT_NO_FATAL_FAILURE(launch(program_path, dir,
                                   {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", "caca"}, {"TERM", "xterm"},
                                    {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", audio_path()},
                                    {"SDL_DISKAUDIODELAY", disk_audio_delay_ms}}));
    int status = 0;
    if (wait_for_exit(pid, int(audio_settle.count()) * 5, status)) {
        pid = 0;
        fixtures::bytes err = fixtures::read_file(stderr_path());
        FAIL() << "expected the show to go on, found the program ended with " << describe_status(status) << ": "
               << std::string(err.begin(), err.end());
    }
    EXPECT_GT(fs::file_size(stdout_path()), 0u) << "expected the window drawn on standard output";
}

TEST_F(Drovane, ClosedWhileLoadingEndsRightAfterThePause)
{
    write_pack(dir, fixtures::blank_prefix());
    Window window;
    ASSERT_NO_FATAL_FAILURE(start_show(window));
    moment appeared = now();
    // The caption may change and the window go within a millisecond; the server's notes of the change are kept.
    XSelectInput(display, window, PropertyChangeMask);
    watch_for_destruction(display, window);

    std::this_thread::sleep_until(appeared + close_during_pause_after);
    send_close_request(display, window);
    // Nothing is taken from the window during the pause
    std::this_thread::sleep_until(appeared + close_during_pause_after + close_during_pause_after / 2);
    EXPECT_EQ(loading_caption, window_name(display, window)) << "expected the close request to wait for the pause";

    ASSERT_TRUE(wait_for_window_gone(display, window, int(loading_pause_max.count())))
        << "expected the window to go after the pause";
    milliseconds lasted = since(appeared);
    EXPECT_GE(lasted.count(), loading_pause_min.count()) << "expected the window to stay through the pause, in ms";
    EXPECT_LE(lasted.count(), loading_pause_max.count()) << "expected the window to go right after the pause, in ms";

    // The caption changed before the window went: WM_NAME was set again after the loading caption
    int caption_changes = 0;
    XEvent event;
    while (XCheckTypedWindowEvent(display, window, PropertyNotify, &event))
        caption_changes += event.xproperty.atom == XA_WM_NAME && event.xproperty.state == PropertyNewValue;
    EXPECT_GE(caption_changes, 1) << "expected the joke caption to be set before the window closed";

    Window box = wait_for_window(display, box_caption, box_timeout_ms);
    ASSERT_NE(None, box) << "expected the farewell box";
    press_key(display, XK_Escape, box);
    expect_exit_status(0);
    expect_quiet();

    // The audio was opened and ran through the pause
    EXPECT_FALSE(recording(audio_path()).empty()) << "expected the mixer to have been running";
}

TEST_F(Drovane, PackCutAtTheSecondPictureShowsOnlyTheFirstAndStaysSilent)
{
    write_pack(dir, fixtures::blank_prefix(), pack::slots[pack::second_picture].offset);
    Window window;
    ASSERT_NO_FATAL_FAILURE(start_show(window));
    moment revealed;
    ASSERT_TRUE(wait_for_name(display, window, joke_caption, loading_pause_max.count(), revealed));

    // Watch for as long as the full show takes to change pictures a few times
    std::vector<sighting> log = watch(display, window, picture_changes_wanted, picture_run_max * picture_changes_wanted);
    bool first_seen = false;
    for (const sighting &s : log)
        for (shade seen : s.seen) {
            first_seen |= seen == shade::first;
            EXPECT_TRUE(seen == shade::first || seen == shade::black)
                << "expected only the first picture or black, found " << name_of(seen);
        }
    EXPECT_TRUE(first_seen) << "expected the first picture to be shown";

    Window box = close_and_wait_for_box(window);
    ASSERT_NE(None, box);
    press_key(display, XK_Return, box);
    expect_exit_status(0);
    expect_quiet();

    std::vector<std::int16_t> samples = recording(audio_path());
    EXPECT_FALSE(samples.empty()) << "expected the mixer to have been running";
    EXPECT_EQ(frame_count(samples), first_sound(samples)) << "expected silence";
}

TEST_F(Drovane, ShowsAPackThatFitMadeFromEverydayFiles)
{
    // Pictures and a sound as people have them: a PNG and a JPEG of other sizes and a 44.1 kHz stereo WAV
    auto colour = [](rgb c) {
        return "xc:'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")'";
    };
    std::string make = "cd '" + dir + "' && convert -size 1024x768 " + colour(first_colour) + " first.png && " +
                       "convert -size 640x400 " + colour(second_colour) + " second.jpg && " +
                       "sox -n -r 44100 -c 2 -b 16 sound.wav synth 3 sine 440 vol 0.5 && " + DROVANE_PACK_TOOL +
                       " fit -o " + pack_name + " first.png second.jpg sound.wav";
    ASSERT_EQ(0, std::system(make.c_str())) << "expected the media made and fitted: " << make;
    Window window;
    ASSERT_NO_FATAL_FAILURE(start_show(window));
    moment revealed;
    ASSERT_TRUE(wait_for_name(display, window, joke_caption, loading_pause_max.count(), revealed));

    // Both fitted pictures fill the window, each in its colour at the centre and every corner (the blinking's
    // rhythm is the show's own, checked above), and the fitted sound plays
    std::vector<sighting> log = watch(display, window, picture_changes_wanted, blink_watch_max);
    for (shade picture : {shade::first, shade::second})
        EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                [picture](const sighting &s) { return s.uniform() && s.seen[0] == picture; }))
            << "expected " << name_of(picture) << " filling the window";
    std::vector<std::int16_t> samples;
    moment waiting = now();
    do {
        std::this_thread::sleep_for(audio_settle);
        samples = recording(audio_path());
    } while (frame_count(samples) < first_sound(samples) + output_rate && since(waiting).count() < recording_timeout_ms);
    ASSERT_LT(first_sound(samples) + output_rate, frame_count(samples)) << "expected a second of the sound recorded";
    auto heard = samples.begin() + long(first_sound(samples) * output_channels);
    EXPECT_GT(*std::max_element(heard, heard + output_rate * output_channels), 8000)
        << "expected the fitted tone at about half of full scale";

    Window box = close_and_wait_for_box(window);
    ASSERT_NE(None, box);
    press_key(display, XK_Return, box);
    expect_exit_status(0);
}

TEST_F(Drovane, WithAnAudioDriverThatCannotOpenTheShowGoesOnSilently)
{
    write_pack(dir, fixtures::blank_prefix());
    Window window;
    ASSERT_NO_FATAL_FAILURE(start_show(window, "nonexistent"));
    moment revealed;
    ASSERT_TRUE(wait_for_name(display, window, joke_caption, loading_pause_max.count(), revealed));
    expect_blinking(watch(display, window, picture_changes_wanted, blink_watch_max));

    Window box = close_and_wait_for_box(window);
    ASSERT_NE(None, box);
    send_close_request(display, box);
    expect_exit_status(0);
    expect_quiet();
    EXPECT_FALSE(fs::exists(audio_path())) << "expected no sound written";
}

// The sound checks themselves, on made-up recordings: each wrong output must fail the check for a filtering
// converter as well as the exact one, and what a filtering converter makes must pass it.
struct recording_case {
    const char *name;
    std::function<double(std::size_t j)> level;  // at frame j after the leading silence
    bool exact;      // passes the exact check
    bool converted;  // passes the check for a filtering converter
};

void PrintTo(const recording_case &c, std::ostream *out)
{
    *out << c.name;
}

class RecordedSound : public ::testing::TestWithParam<recording_case> {};

TEST_P(RecordedSound, ChecksTellTheClipFromWrongOutputs)
{
    const std::size_t silence = 5000, length = clip_output_frames + second_loop_frames + 5000;
    std::vector<std::int16_t> samples((silence + length) * output_channels, 0);
    for (std::size_t j = 0; j < length; j++)
        for (int c = 0; c < output_channels; c++)
            samples[(silence + j) * output_channels + c] = std::int16_t(std::lround(GetParam().level(j)));

    EXPECT_EQ(GetParam().exact, bool(plays_clip(samples, false))) << "the exact check";
    EXPECT_EQ(GetParam().converted, bool(plays_clip(samples, true))) << "the check for a filtering converter";
}

// Each source sample played twice, as the classic converter does
double repeated(std::size_t j)
{
    return ramp(j % clip_output_frames / rate_factor);
}

// A filtering converter: a little level lost, a straight line between samples, a frame of ringing at the loop
double filtered(std::size_t j)
{
    std::size_t in_clip = j % clip_output_frames;
    if (in_clip % 2 == 1 && (in_clip < 8 || in_clip > clip_output_frames - 8))
        return in_clip % 4 == 1 ? 32767 : -32768;
    return clip_level(j) * 0.9987;
}

INSTANTIATE_TEST_SUITE_P(
    , RecordedSound,
    ::testing::Values(
        recording_case{"SampleForSample", repeated, true, true},
        recording_case{"Filtered", filtered, false, true},
        recording_case{"FilteredAfterAFrameOfRinging", [](std::size_t j) { return j == 0 ? -12.0 : filtered(j - 1); },
                       false, true},
        recording_case{"Silent", [](std::size_t) { return 0.0; }, false, false},
        recording_case{"FromTheSecondSample", [](std::size_t j) { return filtered(j + rate_factor); }, false,
                       false},
        recording_case{"FromASecondIn", [](std::size_t j) { return filtered(j + output_rate); }, false, false},
        recording_case{"At48kHz", [](std::size_t j) { return repeated(j * 44100 / 48000); }, false, false},
        recording_case{"Unconverted", [](std::size_t j) { return ramp(j % fixtures::sound_frames); }, false,
                       false},
        recording_case{"AnotherClip", [](std::size_t j) { return 20000 * std::sin(j * 0.0627) + 100; }, false,
                       false},
        recording_case{"GapBeforeTheLoop",
                       [](std::size_t j) {
                           const std::size_t gap = 100;
                           return j < clip_output_frames          ? filtered(j)
                                  : j < clip_output_frames + gap ? 0.0
                                                                  : filtered(j - gap);
                       },
                       false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Without an X display the program cannot show anything, so it must end by itself and say why on stderr. Left to
// choose, the classic library falls back to drawing on the terminal with libcaca, and the compatibility layer to
// drawing off screen, where nobody could ever close the window: neither may play the show.
struct headless_case {
    const char *name;
    bool with_pack;
    const char *video_driver;  // "" leaves the choice to SDL
    const char *terminal;      // TERM: "" for none, as under a service or a CI runner
    const char *message;
};

void PrintTo(const headless_case &c, std::ostream *out)
{
    *out << c.name;
}

class DrovaneWithoutDisplay : public Drovane, public ::testing::WithParamInterface<headless_case> {};

TEST_P(DrovaneWithoutDisplay, EndsWithAnErrorOnStderr)
{
    if (GetParam().with_pack)
        write_pack(dir, fixtures::blank_prefix());
    ASSERT_NO_FATAL_FAILURE(launch(program_path, dir,
                                   {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", GetParam().video_driver},
                                    {"TERM", GetParam().terminal}, {"SDL_AUDIODRIVER", "disk"},
                                    {"SDL_DISKAUDIOFILE", audio_path()}}));
    int status = 0;
    ASSERT_TRUE(exited(exit_timeout_ms, status));
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "expected a failure status, found "
                                                                  << describe_status(status);
    fixtures::bytes err = fixtures::read_file(stderr_path());
    std::string text(err.begin(), err.end());
    EXPECT_NE(std::string::npos, text.find(GetParam().message))
        << "expected \"" << GetParam().message << "\" on stderr, found \"" << text << "\"";
    EXPECT_EQ(0u, fs::file_size(stdout_path())) << "expected nothing drawn on standard output";
    EXPECT_TRUE(recording(audio_path()).empty()) << "expected no sound";
}

INSTANTIATE_TEST_SUITE_P(
    , DrovaneWithoutDisplay,
    ::testing::Values(headless_case{"WithPack", true, "x11", "xterm", no_window_message},
                      headless_case{"WithoutPack", false, "x11", "xterm", no_pack_message},
                      headless_case{"WithPackOnADriverThatDrawsNowhere", true, "dummy", "xterm", no_window_message},
                      headless_case{"WithPackLeftToChoose", true, "", "xterm", no_window_message},
                      headless_case{"WithPackLeftToChooseWithoutATerminal", true, "", "", no_window_message}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
