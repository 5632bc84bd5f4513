// The pack's media, from the file to decoded pictures and sound, with the guards that keep crafted media away
// from SDL's decoders. The entry routine runs these in the order of a run; the decode fuzzer runs them too.
#ifndef DROVANE_PACK_MEDIA_H
#define DROVANE_PACK_MEDIA_H

#include <cstddef>
#include <cstdio>

#include "SDL.h"
#include "SDL_mixer.h"

// Opens the pack for reading, which must be a regular file: a FIFO would block the program forever, and a folder
// holds no media. NULL when it cannot be opened.
FILE *open_pack(const char *name);

// Reads the three slots, skipping the prefix, into buffers exactly as long as their slots, and closes the pack.
// A short pack leaves the rest of a buffer as it was (zero); whatever then fails to decode is simply absent.
void read_pack(FILE *pack_file, unsigned char *black, unsigned char *white, unsigned char *idiot);

// Decodes a picture or the sound; NULL when it does not decode or would lead its decoder astray. The sound is
// converted to the format the audio was opened with.
SDL_Surface *load_picture(unsigned char *data, std::size_t size);
Mix_Chunk *load_sound(unsigned char *data, std::size_t size);

#endif
