// GIF, BMP and TGA, through stb_image, compiled in here with only the kinds fit gives it (libjpeg and libpng read
// JPEG and PNG). The system's shared build carries every decoder stb_image has, and fit would hand a PSD, PNM,
// HDR or PIC file to code it never claimed to read.
#include "decoders.h"

// Without PNG and PSD, its test for 16-bit pictures has nothing to ask its argument.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <cstdint>
#include <cstring>

namespace fit {
namespace {

// stb_image reads GIF, BMP and TGA through these callbacks. A decoder that asks for bytes past the end of
// the file has found the picture cut short: stb_image itself would go on with zeros.
struct stb_source {
    input *in;
    std::uint64_t at;
    bool overran;
};

int stb_read(void *user, char *to, int n)
{
    auto *s = static_cast<stb_source *>(user);
    long long got = read_input(*s->in, s->at, reinterpret_cast<unsigned char *>(to), std::size_t(n));
    if (got <= 0) {
        s->overran = true;
        return 0;
    }
    s->at += std::uint64_t(got);
    return int(got);
}

void stb_skip(void *user, int n)
{
    auto *s = static_cast<stb_source *>(user);
    s->at += std::int64_t(n);  // stb_image also skips backwards, to put back what it peeked at
}

int stb_eof(void *user)
{
    auto *s = static_cast<stb_source *>(user);
    return s->at >= s->in->size;
}

const stbi_io_callbacks stb_callbacks = {stb_read, stb_skip, stb_eof};

}  // namespace

// GIF (its first frame), BMP and TGA. What stb_image holds while it decodes, in bytes a pixel: a GIF's frame
// with its background and history, a BMP's pixels, a TGA's pixels as stored and then converted.
bool decode_stb(input &in, const unsigned char *head, std::size_t got, decoded &out, std::string &problem)
{
    const bool gif = got >= 4 && std::memcmp(head, "GIF8", 4) == 0, bmp = got >= 2 && std::memcmp(head, "BM", 2) == 0;
    stb_source source = {&in, 0, false};
    int width, height, channels;
    if (!stbi_info_from_callbacks(&stb_callbacks, &source, &width, &height, &channels)) {
        problem = source.overran && in.exhausted
                      ? read_limit_problem()
                      : std::string("not a picture fit reads (PNG, JPEG, GIF, BMP, TGA, TIFF or WebP), or a "
                                    "corrupt one: ") + stbi_failure_reason();
        return false;
    }
    if (!acceptable_size(width, height, problem) ||
        !affordable(gif ? "GIF" : bmp ? "BMP" : "TGA", width, height, gif ? 9 : bmp ? 4 : 8, 0, problem))
        return false;

    source = {&in, 0, false};
    unsigned char *rgba = stbi_load_from_callbacks(&stb_callbacks, &source, &width, &height, &channels, 4);
    out.data = pixel_buffer(rgba, stbi_image_free);
    // stb_image says "outofdata" when a read it asked for whole came back short.
    if (source.overran || (!rgba && std::strcmp(stbi_failure_reason(), "outofdata") == 0)) {
        problem = in.exhausted ? read_limit_problem() : cut_short;
        out.data.reset();
        return false;
    }
    if (!rgba) {
        problem = std::string("corrupt picture: ") + stbi_failure_reason();
        return false;
    }
    out.width = width;
    out.height = height;
    out.alpha = alpha_form::straight;
    return true;
}

}  // namespace fit
