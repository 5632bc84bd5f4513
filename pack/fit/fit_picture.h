// Turning any picture into the exact form of a picture slot: an 8-bit BMP that fills the slot.
#ifndef DROVANE_PACK_FIT_PICTURE_H
#define DROVANE_PACK_FIT_PICTURE_H

#include "fit_report.h"
#include "media_format.h"
#include "slots.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace fit {

// The window shows the top-left of each picture slot, this large.
constexpr int visible_width = pack::visible_width;
constexpr int visible_height = pack::visible_height;

// What fit takes of a picture, each checked before the cost it bounds is paid:
// - pixels, from the headers: decoding takes 4 bytes a pixel, so that past this the decoded picture alone would
//   take 400 MB;
constexpr std::int64_t most_pixels = 100'000'000;
// - memory, from the headers: the decoded pixels and whatever their decoder holds beside them (the coefficients of
//   a JPEG in several scans, a GIF's frame history, a WebP file's bytes);
constexpr std::uint64_t most_decoded_bytes = 500'000'000;
// - scans, as each begins: each scan of a JPEG passes over the whole picture, and real encoders write a dozen or so.
constexpr int most_scans = 100;

enum class scaling {
    cover,    // fill the visible area, cropping the overflow evenly
    contain,  // show the whole picture on the background
};

struct picture_options {
    scaling how;
    media::rgb background;  // behind transparency, around a contained picture, and in the hidden pixels
};

// What a picture is decoded for: the area it must cover or fit into, and how. A decoder that can decode a
// large picture at a fraction of its size (JPEG's DCT scaling) keeps no more of it than that area needs.
struct target {
    int width, height;
    scaling how;
};

// A decoded picture: premultiplied ARGB, rows top-down with no padding, in a buffer its decoder allocated.
using pixels = std::unique_ptr<std::uint32_t, void (*)(void *)>;
struct decoded {
    int width = 0, height = 0;
    pixels data{nullptr, std::free};
    int orientation = 1;  // the EXIF orientation, 1 to 8, that stands the stored pixels upright
};

// Decodes the picture in the open file `fd` (named `name` in messages) for `to`: PNG, JPEG, GIF, BMP, TGA,
// TIFF or WebP, by its signature. Returns false with `problem` saying what is wrong with the file.
bool decode(int fd, const std::string &name, const target &to, decoded &out, std::string &problem);

// A picture enlarged more than this many times is noted: it will look soft.
constexpr double enlargement_noted = 1.5;

// Decodes the picture in the open file `fd` (named `name` in messages), orients, scales, composites,
// quantizes and encodes it for `slot`. Returns the slot's BMP with `r.notes` saying whether it was much
// enlarged, cropped or letterboxed, or nothing with `r.problem` saying what is wrong with the file.
std::vector<unsigned char> picture(int fd, const std::string &name, pack::slot_id slot,
                                   const picture_options &options, report &r);

}  // namespace fit

#endif
