// The Xlib message box as a user meets it: a real process showing a box on a private Xvfb, looked at and driven
// through Xlib and XTest.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

// GoogleTest first: Xlib's macros (None, Bool, Status) would break its headers
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "process.h"
#include "program_case.h"
#include "x_harness.h"

namespace {

const int appear_timeout_ms = 5000;
const int exit_timeout_ms = 5000;
// How long a box must stay up after an action to count as not dismissed by it
const std::chrono::milliseconds settle(300);
const std::chrono::milliseconds poll_interval(10);

const char caption[] = "drovane project";
const char text[] = "pembrox.dll dynamic loading failed.";
const char dismissed[] = "dismissed\n";

// A show_box process, and the read ends of its standard output and error
struct box_process {
    pid_t pid;
    int out, err;
};

// Starts show_box with the given DISPLAY (unset when display is null), and with fontconfig reading the given
// configuration instead of the machine's when one is named
box_process launch(const char *display, const std::string &box_caption, const std::string &box_text,
                   const char *fontconfig_file = nullptr)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe for show_box's output");
    env_changes env{{"DISPLAY", display ? display : ""}};
    if (fontconfig_file)
        env["FONTCONFIG_FILE"] = fontconfig_file;
    pid_t pid = spawn(SHOW_BOX, {box_caption, box_text}, env, "", child_streams{out[1], err[1]});
    close(out[1]);
    close(err[1]);
    if (pid < 0)
        throw std::runtime_error("fork for show_box");
    return box_process{pid, out[0], err[0]};
}

std::string read_all(int fd)
{
    std::string all;
    char chunk[256];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        all.append(chunk, static_cast<size_t>(got));
    return all;
}

// What a finished process left: its exit status (-1 if it did not end in time and was killed) and its output
struct outcome {
    int status;
    std::string out, err;
};

outcome finish(box_process &p, int timeout_ms)
{
    outcome o{::finish(p.pid, timeout_ms), "", ""};
    o.out = read_all(p.out);
    o.err = read_all(p.err);
    close(p.out);
    close(p.err);
    p.pid = 0;
    return o;
}

std::vector<Atom> atoms_of(Display *display, Window window, const char *property)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32)
            atoms.assign(reinterpret_cast<Atom *>(data), reinterpret_cast<Atom *>(data) + count);
        XFree(data);
    }
    return atoms;
}

std::string utf8_property(Display *display, Window window, const char *property)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    std::string value;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        value.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    return value;
}

bool dark(rgb c)
{
    return c.r < 64 && c.g < 64 && c.b < 64;
}

bool same(rgb a, rgb b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The row of the OK button's lower border, found the way an eye finds it: going up the middle from the bottom
// edge, the first pixel that is not the background's colour. -1 while nothing is drawn there.
int button_bottom(Display *display, Window box)
{
    rect g = window_geometry(display, box);
    rgb background = pixel_at(display, box, 0, 0);
    for (int y = g.height - 1; y > 0; --y)
        if (!same(background, pixel_at(display, box, g.width / 2, y)))
            return y;
    return -1;
}

// A point on the OK button's face, just above its lower border
XPoint ok_button(Display *display, Window box)
{
    int bottom = button_bottom(display, box);
    if (bottom < 0)
        throw std::runtime_error("expected an OK button in the middle of the box, found no border");
    return XPoint{static_cast<short>(window_geometry(display, box).width / 2), static_cast<short>(bottom - 3)};
}

// Waits until the box is shown, holds the focus and has drawn itself, so that pixels and keys mean something
void wait_until_ready(Display *display, Window box)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(appear_timeout_ms);
    for (;;) {
        Window focus;
        int revert;
        XGetInputFocus(display, &focus, &revert);
        XWindowAttributes attributes;
        if (focus == box && XGetWindowAttributes(display, box, &attributes) && attributes.map_state == IsViewable &&
            button_bottom(display, box) >= 0)
            return;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("expected the box to be shown, focused and drawn within " +
                                     std::to_string(appear_timeout_ms) + " ms, found it was not");
        std::this_thread::sleep_for(poll_interval);
    }
}

struct rgb_order {
    bool operator()(rgb a, rgb b) const { return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b); }
};
using colour_set = std::set<rgb, rgb_order>;

// Every colour in the given rows of the window (Xvfb's screen is 24-bit true colour: 0xRRGGBB)
colour_set colours_in_rows(Display *display, Window box, int top, int bottom)
{
    rect g = window_geometry(display, box);
    XImage *image = XGetImage(display, box, 0, top, g.width, bottom - top, AllPlanes, ZPixmap);
    if (!image)
        throw std::runtime_error("expected to read rows " + std::to_string(top) + " to " + std::to_string(bottom) +
                                 " of the box, found them unreadable");
    colour_set colours;
    for (int y = 0; y < bottom - top; ++y)
        for (int x = 0; x < g.width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            colours.insert(rgb{uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel)});
        }
    XDestroyImage(image);
    return colours;
}

bool has_dark(const colour_set &colours)
{
    for (rgb c : colours)
        if (dark(c))
            return true;
    return false;
}

// A fresh X server per case, with one box on it
class MessageBoxTest : public program_case {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(program_case::SetUp());
        ASSERT_NO_FATAL_FAILURE(open_display());
    }

    void TearDown() override
    {
        for (box_process &p : boxes)
            if (p.pid)
                finish(p, 0);
        program_case::TearDown();
    }

    // Starts a box and waits until it shows, drawn and focused
    Window show(const std::string &box_caption, const std::string &box_text, const char *fontconfig_file = nullptr)
    {
        boxes.push_back(launch(server.display.c_str(), box_caption, box_text, fontconfig_file));
        Window box = wait_for_window(display, box_caption, appear_timeout_ms);
        if (box == None)
            throw std::runtime_error("expected a window named \"" + box_caption + "\", found none");
        wait_until_ready(display, box);
        return box;
    }

    std::vector<box_process> boxes;
};

TEST_F(MessageBoxTest, ShowsAFixedSizeDialogTitledWithTheCaptionInTheMiddleOfTheScreen)
{
    Window box = show(caption, text);

    EXPECT_EQ(caption, window_name(display, box));
    EXPECT_EQ(caption, utf8_property(display, box, "_NET_WM_NAME"));
    EXPECT_EQ(std::vector<Atom>{XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False)},
              atoms_of(display, box, "_NET_WM_WINDOW_TYPE"));

    Atom *protocols = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(display, box, &protocols, &count));
    std::vector<Atom> listed(protocols, protocols + count);
    XFree(protocols);
    EXPECT_EQ(std::vector<Atom>{XInternAtom(display, "WM_DELETE_WINDOW", False)}, listed);

    rect g = window_geometry(display, box);
    int screen_width = DisplayWidth(display, DefaultScreen(display));
    int screen_height = DisplayHeight(display, DefaultScreen(display));
    EXPECT_NEAR(screen_width / 2.0, g.x + g.width / 2.0, 1.0);
    EXPECT_NEAR(screen_height / 2.0, g.y + g.height / 2.0, 1.0);

    XSizeHints hints;
    long supplied;
    ASSERT_TRUE(XGetWMNormalHints(display, box, &hints, &supplied));
    ASSERT_EQ(PMinSize | PMaxSize, hints.flags & (PMinSize | PMaxSize));
    EXPECT_EQ(g.width, hints.min_width);
    EXPECT_EQ(g.width, hints.max_width);
    EXPECT_EQ(g.height, hints.min_height);
    EXPECT_EQ(g.height, hints.max_height);

    // Dark text on a light background: the corner is light, the text line has dark pixels in it
    rgb corner = pixel_at(display, box, 0, 0);
    EXPECT_FALSE(dark(corner));
    EXPECT_GT(corner.r + corner.g + corner.b, 3 * 160);
    EXPECT_TRUE(has_dark(colours_in_rows(display, box, 0, g.height / 2))) << "no text in the upper half";

    // Docks group the box with the program by its class
    XClassHint class_hint;
    ASSERT_TRUE(XGetClassHint(display, box, &class_hint));
    EXPECT_STREQ("drovane", class_hint.res_name);
    EXPECT_STREQ("drovane", class_hint.res_class);
    XFree(class_hint.res_name);
    XFree(class_hint.res_class);
}

// The text is drawn antialiased in the desktop's sans font, so its edges hold shades between the text's colour and
// the background's; where fontconfig finds no font at all, the box falls back to a core font, drawn in just those
// two colours, and still works
TEST_F(MessageBoxTest, DrawsAntialiasedTextAndFallsBackToACoreFontWithoutFonts)
{
    struct {
        const char *name;
        const char *fontconfig_file;
        bool antialiased;
    } cases[] = {
        {"the machine's fonts", nullptr, true},
        {"no fonts at all", NO_FONTS_CONFIG, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Window box = show(caption, text, c.fontconfig_file);
        rect g = window_geometry(display, box);
        colour_set text_colours = colours_in_rows(display, box, 0, g.height / 2);
        EXPECT_TRUE(has_dark(text_colours)) << "no text in the upper half";
        if (c.antialiased)
            EXPECT_GT(text_colours.size(), 2u) << "the text has no shaded edges";
        else
            EXPECT_EQ(2u, text_colours.size()) << "expected only the text's and the background's colours";

        press_key(display, XK_Return, box);
        outcome o = finish(boxes.back(), exit_timeout_ms);
        EXPECT_EQ(0, o.status);
        EXPECT_EQ(dismissed, o.out);
        EXPECT_EQ("", o.err);
    }
}

// The button shows whether the keys reach it: its border changes when the keyboard focus leaves the box, and
// changes back when it returns
TEST_F(MessageBoxTest, ButtonShowsTheKeyboardFocus)
{
    Window box = show(caption, text);
    XPoint border{static_cast<short>(window_geometry(display, box).width / 2),
                  static_cast<short>(button_bottom(display, box))};

    // The box may not have drawn its focus yet when the server reports it: the colour counts once it holds still
    auto steady = [&]() {
        rgb last = pixel_at(display, box, border.x, border.y);
        auto still_since = std::chrono::steady_clock::now();
        auto deadline = still_since + std::chrono::milliseconds(appear_timeout_ms);
        while (std::chrono::steady_clock::now() - still_since < settle && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(poll_interval);
            rgb now = pixel_at(display, box, border.x, border.y);
            if (!same(now, last))
                still_since = std::chrono::steady_clock::now();
            last = now;
        }
        return last;
    };
    rgb focused = steady();

    // Waits for the border's colour to leave `from`, and returns the new one
    auto changed_from = [&](rgb from) {
        rgb now = from;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(appear_timeout_ms);
        while (same(now, from) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(poll_interval);
            now = pixel_at(display, box, border.x, border.y);
        }
        return now;
    };

    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    rgb unfocused = changed_from(focused);
    EXPECT_FALSE(same(focused, unfocused)) << "the border looks the same without the focus";
    EXPECT_NE(-1, button_bottom(display, box)) << "the button lost its border without the focus";

    focus_window(display, box);
    EXPECT_TRUE(same(focused, changed_from(unfocused))) << "the border did not come back with the focus";
}

// Something a user or the window manager does to a showing box
struct action {
    const char *name;
    void (*act)(Display *, Window);
};

void click_ok(Display *d, Window w)
{
    XPoint ok = ok_button(d, w);
    click(d, w, ok.x, ok.y);
}

void click_corner(Display *d, Window w)
{
    click(d, w, 1, 1);
}

// Button 1 goes down on OK, the button looks pressed, then the pointer leaves and the button comes up elsewhere
void press_ok_release_outside(Display *d, Window w)
{
    XPoint ok = ok_button(d, w);
    rect g = window_geometry(d, w);
    rgb raised = pixel_at(d, w, ok.x, ok.y);

    XTestFakeMotionEvent(d, DefaultScreen(d), g.x + ok.x, g.y + ok.y, CurrentTime);
    XTestFakeButtonEvent(d, Button1, True, CurrentTime);
    XSync(d, False);
    rgb pressed = raised;
    auto deadline = std::chrono::steady_clock::now() + settle;
    while (same(pressed, raised) && std::chrono::steady_clock::now() < deadline)
        pressed = pixel_at(d, w, ok.x, ok.y);
    EXPECT_FALSE(same(raised, pressed)) << "the held button does not look pressed";

    XTestFakeMotionEvent(d, DefaultScreen(d), g.x + 1, g.y + 1, CurrentTime);
    XTestFakeButtonEvent(d, Button1, False, CurrentTime);
    XSync(d, False);
}

// Return goes down while the keyboard is elsewhere, and comes up once the box has the focus
void release_without_press(Display *d, Window w)
{
    KeyCode code = XKeysymToKeycode(d, XK_Return);
    XSetInputFocus(d, None, RevertToNone, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    focus_window(d, w);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
}

// Return goes down in the box, and comes up after the keyboard has moved elsewhere
void press_without_release(Display *d, Window w)
{
    KeyCode code = XKeysymToKeycode(d, XK_Return);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XSync(d, False);
    XSetInputFocus(d, None, RevertToNone, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    focus_window(d, w);
}

void PrintTo(const action &a, std::ostream *os)
{
    *os << a.name;
}

std::string action_name(const ::testing::TestParamInfo<action> &info)
{
    return info.param.name;
}

class MessageBoxDismissal : public MessageBoxTest, public ::testing::WithParamInterface<action> {};

TEST_P(MessageBoxDismissal, EndsTheBoxAndReturns)
{
    Window box = show(caption, text);
    GetParam().act(display, box);
    outcome o = finish(boxes.back(), exit_timeout_ms);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ(dismissed, o.out);
    EXPECT_EQ("", o.err);
    EXPECT_FALSE(window_exists(display, box));
}

INSTANTIATE_TEST_SUITE_P(
    Actions, MessageBoxDismissal,
    ::testing::Values(action{"ClickOnOk", click_ok},
                      action{"Return", [](Display *d, Window) { press_key(d, XK_Return); }},
                      action{"KeypadEnter", [](Display *d, Window) { press_key(d, XK_KP_Enter); }},
                      action{"Space", [](Display *d, Window) { press_key(d, XK_space); }},
                      action{"Escape", [](Display *d, Window) { press_key(d, XK_Escape); }},
                      action{"CloseRequest", send_close_request}),
    action_name);

class MessageBoxNonDismissal : public MessageBoxTest, public ::testing::WithParamInterface<action> {};

// The box stays up through the action, and still answers a close request afterwards
TEST_P(MessageBoxNonDismissal, LeavesTheBoxShowing)
{
    Window box = show(caption, text);
    GetParam().act(display, box);
    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(ended(boxes.back().pid));
    EXPECT_TRUE(window_exists(display, box));

    send_close_request(display, box);
    outcome o = finish(boxes.back(), exit_timeout_ms);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ(dismissed, o.out);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, MessageBoxNonDismissal,
    ::testing::Values(action{"LetterKey", [](Display *d, Window) { press_key(d, XK_a); }},
                      action{"ClickBesideTheButton", click_corner},
                      action{"PressOnOkReleaseOutside", press_ok_release_outside},
                      action{"ReleaseOfAKeyPressedElsewhere", release_without_press},
                      action{"PressOfAKeyReleasedElsewhere", press_without_release}),
    action_name);

// The box's size comes from its text: one line more makes it one line taller, an empty line included, and the
// longest line sets the width
TEST_F(MessageBoxTest, SizeFollowsTheText)
{
    const std::string long_line(60, 'w');
    const std::string longer_line(90, 'w');
    struct shown {
        const char *caption;
        std::string text;
        rect size;
    } boxes_shown[] = {
        {"one line", "first", {}},
        {"two lines", "first\nsecond", {}},
        {"empty line between", "first\n\nsecond", {}},
        {"long line", long_line, {}},
        {"longer line", longer_line, {}},
        {"longer line last", "first\n" + longer_line, {}},
    };
    for (shown &s : boxes_shown)
        s.size = window_geometry(display, show(s.caption, s.text));
    const rect &one = boxes_shown[0].size, &two = boxes_shown[1].size, &empty = boxes_shown[2].size;
    const rect &wide = boxes_shown[3].size, &wider = boxes_shown[4].size, &last = boxes_shown[5].size;

    EXPECT_GT(two.height, one.height);
    EXPECT_EQ(two.height - one.height, empty.height - two.height) << "an empty line must take a line's height";
    EXPECT_EQ(one.width, two.width);
    EXPECT_GT(wide.width, one.width);
    EXPECT_GT(wider.width, wide.width);
    EXPECT_EQ(wider.width, last.width);
    EXPECT_EQ(two.height, last.height);
}

// Without an X server the message still reaches the user, on standard error
TEST(MessageBoxWithoutDisplay, WritesCaptionAndTextToStandardError)
{
    struct {
        const char *display;
        const char *text;
    } cases[] = {
        {nullptr, text},
        {":4097", "first\n\nlast"},  // a display nobody serves
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.display ? c.display : "DISPLAY unset");
        box_process p = launch(c.display, caption, c.text);
        outcome o = finish(p, exit_timeout_ms);
        EXPECT_EQ(0, o.status);
        EXPECT_EQ(std::string(caption) + ": " + c.text + "\n", o.err);
        EXPECT_EQ(dismissed, o.out);
    }
}

}  // namespace
