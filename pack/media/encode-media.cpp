// Wraps raw pixels and samples, rendered by the media recipe, in the exact BMP and WAV headers the pack's slots hold.
//
// The content tools cannot write these headers themselves (they shorten the palette or drop the "fact" chunk), so
// they render raw data and this program adds the headers byte by byte. Every file it writes must be exactly as long
// as its slot; it refuses to write one that is not.
//
//   encode-media picture SLOT WIDTH HEIGHT DARK LIGHT GRAY_IN BMP_OUT
//       GRAY_IN: WIDTH x HEIGHT bytes, rows top to bottom, 0 = darkest. The palette ramps from the colour DARK
//       (index 0) to LIGHT (index 255), both given as RRGGBB.
//   encode-media sound SLOT RATE S16_IN WAV_OUT
//       S16_IN: mono signed 16-bit little-endian samples at RATE per second.
//
// SLOT is the slot's number in the pack, 1 to 3.
#include "slots.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *program = "encode-media";

// The picture's header as the slots hold it: a plain 40-byte info header and a full 256-entry palette.
constexpr std::uint32_t file_header_size = 14;
constexpr std::uint32_t info_header_size = 40;
constexpr std::uint16_t planes = 1;
constexpr std::uint16_t bits_per_pixel = 8;  // one palette index per byte
constexpr std::uint32_t palette_entries = 1u << bits_per_pixel;
constexpr std::uint32_t palette_entry_size = 4;  // blue, green, red, zero
constexpr std::uint32_t pixels_per_metre = 2835;  // 72 dots per inch
constexpr std::uint32_t row_alignment = 4;

// The sound's header: an 18-byte "fmt " chunk (integer PCM with an empty extension) and a "fact" chunk.
constexpr std::uint32_t chunk_header_size = 8;
constexpr std::uint32_t riff_form_size = 4;  // "WAVE"
constexpr std::uint32_t fmt_size = 18;
constexpr std::uint32_t fact_size = 4;
constexpr std::uint16_t format_pcm = 1;
constexpr std::uint16_t channels = 1;
constexpr std::uint16_t bits_per_sample = 16;
constexpr std::uint32_t bytes_per_frame = channels * bits_per_sample / 8;

[[noreturn]] void die(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(1);
}

void usage()
{
    std::fprintf(stderr,
                 "usage: %s picture SLOT WIDTH HEIGHT DARK LIGHT GRAY_IN BMP_OUT\n"
                 "       %s sound SLOT RATE S16_IN WAV_OUT\n",
                 program, program);
    std::exit(2);
}

unsigned long number(const char *text, const char *what)
{
    char *end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value == 0)
        die(std::string("expected a positive whole number for ") + what + ", found \"" + text + "\"");
    return value;
}

// The slot a medium goes into, from its number as people count (1 to 3).
const pack::slot &slot_numbered(const char *text, pack::kind holds)
{
    unsigned long n = number(text, "SLOT");
    if (n > pack::slot_count)
        die("expected a slot number from 1 to " + std::to_string(pack::slot_count) + ", found " + text);
    const pack::slot &s = pack::slots[n - 1];
    if (s.holds != holds)
        die(std::string("slot ") + text + " holds the " + s.what + ", not this kind of medium");
    return s;
}

struct rgb {
    std::uint8_t r, g, b;
};

rgb colour(const char *text, const char *what)
{
    unsigned value = 0;
    int used = 0;
    if (std::strlen(text) != 6 || std::sscanf(text, "%6x%n", &value, &used) != 1 || used != 6)
        die(std::string("expected a colour RRGGBB for ") + what + ", found \"" + text + "\"");
    return {std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
}

std::vector<std::uint8_t> read_all(const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        die(std::string("cannot open ") + path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> data;
    std::uint8_t block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        data.insert(data.end(), block, block + n);
    bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        die(std::string("cannot read ") + path);
    return data;
}

void write_all(const char *path, const std::vector<std::uint8_t> &data)
{
    FILE *f = std::fopen(path, "wb");
    if (!f)
        die(std::string("cannot create ") + path + ": " + std::strerror(errno));
    bool failed = std::fwrite(data.data(), 1, data.size(), f) != data.size();
    failed = std::fclose(f) != 0 || failed;
    if (failed)
        die(std::string("cannot write ") + path);
}

void put16(std::vector<std::uint8_t> &out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    put16(out, std::uint16_t(v));
    put16(out, std::uint16_t(v >> 16));
}

void put_tag(std::vector<std::uint8_t> &out, const char (&tag)[5])
{
    out.insert(out.end(), tag, tag + 4);
}

// The medium must fill its slot exactly: the slot table is the one source of the pack's lengths.
void check_fits(const pack::slot &s, std::size_t size)
{
    if (size != s.length)
        die(std::string("the ") + s.what + " would be " + std::to_string(size) + " bytes, but its slot holds " +
            std::to_string(s.length));
}

void picture(char **arg)
{
    const pack::slot &s = slot_numbered(arg[0], pack::kind::picture);
    const std::uint32_t width = number(arg[1], "WIDTH");
    const std::uint32_t height = number(arg[2], "HEIGHT");
    const rgb dark = colour(arg[3], "DARK");
    const rgb light = colour(arg[4], "LIGHT");
    const std::vector<std::uint8_t> gray = read_all(arg[5]);

    if (gray.size() != std::size_t(width) * height)
        die(std::string("expected ") + std::to_string(std::size_t(width) * height) + " bytes of " +
            std::to_string(width) + " x " + std::to_string(height) + " pixels in " + arg[5] + ", found " +
            std::to_string(gray.size()));

    const std::uint32_t row_size = (width + row_alignment - 1) / row_alignment * row_alignment;
    const std::uint32_t pixels_size = row_size * height;
    const std::uint32_t pixels_offset = file_header_size + info_header_size + palette_entries * palette_entry_size;
    const std::uint32_t file_size = pixels_offset + pixels_size;
    check_fits(s, file_size);

    std::vector<std::uint8_t> out;
    out.reserve(file_size);
    out.push_back('B');
    out.push_back('M');
    put32(out, file_size);
    put16(out, 0);  // reserved
    put16(out, 0);
    put32(out, pixels_offset);

    put32(out, info_header_size);
    put32(out, width);
    put32(out, height);  // positive: rows stored bottom-up
    put16(out, planes);
    put16(out, bits_per_pixel);
    put32(out, 0);       // no compression
    put32(out, pixels_size);
    put32(out, pixels_per_metre);
    put32(out, pixels_per_metre);
    put32(out, 0);  // colours used: 0 means all 256
    put32(out, 0);  // colours important: all

    // A straight ramp, so the grey levels of the rendering become smooth anti-aliasing in the tint.
    const std::uint32_t top = palette_entries - 1;
    for (std::uint32_t i = 0; i < palette_entries; ++i) {
        auto mix = [&](std::uint8_t a, std::uint8_t b) {
            return std::uint8_t((a * (top - i) + b * i + top / 2) / top);
        };
        out.push_back(mix(dark.b, light.b));
        out.push_back(mix(dark.g, light.g));
        out.push_back(mix(dark.r, light.r));
        out.push_back(0);
    }

    for (std::uint32_t y = height; y-- > 0;) {
        const std::uint8_t *row = gray.data() + std::size_t(y) * width;
        out.insert(out.end(), row, row + width);
        out.insert(out.end(), row_size - width, 0);
    }
    if (out.size() != file_size)
        die("internal error: wrote " + std::to_string(out.size()) + " bytes, expected " + std::to_string(file_size));
    write_all(arg[6], out);
}

void sound(char **arg)
{
    const pack::slot &s = slot_numbered(arg[0], pack::kind::sound);
    const std::uint32_t rate = number(arg[1], "RATE");
    const std::vector<std::uint8_t> samples = read_all(arg[2]);

    if (samples.size() % bytes_per_frame != 0)
        die(std::string("expected whole ") + std::to_string(bytes_per_frame) + "-byte sample frames in " + arg[2] +
            ", found " + std::to_string(samples.size()) + " bytes");
    const std::uint32_t frames = samples.size() / bytes_per_frame;
    const std::uint32_t data_size = samples.size();
    const std::uint32_t riff_size = riff_form_size + (chunk_header_size + fmt_size) +
                                    (chunk_header_size + fact_size) + (chunk_header_size + data_size);
    check_fits(s, chunk_header_size + riff_size);

    std::vector<std::uint8_t> out;
    out.reserve(chunk_header_size + riff_size);
    put_tag(out, "RIFF");
    put32(out, riff_size);
    put_tag(out, "WAVE");

    put_tag(out, "fmt ");
    put32(out, fmt_size);
    put16(out, format_pcm);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * bytes_per_frame);
    put16(out, bytes_per_frame);
    put16(out, bits_per_sample);
    put16(out, 0);  // no extension

    put_tag(out, "fact");
    put32(out, fact_size);
    put32(out, frames);

    put_tag(out, "data");
    put32(out, data_size);
    out.insert(out.end(), samples.begin(), samples.end());
    write_all(arg[3], out);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 9 && std::strcmp(argv[1], "picture") == 0)
        picture(argv + 2);
    else if (argc == 6 && std::strcmp(argv[1], "sound") == 0)
        sound(argv + 2);
    else
        usage();
    return 0;
}
