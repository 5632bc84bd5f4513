// Fuzzes fit's decoding of pictures and sounds: the input's first byte chooses which, and the rest is a
// file that fit reads through its own decoders, from a descriptor as it reads its inputs. Pictures are only
// decoded: scaling and quantizing a slot's worth of pixels would spend each run on the same fixed work.
#include "fit_picture.h"
#include "fit_sound.h"
#include "slots.h"

#include <stb_image.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t most_fuzzed_pixels = 1 << 20;  // see below

bool is_jpeg(const std::uint8_t *p, std::size_t n)
{
    std::size_t at = 0;  // stb_image takes fill bytes before the start-of-image marker
    while (at < n && p[at] == 0xFF)
        at++;
    return at > 0 && at < n && p[at] == 0xD8;
}

// The most pixels any frame header of a JPEG declares, read here: stb_image's own header reading would parse
// the Huffman tables that fit checks before it lets stb_image near them.
std::int64_t largest_jpeg_frame(const std::uint8_t *p, std::size_t n)
{
    std::int64_t most = 0;
    for (std::size_t at = 2; at + 9 <= n; at++)
        if (p[at] == 0xFF && p[at + 1] >= 0xC0 && p[at + 1] <= 0xCF && p[at + 1] != 0xC4 && p[at + 1] != 0xC8 &&
            p[at + 1] != 0xCC)
            most = std::max(most, std::int64_t(p[at + 5] << 8 | p[at + 6]) * (p[at + 7] << 8 | p[at + 8]));
    return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool is_sound = data[0] & 1;
    data++;
    size--;

    // Pictures stb_image reads are kept to a megapixel: it fills every declared pixel of a cut-short picture,
    // seconds a megapixel under the sanitizers, so a header of a few bytes would turn each run into a
    // timeout. The same code runs on smaller pictures; fit's own size limit is checked by its regular tests.
    int width, height, channels;
    if (!is_sound && (is_jpeg(data, size) ? largest_jpeg_frame(data, size)
                      : stbi_info_from_memory(data, int(size), &width, &height, &channels)
                          ? std::int64_t(width) * height : 0) > most_fuzzed_pixels)
        return 0;

    // The file, in memory: fit reads by offset and by size, so it needs a real descriptor.
    int fd = memfd_create("fit-input", 0);
    if (fd < 0 || write(fd, data, size) != ssize_t(size))
        __builtin_trap();

    std::string problem;
    if (is_sound) {
        fit::report r;
        std::vector<unsigned char> wav = fit::sound(fd, 0, r);
        // A sound fills its slot exactly or is refused with a reason.
        if (wav.empty() ? r.problem.empty() : wav.size() != pack::slots[pack::sound].length)
            __builtin_trap();
    } else {
        fit::decoded picture;
        bool ok = fit::decode(fd, "input", picture, problem);
        // A decoded picture has pixels within fit's limits; a refused one says why.
        if (ok ? !picture.data || picture.width < 1 || picture.height < 1 || picture.orientation < 1 ||
                     picture.orientation > 8
               : problem.empty())
            __builtin_trap();
        // Every pixel the decoder reports must lie in its buffer: one that allocated less shows here.
        if (ok) {
            std::uint32_t all = 0;
            for (std::size_t i = 0, n = std::size_t(picture.width) * picture.height; i < n; i++)
                all |= picture.data.get()[i];
            volatile std::uint32_t kept = all;  // the reads must not be optimized away
            (void)kept;
        }
    }
    close(fd);
    return 0;
}
