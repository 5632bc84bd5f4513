// The message box on Windows: the platform's own, with no owner window and one OK button.

#include "message_box.h"

#include <windows.h>

void show_message_box(const char *caption, const char *text)
{
    MessageBoxA(NULL, text, caption, MB_OK);
}
