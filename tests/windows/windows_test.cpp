// Checks of the Windows builds: what each executable is and imports, what each zip holds, and the x86-64 build
// run end to end under Wine on a private Xvfb, the way a user and a window manager would drive it.
//
// The program reads no window messages while it pretends to load, so until its loop starts the X server does
// not learn its caption; what Windows itself knows is read with list-windows.exe, a helper run under the same
// Wine. Everything comes from the environment, as tests/windows/run sets it:
//   DROVANE_WIN32_DIR, DROVANE_WIN64_DIR   the cross builds (drovane.exe, pembrox.dll, list-windows.exe, zip)
//   DROVANE_WINE, DROVANE_WINESERVER       Wine's 64-bit loader and its server
//   WINEPREFIX                             a prefix made by wineboot, used by one test run at a time
//   DROVANE_PAGE_ZIP                       the x86-64 zip as the web page's maker rewrote it around a new pack
//                                          (tests/web/maker_check.py's zip case keeps it there); without it,
//                                          the run of that zip is skipped

// GoogleTest comes before Xlib, whose macros (None, Bool, Status) would otherwise clash with its names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "expected_show.h"
#include "media_fixtures.h"
#include "process.h"
#include "program_case.h"
#include "run_tool.h"
#include "same_bytes.h"
#include "slots.h"
#include "x_harness.h"

namespace {

const char program_name[] = "drovane.exe";
const char helper_name[] = "list-windows.exe";
const char pack_name[] = "pembrox.dll";
const char readme_name[] = "readme.txt";

// Timing. Wine starts slowly on a loaded machine, so the waits are long; the bounds on the pause and the blink
// are loose, but a pause of 3 s or 15 s, or a blink period of 300 ms or 1 s, falls outside them.
const milliseconds loading_pause_min = loading_pause - milliseconds(300);
const milliseconds loading_pause_max = loading_pause + milliseconds(3000);
const int picture_changes_wanted = 5;
const milliseconds blink_watch_max(10000);
const milliseconds sample_interval(20);
const char watch_interval_ms[] = "50";  // between the helper's snapshots
const milliseconds wine_start_timeout(90000);  // until the first window shows
const milliseconds step_timeout(30000);        // for each later step
const milliseconds wine_exit_timeout(30000);

std::string setting(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string("expected ") + name + " in the environment (run tests/windows/run)");
    return value;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> split(const std::string &line, char separator)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t at; (at = line.find(separator, from)) != std::string::npos; from = at + 1)
        fields.push_back(line.substr(from, at - from));
    fields.push_back(line.substr(from));
    return fields;
}

// ---- The builds as files

struct build {
    const char *name;          // as in the zip's name
    const char *dir_variable;  // the environment variable that holds the build's folder
    unsigned machine;          // the PE header's machine field
    unsigned optional_magic;   // PE32 or PE32+
    const char *objdump;       // the host's own objdump
    const char *platform;      // as the readme names it
};

const build builds[] = {
    {"win32", "DROVANE_WIN32_DIR", 0x014c, 0x10b, "i686-w64-mingw32-objdump", "32-bit Windows"},
    {"win64", "DROVANE_WIN64_DIR", 0x8664, 0x20b, "x86_64-w64-mingw32-objdump", "64-bit Windows"},
};

// The DLLs every Windows installation has, lower-cased; anything else would have to ship beside the program.
const std::vector<std::string> system_dlls = {"advapi32.dll", "gdi32.dll",  "kernel32.dll", "msvcrt.dll",
                                              "ole32.dll",    "shell32.dll", "user32.dll",  "winmm.dll"};

class WindowsBuild : public ::testing::TestWithParam<build> {
protected:
    std::string dir() const { return setting(GetParam().dir_variable); }
    std::string zip() const { return dir() + "/drovane-" DROVANE_VERSION "-" + GetParam().name + ".zip"; }
};

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The DLL names in the import table that objdump prints.
std::vector<std::string> imports(const std::string &objdump_output)
{
    std::vector<std::string> dlls;
    const std::string marker = "DLL Name: ";
    for (std::size_t at = objdump_output.find(marker); at != std::string::npos;
         at = objdump_output.find(marker, at + 1)) {
        std::size_t from = at + marker.size();
        dlls.push_back(lower(objdump_output.substr(from, objdump_output.find('\n', from) - from)));
    }
    return dlls;
}

unsigned little_endian(const fixtures::bytes &b, std::size_t at, int width)
{
    unsigned value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | b.at(at + i);
    return value;
}

// Read from the PE header itself rather than from `file`, whose wording changes between releases.
TEST_P(WindowsBuild, IsAWindowsGuiProgramForItsArchitecture)
{
    const fixtures::bytes exe = fixtures::read_file(dir() + "/" + program_name);
    ASSERT_GE(exe.size(), 0x40u) << "expected at least a DOS header";
    ASSERT_EQ('M', exe[0]);
    ASSERT_EQ('Z', exe[1]);
    const std::size_t pe = little_endian(exe, 0x3c, 4);
    const std::size_t optional = pe + 24, subsystem_at = optional + 68;  // the same offset in PE32 and PE32+
    ASSERT_GT(exe.size(), subsystem_at + 1) << "PE header at " << pe << " runs past the file's end";
    EXPECT_EQ(0x00004550u, little_endian(exe, pe, 4)) << "expected the PE signature at " << pe;
    EXPECT_EQ(GetParam().machine, little_endian(exe, pe + 4, 2)) << "machine";
    EXPECT_EQ(GetParam().optional_magic, little_endian(exe, optional, 2)) << "optional header's magic";
    const unsigned windows_gui = 2;
    EXPECT_EQ(windows_gui, little_endian(exe, subsystem_at, 2)) << "subsystem (3 would be a console program)";
}

TEST_P(WindowsBuild, ImportsOnlyWindowsOwnDlls)
{
    run_result r = run_shell(std::string(GetParam().objdump) + " -p " + quote(dir() + "/" + program_name));
    ASSERT_EQ(0, r.status) << r.output;
    std::vector<std::string> dlls = imports(r.output);
    // kernel32 is always there; finding none means the import table was not read at all.
    EXPECT_NE(dlls.end(), std::find(dlls.begin(), dlls.end(), "kernel32.dll")) << r.output;
    for (const std::string &dll : dlls)
        EXPECT_NE(system_dlls.end(), std::find(system_dlls.begin(), system_dlls.end(), dll))
            << "expected only Windows' own DLLs among the imports, found " << dll;
}

TEST_P(WindowsBuild, PackIsTheLinuxBuildsByteForByte)
{
    EXPECT_PRED_FORMAT2(same_bytes, fixtures::read_file(DROVANE_BUILT_PACK), fixtures::read_file(dir() + "/" + pack_name));
}

TEST_P(WindowsBuild, ZipHoldsTheProgramItsPackAndAWindowsReadme)
{
    run_result listing = run_shell("unzip -Z1 " + quote(zip()));
    ASSERT_EQ(0, listing.status) << listing.output;
    std::vector<std::string> names = split(listing.output, '\n');
    std::sort(names.begin(), names.end());  // in whatever order the archiver met them
    EXPECT_EQ((std::vector<std::string>{"", "drovane.exe", "pembrox.dll", "readme.txt"}), names);

    std::string folder = make_folder();
    run_result unpacked = run_shell("unzip -q " + quote(zip()) + " -d " + quote(folder));
    ASSERT_EQ(0, unpacked.status) << unpacked.output;
    for (const char *name : {program_name, pack_name})
        EXPECT_PRED_FORMAT2(same_bytes, fixtures::read_file(dir() + "/" + name), fixtures::read_file(folder + "/" + name))
            << name << " in the zip differs from the build's";
    fixtures::bytes readme = fixtures::read_file(folder + "/" + readme_name);
    remove_folder(folder);

    std::string text(readme.begin(), readme.end());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ("\r\n", text.substr(text.size() - 2)) << "expected the readme to end with a Windows line end";
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "expected only Windows line ends, found a bare LF at byte " << at;
    for (const char *named : {program_name, pack_name, GetParam().platform})
        EXPECT_NE(std::string::npos, text.find(named)) << "expected the readme to mention " << named;
}

INSTANTIATE_TEST_SUITE_P(, WindowsBuild, ::testing::ValuesIn(builds),
                         [](const ::testing::TestParamInfo<build> &info) { return std::string(info.param.name); });

// ---- Wine processes

// A process under Wine: the Windows program's exit status is the Unix process's.
struct wine_process {
    pid_t pid = 0;
    int output = -1;  // read end of its standard output, when captured
};

// Starts `wine program args` in dir on the test's display, its audio going nowhere; with capture, its standard
// output comes through a pipe, otherwise it is discarded.
wine_process start_wine(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                        const std::string &display, bool capture)
{
    std::string wine = setting("DROVANE_WINE");
    setting("WINEPREFIX");
    int out[2] = {-1, -1};
    if (capture && pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    pid_t pid = spawn(wine, words, {{"DISPLAY", display}, {"WINEDEBUG", "-all"}, {"SDL_AUDIODRIVER", "dummy"}}, dir,
                      {capture ? out[1] : sink, sink});
    close(sink);
    if (capture) {
        close(out[1]);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
    }
    if (pid < 0)
        throw std::runtime_error("cannot start " + wine);
    return {pid, capture ? out[0] : -1};
}

// Waits up to timeout for the process to end and gives its wait status.
::testing::AssertionResult ended(wine_process &p, milliseconds timeout, int &status)
{
    if (!wait_for_exit(p.pid, int(timeout.count()), status))
        return ::testing::AssertionFailure() << "expected the program to end within " << timeout.count()
                                             << " ms, found it still running";
    p.pid = 0;
    return ::testing::AssertionSuccess();
}

void stop(wine_process &p)
{
    if (p.pid > 0) {
        finish(p.pid, 0);
        p.pid = 0;
    }
    if (p.output >= 0) {
        close(p.output);
        p.output = -1;
    }
}

// ---- Windows' own view of its windows, from list-windows.exe

struct win_window {
    bool visible;
    int width, height;  // of the client area
    std::string class_name, text;
    std::vector<std::string> child_texts;
};

// The windows at one moment, which lies after taken_after and no later than at.
struct snapshot {
    moment taken_after;  // when the one before arrived, or the watch began
    moment at;           // when it arrived
    std::vector<win_window> windows;

    const win_window *find(const std::string &text) const
    {
        for (const win_window &w : windows)
            if (w.text == text)
                return &w;
        return nullptr;
    }
};

std::string unescape(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

// list-windows.exe run with an interval: a snapshot of every top-level window, over and over. A change seen
// first in one snapshot happened after the one before it was taken; before the first, after `earliest`.
class window_watcher {
public:
    window_watcher(const std::string &helper_dir, const std::string &display, moment earliest)
        : process_(start_wine(helper_dir + "/" + helper_name, {watch_interval_ms}, helper_dir, display, true)),
          previous_{earliest, earliest, {}}, current_(previous_), last_arrival_(now())
    {
    }
    ~window_watcher() { stop(process_); }

    // The next whole snapshot, or false if none came within timeout.
    bool next(snapshot &s, milliseconds timeout)
    {
        moment start = now();
        std::vector<win_window> windows;
        for (;;) {
            std::size_t end_of_line;
            while ((end_of_line = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, end_of_line);
                buffer_.erase(0, end_of_line + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                std::vector<std::string> f = split(line, '\t');
                if (line == "end") {
                    s = {last_arrival_, now(), windows};
                    last_arrival_ = s.at;
                    previous_ = current_;
                    current_ = s;
                    return true;
                }
                if (f[0] == "window" && f.size() == 6) {
                    int width = 0, height = 0;
                    std::sscanf(f[3].c_str(), "%dx%d", &width, &height);
                    windows.push_back({f[2] == "1", width, height, f[4], unescape(f[5]), {}});
                } else if (f[0] == "child" && f.size() == 4 && !windows.empty()) {
                    windows.back().child_texts.push_back(unescape(f[3]));
                }
            }
            milliseconds left = timeout - since(start);
            if (left.count() <= 0)
                return false;
            pollfd pfd{process_.output, POLLIN, 0};
            if (poll(&pfd, 1, int(left.count())) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = read(process_.output, chunk, sizeof chunk);
            if (n == 0)
                return false;  // the helper has ended
            if (n > 0)
                buffer_.append(chunk, std::size_t(n));
        }
    }

    // Snapshots until one satisfies wanted; `before` is the one that came before it.
    template <typename Pred>
    ::testing::AssertionResult wait_for(Pred wanted, milliseconds timeout, snapshot &found, const std::string &what,
                                        snapshot *before = nullptr)
    {
        moment start = now();
        snapshot s;
        while (since(start) <= timeout && next(s, timeout - since(start))) {
            if (wanted(s)) {
                found = s;
                if (before)
                    *before = previous_;
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << "expected Windows to show " << what << " within " << timeout.count()
                                             << " ms, found it did not";
    }

private:
    wine_process process_;
    std::string buffer_;
    snapshot previous_, current_;
    moment last_arrival_;
};

// ---- The program's window on the X server

int ignore_error(Display *, XErrorEvent *)
{
    return 0;
}

// Wine's top-level X window for a program: it carries the program's file name as its class. Windows come and
// go while Wine starts, so an error about one that has gone only means it is not the one.
Window find_x_window(Display *display, const std::string &class_name, int width, int height)
{
    Window root_return, parent, *children = nullptr;
    unsigned count = 0;
    Window found = None;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
        return None;
    auto previous = XSetErrorHandler(ignore_error);
    for (unsigned i = 0; i < count && found == None; i++) {
        XClassHint hint{nullptr, nullptr};
        XWindowAttributes a;
        if (!XGetClassHint(display, children[i], &hint))
            continue;
        bool ours = hint.res_name && class_name == hint.res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (ours && XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
            a.width == width && a.height == height)
            found = children[i];
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XFree(children);
    return found;
}

// What a picture puts on the window at each probe.
using look = std::array<rgb, probe_count>;

look solid_look(rgb colour)
{
    look l;
    l.fill(colour);
    return l;
}

// A pack picture's look: the window shows it from its top-left corner.
look picture_look(const fixtures::bytes &bmp)
{
    look l;
    for (int i = 0; i < probe_count; i++) {
        media::rgb c = fixtures::bmp_pixel(bmp, probes[i][0], probes[i][1]);
        l[i] = {c.r, c.g, c.b};
    }
    return l;
}

bool shows(Display *display, Window window, const look &expected)
{
    for (int i = 0; i < probe_count; i++)
        if (!near(expected[i], pixel_at(display, window, probes[i][0], probes[i][1])))
            return false;
    return true;
}

// Samples the window until the pictures have changed `picture_changes_wanted` times, and checks that both
// took turns filling it, each for about a blink period.
void expect_blinking(Display *display, Window window, const look &first, const look &second)
{
    std::vector<moment> changes;
    int last = -1;  // which picture was seen last: 0 the first, 1 the second
    int strays = 0;
    moment start = now();
    while (since(start) < blink_watch_max && int(changes.size()) < picture_changes_wanted) {
        int seen = shows(display, window, first) ? 0 : shows(display, window, second) ? 1 : -1;
        if (seen < 0)
            strays += !shows(display, window, solid_look(black));  // black before the first picture is fine
        else if (last >= 0 && seen != last)
            changes.push_back(now());
        if (seen >= 0)
            last = seen;
        std::this_thread::sleep_for(sample_interval);
    }
    // A sample can straddle a redraw; more than a couple that do mean a picture does not fill the window.
    EXPECT_LE(strays, 2) << "expected the window to show one whole picture at a time";
    ASSERT_GE(int(changes.size()), picture_changes_wanted)
        << "expected the pictures to take turns, found " << changes.size() << " changes in "
        << since(start).count() << " ms";
    expect_blink_period(changes);
}

// ---- The runs

// One run of the program: its own X server and scratch folder, and Wine's server stopped afterwards, so that
// the next run's Wine starts on its own display.
class UnderWine : public program_case {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(program_case::SetUp());
        ASSERT_NO_FATAL_FAILURE(open_display());
    }

    void TearDown() override
    {
        stop(program_);
        watcher_.reset();
        run_shell(quote(setting("DROVANE_WINESERVER")) + " -k");
        program_case::TearDown();
    }

    // Starts the program from program_dir with `cwd` as its working folder, and the watcher.
    void start(const std::string &program_dir, const std::string &cwd)
    {
        moment started = now();
        program_ = start_wine(program_dir + "/" + program_name, {}, cwd, server.display, false);
        watcher_.reset(new window_watcher(setting("DROVANE_WIN64_DIR"), server.display, started));
    }

    // Waits for the message box, checks its text, dismisses it with Return and gives the exit status. With
    // window_before, the program's window may have been shown before the box, but not beside it.
    void answer_box(const std::string &text, bool window_before, int &status)
    {
        snapshot s;
        bool window_seen = false;
        auto box_shown = [&window_seen](const snapshot &s) {
            for (const char *caption : {loading_caption, joke_caption})
                window_seen = window_seen || s.find(caption);
            const win_window *box = s.find(box_caption);
            return box && box->visible;
        };
        ASSERT_TRUE(watcher_->wait_for(box_shown, wine_start_timeout, s, "the message box"));
        const win_window *box = s.find(box_caption);
        EXPECT_EQ("#32770", box->class_name) << "expected Windows' own message box, of the dialog class";
        EXPECT_NE(box->child_texts.end(), std::find(box->child_texts.begin(), box->child_texts.end(), text))
            << "expected the box to say: " << text;
        for (const char *caption : {loading_caption, joke_caption})
            EXPECT_EQ(nullptr, s.find(caption)) << "expected no program window beside the box";
        if (!window_before) {
            EXPECT_FALSE(window_seen) << "expected no program window before the box";
        }

        // Without a window manager the focus follows the pointer: give the key to the box's own window.
        Window x_box = wait_for_window(display, box_caption, int(step_timeout.count()));
        ASSERT_NE(None, x_box) << "expected the box on the X server";
        press_key(display, XK_Return, x_box);
        ASSERT_TRUE(ended(program_, wine_exit_timeout, status));
    }

    void expect_no_output_files(const std::vector<std::string> &folders)
    {
        for (const std::string &folder : folders)
            for (const char *name : {"stdout.txt", "stderr.txt"})
                EXPECT_FALSE(exists(folder + "/" + name)) << "expected no " << name << " left in " << folder;
    }

    wine_process program_;
    std::unique_ptr<window_watcher> watcher_;
};

// ---- The show, from the build's program with the tests' own pack, and from the zip the web page made

// Puts the program and its pack in the folder and gives the looks of the pack's two pictures.
struct show_source {
    const char *name;
    void (*prepare)(const std::string &dir, look &first, look &second);
};

void tests_own_pack(const std::string &dir, look &first, look &second)
{
    fixtures::write_file(dir + "/" + program_name, fixtures::read_file(setting("DROVANE_WIN64_DIR") + "/" + program_name));
    fixtures::write_file(dir + "/" + pack_name,
                         fixtures::assemble_pack(
                             fixtures::blank_prefix(),
                             fixtures::solid_bmp(pack::first_picture, first_colour.r, first_colour.g, first_colour.b),
                             fixtures::solid_bmp(pack::second_picture, second_colour.r, second_colour.g, second_colour.b),
                             fixtures::pattern_wav([](std::size_t i) { return std::int16_t(i % 2000); })));
    first = solid_look(first_colour);
    second = solid_look(second_colour);
}

// The page's zip unzipped as a user would: the program, a pack that is not the shipped one, and the readme; the
// looks are its pack's own pictures, as the pack tool extracts them.
void page_zip(const std::string &dir, look &first, look &second)
{
    const char *zip = std::getenv("DROVANE_PAGE_ZIP");
    if (!zip || !*zip)
        GTEST_SKIP() << "no DROVANE_PAGE_ZIP: tests/web/maker_check.py's zip case keeps the page's zip there";
    run_result listing = run_shell("unzip -Z1 " + quote(zip));
    ASSERT_EQ(0, listing.status) << listing.output;
    std::vector<std::string> names = split(listing.output, '\n');
    std::sort(names.begin(), names.end());
    ASSERT_EQ((std::vector<std::string>{"", program_name, pack_name, readme_name}), names) << "in " << zip;
    run_result unpacked = run_shell("unzip -q " + quote(zip) + " -d " + quote(dir));
    ASSERT_EQ(0, unpacked.status) << unpacked.output;
    fixtures::bytes made = fixtures::read_file(dir + "/" + pack_name);
    ASSERT_NE(fixtures::read_file(DROVANE_BUILT_PACK), made) << "expected a new pack in the page's zip, found the shipped one";

    std::string media = make_folder();
    run_result extracted = run_tool({"extract", dir + "/" + pack_name, media + "/media"});
    ASSERT_EQ(done, extracted.status) << "expected the page's pack to extract: " << extracted.output;
    first = picture_look(fixtures::read_file(media + "/media/" + pack::slots[pack::first_picture].file));
    second = picture_look(fixtures::read_file(media + "/media/" + pack::slots[pack::second_picture].file));
    remove_folder(media);
    bool apart = false;
    for (int i = 0; i < probe_count; i++)
        apart = apart || !near(first[i], second[i]);
    ASSERT_TRUE(apart) << "expected the page's two pictures to differ at a probe, or their turns cannot be seen";
}

const show_source show_sources[] = {
    {"TestsOwnPack", tests_own_pack},
    {"PageMadeZip", page_zip},
};

void PrintTo(const show_source &source, std::ostream *out)
{
    *out << source.name;
}

class ShowUnderWine : public UnderWine, public ::testing::WithParamInterface<show_source> {};

TEST_P(ShowUnderWine, ShowsTheJokeUntilClosedThenSaysGoodbye)
{
    look first, second;
    ASSERT_NO_FATAL_FAILURE(GetParam().prepare(dir, first, second));
    if (IsSkipped())
        return;
    start(dir, dir);

    // The loading window, as Windows knows it: 800 x 600 and captioned as loading
    snapshot loading, before_loading;
    auto is_loading = [](const snapshot &s) { return s.find(loading_caption) != nullptr; };
    ASSERT_TRUE(watcher_->wait_for(is_loading, wine_start_timeout, loading, "the loading window", &before_loading));
    const win_window *w = loading.find(loading_caption);
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(window_width, w->width);
    EXPECT_EQ(window_height, w->height);

    // ... and as the user sees it: black
    Window x_window = None;
    for (moment start = now(); x_window == None && since(start) < step_timeout;
         std::this_thread::sleep_for(sample_interval))
        x_window = find_x_window(display, program_name, window_width, window_height);
    ASSERT_NE(None, x_window) << "expected the program's 800 x 600 window on the X server";
    EXPECT_TRUE(shows(display, x_window, solid_look(black))) << "expected the loading window black";

    // The caption gives the joke away after the pause
    snapshot joke, before_joke;
    auto is_joke = [](const snapshot &s) { return s.find(joke_caption) != nullptr; };
    ASSERT_TRUE(watcher_->wait_for(is_joke, loading_pause + step_timeout, joke, "the joke caption", &before_joke));
    // Each caption was set after the snapshot before the first that shows it was taken, and no later than that
    // first one arrived, so the pause lies between these two bounds.
    milliseconds longest = since(before_loading.taken_after, joke.at);
    milliseconds shortest = since(loading.at, before_joke.taken_after);
    EXPECT_GE(longest.count(), loading_pause_min.count()) << "expected the loading caption for about 7.5 s";
    EXPECT_LE(shortest.count(), loading_pause_max.count()) << "expected the loading caption for about 7.5 s";

    // The pictures take turns
    expect_blinking(display, x_window, first, second);

    // A window manager's close request ends the show; the farewell box follows and Return dismisses it
    send_close_request(display, x_window);
    int status = -1;
    answer_box(farewell_text, true, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "expected exit status 0, found wait status " << status;
    expect_no_output_files({dir});
}

INSTANTIATE_TEST_SUITE_P(, ShowUnderWine, ::testing::ValuesIn(show_sources),
                         [](const ::testing::TestParamInfo<show_source> &info) { return std::string(info.param.name); });

TEST_F(UnderWine, WithoutAPackInTheWorkingFolderShowsTheFailureBox)
{
    // The pack lies beside the program, but the program is started from an empty folder
    std::string program_dir = dir + "/program", cwd = dir + "/elsewhere";
    ASSERT_EQ(0, run_shell("mkdir " + quote(program_dir) + " " + quote(cwd)).status);
    for (const char *name : {program_name, pack_name})
        fixtures::write_file(program_dir + "/" + name,
                             fixtures::read_file(setting("DROVANE_WIN64_DIR") + "/" + name));
    start(program_dir, cwd);

    int status = -1;
    answer_box(failure_text, false, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "expected exit status 1, found wait status " << status;
    expect_no_output_files({program_dir, cwd});
}

}  // namespace
