// The message box drawn with Xlib, for systems without a platform message box: the caption as the window's title,
// the text line by line, and one OK button. Text is drawn antialiased with Xft in the desktop's sans font; where
// Xft cannot open a font, the box falls back to an X core font, which every server has.

#include "message_box.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/Xft/Xft.h>

namespace {

// The desktop's sans font as fontconfig resolves it, at the size desktops use for dialogs
const char xft_font_name[] = "sans-serif:size=10";

// Core fonts for when Xft has none: a crisp 13-pixel fixed font, or whatever "fixed" is there.
const char *const core_font_names[] = {"-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso8859-1", "fixed"};

// The window's class, so that docks and task bars group the box with the program that shows it
const char class_name[] = "drovane";

const char button_label[] = "OK";

// The box is laid out in units of the font: margins of one line height, a button padded by these many widths
// of the letter M (an "em") across and halves of it up and down.
const int button_padding_ems = 2;     // left and right of the label, each
const int button_min_width_ems = 8;   // however short the label is
const int border = 1;                 // width of the button's border, in pixels
const int focus_ring = 2;             // width of the border while the box has the keyboard focus, in pixels

enum colour { background, text, face, pressed_face, edge, focus_edge, colour_count };
const char *const colour_names[colour_count] = {
    "#f6f5f4",  // background: near white
    "#1e1e1e",  // text: near black
    "#e6e5e3",  // face: the button's, a shade darker than the background
    "#c8c6c2",  // pressed_face: the button's while held
    "#8a8986",  // edge: the button's border, mid grey
    "#1c71d8",  // focus_edge: the border while the box has the keyboard focus, blue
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
    Visual *visual;
    Colormap colormap;
    XftFont *xft_font;    // the text's font; null when Xft has none and core_font stands in
    XFontStruct *core_font;
    int ascent, descent;  // of whichever font draws
    unsigned long pixels[colour_count];
    bool allocated[colour_count];
    XftColor xft_text;
    bool xft_text_allocated;
    Window window;
    GC gc;
    XftDraw *draw;
    Atom wm_protocols;
    Atom wm_delete_window;
    std::vector<line> lines;
    int line_height;
    int width, height;
    XRectangle button;
    int label_width;
    bool focus_taken;     // the box has asked for the input focus
    bool has_focus;       // the box holds the input focus now
    bool held;            // button 1 went down on the OK button and is not up yet
    KeySym pressed_key;   // a dismissing key that went down inside the box, NoSymbol if none
    bool done;
};

// How far the pen moves over the text: its advance, not its ink, so that lines and the label line up
int width_of(const box &b, const char *start, int length)
{
    if (!b.xft_font)
        return XTextWidth(b.core_font, start, length);
    XGlyphInfo extents;
    XftTextExtentsUtf8(b.display, b.xft_font, reinterpret_cast<const FcChar8 *>(start), length, &extents);
    return extents.xOff;
}

// Draws text in the text colour with its baseline at y
void draw_text(box &b, int x, int y, const char *start, int length)
{
    if (b.xft_font) {
        XftDrawStringUtf8(b.draw, &b.xft_text, b.xft_font, x, y, reinterpret_cast<const FcChar8 *>(start), length);
    } else {
        XSetForeground(b.display, b.gc, b.pixels[text]);
        XDrawString(b.display, b.window, b.gc, x, y, start, length);
    }
}

// Connect to the server and load the font and colours
bool init(box &b)
{
    b.display = XOpenDisplay(nullptr);
    if (!b.display)
        return false;
    b.screen = DefaultScreen(b.display);
    b.visual = DefaultVisual(b.display, b.screen);
    b.colormap = DefaultColormap(b.display, b.screen);
    b.xft_font = XftFontOpenName(b.display, b.screen, xft_font_name);
    if (b.xft_font) {
        b.xft_text_allocated = XftColorAllocName(b.display, b.visual, b.colormap, colour_names[text], &b.xft_text);
        if (!b.xft_text_allocated) {  // text Xft cannot colour is no use: the core font draws it instead
            XftFontClose(b.display, b.xft_font);
            b.xft_font = nullptr;
        }
    }
    if (b.xft_font) {
        b.ascent = b.xft_font->ascent;
        b.descent = b.xft_font->descent;
    } else {
        for (const char *name : core_font_names) {
            b.core_font = XLoadQueryFont(b.display, name);
            if (b.core_font)
                break;
        }
        if (!b.core_font)
            return false;
        b.ascent = b.core_font->ascent;
        b.descent = b.core_font->descent;
    }
    for (int i = 0; i < colour_count; ++i) {
        XColor exact;
        if (XParseColor(b.display, b.colormap, colour_names[i], &exact) &&
            XAllocColor(b.display, b.colormap, &exact)) {
            b.pixels[i] = exact.pixel;
            b.allocated[i] = true;
        } else {
            // A full colormap still leaves black and white, and the box stays readable with those
            b.pixels[i] = i == text || i == edge || i == focus_edge ? BlackPixel(b.display, b.screen)
                                                                   : WhitePixel(b.display, b.screen);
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

    b.line_height = b.ascent + b.descent;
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
                            StructureNotifyMask | FocusChangeMask;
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

    XClassHint class_hint = {const_cast<char *>(class_name), const_cast<char *>(class_name)};
    XSetClassHint(b.display, b.window, &class_hint);

    XWMHints wm_hints = {};
    wm_hints.flags = InputHint | StateHint;
    wm_hints.input = True;
    wm_hints.initial_state = NormalState;
    XSetWMHints(b.display, b.window, &wm_hints);

    XGCValues values;
    values.foreground = b.pixels[text];
    values.background = b.pixels[background];
    unsigned long mask = GCForeground | GCBackground;
    if (b.core_font) {
        values.font = b.core_font->fid;
        mask |= GCFont;
    }
    b.gc = XCreateGC(b.display, b.window, mask, &values);
    if (b.gc == None)
        return false;
    if (b.xft_font) {
        b.draw = XftDrawCreate(b.display, b.window, b.visual, b.colormap);
        if (!b.draw)
            return false;
    }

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
    if (b.focus_taken || !XGetWindowAttributes(b.display, b.window, &attributes) || attributes.map_state != IsViewable)
        return;
    XSync(b.display, False);
    int (*previous)(Display *, XErrorEvent *) = XSetErrorHandler(ignore_error);
    XSetInputFocus(b.display, b.window, RevertToPointerRoot, CurrentTime);
    XSync(b.display, False);
    XSetErrorHandler(previous);
    b.focus_taken = true;
}

// A flat button: a border, blue and thicker while the box holds the keyboard focus (the keys then press it), and
// a face that darkens while the button is held
void draw_button(box &b)
{
    const XRectangle &r = b.button;
    int edge_width = b.has_focus ? focus_ring : border;
    XSetForeground(b.display, b.gc, b.pixels[b.has_focus ? focus_edge : edge]);
    XFillRectangle(b.display, b.window, b.gc, r.x, r.y, r.width, r.height);
    XSetForeground(b.display, b.gc, b.pixels[b.held ? pressed_face : face]);
    XFillRectangle(b.display, b.window, b.gc, r.x + edge_width, r.y + edge_width, r.width - 2 * edge_width,
                   r.height - 2 * edge_width);

    int label_x = r.x + (r.width - b.label_width) / 2;
    int label_y = r.y + (r.height - b.line_height) / 2 + b.ascent;
    draw_text(b, label_x, label_y, button_label, sizeof button_label - 1);
}

void draw(box &b)
{
    XClearWindow(b.display, b.window);
    int margin = b.line_height;
    int y = margin + b.ascent;
    for (const line &l : b.lines) {
        draw_text(b, margin, y, l.start, l.length);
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
        case FocusIn:  // show whether the keys reach the button
        case FocusOut:
            if (event.xfocus.detail != NotifyPointer && event.xfocus.detail != NotifyInferior) {
                b.has_focus = event.type == FocusIn;
                draw_button(b);
            }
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
    if (b.draw)
        XftDrawDestroy(b.draw);
    if (b.gc)
        XFreeGC(b.display, b.gc);
    if (b.window != None)
        XDestroyWindow(b.display, b.window);
    for (int i = colour_count; i-- > 0;)
        if (b.allocated[i])
            XFreeColors(b.display, b.colormap, &b.pixels[i], 1, 0);
    if (b.core_font)
        XFreeFont(b.display, b.core_font);
    if (b.xft_text_allocated)
        XftColorFree(b.display, b.visual, b.colormap, &b.xft_text);
    if (b.xft_font)
        XftFontClose(b.display, b.xft_font);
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
