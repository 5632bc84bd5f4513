// fit: any picture or sound file turned, in memory, into the form of a pack's slot: its decoders, one for each
// library, feeding fit's core. What the pack tool's fit mode and the fuzzing harness see of it.
#ifndef DROVANE_PACK_FIT_H
#define DROVANE_PACK_FIT_H

#include "fit_core.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace fit {

// What fit's decoders take of a file, each checked before the cost it bounds is paid (the core checks the
// pixels and the samples):
// - memory, from the headers: the decoded pixels and whatever their decoder holds beside them (the coefficients of
//   a JPEG in several scans, a GIF's frame history, a WebP file's bytes);
constexpr std::uint64_t most_decoded_bytes = 500'000'000;
// - scans, as each begins: each scan of a JPEG passes over the whole picture, and real encoders write a dozen or so.
constexpr int most_scans = 100;
// - bytes read: see fit_input.h.

// A decoded picture: RGBA bytes, rows top-down with no padding, in a buffer its decoder allocated.
using pixel_buffer = std::unique_ptr<unsigned char, void (*)(void *)>;
struct decoded {
    int width = 0, height = 0;
    pixel_buffer data{nullptr, std::free};
    alpha_form alpha = alpha_form::straight;
    int orientation = 1;  // the EXIF orientation, 1 to 8, that stands the stored pixels upright
};

// The decoded picture as the core takes it.
pixels view(const decoded &picture);

// Decodes the picture in the open file `fd` (named `name` in messages) for `to`: PNG, JPEG, GIF, BMP, TGA,
// TIFF or WebP, by its signature. Returns false with `problem` saying what is wrong with the file.
bool decode(int fd, const std::string &name, const target &to, decoded &out, std::string &problem);

// Decodes the picture in the open file `fd` (named `name` in messages) and fits it to `slot`, as the core's
// picture() does.
std::vector<unsigned char> picture(int fd, const std::string &name, pack::slot_id slot,
                                   const picture_options &options, report &r);

// Decodes the sound in the open file `fd` (named `name` in messages), WAV, FLAC, Ogg Vorbis or MP3, and fits
// it to the sound slot from `start` seconds on, as the core's sound() does; notes first an Ogg file's streams
// beyond the one it reads.
std::vector<unsigned char> sound(int fd, const std::string &name, double start, report &r);

// fit's limits on pictures, files and sounds, in a few words for people: two lines.
std::string limits();

}  // namespace fit

#endif
