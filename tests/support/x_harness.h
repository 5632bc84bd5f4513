// Watching and driving a real X server from a test: start a private Xvfb, find windows by name, read their
// names, geometry and pixels, and send them what a window manager or a user would (close requests, keys, clicks).
//
// Every function takes an open Display and reports a failure it cannot express in its result by throwing
// std::runtime_error, so a broken server fails the test that hit it rather than the whole test binary.
//
// Xlib defines macros (None, Bool, Status) that break GoogleTest's headers: include <gtest/gtest.h> first.
#ifndef DROVANE_X_HARNESS_H
#define DROVANE_X_HARNESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include <X11/Xlib.h>

// A running Xvfb: its process and the display name to connect to (":N").
struct x_server {
    pid_t pid;
    std::string display;
};

// Starts Xvfb (one 1280 x 1024 x 24 screen, no TCP) on a display number of the server's own choosing, so tests
// running in parallel never clash, and returns once it accepts connections.
x_server start_x_server();

// Terminates the server and reaps it; safe to call twice.
void stop_x_server(x_server &server);

// How wait_for_window compares a window's WM_NAME with the name asked for.
enum class name_match { exact, prefix };

// Polls the whole window tree under the root until a window whose WM_NAME matches name appears; returns it, or
// None once timeout_ms has passed.
Window wait_for_window(Display *display, const std::string &name, int timeout_ms,
                       name_match match = name_match::exact);

// The window's WM_NAME, or "" when it has none or is gone.
std::string window_name(Display *display, Window window);

// Whether a window of this id exists on the server. Ids are reused: once a window's client has disconnected,
// a new client's window can carry the same id, so ask window_destroyed whether that window is gone.
bool window_exists(Display *display, Window window);

// Has the server report the window's destruction to this connection, keeping what else it already reports.
void watch_for_destruction(Display *display, Window window);

// Whether the server has reported the destruction of a window watched with watch_for_destruction. The report
// is taken from the queue: true comes once.
bool window_destroyed(Display *display, Window window);

// Polls until a window watched with watch_for_destruction is destroyed; false if it is still there after
// timeout_ms.
bool wait_for_window_gone(Display *display, Window window, int timeout_ms);

// Sends WM_PROTOCOLS / WM_DELETE_WINDOW as a ClientMessage, as a window manager does when the user closes a window.
void send_close_request(Display *display, Window window);

// Gives the window the keyboard focus.
void focus_window(Display *display, Window window);

// Presses and releases the key through XTest, as real input. With a target, that window is focused first;
// without one, the key goes wherever the focus already is.
void press_key(Display *display, KeySym key, Window target = None);

// Moves the pointer to (x, y) in the window's own coordinates and clicks button 1 there through XTest, after
// focusing the window.
void click(Display *display, Window window, int x, int y);

struct rgb {
    uint8_t r, g, b;
};

// The colour of one pixel of the window, at (x, y) in its own coordinates. The window must be viewable.
rgb pixel_at(Display *display, Window window, int x, int y);

// A window's outer rectangle in root coordinates (border excluded).
struct rect {
    int x, y, width, height;
};

rect window_geometry(Display *display, Window window);

#endif
