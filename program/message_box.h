// A modal message box with one OK button: the program's only way of telling the user anything.
#ifndef DROVANE_MESSAGE_BOX_H
#define DROVANE_MESSAGE_BOX_H

// Shows text under caption and returns once the user has dismissed it. Single line feeds in text break
// lines. Where no box can be shown at all, the message goes to standard error as "caption: text" instead.
void show_message_box(const char *caption, const char *text);

#endif
