// A test case that runs a program: a scratch folder of its own, a private X server when it needs one, and the
// program's process, all taken away afterwards whatever the case left behind. The suites that run the program,
// its message box, the program under memcheck and the Windows build under Wine all build on it.
//
// Xlib defines macros (None, Bool, Status) that break GoogleTest's headers: include <gtest/gtest.h> first.
#ifndef DROVANE_TESTS_PROGRAM_CASE_H
#define DROVANE_TESTS_PROGRAM_CASE_H

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "process.h"
#include "x_harness.h"

class program_case : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "drovane-test-XXXXXX").string();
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
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }

    void open_display()
    {
        server = start_x_server();
        display = XOpenDisplay(server.display.c_str());
        ASSERT_NE(nullptr, display) << "expected to connect to the test's Xvfb on " << server.display;
    }

    // Waits up to timeout_ms for the program to end and gives its wait status; clears pid once it is reaped.
    ::testing::AssertionResult exited(int timeout_ms, int &status)
    {
        if (pid <= 0)
            return ::testing::AssertionFailure() << "expected the program running, found none started";
        if (!wait_for_exit(pid, timeout_ms, status))
            return ::testing::AssertionFailure() << "expected the program to end within " << timeout_ms
                                                 << " ms, found it still running";
        pid = 0;
        return ::testing::AssertionSuccess();
    }

    std::string dir;             // the case's own folder, removed afterwards
    x_server server{0, ""};      // the case's own X server, when it needs one
    Display *display = nullptr;  // the tests' connection to it
    pid_t pid = 0;               // the program, until it has been reaped
};

#endif
