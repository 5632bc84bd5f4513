// show-probe: one run of a show program on a private X server, watched from outside; prints one line of figures.
//
// Usage: show-probe PROGRAM SECONDS
// Runs PROGRAM in the working directory on its own Xvfb, its audio going through SDL's disk driver into
// /dev/null, lets the show run for SECONDS after the joke caption, then closes its window and any box it
// shows after it. The window's first caption is taken as the loading caption and the next, different one
// as the joke caption, so that the probe serves any program shaped like the show. Prints, on one line:
//   map_ms      from the start of the process until its window is mapped
//   hwm_kb      peak resident memory (VmHWM) at the end of the show
//   pause_ms    from the loading caption until the joke caption
//   cpu         CPU seconds per second of the show
//   intervals   ms between picture changes, by the X server's clock
// Exits 1, saying why, when the program does not get that far.
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include "process.h"
#include "x_harness.h"

namespace {

using steady = std::chrono::steady_clock;

const int map_timeout_ms = 30000;     // a loaded machine can be slow to start a program
const int joke_timeout_ms = 60000;    // from the map: the loading pause and then some
const int exit_timeout_ms = 30000;    // from the close request until the process has ended
const Time same_change_ms = 100;      // damage this close to the last is part of the same picture change

double ms_since(steady::time_point t0)
{
    return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

// The process's user and system CPU time, in clock ticks.
long long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream after_name(line.substr(line.rfind(')') + 2));  // the name may hold spaces
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && after_name >> field; i++) {  // utime and stime are fields 14 and 15
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    return utime + stime;
}

long peak_resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long kb = -1;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> kb;
            break;
        }
        status.ignore(1 << 16, '\n');
    }
    return kb;
}

pid_t start(const char *program, const std::string &display)
{
    // The probe says what went wrong; the disk driver's warning about itself is noise
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = spawn(program, {},
                      {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "disk"},
                       {"SDL_DISKAUDIOFILE", "/dev/null"}},
                      "", {null, null});
    if (null >= 0)
        close(null);
    if (pid < 0)
        throw std::runtime_error("fork failed");
    return pid;
}

// Waits up to timeout_ms for the next event; false when none came.
bool next_event(Display *display, XEvent &event, int timeout_ms)
{
    if (XPending(display) == 0) {
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        if (poll(&ready, 1, timeout_ms) <= 0 || XPending(display) == 0)
            return false;
    }
    XNextEvent(display, &event);
    return true;
}

int ignore_error(Display *, XErrorEvent *)
{
    return 0;
}

// Asks for a report of every change to the window's contents, and to those of its descendants, which is
// where some SDL versions draw. The damage objects are not freed here: each goes with its window.
void watch_damage(Display *display, Window window)
{
    XDamageCreate(display, window, XDamageReportNonEmpty);
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; i++)
            watch_damage(display, children[i]);
        if (children)
            XFree(children);
    }
}

struct figures {
    double map_ms = -1, loading_ms = -1, joke_ms = -1;
    long hwm_kb = -1;
    double cpu = -1;
    std::vector<Time> changes;  // server time of each picture change
};

// Follows one run from its start to the end of the show; throws with the reason when it does not get there.
figures watch(Display *display, int damage_event, pid_t pid, steady::time_point t0, double show_ms, Window &shown)
{
    figures f;
    Atom wm_name = XInternAtom(display, "WM_NAME", False);
    XEvent e;
    long long ticks0 = 0;
    steady::time_point joke_at;
    std::string loading;
    auto note_caption = [&](const std::string &name) {
        if (name.empty())
            return;
        if (loading.empty()) {
            loading = name;
            f.loading_ms = ms_since(t0);
        } else if (name != loading && f.joke_ms < 0) {
            f.joke_ms = ms_since(t0);
            joke_at = steady::now();
            ticks0 = cpu_ticks(pid);
        }
    };
    for (;;) {
        double now = ms_since(t0);
        if (f.joke_ms >= 0 && ms_since(joke_at) >= show_ms)
            break;
        if (f.map_ms < 0 && now > map_timeout_ms)
            throw std::runtime_error("no window mapped within " + std::to_string(map_timeout_ms) + " ms");
        if (f.map_ms >= 0 && f.joke_ms < 0 && now > f.map_ms + joke_timeout_ms)
            throw std::runtime_error("no joke caption within " + std::to_string(joke_timeout_ms) + " ms of the map");
        if (ended(pid))
            throw std::runtime_error("the program ended before the show did");
        if (!next_event(display, e, 20))
            continue;
        // Some SDL versions map and destroy a window or two before the one that stays: the show's window is
        // the last one mapped before the joke.
        if (e.type == DestroyNotify && e.xdestroywindow.window == shown) {
            shown = None;
        } else if (e.type == MapNotify && shown == None && !e.xmap.override_redirect) {
            f.map_ms = ms_since(t0);
            shown = e.xmap.window;
            XSelectInput(display, shown, PropertyChangeMask);
            watch_damage(display, shown);
            note_caption(window_name(display, shown));
        } else if (e.type == PropertyNotify && e.xproperty.window == shown && e.xproperty.atom == wm_name) {
            note_caption(window_name(display, shown));
        } else if (e.type == damage_event + XDamageNotify) {
            auto *d = reinterpret_cast<XDamageNotifyEvent *>(&e);
            XDamageSubtract(display, d->damage, None, None);
            if (f.joke_ms >= 0 && (f.changes.empty() || d->timestamp - f.changes.back() > same_change_ms))
                f.changes.push_back(d->timestamp);
        }
    }
    f.cpu = double(cpu_ticks(pid) - ticks0) / sysconf(_SC_CLK_TCK) / (ms_since(joke_at) / 1000);
    f.hwm_kb = peak_resident_kb(pid);
    return f;
}

// Closes the show's window and whatever box it maps next, until the process ends; false if it does not.
bool close_show(Display *display, pid_t pid, Window shown)
{
    send_close_request(display, shown);
    steady::time_point t0 = steady::now();
    XEvent e;
    while (ms_since(t0) < exit_timeout_ms) {
        if (ended(pid))
            return true;
        if (!next_event(display, e, 20))
            continue;
        // Ids are reused: once the show's window is gone, a box may carry the same id.
        if (e.type == DestroyNotify && e.xdestroywindow.window == shown)
            shown = None;
        else if (e.type == MapNotify && e.xmap.window != shown && !e.xmap.override_redirect)
            send_close_request(display, e.xmap.window);
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: show-probe PROGRAM SECONDS\n");
        return 2;
    }
    x_server server = start_x_server();
    Display *display = XOpenDisplay(server.display.c_str());
    int damage_event = 0, damage_error = 0;
    if (!display || !XDamageQueryExtension(display, &damage_event, &damage_error)) {
        std::fprintf(stderr, "show-probe: expected an X server with the DAMAGE extension on %s\n",
                     server.display.c_str());
        stop_x_server(server);
        return 1;
    }
    // A window can go between its event and the probe's next request about it; that is no reason to stop.
    XSetErrorHandler(ignore_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    // Run the show, watch it, then end it as a user would
    steady::time_point t0 = steady::now();
    pid_t pid = start(argv[1], server.display);
    Window shown = None;
    int result = 0;
    try {
        figures f = watch(display, damage_event, pid, t0, std::atof(argv[2]) * 1000, shown);
        std::string intervals;
        for (std::size_t i = 1; i < f.changes.size(); i++)
            intervals += (i == 1 ? "" : ",") + std::to_string(f.changes[i] - f.changes[i - 1]);
        std::printf("map_ms %.1f hwm_kb %ld pause_ms %.1f cpu %.3f intervals %s\n", f.map_ms, f.hwm_kb,
                    f.joke_ms - f.loading_ms, f.cpu, intervals.empty() ? "-" : intervals.c_str());
        if (!close_show(display, pid, shown)) {
            std::fprintf(stderr, "show-probe: %s did not end within %d ms of the close request\n", argv[1],
                         exit_timeout_ms);
            result = 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "show-probe: %s: %s\n", argv[1], e.what());
        result = 1;
    }
    finish(pid, 0);
    XCloseDisplay(display);
    stop_x_server(server);
    return result;
}
