// What the end-to-end tests hold the program to, on Linux and under Wine alike: the texts it shows, its window,
// its timing, and the pictures of the tests' own packs. Stated here on their own, not taken from the program's
// source, so that a change there that the user would see fails a test.
//
// Xlib defines macros (None, Bool, Status) that break GoogleTest's headers: include <gtest/gtest.h> first.
#ifndef DROVANE_TESTS_EXPECTED_SHOW_H
#define DROVANE_TESTS_EXPECTED_SHOW_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "slots.h"
#include "x_harness.h"

using std::chrono::milliseconds;
using moment = std::chrono::steady_clock::time_point;

// What the user is shown.
inline const char loading_caption[] = "drovane project -- loading...";
inline const char joke_caption[] = "drovane project -- sorry, it's april fools' day joke! 8)";
inline const char box_caption[] = "drovane project";
inline const char failure_text[] = "pembrox.dll dynamic loading failed.";
inline const char farewell_text[] =
    "have a good april fools' day! :)\n"
    "(and, do not tell anyone what it is really)\n"
    "\n"
    "if you interested in drovane, visit #drovane at irc.libera.chat.";
inline const int window_width = pack::visible_width;
inline const int window_height = pack::visible_height;

// What it says on standard error where it cannot show a box.
inline const char no_pack_message[] = "drovane project: pembrox.dll dynamic loading failed.";
inline const char no_window_message[] = "drovane project: The window could not be opened: ";

// Its timing, and how far one run of a picture, and the typical run, may stray from the blink period on a loaded
// machine: a blink period of 300 ms or 1 s still falls outside.
inline const milliseconds loading_pause(7532);
inline const milliseconds blink_period(650);
inline const milliseconds picture_run_min = blink_period - milliseconds(350);
inline const milliseconds picture_run_max = blink_period + milliseconds(350);
inline const milliseconds median_picture_run_min = blink_period - milliseconds(100);
inline const milliseconds median_picture_run_max = blink_period + milliseconds(100);

// The pictures of the tests' packs: far from black and from each other, so a small tolerance tells them apart
// after the blit from an 8-bit picture onto the window.
inline const rgb first_colour{200, 40, 40};
inline const rgb second_colour{40, 180, 60};
inline const rgb black{0, 0, 0};
inline const int colour_tolerance = 8;

inline bool near(rgb a, rgb b)
{
    return std::abs(a.r - b.r) <= colour_tolerance && std::abs(a.g - b.g) <= colour_tolerance &&
           std::abs(a.b - b.b) <= colour_tolerance;
}

// The centre and the four corners: a picture that fills the window covers them all.
inline const int probe_count = 5;
inline const int probes[probe_count][2] = {{window_width / 2, window_height / 2}, {0, 0}, {window_width - 1, 0},
                                           {0, window_height - 1}, {window_width - 1, window_height - 1}};

inline moment now()
{
    return std::chrono::steady_clock::now();
}

inline milliseconds since(moment start, moment end = now())
{
    return std::chrono::duration_cast<milliseconds>(end - start);
}

// The moments at which the window turned from one picture to the other, enough of them to judge: each picture
// stayed about a blink period, and typically close to it.
inline void expect_blink_period(const std::vector<moment> &changes)
{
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

#endif
