// fit's decoders chosen by each file's signature and handed to the core, and fit's limits stated for people from
// the constants that enforce them.
#include "fit.h"
#include "decoders.h"

#include <algorithm>
#include <cstring>

namespace fit {

const char cut_short[] = "the picture is cut short: its data ends before the picture does";

// Callers pass a size that acceptable_size has taken, as nothing here guards against a negative
// side or an overflowing product. The cost depends on the kind: 10000 x 8000 pixels take
// 320,000,000 bytes as a BMP, at 4 a pixel, and pass, but 640,000,000 as a TGA, at 8, and are
// refused.
bool affordable(const char *kind, std::int64_t width, std::int64_t height, std::uint64_t per_pixel,
                std::uint64_t other, std::string &problem)
{
    std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * per_pixel + other;
    if (bytes <= most_decoded_bytes)
        return true;
    problem = std::string("a ") + kind + " of " + size_text(width, height) + " takes " + megabytes(bytes) +
              " to decode, more than the " + megabytes(most_decoded_bytes) + " fit allows a picture" + scale_it_down;
    return false;
}

std::string broken_sound(const char *kind, std::int64_t frame, int rate)
{
    // The division is made in double to keep fractions of a second: frame 66150 at 44100 Hz is 1.5
    // seconds.
    return std::string("corrupt ") + kind + ": its data cannot be decoded past " +
           time_text(double(frame) / rate) + " into the sound";
}

std::string unread_problem(const input &in, long long got)
{
    // The order matters: hitting the limit explains a failed or short read better than either of
    // the other answers.
    return in.exhausted ? read_limit_problem() : got < 0 ? read_problem(in) : cut_short;
}

bool decode(int fd, const std::string &name, const target &to, decoded &out, std::string &problem)
{
    input in;
    if (!open_input(fd, name, in, problem))
        return false;

    // By the file's signature: JPEG, PNG, TIFF and WebP by their own libraries, the rest by stb_image.
    unsigned char head[12] = {};
    // A failed read counts as 0 bytes, so no signature matches and decode_stb is left to say what
    // is wrong.
    long long got = std::max(0LL, read_input(in, 0, head, sizeof head));
    const unsigned char png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return decode_jpeg(in, to, out, problem);
    // Set for the decoders below, which are not asked for an orientation; it also clears what a
    // reused `out` held.
    out.orientation = 1;
    if (got >= 8 && std::memcmp(head, png_signature, 8) == 0)
        return decode_png(in, out, problem);
    if (got >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
        return decode_tiff(in, name, out, problem);
    // RIFF alone is not enough, since WAV files begin with it too: the form's name at byte 8
    // decides.
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
        return decode_webp(in, out, problem);
    // Last, because a TGA has no signature at its start to test for.
    return decode_stb(in, head, std::size_t(got), out, problem);
}

// The result borrows the pixels, so `picture` must outlive it.
pixels view(const decoded &picture)
{
    return {picture.width, picture.height, std::size_t(picture.width) * 4, picture.data.get(), picture.alpha,
            picture.orientation};
}

std::vector<unsigned char> picture(int fd, const std::string &name, pack::slot_id slot,
                                   const picture_options &options, report &r)
{
    decoded source;
    if (!decode(fd, name, target_of(slot, options), source, r.problem))
        return {};
    return picture(view(source), slot, options, r);
}

std::vector<unsigned char> sound(int fd, const std::string &name, double start, report &r)
{
    input in;
    if (!open_input(fd, name, in, r.problem))
        return {};
    // What is not MPEG audio goes to libsndfile, whose refusal also serves for files that are no
    // sound at all.
    return is_mpeg_audio(in) ? sound_mpeg(in, start, r) : sound_sndfile(in, start, r);
}

std::string limits()
{
    return std::to_string(most_pixels / 1'000'000) + " megapixels (of a JPEG, as decoded at its reduced scale), " +
           megabytes(most_decoded_bytes) + " decoded,\n" + std::to_string(most_scans) + " JPEG scans, " +
           megabytes(most_read_bytes) + " read from a file, " + std::to_string(lowest_rate) + " to " +
           std::to_string(highest_rate) + " Hz, 1 to " + std::to_string(most_channels) + " channels";
}

}  // namespace fit
