// Turning any picture into the exact form of a picture slot: an 8-bit BMP that fills the slot.
#ifndef DROVANE_PACK_FIT_PICTURE_H
#define DROVANE_PACK_FIT_PICTURE_H

#include "media_format.h"
#include "slots.h"

#include <string>
#include <vector>

namespace fit {

// The window shows the top-left of each picture slot, this large.
constexpr int visible_width = 800;
constexpr int visible_height = 600;

enum class scaling {
    cover,    // fill the visible area, cropping the overflow evenly
    contain,  // show the whole picture on the background
};

struct picture_options {
    scaling how;
    media::rgb background;  // behind transparency, around a contained picture, and in the hidden pixels
};

// Decodes the picture in the open file `fd` (named `name` in messages), orients, scales, composites,
// quantizes and encodes it for `slot`. Returns the slot's BMP, or nothing with `problem` saying what is
// wrong with the file.
std::vector<unsigned char> picture(int fd, const std::string &name, pack::slot_id slot,
                                   const picture_options &options, std::string &problem);

}  // namespace fit

#endif
