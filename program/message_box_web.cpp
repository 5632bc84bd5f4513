// The message box in a web page: a modal page dialog with one OK button, shown over the page.

#include "message_box.h"

#include <emscripten.h>

namespace {

// The program is built with Asyncify, so awaiting the dialog here suspends the program, not the page: the
// browser keeps running and the call returns once the dialog has closed (OK, or Escape as on a desktop box).
EM_ASYNC_JS(void, show_page_dialog, (const char *caption, const char *text), {
    caption = UTF8ToString(caption);
    text = UTF8ToString(text);
    const dialog = document.createElement('dialog');
    dialog.className = 'message-box';
    dialog.setAttribute('role', 'alertdialog');
    dialog.setAttribute('aria-label', caption);
    const heading = document.createElement('h2');
    heading.textContent = caption;
    const body = document.createElement('p');
    body.textContent = text;  // shown with white-space: pre-wrap, so the line feeds break lines
    body.id = 'message-box-text';
    dialog.setAttribute('aria-describedby', body.id);
    const form = document.createElement('form');
    form.method = 'dialog';
    const ok = document.createElement('button');
    ok.textContent = 'OK';
    form.append(ok);
    dialog.append(heading, body, form);
    document.body.append(dialog);
    await new Promise(resolve => {
        dialog.addEventListener('close', resolve, {once: true});
        dialog.showModal();
        ok.focus();
    });
    dialog.remove();
});

}  // namespace

void show_message_box(const char *caption, const char *text)
{
    show_page_dialog(caption, text);
}
