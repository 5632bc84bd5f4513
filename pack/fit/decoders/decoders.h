// What fit's decoders share: each reads its file through fit_input and hands the core RGBA pixels or samples.
#ifndef DROVANE_PACK_FIT_DECODERS_H
#define DROVANE_PACK_FIT_DECODERS_H

#include "fit.h"
#include "fit_input.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fit {

// Each decoder reads its file this much at a time.
constexpr std::size_t read_chunk = 65536;

extern const char cut_short[];

// Whether decoding a picture of an acceptable size takes no more than most_decoded_bytes, at `per_pixel` bytes
// a pixel beside `other` bytes; `problem` says why not.
bool affordable(const char *kind, std::int64_t width, std::int64_t height, std::uint64_t per_pixel,
                std::uint64_t other, std::string &problem);

// What is wrong with a sound of this kind ("FLAC") whose data could be decoded only as far as `frame`.
std::string broken_sound(const char *kind, std::int64_t frame, int rate);

// Why a decoder's reading of the file stopped short.
std::string unread_problem(const input &in, long long got);

// One decoder for each library, each for the files whose signature it claims. `head` is the file's first `got`
// bytes, read already to find its kind.
bool decode_jpeg(input &in, const target &to, decoded &out, std::string &problem);
bool decode_png(input &in, decoded &out, std::string &problem);
bool decode_tiff(input &in, const std::string &name, decoded &out, std::string &problem);
bool decode_webp(input &in, decoded &out, std::string &problem);
bool decode_stb(input &in, const unsigned char *head, std::size_t got, decoded &out, std::string &problem);

// The sound decoders, each fitting its sound to the slot from `start` seconds on, as fit's sound() does: MPEG
// audio (MP3) by libmpg123, for the files that is_mpeg_audio claims, and every other kind by libsndfile.
bool is_mpeg_audio(input &in);
std::vector<unsigned char> sound_mpeg(input &in, double start, report &r);
std::vector<unsigned char> sound_sndfile(input &in, double start, report &r);

}  // namespace fit

#endif
