// Wraps raw pixels and samples, rendered by the media recipe, in the exact BMP and WAV headers the pack's slots hold.
//
// The content tools cannot write these headers themselves (they shorten the palette or drop the "fact" chunk), so
// they render raw data and this program adds the headers, with the same encoders the test fixtures use. Every file
// it writes must be exactly as long as its slot; it refuses to write one that is not.
//
//   encode-media sizes
//       Prints the visible width and height, then the width and height of slot 1's picture and of slot 2's:
//       the sizes the recipe renders at.
//   encode-media picture SLOT DARK LIGHT GRAY_IN BMP_OUT
//       GRAY_IN: the slot's picture size in bytes, rows top to bottom, 0 = darkest. The palette ramps from the
//       colour DARK (index 0) to LIGHT (index 255), both given as RRGGBB.
//   encode-media sound SLOT RATE S16_IN WAV_OUT
//       S16_IN: mono signed 16-bit little-endian samples at RATE per second.
//
// SLOT is the slot's number in the pack, 1 to 3.
#include "media_format.h"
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

// The sound the recipe renders: mono, 16-bit samples.
constexpr std::uint16_t channels = 1;
constexpr std::size_t bytes_per_frame = channels * sizeof(std::int16_t);

[[noreturn]] void die(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(1);
}

void usage()
{
    std::fprintf(stderr,
                 "usage: %s sizes\n"
                 "       %s picture SLOT DARK LIGHT GRAY_IN BMP_OUT\n"
                 "       %s sound SLOT RATE S16_IN WAV_OUT\n",
                 program, program, program);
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
pack::slot_id slot_numbered(const char *text, pack::kind holds)
{
    unsigned long n = number(text, "SLOT");
    if (n > pack::slot_count)
        die("expected a slot number from 1 to " + std::to_string(pack::slot_count) + ", found " + text);
    const pack::slot &s = pack::slots[n - 1];
    if (s.holds != holds)
        die(std::string("slot ") + text + " holds the " + s.what + ", not this kind of medium");
    return pack::slot_id(n - 1);
}

media::rgb colour(const char *text, const char *what)
{
    media::rgb c;
    if (!media::parse_rgb(text, c))
        die(std::string("expected a colour RRGGBB for ") + what + ", found \"" + text + "\"");
    return c;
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

// The medium must fill its slot exactly: the slot table is the one source of the pack's lengths.
void check_fits(const pack::slot &s, std::size_t size)
{
    if (size != s.length)
        die(std::string("the ") + s.what + " would be " + std::to_string(size) + " bytes, but its slot holds " +
            std::to_string(s.length));
}

void sizes()
{
    std::printf("%d %d", pack::visible_width, pack::visible_height);
    for (const pack::picture_size &p : pack::slot_picture)
        std::printf(" %d %d", p.width, p.height);
    std::printf("\n");
}

void picture(char **arg)
{
    const pack::slot_id id = slot_numbered(arg[0], pack::kind::picture);
    const pack::slot &s = pack::slots[id];
    const std::uint32_t width = pack::slot_picture[id].width;
    const std::uint32_t height = pack::slot_picture[id].height;
    const media::rgb dark = colour(arg[1], "DARK");
    const media::rgb light = colour(arg[2], "LIGHT");
    const std::vector<std::uint8_t> gray = read_all(arg[3]);

    if (gray.size() != std::size_t(width) * height)
        die(std::string("expected ") + std::to_string(std::size_t(width) * height) + " bytes of " +
            std::to_string(width) + " x " + std::to_string(height) + " pixels in " + arg[3] + ", found " +
            std::to_string(gray.size()));

    // A straight ramp, so the grey levels of the rendering become smooth anti-aliasing in the tint.
    media::palette ramp;
    const std::uint32_t top = ramp.size() - 1;
    for (std::uint32_t i = 0; i < ramp.size(); ++i) {
        auto mix = [&](std::uint8_t a, std::uint8_t b) {
            return std::uint8_t((a * (top - i) + b * i + top / 2) / top);
        };
        ramp[i] = {mix(dark.r, light.r), mix(dark.g, light.g), mix(dark.b, light.b)};
    }

    const std::vector<std::uint8_t> out = media::encode_bmp8(
        int(width), int(height), ramp, [&](int x, int y) { return gray[std::size_t(y) * width + x]; });
    check_fits(s, out.size());
    write_all(arg[4], out);
}

void sound(char **arg)
{
    const pack::slot &s = pack::slots[slot_numbered(arg[0], pack::kind::sound)];
    const std::uint32_t rate = number(arg[1], "RATE");
    const std::vector<std::uint8_t> raw = read_all(arg[2]);

    if (raw.size() % bytes_per_frame != 0)
        die(std::string("expected whole ") + std::to_string(bytes_per_frame) + "-byte sample frames in " + arg[2] +
            ", found " + std::to_string(raw.size()) + " bytes");
    std::vector<std::int16_t> samples(raw.size() / sizeof(std::int16_t));
    for (std::size_t i = 0; i < samples.size(); i++)
        samples[i] = std::int16_t(media::get16(&raw[i * sizeof(std::int16_t)]));

    const std::vector<std::uint8_t> out = media::encode_wav16(rate, channels, samples);
    check_fits(s, out.size());
    write_all(arg[3], out);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "sizes") == 0)
        sizes();
    else if (argc == 7 && std::strcmp(argv[1], "picture") == 0)
        picture(argv + 2);
    else if (argc == 6 && std::strcmp(argv[1], "sound") == 0)
        sound(argv + 2);
    else
        usage();
    return 0;
}
