// Valid media and packs made in memory, for tests.
#include "media_fixtures.h"

#include "media_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fixtures {

const size picture_size[pack::sound] = {{801, 600}, {800, 606}};

constexpr std::size_t riff_head = media::wav::chunks;
constexpr std::size_t fmt_chunk = media::wav::chunk_header_size + media::wav::fmt_extended_size;
constexpr std::size_t fact_chunk = media::wav::chunk_header_size + media::wav::fact_size;
constexpr std::size_t data_head = media::wav::chunk_header_size;
constexpr std::size_t sample_bytes = sound_channels * sound_bits / 8;
const std::size_t sound_frames =
    (pack::slots[pack::sound].length - riff_head - fmt_chunk - fact_chunk - data_head) / sample_bytes;

[[noreturn]] static void die(const std::string &what)
{
    std::fprintf(stderr, "media_fixtures: %s\n", what.c_str());
    std::abort();
}

bytes make_bmp(pack::slot_id slot, const std::vector<rgb> &palette, const std::function<std::uint8_t(int x, int y)> &pixel)
{
    using namespace media::bmp;
    const int bits = 8;
    const std::size_t entries = std::size_t(1) << bits;
    const size dim = picture_size[slot];
    const std::size_t row = media::bmp_row_size(dim.width, bits);
    const std::size_t offset = info_end + entries * palette_entry_size;
    const std::size_t length = offset + row * dim.height;
    if (length != pack::slots[slot].length || palette.size() > entries)
        die("a " + std::to_string(dim.width) + " x " + std::to_string(dim.height) + " picture is " +
            std::to_string(length) + " bytes, the slot holds " + std::to_string(pack::slots[slot].length));

    bytes b(length);
    std::memcpy(&b[signature], magic, std::strlen(magic));
    media::put32(&b[file_size], std::uint32_t(length));
    media::put32(&b[pixel_offset], std::uint32_t(offset));
    media::put32(&b[header_size], std::uint32_t(info_end - file_header_size));
    media::put32(&b[width], std::uint32_t(dim.width));
    media::put32(&b[height], std::uint32_t(dim.height));
    media::put16(&b[planes], 1);
    media::put16(&b[media::bmp::bits], bits);
    media::put32(&b[compression], uncompressed);
    media::put32(&b[image_size], std::uint32_t(row * dim.height));
    for (std::size_t i = 0; i < palette.size(); i++) {
        unsigned char *p = &b[info_end + i * palette_entry_size];
        p[0] = palette[i].b;
        p[1] = palette[i].g;
        p[2] = palette[i].r;
    }
    for (int y = 0; y < dim.height; y++)  // rows are stored bottom-up
        for (int x = 0; x < dim.width; x++)
            b[offset + std::size_t(dim.height - 1 - y) * row + x] = pixel(x, y);
    return b;
}

bytes solid_bmp(pack::slot_id slot, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return make_bmp(slot, {{r, g, b}}, [](int, int) { return std::uint8_t(0); });
}

bytes pattern_wav(const std::function<std::int16_t(std::size_t frame)> &sample)
{
    using namespace media::wav;
    const std::size_t length = pack::slots[pack::sound].length;
    const std::size_t data_size = sound_frames * sample_bytes;
    if (riff_head + fmt_chunk + fact_chunk + data_head + data_size != length)
        die("the sound slot of " + std::to_string(length) + " bytes holds no whole number of frames");

    bytes w(length);
    auto chunk = [&w](std::size_t at, const char *id, std::size_t size) {
        std::memcpy(&w[at + chunk_id], id, 4);
        media::put32(&w[at + chunk_size], std::uint32_t(size));
        return at + chunk_header_size;
    };
    std::memcpy(&w[riff], riff_magic, 4);
    media::put32(&w[riff_size], std::uint32_t(length - riff_size_end));
    std::memcpy(&w[form], wave_magic, 4);
    std::size_t f = chunk(riff_head, fmt_id, fmt_extended_size);
    media::put16(&w[f + format], pcm);
    media::put16(&w[f + channels], sound_channels);
    media::put32(&w[f + rate], sound_rate);
    media::put32(&w[f + byte_rate], sound_rate * sample_bytes);
    media::put16(&w[f + block_align], sample_bytes);
    media::put16(&w[f + bits], sound_bits);
    media::put16(&w[f + extra_size], 0);
    std::size_t fact = chunk(riff_head + fmt_chunk, fact_id, fact_size);
    media::put32(&w[fact + fact_frames], std::uint32_t(sound_frames));
    std::size_t data = chunk(riff_head + fmt_chunk + fact_chunk, data_id, data_size);
    for (std::size_t i = 0; i < sound_frames; i++)
        media::put16(&w[data + i * sample_bytes], std::uint16_t(sample(i)));
    return w;
}

bytes blank_prefix() { return bytes(pack::prefix_length); }

bytes assemble_pack(const bytes &prefix, const bytes &first, const bytes &second, const bytes &sound)
{
    bytes p;
    p.reserve(prefix.size() + first.size() + second.size() + sound.size());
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
    if (std::fclose(f) != 0 || failed)
        die("cannot write " + path);
}

}  // namespace fixtures
