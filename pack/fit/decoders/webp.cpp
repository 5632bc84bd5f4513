// WebP, through libwebp.
#include "decoders.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fit {

// WebP, which libwebp decodes from memory: the file is read no further than its RIFF header says it goes.
// What the decoder holds, in bytes a pixel: the decoded pixels, and a lossless picture's own copy of them.
bool decode_webp(input &in, decoded &out, std::string &problem)
{
    // The headers first, so that a huge picture is refused before its file is read whole.
    unsigned char head[4096];
    long long got = read_input(in, 0, head, sizeof head);
    WebPBitstreamFeatures features;
    if (got < 0 || WebPGetFeatures(head, std::size_t(got), &features) != VP8_STATUS_OK) {
        problem = got < 0 ? read_problem(in) : "corrupt WebP: its headers do not decode";
        return false;
    }
    if (features.has_animation) {
        problem = "an animated WebP, expected a still picture";
        return false;
    }
    constexpr std::uint64_t riff_header = 8;  // "RIFF" and the size that counts the rest
    const std::uint64_t declared = riff_header + media::get32(head + 4), length = std::min(declared, in.size);
    if (declared > most_read_bytes) {
        problem = read_limit_problem();
        return false;
    }
    if (!acceptable_size(features.width, features.height, problem) ||
        !affordable("WebP", features.width, features.height, 8, length, problem))
        return false;
    std::vector<unsigned char> file(length);
    got = read_input(in, 0, file.data(), file.size());
    if (got != (long long)length) {
        problem = unread_problem(in, got);
        return false;
    }
    int width, height;
    unsigned char *rgba = WebPDecodeRGBA(file.data(), file.size(), &width, &height);
    if (!rgba) {
        problem = "corrupt or cut-short WebP: its picture data does not decode";
        return false;
    }
    out.data = pixel_buffer(rgba, WebPFree);
    out.width = width;
    out.height = height;
    out.alpha = alpha_form::straight;
    return true;
}

}  // namespace fit
