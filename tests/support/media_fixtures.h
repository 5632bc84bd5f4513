// Valid media and packs made in memory, for tests.
//
// Every medium made here is exactly as long as its slot, so it fits the pack as it is:
//   - solid_bmp / make_bmp: an 8-bit BMP with a 40-byte info header and a full 256-entry palette, of the
//     size pack::slot_picture[slot] gives (as shipped);
//   - pattern_wav: 16-bit mono PCM at sound_rate Hz with the 18-byte "fmt ", a "fact" and a "data"
//     chunk, sound_frames frames long;
//   - assemble_pack: a prefix and three media back to back, as the pack tool writes them.
// Example, a pack whose pictures are red and blue and whose sound counts up:
//   auto pack = fixtures::assemble_pack(fixtures::blank_prefix(),
//                                       fixtures::solid_bmp(pack::first_picture, 255, 0, 0),
//                                       fixtures::solid_bmp(pack::second_picture, 0, 0, 255),
//                                       fixtures::pattern_wav([](std::size_t i) { return std::int16_t(i); }));
//   fixtures::write_file(dir + "/pembrox.dll", pack);
#ifndef DROVANE_TESTS_MEDIA_FIXTURES_H
#define DROVANE_TESTS_MEDIA_FIXTURES_H

#include "media_format.h"
#include "slots.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

using bytes = std::vector<unsigned char>;

// The sound's form, as shipped.
constexpr int sound_rate = 22050;
constexpr int sound_channels = 1;
constexpr int sound_bits = 16;
extern const std::size_t sound_frames;  // as many as fill the sound slot: 121,286

using rgb = media::rgb;

// An 8-bit picture for `slot`: palette[i] is colour i (black past the end of `palette`), pixel(x, y)
// gives the colour index at column x of row y, counted from the top. Aborts the test program if the
// palette has more colours than the picture can index, or if the result would not fill the slot.
bytes make_bmp(pack::slot_id slot, const std::vector<rgb> &palette, const std::function<std::uint8_t(int x, int y)> &pixel);

// A picture for `slot` in one colour.
bytes solid_bmp(pack::slot_id slot, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The sound: sample(frame) for every frame.
bytes pattern_wav(const std::function<std::int16_t(std::size_t frame)> &sample);

// The colour at column x of row y, counted from the top, of an 8-bit BMP such as the pack's pictures.
rgb bmp_pixel(const bytes &bmp, int x, int y);

// Any prefix will do for the program; this one is all zeros.
bytes blank_prefix();

bytes assemble_pack(const bytes &prefix, const bytes &first, const bytes &second, const bytes &sound);

// Whole-file helpers; both abort the test program on an I/O error.
bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &data);

}  // namespace fixtures

#endif
