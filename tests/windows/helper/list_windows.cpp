// list-windows: prints every top-level window as Windows knows it, and the windows inside each, one per line:
//
//   list-windows               one snapshot
//   list-windows INTERVAL_MS   a snapshot every INTERVAL_MS, each closed by a line "end", until killed
//
//   window <TAB> handle <TAB> visible (0 or 1) <TAB> client width x height <TAB> class <TAB> text
//   child <TAB> handle <TAB> class <TAB> text
//
// A window's text is its caption as the program set it, which the X server may not show yet: Wine passes it on
// only when the program reads its messages. Backslash, tab, carriage return and line feed in a text are written
// as \\, \t, \r and \n, so that every record stays on one line.

#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace {

void print_text(HWND window)
{
    char text[1024];
    int length = GetWindowTextA(window, text, sizeof text);
    for (int i = 0; i < length; ++i) {
        switch (text[i]) {
        case '\\': std::fputs("\\\\", stdout); break;
        case '\t': std::fputs("\\t", stdout); break;
        case '\r': std::fputs("\\r", stdout); break;
        case '\n': std::fputs("\\n", stdout); break;
        default: std::putchar(text[i]);
        }
    }
    std::putchar('\n');
}

BOOL CALLBACK print_child(HWND window, LPARAM)
{
    char class_name[256] = "";
    GetClassNameA(window, class_name, sizeof class_name);
    std::printf("child\t%p\t%s\t", (void *)window, class_name);
    print_text(window);
    return TRUE;
}

BOOL CALLBACK print_window(HWND window, LPARAM)
{
    char class_name[256] = "";
    GetClassNameA(window, class_name, sizeof class_name);
    RECT client = {0, 0, 0, 0};
    GetClientRect(window, &client);
    std::printf("window\t%p\t%d\t%ldx%ld\t%s\t", (void *)window, IsWindowVisible(window) ? 1 : 0,
                client.right - client.left, client.bottom - client.top, class_name);
    print_text(window);
    EnumChildWindows(window, print_child, 0);
    return TRUE;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Watching saves Wine's start-up on every look, which takes longer than what the watcher wants to time.
    long interval = argc > 1 ? std::strtol(argv[1], NULL, 10) : 0;
    if (argc > 2 || interval < 0) {
        std::fputs("usage: list-windows [INTERVAL_MS]\n", stderr);
        return 2;
    }
    for (;;) {
        if (!EnumWindows(print_window, 0)) {
            std::fprintf(stderr, "list-windows: EnumWindows failed (error %lu)\n", GetLastError());
            return 1;
        }
        if (interval == 0)
            break;
        std::puts("end");
        if (std::fflush(stdout) != 0)
            return 0;  // the watcher has gone
        Sleep(DWORD(interval));
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
