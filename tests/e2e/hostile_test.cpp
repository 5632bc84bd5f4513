// drovane against crafted packs: the shipped pack with one header field set to what a hostile author would
// choose, or something that is no pack file at all. A medium that its decoder cannot take safely must be absent
// while the show goes on; a pack that is not a regular file must end in the failure box. Every case runs the real
// program on a private Xvfb with its sound recorded by SDL's disk driver; a crash, a hang or a memory error fails.

// GoogleTest comes before Xlib, whose macros (None, Bool, Status) would otherwise clash with its names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "expected_show.h"
#include "media_fixtures.h"
#include "media_format.h"
#include "process.h"
#include "program_case.h"
#include "slots.h"
#include "x_harness.h"

namespace {

namespace fs = std::filesystem;

const char program_path[] = DROVANE_PROGRAM;
const char built_pack[] = DROVANE_BUILT_PACK;  // assembled from the shipped media
const char pack_name[] = "pembrox.dll";

// Loose bounds for a loaded two-core machine, and looser again under valgrind, which runs the program some ten
// times slower.
const int window_timeout_ms = 10000;
const int reveal_timeout_ms = 12000;  // the loading pause, 7.5 s, and then some
const int box_timeout_ms = 8000;
const int exit_timeout_ms = 8000;
const int valgrind_slowdown = 6;
const milliseconds show_watch(2000);  // three blink periods
const milliseconds sample_interval(20);

// Where the shipped pack keeps the header fields the cases craft.
const std::size_t sound_fmt_chunk = pack::slots[pack::sound].offset + media::wav::chunks;
const std::size_t sound_format = sound_fmt_chunk + media::wav::chunk_header_size;
const std::size_t second_picture = pack::slots[pack::second_picture].offset;

// What the program must do with a crafted pack.
enum class outcome {
    silent_show,              // the show goes on without its sound
    show_with_sound,          // the show goes on, sound and all: the guard is no wider than it must be
    show_without_second,      // the show goes on without the second picture (the white one, as shipped)
    failure_box,              // the failure box, then exit status 1
};

struct crafted_case {
    const char *name;
    std::function<void(const std::string &pack_path)> craft;  // turns the shipped pack at pack_path hostile
    outcome expected;
    bool valgrind;  // its fault may read astray without a crash: memcheck sees it
};

void PrintTo(const crafted_case &c, std::ostream *out)
{
    *out << c.name;
}

// Crafts that set one little-endian header field of the shipped pack.
std::function<void(const std::string &)> set16(std::size_t at, std::uint16_t value)
{
    return [=](const std::string &path) {
        fixtures::bytes pack_bytes = fixtures::read_file(path);
        media::put16(&pack_bytes[at], value);
        fixtures::write_file(path, pack_bytes);
    };
}

std::function<void(const std::string &)> set32(std::size_t at, std::uint32_t value)
{
    return [=](const std::string &path) {
        fixtures::bytes pack_bytes = fixtures::read_file(path);
        media::put32(&pack_bytes[at], value);
        fixtures::write_file(path, pack_bytes);
    };
}

// A sound that is no WAV: an AIFF, 8-bit mono at 2 Hz, which the mixer would load and convert as it would a WAV
// at that rate, through the chain that overruns its table.
void make_aiff_sound(const std::string &path)
{
    const std::uint32_t frames = 4096;
    fixtures::bytes aiff = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F',
                            'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 1, 0, 0, 0, 0, 0, 8,  // mono, frames, 8 bits
                            0x40, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0,                    // 2 Hz, as an 80-bit float
                            'S', 'S', 'N', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto put_big32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; i++)
            aiff[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    put_big32(22, frames);
    put_big32(42, 8 + frames);
    aiff.resize(aiff.size() + frames, 0);  // silence
    put_big32(4, std::uint32_t(aiff.size() - 8));

    fixtures::bytes pack_bytes = fixtures::read_file(path);
    std::copy(aiff.begin(), aiff.end(), pack_bytes.begin() + long(pack::slots[pack::sound].offset));
    fixtures::write_file(path, pack_bytes);
}

void make_fifo(const std::string &path)
{
    fs::remove(path);
    ASSERT_EQ(0, mkfifo(path.c_str(), 0644)) << "expected to make a FIFO, found " << std::strerror(errno);
}

void make_folder(const std::string &path)
{
    fs::remove(path);
    fs::create_directory(path);
    fixtures::write_file(path + "/" + pack_name, fixtures::read_file(built_pack));  // media inside do not count
}

const crafted_case cases[] = {
    {"SoundRateOf1Hz", set32(sound_format + media::wav::rate, 1), outcome::silent_show, false},
    {"SoundRateOf2000000000Hz", set32(sound_format + media::wav::rate, 2000000000), outcome::silent_show, false},
    {"SoundRateOf0Hz", set32(sound_format + media::wav::rate, 0), outcome::silent_show, false},
    {"SoundRateJustBelowTheSafeBound", set32(sound_format + media::wav::rate, 345), outcome::silent_show, false},
    {"SoundRateAtTheSafeBound", set32(sound_format + media::wav::rate, 346), outcome::show_with_sound, false},
    {"SoundOfNoChannels", set16(sound_format + media::wav::channels, 0), outcome::silent_show, false},
    {"SoundOf256ChannelsThatSdlReadsAsNone", set16(sound_format + media::wav::channels, 256), outcome::silent_show,
     false},
    {"SoundFormatChunkOf4Bytes", set32(sound_fmt_chunk + media::wav::chunk_size, 4), outcome::silent_show, true},
    {"SoundIsAnAiffAt2Hz", make_aiff_sound, outcome::silent_show, false},
    {"SecondPictureOfHeightMinus2To31", set32(second_picture + media::bmp::height, 0x80000000u),
     outcome::show_without_second, true},
    {"PackIsAFifo", make_fifo, outcome::failure_box, false},
    {"PackIsAFolder", make_folder, outcome::failure_box, false},
};

// Valgrind cannot run a program built with AddressSanitizer, which watches memory itself.
#if defined(__SANITIZE_ADDRESS__)
const bool sanitized = true;
#else
const bool sanitized = false;
#endif

class CraftedPack : public program_case, public ::testing::WithParamInterface<crafted_case> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(program_case::SetUp());
        under_valgrind = GetParam().valgrind && !sanitized;
        slowdown = under_valgrind ? valgrind_slowdown : 1;
    }

    // Starts the program in the case's folder on the case's display, under memcheck when the case asks for it.
    void start()
    {
        ASSERT_NO_FATAL_FAILURE(open_display());
        std::string program = program_path;
        std::vector<std::string> args;
        if (under_valgrind) {
            program = "/usr/bin/env";  // which finds valgrind on the PATH
            args = {"valgrind", "-q", "--suppressions=" DROVANE_SUPPRESSIONS, "--log-file=" + valgrind_log(),
                    program_path};
        }
        int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(err, 0) << "expected a file for the program's standard error, found " << std::strerror(errno);
        pid = spawn(program, args,
                    {{"DISPLAY", server.display},
                     {"SDL_VIDEODRIVER", ""},
                     {"SDL_AUDIODRIVER", "disk"},
                     {"SDL_DISKAUDIOFILE", audio_path()},
                     {"SDL_DISKAUDIODELAY", "90"}},
                    dir, child_streams{-1, err});
        close(err);
        ASSERT_GT(pid, 0) << "expected to start " << program_path << ", found " << std::strerror(errno);
    }

    // Whether the program is still running; once it has ended, its wait status is in `status`.
    bool running()
    {
        if (pid > 0 && wait_for_exit(pid, 0, status))
            pid = 0;
        return pid > 0;
    }

    ::testing::AssertionResult exits_with(int expected)
    {
        if (running()) {
            ::testing::AssertionResult ended = exited(exit_timeout_ms * slowdown, status);
            if (!ended)
                return ended;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected exit status " << expected << ", found "
                                             << describe_status(status);
    }

    // Whether the recording holds any sound; false when nothing was recorded.
    bool sound_recorded() const
    {
        if (!fs::exists(audio_path()))
            return false;
        fixtures::bytes raw = fixtures::read_file(audio_path());
        return std::any_of(raw.begin(), raw.end(), [](unsigned char b) { return b != 0; });
    }

    std::string audio_path() const { return dir + "/audio.raw"; }
    std::string valgrind_log() const { return dir + "/valgrind.txt"; }

    int status = 0;
    bool under_valgrind = false;
    int slowdown = 1;
};

TEST_P(CraftedPack, IsHandledSafely)
{
    const crafted_case &c = GetParam();
    std::string pack_path = dir + "/" + pack_name;
    fs::copy_file(built_pack, pack_path);
    ASSERT_NO_FATAL_FAILURE(c.craft(pack_path));
    ASSERT_NO_FATAL_FAILURE(start());

    if (c.expected == outcome::failure_box) {
        Window box = wait_for_window(display, box_caption, box_timeout_ms);
        ASSERT_NE(None, box) << "expected the failure box, found none (is the program blocked?)";
        EXPECT_EQ(None, wait_for_window(display, loading_caption, 0)) << "expected no joke window";
        send_close_request(display, box);
        EXPECT_TRUE(exits_with(1));
        EXPECT_FALSE(sound_recorded()) << "expected no sound";
        return;
    }

    // The show: the loading window, the reveal, and three blink periods of pictures with the program alive
    Window window = wait_for_window(display, loading_caption, window_timeout_ms * slowdown);
    ASSERT_NE(None, window) << "expected a window captioned \"" << loading_caption << "\"";
    Window joke = wait_for_window(display, joke_caption, reveal_timeout_ms * slowdown);
    ASSERT_EQ(window, joke) << "expected the caption \"" << joke_caption << "\", found the program "
                            << (running() ? "still loading" : "ended with " + describe_status(status));
    moment watch_end = now() + show_watch * slowdown;
    while (now() < watch_end) {
        ASSERT_TRUE(running()) << "expected the show to go on, found the program ended with " << describe_status(status);
        if (c.expected == outcome::show_without_second) {
            rgb corner = pixel_at(display, window, 0, 0);  // white in the second picture, dark in the first
            ASSERT_LT(corner.r + corner.g + corner.b, 3 * 128) << "expected the second picture absent";
        }
        std::this_thread::sleep_for(sample_interval);
    }

    // Closing still leads to the farewell box and a clean exit
    watch_for_destruction(display, window);
    send_close_request(display, window);
    ASSERT_TRUE(wait_for_window_gone(display, window, box_timeout_ms * slowdown)) << "expected the window to close";
    Window box = wait_for_window(display, box_caption, box_timeout_ms * slowdown);
    ASSERT_NE(None, box) << "expected the farewell box";
    send_close_request(display, box);
    EXPECT_TRUE(exits_with(0));

    if (c.expected == outcome::show_with_sound) {
        EXPECT_TRUE(sound_recorded()) << "expected the sound to play";
    } else if (c.expected == outcome::silent_show) {
        EXPECT_FALSE(sound_recorded()) << "expected the sound absent";
    }
    if (under_valgrind) {
        fixtures::bytes log = fixtures::read_file(valgrind_log());
        std::string text(log.begin(), log.end());
        EXPECT_FALSE(contains(text, "Invalid read")) << "expected no invalid read, found:\n" << text;
        EXPECT_FALSE(contains(text, "Invalid write")) << "expected no invalid write, found:\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(, CraftedPack, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
