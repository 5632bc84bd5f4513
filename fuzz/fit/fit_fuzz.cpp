// Fuzzes fit's decoding of pictures and sounds and its core: the input's first byte chooses which, and for a
// picture the area it is decoded for and whether the core fits it to a slot too; the rest is a file that fit reads
// through its own decoders, from a descriptor as it reads its inputs. Sounds always go through the core, which
// pulls their samples; a picture through it one run in two, because quantizing a slot's worth of pixels spends
// much of each run on the same fixed work.
#include "fit.h"
#include "slots.h"

#include <stb_image.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t most_fuzzed_pixels = 1 << 20;  // see below

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool is_sound = data[0] & 1;
    // The area a picture is decoded for, 8 x 6 to 1024 x 768, covered or contained: a JPEG is decoded at each of
    // libjpeg's scales.
    const int width = 8 << (data[0] >> 1 & 7);
    const fit::target to = {width, width * 3 / 4, data[0] & 16 ? fit::scaling::contain : fit::scaling::cover};
    const bool to_slot = data[0] & 32;
    data++;
    size--;

    // Pictures that stb_image reads (GIF, BMP, TGA) are kept to a megapixel: it fills every declared pixel of a
    // cut-short picture, seconds a megapixel under the sanitizers, so a header of a few bytes would turn each run
    // into a timeout. The same code runs on smaller pictures; fit's own size limit is checked by its regular tests.
    int stb_width, stb_height, channels;
    if (!is_sound && stbi_info_from_memory(data, int(size), &stb_width, &stb_height, &channels) &&
        std::int64_t(stb_width) * stb_height > most_fuzzed_pixels)
        return 0;

    // The file, in memory: fit reads by offset and by size, so it needs a real descriptor.
    int fd = memfd_create("fit-input", 0);
    if (fd < 0 || write(fd, data, size) != ssize_t(size))
        __builtin_trap();

    if (is_sound) {
        fit::report r;
        std::vector<unsigned char> wav = fit::sound(fd, "input", 0, r);
        // A sound fills its slot exactly or is refused with a reason.
        if (wav.empty() ? r.problem.empty() : wav.size() != pack::slots[pack::sound].length)
            __builtin_trap();
    } else {
        fit::decoded picture;
        std::string problem;
        bool ok = fit::decode(fd, "input", to, picture, problem);
        // A decoded picture has pixels within fit's limits; a refused one says why.
        if (ok ? !picture.data || picture.width < 1 || picture.height < 1 ||
                     std::int64_t(picture.width) * picture.height > fit::most_pixels || picture.orientation < 1 ||
                     picture.orientation > 8
               : problem.empty())
            __builtin_trap();
        // Every pixel the decoder reports must lie in its buffer: one that allocated less shows here.
        if (ok) {
            unsigned char all = 0;
            for (std::size_t i = 0, n = std::size_t(picture.width) * picture.height * 4; i < n; i++)
                all |= picture.data.get()[i];
            volatile unsigned char kept = all;  // the reads must not be optimized away
            (void)kept;
        }
        // The core fills the slot exactly or refuses the pixels with a reason.
        if (ok && to_slot) {
            fit::report r;
            std::vector<unsigned char> bmp =
                fit::picture(fit::view(picture), pack::second_picture, {to.how, {0x20, 0x40, 0x60}}, r);
            if (bmp.empty() ? r.problem.empty() : bmp.size() != pack::slots[pack::second_picture].length)
                __builtin_trap();
        }
    }
    close(fd);
    return 0;
}
