// The message box drawn with plain Xlib, for systems without a platform message box: the caption as the window's
// title, the text line by line, and one OK button.

#include "message_box.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// Core fonts that every X server has: a crisp 13-pixel fixed font, or whatever "fixed" is there.
const char *const font_names[] = {"-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso8859-1", "fixed"};

const char button_label[] = "OK";

// The box is laid out in units of the font: margins of one line height, a button padded by these many widths
// of the letter M (an "em") across and halves of it up and down.
const int button_padding_ems = 2;     // left and right of the label, each
const int button_min_width_ems = 8;   // however short the label is
const int bevel = 1;                  // width of the button's light and dark edges, in pixels
const int pressed_shift = 1;          // how far the label sinks while the button is held, in pixels

enum colour { background, text, highlight, shadow, pressed_face, colour_count };
const char *const colour_names[colour_count] = {
    "#d4d0c8",  // background: light grey, also the button's face
    "#000000",  // text
    "#ffffff",  // highlight
    "#808080",  // shadow
    "#c0bcb4",  // pressed_face
};

// Keys that dismiss the box: accept (Return, keypad Enter, Space on the focused button) and cancel (Escape).
const KeySym dismiss_keys[] = {XK_Return, XK_KP_Enter, XK_space, XK_Escape};

struct line {
    const char *start;
    int length;
};

// Everything the box holds, zeroed at the start so that shutting down is safe from any point of a failed start.
struct box {
    const char *caption;
    const char *text;
    Display *display;
    int screen;
    XFontStruct *font;
    Colormap colormap;
    unsigned long pixels[colour_count];
    bool allocated[colour_count];
    Window window;
    GC gc;
    Atom wm_protocols;
    Atom wm_delete_window;
    std::vector<line> lines;
    int line_height;
    int width, height;
    XRectangle button;
    int label_width;
    bool focused;         // the input focus has been given to the box
    bool held;            // button 1 went down on the OK button and is not up yet
    KeySym pressed_key;   // a dismissing key that went down inside the box, NoSymbol if none
    bool done;
};

int width_of(const box &b, const char *start, int length)
{
    return XTextWidth(b.font, start, length);
}

// Connect to the server and load the font and colours
bool init(box &b)
{
    b.display = XOpenDisplay(nullptr);
    if (!b.display)
        return false;
    b.screen = DefaultScreen(b.display);
    for (const char *name : font_names) {
        b.font = XLoadQueryFont(b.display, name);
        if (b.font)
            break;
    }
    if (!b.font)
        return false;
    b.colormap = DefaultColormap(b.display, b.screen);
    for (int i = 0; i < colour_count; ++i) {
        XColor exact;
        if (XParseColor(b.display, b.colormap, colour_names[i], &exact) &&
            XAllocColor(b.display, b.colormap, &exact)) {
            b.pixels[i] = exact.pixel;
            b.allocated[i] = true;
        } else {
            // A full colormap still leaves black and white, and the box stays readable with those
            b.pixels[i] = i == text || i == shadow ? BlackPixel(b.display, b.screen) : WhitePixel(b.display, b.screen);
        }
    }
    b.wm_protocols = XInternAtom(b.display, "WM_PROTOCOLS", False);
    b.wm_delete_window = XInternAtom(b.display, "WM_DELETE_WINDOW", False);
    return b.wm_protocols != None && b.wm_delete_window != None;
}

// Split the text at line feeds and size the box and its button from the font
void layout(box &b)
{
    const char *start = b.text;
    for (const char *p = b.text;; ++p) {
        if (*p == '\n' || *p == '\0') {
            b.lines.push_back(line{start, static_cast<int>(p - start)});
            start = p + 1;
        }
        if (*p == '\0')
            break;
    }

    b.line_height = b.font->ascent + b.font->descent;
    int margin = b.line_height;
    int em = width_of(b, "M", 1);
    int text_width = 0;
    for (const line &l : b.lines) {
        int w = width_of(b, l.start, l.length);
        if (w > text_width)
            text_width = w;
    }
    int text_height = static_cast<int>(b.lines.size()) * b.line_height;

    b.label_width = width_of(b, button_label, sizeof button_label - 1);
    int button_width = b.label_width + 2 * button_padding_ems * em;
    if (button_width < button_min_width_ems * em)
        button_width = button_min_width_ems * em;
    int button_height = b.line_height + em;

    b.width = (text_width > button_width ? text_width : button_width) + 2 * margin;
    b.height = margin + text_height + margin + button_height + margin;
    b.button.width = static_cast<unsigned short>(button_width);
    b.button.height = static_cast<unsigned short>(button_height);
    b.button.x = static_cast<short>((b.width - button_width) / 2);
    b.button.y = static_cast<short>(b.height - margin - button_height);
}

// Create the window centred on the screen, fixed in size, typed as a dialog, and show it
bool create_window(box &b)
{
    XSetWindowAttributes attributes;
    attributes.background_pixel = b.pixels[background];
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            StructureNotifyMask;
    int x = (DisplayWidth(b.display, b.screen) - b.width) / 2;
    int y = (DisplayHeight(b.display, b.screen) - b.height) / 2;
    b.window = XCreateWindow(b.display, RootWindow(b.display, b.screen), x, y, b.width, b.height, 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (b.window == None)
        return false;

    // The title, for old window managers (WM_NAME) and for those that read UTF-8 (_NET_WM_NAME)
    XStoreName(b.display, b.window, b.caption);
    Atom net_wm_name = XInternAtom(b.display, "_NET_WM_NAME", False);
    Atom utf8_string = XInternAtom(b.display, "UTF8_STRING", False);
    if (net_wm_name != None && utf8_string != None)
        XChangeProperty(b.display, b.window, net_wm_name, utf8_string, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(b.caption), static_cast<int>(std::strlen(b.caption)));

    Atom window_type = XInternAtom(b.display, "_NET_WM_WINDOW_TYPE", False);
    Atom dialog = XInternAtom(b.display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    if (window_type != None && dialog != None)
        XChangeProperty(b.display, b.window, window_type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&dialog), 1);

    // Ask the window manager to send a close request rather than cut the connection
    XSetWMProtocols(b.display, b.window, &b.wm_delete_window, 1);

    // The box is laid out for exactly this size, and placed in the middle of the screen
    XSizeHints size_hints = {};
    size_hints.flags = PPosition | PSize | PMinSize | PMaxSize;
    size_hints.x = x;
    size_hints.y = y;
    size_hints.width = size_hints.min_width = size_hints.max_width = b.width;
    size_hints.height = size_hints.min_height = size_hints.max_height = b.height;
    XSetWMNormalHints(b.display, b.window, &size_hints);

    XWMHints wm_hints = {};
    wm_hints.flags = InputHint | StateHint;
    wm_hints.input = True;
    wm_hints.initial_state = NormalState;
    XSetWMHints(b.display, b.window, &wm_hints);

    XGCValues values;
    values.font = b.font->fid;
    values.foreground = b.pixels[text];
    values.background = b.pixels[background];
    b.gc = XCreateGC(b.display, b.window, GCFont | GCForeground | GCBackground, &values);
    if (b.gc == None)
        return false;

    XMapRaised(b.display, b.window);
    return true;
}

int ignore_error(Display *, XErrorEvent *)
{
    return 0;
}

// Take the keyboard focus, so the keys work even where no window manager hands it out. The window may stop being
// viewable between the check and the request; that must not end the program, so errors are swallowed meanwhile.
void take_focus(box &b)
{
    XWindowAttributes attributes;
    if (b.focused || !XGetWindowAttributes(b.display, b.window, &attributes) || attributes.map_state != IsViewable)
        return;
    XSync(b.display, False);
    int (*previous)(Display *, XErrorEvent *) = XSetErrorHandler(ignore_error);
    XSetInputFocus(b.display, b.window, RevertToPointerRoot, CurrentTime);
    XSync(b.display, False);
    XSetErrorHandler(previous);
    b.focused = true;
}

void draw_button(box &b)
{
    const XRectangle &r = b.button;
    int right = r.x + r.width - 1;
    int bottom = r.y + r.height - 1;

    // The face, then a raised edge (light above and left, dark below and right), swapped while held
    XSetForeground(b.display, b.gc, b.pixels[b.held ? pressed_face : background]);
    XFillRectangle(b.display, b.window, b.gc, r.x, r.y, r.width, r.height);
    for (int i = 1; i <= bevel; ++i) {
        XSetForeground(b.display, b.gc, b.pixels[b.held ? shadow : highlight]);
        XDrawLine(b.display, b.window, b.gc, r.x + i, r.y + i, right - i, r.y + i);
        XDrawLine(b.display, b.window, b.gc, r.x + i, r.y + i, r.x + i, bottom - i);
        XSetForeground(b.display, b.gc, b.pixels[b.held ? highlight : shadow]);
        XDrawLine(b.display, b.window, b.gc, r.x + i, bottom - i, right - i, bottom - i);
        XDrawLine(b.display, b.window, b.gc, right - i, r.y + i, right - i, bottom - i);
    }
    XSetForeground(b.display, b.gc, b.pixels[text]);
    XDrawRectangle(b.display, b.window, b.gc, r.x, r.y, r.width - 1, r.height - 1);

    int shift = b.held ? pressed_shift : 0;
    int label_x = r.x + (r.width - b.label_width) / 2 + shift;
    int label_y = r.y + (r.height - b.line_height) / 2 + b.font->ascent + shift;
    XDrawString(b.display, b.window, b.gc, label_x, label_y, button_label, sizeof button_label - 1);
}

void draw(box &b)
{
    XClearWindow(b.display, b.window);
    XSetForeground(b.display, b.gc, b.pixels[text]);
    int margin = b.line_height;
    int y = margin + b.font->ascent;
    for (const line &l : b.lines) {
        XDrawString(b.display, b.window, b.gc, margin, y, l.start, l.length);
        y += b.line_height;
    }
    draw_button(b);
}

bool on_button(const box &b, int x, int y)
{
    return x >= b.button.x && x < b.button.x + b.button.width && y >= b.button.y && y < b.button.y + b.button.height;
}

bool dismisses(KeySym key)
{
    for (KeySym k : dismiss_keys)
        if (k == key)
            return true;
    return false;
}

// Handle events until the box is dismissed. XNextEvent rather than XWindowEvent: the close request arrives as a
// ClientMessage, which XWindowEvent never returns.
void loop(box &b)
{
    XEvent event;
    while (!b.done) {
        XNextEvent(b.display, &event);
        switch (event.type) {
        case MapNotify:  // shown: now it can take the focus
            take_focus(b);
            break;
        case Expose:  // redraw once the last of a series of exposures arrives
            if (event.xexpose.count == 0)
                draw(b);
            break;
        case KeyPress: {  // remember a dismissing key; it counts when it comes up
            KeySym key = XLookupKeysym(&event.xkey, 0);
            b.pressed_key = dismisses(key) ? key : NoSymbol;
            break;
        }
        case KeyRelease:  // a key pressed elsewhere, e.g. the Return that opened the box, does not count
            if (b.pressed_key != NoSymbol && XLookupKeysym(&event.xkey, 0) == b.pressed_key)
                b.done = true;
            break;
        case ButtonPress:  // hold the button down
            take_focus(b);
            if (event.xbutton.button == Button1 && on_button(b, event.xbutton.x, event.xbutton.y)) {
                b.held = true;
                draw_button(b);
            }
            break;
        case ButtonRelease:  // a release over the button is the click; elsewhere it changes the user's mind
            if (event.xbutton.button == Button1 && b.held) {
                b.held = false;
                if (on_button(b, event.xbutton.x, event.xbutton.y))
                    b.done = true;
                else
                    draw_button(b);
            }
            break;
        case ClientMessage:  // the window manager's close request
            if (event.xclient.message_type == b.wm_protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == b.wm_delete_window)
                b.done = true;
            break;
        }
    }
}

// Release everything acquired, in reverse order; any of it may be missing after a failed start
void shutdown(box &b)
{
    if (b.gc)
        XFreeGC(b.display, b.gc);
    if (b.window != None)
        XDestroyWindow(b.display, b.window);
    for (int i = colour_count; i-- > 0;)
        if (b.allocated[i])
            XFreeColors(b.display, b.colormap, &b.pixels[i], 1, 0);
    if (b.font)
        XFreeFont(b.display, b.font);
    if (b.display)
        XCloseDisplay(b.display);
}

}  // namespace

void show_message_box(const char *caption, const char *text)
{
    box b = {};
    b.caption = caption ? caption : "";
    b.text = text ? text : "";
    bool shown = init(b);
    if (shown) {
        layout(b);
        shown = create_window(b);
    }
    if (shown)
        loop(b);
    shutdown(b);
    if (!shown)
        std::fprintf(stderr, "%s: %s\n", b.caption, b.text);
}
