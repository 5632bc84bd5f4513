// The layout of the media pack "pembrox.dll": the one place that states its offsets and lengths.
//
// The pack has no directory of its own. A fixed prefix is followed by three media files back to back,
// each exactly as long as its slot, with no gap and no alignment. Both the pack tool and the joke
// program take every number from this table.
#ifndef DROVANE_PACK_SLOTS_H
#define DROVANE_PACK_SLOTS_H

#include <cstddef>

namespace pack {

// The pack's file name: the program reads the pack of this name in the folder it runs in.
constexpr const char *pack_file = "pembrox.dll";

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
    const char *file;    // the medium's file name, in pack/media and when extracted from a pack
};

constexpr slot slots[slot_count] = {
    {4096, 483478, kind::picture, "first picture", "black.bmp"},
    {487574, 485878, kind::picture, "second picture", "white.bmp"},
    {973452, 242630, kind::sound, "sound clip", "idiot.wav"},
};

// The window shows the top-left visible_width x visible_height pixels of each picture.
constexpr int visible_width = 800;
constexpr int visible_height = 600;

// The picture sizes that fill the picture slots exactly as uncompressed 8-bit BMPs with a full palette: the
// shipped pictures' sizes, and the ones fit and the test fixtures make. Each covers the visible part.
struct picture_size {
    int width, height;
};
constexpr picture_size slot_picture[sound] = {{801, 600}, {800, 606}};

// Where the last slot ends, and so where the pack ends.
constexpr std::size_t pack_length = slots[sound].offset + slots[sound].length;

// One region of the pack as a reader walks it: the prefix, or a slot.
constexpr int prefix_region = -1;
struct region {
    int id;              // the slot's slot_id, or prefix_region
    std::size_t offset;  // from the start of the pack
    std::size_t length;
    const char *file;    // its file name when extracted from a pack
};

// Walks the whole pack: calls visit(region) for the prefix and then for each slot, in the order they lie.
template <typename Visit>
void walk(Visit visit)
{
    visit(region{prefix_region, 0, prefix_length, prefix_file});
    for (int id = 0; id < slot_count; id++)
        visit(region{id, slots[id].offset, slots[id].length, slots[id].file});
}

// The slots must chain: each starts where the one before it ends.
static_assert(slots[first_picture].offset == prefix_length, "slot 1 must follow the prefix");
static_assert(slots[second_picture].offset == slots[first_picture].offset + slots[first_picture].length,
              "slot 2 must follow slot 1");
static_assert(slots[sound].offset == slots[second_picture].offset + slots[second_picture].length,
              "slot 3 must follow slot 2");
static_assert(slot_picture[first_picture].width >= visible_width &&
                  slot_picture[first_picture].height >= visible_height &&
                  slot_picture[second_picture].width >= visible_width &&
                  slot_picture[second_picture].height >= visible_height,
              "each picture slot's picture must cover the visible part");

}  // namespace pack

#endif
