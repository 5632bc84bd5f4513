// Watching and driving a real X server from a test; see x_harness.h.

#include "x_harness.h"

#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

const char xvfb[] = "Xvfb";
const char xvfb_screen[] = "1280x1024x24";
// One budget for the whole wait, not for each byte read: start_x_server turns it into a deadline
// before its loop begins.
const int server_start_timeout_ms = 10000;
const int server_stop_timeout_ms = 5000;
const int focus_timeout_ms = 5000;
// The pause between two looks in the polling loops. They check the deadline only after a look has
// failed, so a wait may overrun its timeout by about one pause and one round of requests.
const std::chrono::milliseconds poll_interval(10);

std::runtime_error failure(const std::string &what)
{
    return std::runtime_error("x_harness: " + what);
}

// The first X error since errors were trapped. Windows come and go under a test's feet, so a BadWindow (or the
// BadMatch of reading an unmapped window) is an answer, not a reason to let Xlib end the process.
int trapped_error;

// Keeps the first error only, since later ones are often just consequences of it. Returning, as
// Xlib's default handler does not, lets the failed call come back to its caller with a failure
// result.
int trap_error(Display *, XErrorEvent *event)
{
    if (!trapped_error)
        trapped_error = event->error_code;
    return 0;
}

using error_handler = int (*)(Display *, XErrorEvent *);

// The sync comes first so that errors from earlier requests still reach the handler that was in
// place for them. The handler and trapped_error are shared by the whole process, so a trap must be
// closed with untrap_errors before another opens: a nested one would set the recorded error back
// to 0.
error_handler trap_errors(Display *display)
{
    XSync(display, False);
    trapped_error = 0;
    return XSetErrorHandler(trap_error);
}

// Restores the previous handler; returns the first error trapped meanwhile (Success if none).
int untrap_errors(Display *display, error_handler previous)
{
    // One-way requests such as XSetInputFocus report errors later, so the server must answer
    // everything before the handler is swapped back. Otherwise a late error would reach the
    // previous handler, which by default ends the process.
    XSync(display, False);
    XSetErrorHandler(previous);
    return trapped_error;
}

bool matches(const std::string &found, const std::string &name, name_match match)
{
    // compare stops at the end of found, so a title shorter than the prefix is simply unequal. An
    // empty prefix matches any window that has a name.
    if (match == name_match::prefix)
        return found.compare(0, name.size(), name) == 0;
    return found == name;
}

// Depth-first search of the tree under parent, children on top first.
Window find_named(Display *display, Window parent, const std::string &name, name_match match)
{
    Window root, parent_of, *children = nullptr;
    unsigned int count = 0;
    // A window that vanished during the walk counts as having no match, and the search goes on
    // with its siblings.
    if (!XQueryTree(display, parent, &root, &parent_of, &children, &count))
        return None;
    Window found = None;
    // XQueryTree lists children from bottom to top, so the index runs down: with a count of 3 it
    // visits 2, 1, 0. Testing before decrementing keeps the unsigned index from wrapping when the
    // count is 0.
    for (unsigned int i = count; i-- > 0 && found == None;) {
        char *fetched = nullptr;
        if (XFetchName(display, children[i], &fetched) && fetched) {
            if (matches(fetched, name, match))
                found = children[i];
            XFree(fetched);
        }
        // A child's own name is tried before its descendants, so an outer window wins over an
        // inner one with the same title.
        if (found == None)
            found = find_named(display, children[i], name, match);
    }
    if (children)
        XFree(children);
    return found;
}

int shift_of(unsigned long mask)
{
    // Counts the zero bits below the mask: 0xff00 gives 8. The test for a zero mask keeps the loop
    // from running forever.
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// One channel of a TrueColor pixel, scaled to 8 bits.
uint8_t channel(unsigned long pixel, unsigned long mask)
{
    // With a 5-bit mask of 0xf800 and a pixel of 0x8000, value is 16 and max is 31, so the result
    // is 16 * 255 / 31 = 131. A full channel always gives 255, and an empty mask gives 0 instead
    // of dividing by zero.
    unsigned long value = (pixel & mask) >> shift_of(mask);
    unsigned long max = mask >> shift_of(mask);
    return max ? static_cast<uint8_t>(value * 255 / max) : 0;
}

}  // namespace

x_server start_x_server()
{
    // Xvfb writes the display number it picked to this pipe once it is ready for clients
    int ends[2];
    if (pipe(ends) != 0)
        throw failure(std::string("pipe for Xvfb's display number: ") + std::strerror(errno));
    pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        throw failure(std::string("fork for Xvfb: ") + std::strerror(errno));
    }
    if (pid == 0) {
        close(ends[0]);
        // Its chatter about keymaps and fonts is of no use to a test log
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        // The write end stays open across exec, so the same descriptor number is valid inside
        // Xvfb.
        std::string fd = std::to_string(ends[1]);
        // -noreset: the server would otherwise reset whenever its last client leaves, e.g. between two cases
        execlp(xvfb, xvfb, "-displayfd", fd.c_str(), "-screen", "0", xvfb_screen, "-nolisten", "tcp", "-noreset",
               static_cast<char *>(nullptr));
        // Reached only if exec failed. _exit leaves out the exit handlers and stdio buffers copied
        // from the test process, and it closes the pipe, which the parent sees as an end of file.
        _exit(127);
    }
    // The parent has to drop its own copy of the write end, or read would never see an end of file
    // when Xvfb dies.
    close(ends[1]);

    // Read "N\n" from the pipe; an early end of file means Xvfb died
    x_server server{pid, ""};
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(server_start_timeout_ms);
    char c = 0;
    while (c != '\n') {
        // Recomputed on each pass, so interrupted calls and slowly arriving digits cannot stretch
        // the total wait.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        pollfd ready{ends[0], POLLIN, 0};
        int polled = left > 0 ? poll(&ready, 1, left) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        // A timeout or a failed poll becomes 0 here and shares the failure path with an end of
        // file; the message tells them apart by polled.
        ssize_t got = polled > 0 ? read(ends[0], &c, 1) : 0;
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            close(ends[0]);
            // The caller never receives server when this throws, so the process must be stopped
            // and reaped here.
            stop_x_server(server);
            throw failure("expected Xvfb to report its display number within " +
                          std::to_string(server_start_timeout_ms) + " ms, found " +
                          (polled > 0 ? "its pipe closed (did Xvfb start?)" : "nothing") +
                          (number.empty() ? "" : " after \"" + number + "\""));
        }
        if (c != '\n')
            number += c;
    }
    close(ends[0]);
    server.display = ":" + number;

    // Make sure it really takes a connection before handing it out
    Display *probe = XOpenDisplay(server.display.c_str());
    if (!probe) {
        stop_x_server(server);
        throw failure("expected Xvfb to accept a connection on " + server.display + ", found it refused");
    }
    XCloseDisplay(probe);
    return server;
}

void stop_x_server(x_server &server)
{
    // Covers a server never started as well as one already stopped. Passing 0 to kill would signal
    // the test's own process group.
    if (server.pid <= 0)
        return;
    kill(server.pid, SIGTERM);
    int status;
    if (!wait_for_exit(server.pid, server_stop_timeout_ms, status)) {
        kill(server.pid, SIGKILL);
        waitpid(server.pid, nullptr, 0);
    }
    // Marks the server as stopped for the caller too, since it is passed by reference; a second
    // call must not signal a pid the system may have reused.
    server.pid = 0;
}

Window wait_for_window(Display *display, const std::string &name, int timeout_ms, name_match match)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Looks before checking the clock, so even a timeout of 0 gets one full search.
    for (;;) {
        error_handler previous = trap_errors(display);
        Window found = find_named(display, DefaultRootWindow(display), name, match);
        untrap_errors(display, previous);
        // The match may have been destroyed since the walk, so it is checked again. This happens
        // after untrap_errors because window_exists sets a trap of its own.
        if (found != None && window_exists(display, found))
            return found;
        if (std::chrono::steady_clock::now() > deadline)
            return None;
        std::this_thread::sleep_for(poll_interval);
    }
}

std::string window_name(Display *display, Window window)
{
    error_handler previous = trap_errors(display);
    char *fetched = nullptr;
    std::string name;
    if (XFetchName(display, window, &fetched) && fetched) {
        name = fetched;
        XFree(fetched);
    }
    untrap_errors(display, previous);
    return name;
}

bool window_exists(Display *display, Window window)
{
    error_handler previous = trap_errors(display);
    XWindowAttributes attributes;
    Status ok = XGetWindowAttributes(display, window, &attributes);
    return untrap_errors(display, previous) == Success && ok;
}

void watch_for_destruction(Display *display, Window window)
{
    error_handler previous = trap_errors(display);
    XWindowAttributes attributes;
    // XSelectInput replaces this connection's whole event mask for the window, hence the OR with
    // the current one. If the window is gone, the trapped error leads to the throw below.
    if (XGetWindowAttributes(display, window, &attributes))
        XSelectInput(display, window, attributes.your_event_mask | StructureNotifyMask);
    if (untrap_errors(display, previous) != Success)
        throw std::runtime_error("expected a window to watch, found none with id " + std::to_string(window));
}

bool window_destroyed(Display *display, Window window)
{
    XSync(display, False);  // every event the server generated so far is now in the queue
    XEvent event;
    // Takes out only this window's DestroyNotify and leaves other events queued for whoever reads
    // them.
    return XCheckTypedWindowEvent(display, window, DestroyNotify, &event);
}

// Success uses up the destruction report, so a second wait on the same window would run to its
// timeout.
bool wait_for_window_gone(Display *display, Window window, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!window_destroyed(display, window)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(poll_interval);
    }
    return true;
}

void send_close_request(Display *display, Window window)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    error_handler previous = trap_errors(display);
    // With an empty event mask the server sends the event to the client that created the window.
    // Success means only that the request was accepted; the program may still take its time or
    // stay open.
    XSendEvent(display, window, False, NoEventMask, &event);
    int error = untrap_errors(display, previous);
    if (error != Success)
        throw failure("expected to send a close request to window " + std::to_string(window) +
                      ", found X error " + std::to_string(error));
}

void focus_window(Display *display, Window window)
{
    // A window is found by its name, which its client may set before mapping it, and only a viewable window can
    // take the focus: give it a moment to appear
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(focus_timeout_ms);
    for (;;) {
        error_handler previous = trap_errors(display);
        XWindowAttributes attributes;
        Status ok = XGetWindowAttributes(display, window, &attributes);
        untrap_errors(display, previous);
        // Leaving the loop does not mean the window is ready: it may be gone or still unmapped at
        // the deadline. The focus request below then fails, and its error becomes the exception.
        if (!ok || attributes.map_state == IsViewable || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(poll_interval);
    }
    error_handler previous = trap_errors(display);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    int error = untrap_errors(display, previous);
    if (error != Success)
        throw failure("expected to focus window " + std::to_string(window) + " (is it mapped?), found X error " +
                      std::to_string(error));
}

void press_key(Display *display, KeySym key, Window target)
{
    KeyCode code = XKeysymToKeycode(display, key);
    if (code == 0)
        throw failure("expected a key code for keysym " + std::to_string(key) + ", found none in the keymap");
    // Done after the key code lookup, so an unmapped keysym throws without moving the focus.
    if (target != None)
        focus_window(display, target);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    // Ensures the server has processed both the press and the release on return, not that the
    // program has reacted to them.
    XSync(display, False);
}

void click(Display *display, Window window, int x, int y)
{
    Window child;
    int root_x, root_y;
    // XTest moves the pointer in root coordinates: for a window whose origin is at (100, 50), the
    // point (10, 20) becomes (110, 70).
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child))
        throw failure("expected window " + std::to_string(window) + " on the default screen, found it elsewhere");
    focus_window(display, window);
    // The motion must come before the button events, because the server delivers a press according
    // to where the pointer is.
    XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display, Button1, False, CurrentTime);
    XSync(display, False);
}

rgb pixel_at(Display *display, Window window, int x, int y)
{
    error_handler previous = trap_errors(display);
    XWindowAttributes attributes;
    Status ok = XGetWindowAttributes(display, window, &attributes);
    // Skipped when the attributes could not be read. Asking for an unmapped window or a point
    // outside it raises an X error, which the trap turns into a null image.
    XImage *image = ok ? XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap) : nullptr;
    int error = untrap_errors(display, previous);
    if (!image)
        throw failure("expected a pixel at (" + std::to_string(x) + ", " + std::to_string(y) + ") of window " +
                      std::to_string(window) + ", found X error " + std::to_string(error) +
                      " (is it viewable, and the point inside it?)");
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const Visual *visual = attributes.visual;
    return rgb{channel(pixel, visual->red_mask), channel(pixel, visual->green_mask),
               channel(pixel, visual->blue_mask)};
}

rect window_geometry(Display *display, Window window)
{
    error_handler previous = trap_errors(display);
    XWindowAttributes attributes;
    Window child;
    int x = 0, y = 0;
    // The order matters: attributes.root is filled in only once the first call succeeds.
    // Translating the window's own (0, 0) gives the corner inside its border, matching the width
    // and height, which leave the border out too.
    Status ok = XGetWindowAttributes(display, window, &attributes) &&
                XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
    int error = untrap_errors(display, previous);
    if (!ok || error != Success)
        throw failure("expected the geometry of window " + std::to_string(window) + ", found X error " +
                      std::to_string(error));
    return rect{x, y, attributes.width, attributes.height};
}
