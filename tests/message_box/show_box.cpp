// Shows one message box with the caption and text given as arguments, then says "dismissed" once it returns.

#include <cstdio>

#include "message_box.h"

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CAPTION TEXT\n", argv[0]);
        return 2;
    }
    show_message_box(argv[1], argv[2]);
    std::printf("dismissed\n");
    return 0;
}
