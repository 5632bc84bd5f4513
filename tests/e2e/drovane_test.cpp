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
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media_fixtures.h"
#include "slots.h"
#include "x_harness.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using moment = std::chrono::steady_clock::time_point;

const char program_path[] = DROVANE_PROGRAM;
const char pack_name[] = "pembrox.dll";
const char audio_name[] = "audio.raw";
const char stderr_name[] = "stderr.txt";

// What the user is shown.
const char loading_caption[] = "drovane project -- loading...";
const char joke_caption[] = "drovane project -- sorry, it's april fools' day joke! 8)";
const char joke_caption_start[] = "drovane project -- ";  // what both captions of the joke window begin with
const char box_caption[] = "drovane project";
const char no_pack_message[] = "drovane project: pembrox.dll dynamic loading failed.";
const char no_window_message[] = "drovane project: The window could not be opened: ";
const int window_width = 800;
const int window_height = 600;

// The pictures' colours: far from black and from each other, so a small tolerance tells them apart after the
// blit from an 8-bit picture onto the window.
const rgb first_colour{200, 40, 40};
const rgb second_colour{40, 180, 60};
const rgb black{0, 0, 0};
const int colour_tolerance = 8;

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

// Timing. The program runs on a loaded two-core machine, so the bounds are loose, but a pause of 3 s or a blink
// period of 1 s still falls outside them.
const milliseconds loading_pause(7532);
const milliseconds blink_period(650);
const milliseconds loading_pause_min = loading_pause - milliseconds(300);
const milliseconds loading_pause_max = loading_pause + milliseconds(2000);
const milliseconds picture_run_min = blink_period - milliseconds(350);  // any one run of a picture
const milliseconds picture_run_max = blink_period + milliseconds(350);
const milliseconds median_picture_run_min = blink_period - milliseconds(100);  // the typical run
const milliseconds median_picture_run_max = blink_period + milliseconds(100);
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

moment now()
{
    return std::chrono::steady_clock::now();
}

milliseconds since(moment start, moment end = now())
{
    return std::chrono::duration_cast<milliseconds>(end - start);
}

// ---- The program's process

// Starts the program in dir with its standard error going to stderr_path. env_changes sets variables; an empty
// value removes one.
pid_t start_program(const std::string &program, const std::string &dir, const std::string &stderr_path,
                    const std::map<std::string, std::string> &env_changes)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        if (!env_changes.count(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto &[name, value] : env_changes)
        if (!value.empty())
            env.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (auto &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0 && dup2(err, STDERR_FILENO) >= 0 && chdir(dir.c_str()) == 0)
            execle(program.c_str(), program.c_str(), static_cast<char *>(nullptr), envp.data());
        _exit(127);
    }
    return pid;
}

// Waits up to timeout_ms for the child to end and returns its wait status; clears pid once it is reaped.
::testing::AssertionResult exited(pid_t &pid, int timeout_ms, int &status)
{
    moment start = now();
    while (since(start).count() <= timeout_ms) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            pid = 0;
            return ::testing::AssertionSuccess();
        }
        if (done < 0)
            return ::testing::AssertionFailure() << "expected to wait for process " << pid << ", found "
                                                 << std::strerror(errno);
        std::this_thread::sleep_for(sample_interval);
    }
    return ::testing::AssertionFailure() << "expected the program to end within " << timeout_ms
                                         << " ms, found it still running";
}

std::string describe(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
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

bool near(rgb a, rgb b)
{
    return std::abs(a.r - b.r) <= colour_tolerance && std::abs(a.g - b.g) <= colour_tolerance &&
           std::abs(a.b - b.b) <= colour_tolerance;
}

shade shade_of(rgb c)
{
    return near(c, black) ? shade::black
           : near(c, first_colour) ? shade::first
           : near(c, second_colour) ? shade::second
                                    : shade::other;
}

// The centre and the four corners: a picture that fills the window covers them all.
const int probe_count = 5;
const int probes[probe_count][2] = {{window_width / 2, window_height / 2}, {0, 0}, {window_width - 1, 0},
                                    {0, window_height - 1}, {window_width - 1, window_height - 1}};

struct sighting {
    moment at;
    std::array<shade, probe_count> seen;

    bool uniform() const
    {
        return std::all_of(seen.begin(), seen.end(), [this](shade s) { return s == seen[0]; });
    }
};

sighting look(Display *display, Window window)
{
    sighting s{now(), {}};
    for (int i = 0; i < probe_count; i++)
        s.seen[i] = shade_of(pixel_at(display, window, probes[i][0], probes[i][1]));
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

// Both pictures took turns, each filling the whole window, changing about every blink period.
void expect_blinking(const std::vector<sighting> &log)
{
    int mixed = 0;
    for (const sighting &s : log) {
        mixed += !s.uniform();
        for (shade seen : s.seen)
            EXPECT_NE(shade::other, seen) << "expected black or one of the two pictures at every probe";
    }
    // A sample can straddle a redraw; more than a couple that do mean a picture does not fill the window.
    EXPECT_LE(mixed, 2) << "expected every sample of the centre and corners to show one picture, found " << mixed
                        << " of " << log.size() << " mixed";

    std::vector<moment> changes = picture_changes(log);
    ASSERT_GE(int(changes.size()), picture_changes_wanted)
        << "expected the pictures to take turns, found " << changes.size() << " changes in " << log.size()
        << " samples over " << since(log.front().at, log.back().at).count() << " ms";
    std::vector<milliseconds> runs;
    for (std::size_t i = 1; i < changes.size(); i++)
        runs.push_back(since(changes[i - 1], changes[i]));
    for (milliseconds run : runs) {
        EXPECT_GE(run.count(), picture_run_min.count()) << "expected a picture to stay about " << blink_period.count() << " ms";
        EXPECT_LE(run.count(), picture_run_max.count()) << "expected a picture to stay about " << blink_period.count() << " ms";
    }
    std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
    milliseconds median = runs[runs.size() / 2];
    EXPECT_GE(median.count(), median_picture_run_min.count()) << "expected pictures to change every " << blink_period.count() << " ms";
    EXPECT_LE(median.count(), median_picture_run_max.count()) << "expected pictures to change every " << blink_period.count() << " ms";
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

// Whether frames [from, from + count) hold the clip played from its start and looped, converted to the output
// rate with every channel alike.
::testing::AssertionResult plays_clip(const std::vector<std::int16_t> &samples, std::size_t from, std::size_t count)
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

// ---- The cases

class Drovane : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "drovane-e2e-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data())) << "expected a temporary folder, found " << std::strerror(errno);
        dir = pattern;
    }

    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (display)
            XCloseDisplay(display);
        stop_x_server(server);
        if (!dir.empty())
            fs::remove_all(dir);
    }

    void open_display()
    {
        server = start_x_server();
        display = XOpenDisplay(server.display.c_str());
        ASSERT_NE(nullptr, display) << "expected to connect to the test's Xvfb on " << server.display;
    }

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
        pid = start_program(program, folder, stderr_path(),
                            {{"DISPLAY", server.display},
                             {"SDL_VIDEODRIVER", ""},
                             {"SDL_AUDIODRIVER", audio_driver},
                             {"SDL_DISKAUDIOFILE", audio_path()},
                             {"SDL_DISKAUDIODELAY", disk_audio_delay_ms}});
        ASSERT_GT(pid, 0) << "expected to start " << program << ", found " << std::strerror(errno);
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
        ASSERT_TRUE(exited(pid, timeout_ms, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expected)
            << "expected exit status " << expected << ", found " << describe(status);
    }

    std::string audio_path() const { return dir + "/" + audio_name; }
    std::string stderr_path() const { return dir + "/" + stderr_name; }

    std::string dir;               // the case's own folder, removed afterwards
    x_server server{0, ""};        // the case's own X server, when it needs one
    Display *display = nullptr;    // the tests' connection to it
    pid_t pid = 0;                 // the program, until it has been reaped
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
    ASSERT_NO_FATAL_FAILURE(open_display());
    ASSERT_NO_FATAL_FAILURE(start(dir));

    // Loading: a black 800 x 600 window under the loading caption
    Window window = wait_for_window(display, loading_caption, window_timeout_ms);
    moment appeared = now();
    ASSERT_NE(None, window) << "expected a window captioned \"" << loading_caption << "\"";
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
    std::vector<std::int16_t> samples = recording(audio);
    std::size_t start = first_sound(samples);
    ASSERT_LT(start, frame_count(samples)) << "expected the sound in the recording, found silence";
    EXPECT_TRUE(plays_clip(samples, start, clip_output_frames + second_loop_frames));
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

TEST_F(Drovane, ClosedWhileLoadingEndsRightAfterThePause)
{
    write_pack(dir, fixtures::blank_prefix());
    ASSERT_NO_FATAL_FAILURE(open_display());
    ASSERT_NO_FATAL_FAILURE(start(dir));
    Window window = wait_for_window(display, loading_caption, window_timeout_ms);
    moment appeared = now();
    ASSERT_NE(None, window) << "expected a window captioned \"" << loading_caption << "\"";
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

    // The audio was opened and ran through the pause
    EXPECT_FALSE(recording(audio_path()).empty()) << "expected the mixer to have been running";
}

TEST_F(Drovane, PackCutAtTheSecondPictureShowsOnlyTheFirstAndStaysSilent)
{
    write_pack(dir, fixtures::blank_prefix(), pack::slots[pack::second_picture].offset);
    ASSERT_NO_FATAL_FAILURE(open_display());
    ASSERT_NO_FATAL_FAILURE(start(dir));
    Window window = wait_for_window(display, loading_caption, window_timeout_ms);
    ASSERT_NE(None, window) << "expected a window captioned \"" << loading_caption << "\"";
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
    ASSERT_NO_FATAL_FAILURE(open_display());
    ASSERT_NO_FATAL_FAILURE(start(dir));
    Window window = wait_for_window(display, loading_caption, window_timeout_ms);
    ASSERT_NE(None, window) << "expected a window captioned \"" << loading_caption << "\"";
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
    ASSERT_NO_FATAL_FAILURE(open_display());
    ASSERT_NO_FATAL_FAILURE(start(dir, "nonexistent"));
    Window window = wait_for_window(display, loading_caption, window_timeout_ms);
    ASSERT_NE(None, window) << "expected a window captioned \"" << loading_caption << "\"";
    moment revealed;
    ASSERT_TRUE(wait_for_name(display, window, joke_caption, loading_pause_max.count(), revealed));
    expect_blinking(watch(display, window, picture_changes_wanted, blink_watch_max));

    Window box = close_and_wait_for_box(window);
    ASSERT_NE(None, box);
    send_close_request(display, box);
    expect_exit_status(0);
    EXPECT_FALSE(fs::exists(audio_path())) << "expected no sound written";
}

// Without an X display the program cannot show anything, so it must end by itself and say why on stderr. SDL is
// held to its X11 driver: left to choose, Debian's SDL falls back to drawing on the terminal with libcaca.
struct headless_case {
    const char *name;
    bool with_pack;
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
    pid = start_program(program_path, dir, stderr_path(),
                        {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "disk"},
                         {"SDL_DISKAUDIOFILE", audio_path()}});
    ASSERT_GT(pid, 0) << "expected to start " << program_path << ", found " << std::strerror(errno);
    int status = 0;
    ASSERT_TRUE(exited(pid, exit_timeout_ms, status));
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "expected a failure status, found "
                                                                  << describe(status);
    fixtures::bytes err = fixtures::read_file(stderr_path());
    std::string text(err.begin(), err.end());
    EXPECT_NE(std::string::npos, text.find(GetParam().message))
        << "expected \"" << GetParam().message << "\" on stderr, found \"" << text << "\"";
    EXPECT_TRUE(recording(audio_path()).empty()) << "expected no sound";
}

INSTANTIATE_TEST_SUITE_P(, DrovaneWithoutDisplay,
                         ::testing::Values(headless_case{"WithPack", true, no_window_message},
                                           headless_case{"WithoutPack", false, no_pack_message}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
