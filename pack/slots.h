// The layout of the media pack "pembrox.dll": the one place that states its offsets and lengths.
//
// The pack has no directory of its own. A fixed prefix is followed by three media files back to back,
// each exactly as long as its slot, with no gap and no alignment. Both the pack tool and the joke
// program take every number from this table.
#ifndef DROVANE_PACK_SLOTS_H
#define DROVANE_PACK_SLOTS_H

#include <cstddef>

namespace pack {

// The head of a Windows executable image, there only as a disguise; the program skips it unread.
constexpr std::size_t prefix_length = 4096;
constexpr const char *prefix_file = "prefix.bin";  // the prefix's file name when extracted from a pack

enum slot_id { first_picture, second_picture, sound, slot_count };

enum class kind { picture, sound };  // picture: a Windows BMP file; sound: a RIFF WAVE file

struct slot {
    std::size_t offset;  // from the start of the pack
    std::size_t length;  // equals the declared total size of the medium it holds
    kind holds;
    const char *what;    // what the slot carries, for people
    const char *buffer;  // the program's buffer that reads it
    const char *file;    // the medium's file name, in pack/media and when extracted from a pack
};

constexpr slot slots[slot_count] = {
    {4096, 483478, kind::picture, "first picture", "_black", "black.bmp"},
    {487574, 485878, kind::picture, "second picture", "_white", "white.bmp"},
    {973452, 242630, kind::sound, "sound clip", "_idiot", "idiot.wav"},
};

// Where the last slot ends, and so where the pack ends.
constexpr std::size_t pack_length = slots[sound].offset + slots[sound].length;

// The slots must chain: each starts where the one before it ends.
static_assert(slots[first_picture].offset == prefix_length, "slot 1 must follow the prefix");
static_assert(slots[second_picture].offset == slots[first_picture].offset + slots[first_picture].length,
              "slot 2 must follow slot 1");
static_assert(slots[sound].offset == slots[second_picture].offset + slots[second_picture].length,
              "slot 3 must follow slot 2");

}  // namespace pack

#endif
