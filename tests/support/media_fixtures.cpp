// Valid media and packs made in memory, for tests.
#include "media_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace fixtures {

// The four sizes below add up to everything in the sound file that is not samples. They must match
// what media::encode_wav16 writes, or the length check in pattern_wav aborts the tests.
constexpr std::size_t riff_head = media::wav::chunks;
constexpr std::size_t fmt_chunk = media::wav::chunk_header_size + media::wav::fmt_extended_size;
constexpr std::size_t fact_chunk = media::wav::chunk_header_size + media::wav::fact_size;
constexpr std::size_t data_head = media::wav::chunk_header_size;
constexpr std::size_t sample_bytes = sound_channels * sound_bits / 8;
// The division rounds down, so bytes too few for a whole frame are dropped here and show up later
// as a length mismatch in pattern_wav. With 2 bytes per frame, 121,286 frames take 242,572 bytes.
const std::size_t sound_frames =
    (pack::slots[pack::sound].length - riff_head - fmt_chunk - fact_chunk - data_head) / sample_bytes;

[[noreturn]] static void die(const std::string &what)
{
    std::fprintf(stderr, "media_fixtures: %s\n", what.c_str());
    std::abort();
}

bytes make_bmp(pack::slot_id slot, const std::vector<rgb> &palette, const std::function<std::uint8_t(int x, int y)> &pixel)
{
    // The empty braces zero every entry, which is what makes colours past the end of the caller's
    // palette black.
    media::palette colours{};
    // This must come before the copy, which would otherwise write past the end of the fixed-size
    // array.
    if (palette.size() > colours.size())
        die(std::to_string(palette.size()) + " palette colours, expected at most " + std::to_string(colours.size()));
    std::copy(palette.begin(), palette.end(), colours.begin());

    const pack::picture_size dim = pack::slot_picture[slot];
    bytes b = media::encode_bmp8(dim.width, dim.height, colours, pixel);
    if (b.size() != pack::slots[slot].length)
        die("a " + std::to_string(dim.width) + " x " + std::to_string(dim.height) + " picture is " +
            std::to_string(b.size()) + " bytes, the slot holds " + std::to_string(pack::slots[slot].length));
    return b;
}

bytes solid_bmp(pack::slot_id slot, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // The palette has one colour, so index 0 everywhere paints the whole picture with it.
    return make_bmp(slot, {{r, g, b}}, [](int, int) { return std::uint8_t(0); });
}

bytes pattern_wav(const std::function<std::int16_t(std::size_t frame)> &sample)
{
    static_assert(sound_channels == 1 && sound_bits == 16, "sample(frame) gives the one 16-bit sample of a frame");
    std::vector<std::int16_t> samples(sound_frames);
    for (std::size_t i = 0; i < sound_frames; i++)
        samples[i] = sample(i);
    bytes w = media::encode_wav16(sound_rate, sound_channels, samples);
    if (w.size() != pack::slots[pack::sound].length)
        die("the sound slot of " + std::to_string(pack::slots[pack::sound].length) +
            " bytes holds no whole number of frames");
    return w;
}

rgb bmp_pixel(const bytes &bmp, int x, int y)
{
    std::optional<media::bmp_info> info = media::decode_bmp(bmp.data(), bmp.size());
    std::size_t row = media::bmp_row_size(info->width, info->bits);
    // Rows are stored bottom-up, so y is flipped: in a picture 4 rows high, y = 0 reads stored row
    // 3. The row size comes from bmp_row_size, not the width, because BMP rows are padded to a
    // multiple of 4 bytes.
    std::uint8_t index = bmp[info->pixel_offset + std::size_t(info->height - 1 - y) * row + std::size_t(x)];
    const unsigned char *entry = &bmp[media::bmp::info_end + index * media::bmp::palette_entry_size];
    // A palette entry is stored as blue, green, red, so the bytes are taken in reverse.
    return {entry[2], entry[1], entry[0]};
}

bytes blank_prefix() { return bytes(pack::prefix_length); }

bytes assemble_pack(const bytes &prefix, const bytes &first, const bytes &second, const bytes &sound)
{
    bytes p;
    p.reserve(prefix.size() + first.size() + second.size() + sound.size());
    // The order is the pack's layout. Lengths are not checked here: a part of another length
    // shifts all those after it.
    for (const bytes *part : {&prefix, &first, &second, &sound})
        p.insert(p.end(), part->begin(), part->end());
    return p;
}

bytes read_file(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        die("cannot open " + path);
    bytes data;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error, so the stream is asked which it was, before
    // fclose makes it unusable.
    bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        die("cannot read " + path);
    return data;
}

void write_file(const std::string &path, const bytes &data)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        die("cannot create " + path);
    bool failed = std::fwrite(data.data(), 1, data.size(), f) != data.size();
    // fclose comes first in the condition so that it runs even after a short write. It also
    // flushes buffered data, so a full disk may be noticed only here.
    if (std::fclose(f) != 0 || failed)
        die("cannot write " + path);
}

}  // namespace fixtures
