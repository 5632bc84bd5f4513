// valgrind's memcheck over one whole show and over each command of the pack tool. A run passes when memcheck
// finds no invalid access, no use of uninitialised memory and no definite leak outside what drovane.supp
// puts down to SDL, X or the C library; memcheck then lets the program's own exit status through.
#include <gtest/gtest.h>

#include "expected_show.h"
#include "process.h"
#include "program_case.h"
#include "x_harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// memcheck runs code tens of times slower, and the machine may be busy: every wait is generous. A show under
// memcheck reaches the joke some 15 s after its start, on either SDL.
const int window_timeout_ms = 60000;   // start, read the pack, decode the media and sit out the loading pause
const int box_timeout_ms = 120000;     // shut down and show the farewell box
const int exit_timeout_ms = 120000;    // leave the box, then the leak check
const milliseconds shown_for(3000);    // of the joke, so that the loop has blinked at least twice
const milliseconds sample_interval(50);
const int memcheck_error = 99;         // memcheck's exit status when it found anything


// Runs a program under memcheck in dir, with its output and memcheck's report going to log.
pid_t start_memcheck(const std::vector<std::string> &command, const std::string &dir, const std::string &log,
                     const env_changes &env = {})
{
    std::vector<std::string> args = {"--error-exitcode=" + std::to_string(memcheck_error), "--leak-check=full",
                                     "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                                     "--num-callers=40", "--suppressions=" DROVANE_SUPPRESSIONS, "--log-fd=2"};
    args.insert(args.end(), command.begin(), command.end());
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = out < 0 ? -1 : spawn(VALGRIND, args, env, dir, {out, out});
    if (out >= 0)
        close(out);
    return pid;
}

std::string read_log(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Memcheck : public program_case {
protected:
    std::string log() const { return dir + "/memcheck.log"; }
};

TEST_F(Memcheck, WholeShowFromStartToFarewell)
{
    fs::copy_file(DROVANE_BUILT_PACK, dir + "/pembrox.dll");
    ASSERT_NO_FATAL_FAILURE(open_display());
    pid = start_memcheck({DROVANE_PROGRAM}, dir, log(),
                         {{"DISPLAY", server.display}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "disk"},
                          {"SDL_DISKAUDIOFILE", dir + "/audio.raw"}});

    // The reveal, a few blinks, then the close request and the farewell box dismissed
    Window window = wait_for_window(display, joke_caption, window_timeout_ms);
    ASSERT_NE(None, window) << "expected the joke caption under memcheck; its log:\n" << read_log(log());
    std::this_thread::sleep_for(shown_for);
    send_close_request(display, window);
    Window box = wait_for_window(display, box_caption, box_timeout_ms);
    ASSERT_NE(None, box) << "expected the farewell box; memcheck's log:\n" << read_log(log());
    send_close_request(display, box);

    int status = 0;
    ASSERT_TRUE(exited(exit_timeout_ms, status)) << read_log(log());
    EXPECT_EQ("exit status 0", describe_status(status)) << read_log(log());
}

// One run of each command of the tool, each on the shipped pack or media, each expected to succeed.
TEST_F(Memcheck, EveryToolCommand)
{
    const std::string media = DROVANE_MEDIA_DIR;
    const std::vector<std::vector<std::string>> commands = {
        {"build", "-o", dir + "/built.dll", media + "/black.bmp", media + "/white.bmp", media + "/idiot.wav"},
        {"inspect", DROVANE_BUILT_PACK},
        {"extract", DROVANE_BUILT_PACK, dir + "/unpacked"},
        {"fit", "-o", dir + "/fitted.dll", media + "/black.bmp", media + "/white.bmp", media + "/idiot.wav"},
        {"--help"},
    };
    for (const auto &args : commands) {
        std::vector<std::string> command = {DROVANE_PACK_TOOL};
        command.insert(command.end(), args.begin(), args.end());
        EXPECT_EQ(0, finish(start_memcheck(command, dir, log()), exit_timeout_ms))
            << "drovane-pack " << args[0] << ":\n" << read_log(log());
    }
}

}  // namespace
