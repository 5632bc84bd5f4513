// MP3 (and MPEG layers 1 and 2), through libmpg123: read through fit_input, quietly, and pulled by the core. It is
// driven as libsndfile drives it, which decoded MP3s for fit before, so that a pack made from an MP3 stays what
// it was: the same flags (floats, gapless, no resampling, no change of stream in the middle), and the sound's
// length taken once when it opens and kept to. (A seek, even to where decoding stands, changes the samples in
// their last bits: only --start seeks.)
#include "decoders.h"

#include <mpg123.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace fit {
namespace {

ssize_t mpeg_read(void *user, void *to, size_t n) { return ssize_t(read_stream(*static_cast<stream *>(user), to, n)); }

off_t mpeg_seek(void *user, off_t offset, int whence)
{
    return off_t(seek_stream(*static_cast<stream *>(user), offset, whence));
}

// Whether the bytes at `at` open an MPEG audio frame: its sync, and a version, layer, bitrate and rate that exist.
bool mpeg_frame_header(const unsigned char *at)
{
    return at[0] == 0xFF && (at[1] & 0xE0) == 0xE0 && (at[1] & 0x18) != 0x08 && (at[1] & 0x06) != 0 &&
           (at[2] & 0xF0) != 0xF0 && (at[2] & 0x0C) != 0x0C;
}

}  // namespace

bool is_mpeg_audio(input &in)
{
    // As libsndfile tells MPEG audio from the other kinds it reads: after any ID3v2 tags that end within the
    // file, a frame header in the first of twelve bytes. No other kind fit reads starts with a frame's sync.
    constexpr std::size_t looked_at = 12, id3_header = 10;
    unsigned char head[looked_at];
    for (std::uint64_t at = 0;;) {
        if (read_input(in, at, head, looked_at) != (long long)looked_at)
            return false;
        if (head[0] != 'I' || head[1] != 'D' || head[2] != '3' || head[3] < 2 || head[3] > 4)
            return mpeg_frame_header(head);
        // The tag's length, past its header, in four bytes of seven bits each
        std::uint64_t length = id3_header;
        for (int i = 6; i < 10; i++)
            length += std::uint64_t(head[i] & 0x7F) << 7 * (9 - i);
        if (at + length >= in.size)
            return false;
        at += length;
    }
}

std::vector<unsigned char> sound_mpeg(input &in, double start, report &r)
{
    // Open, quietly: libmpg123 would otherwise print its notes about damaged data itself.
    stream from = {&in, 0};
    mpg123_handle *mpeg = mpg123_new(nullptr, nullptr);
    if (!mpeg) {
        r.problem = "cannot be decoded: out of memory";
        return {};
    }
    mpg123_replace_reader_handle(mpeg, mpeg_read, mpeg_seek, nullptr);
    mpg123_param(mpeg, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0);
    mpg123_param(mpeg, MPG123_ADD_FLAGS,
                 MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN, 0);
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_frameinfo info = {};
    const bool opened = mpg123_open_handle(mpeg, &from) == MPG123_OK &&
                        mpg123_getformat(mpeg, &rate, &channels, &encoding) == MPG123_OK;
    // Its length in frames, without the encoder's padding at either end; -1 where it cannot be told.
    const off_t length = opened ? mpg123_length(mpeg) : -1;
    if (!opened || (encoding != MPG123_ENC_FLOAT_32 &&
                    mpg123_format(mpeg, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK) ||
        mpg123_info(mpeg, &info) != MPG123_OK || info.layer < 1 || info.layer > 3) {
        r.problem = reading_stopped(in);
        if (r.problem.empty())
            r.problem = "corrupt MP3: its data cannot be decoded from its start";
        mpg123_delete(mpeg);
        return {};
    }

    samples s;
    s.rate = int(rate);
    s.channels = channels;
    s.frames = length;
    std::int64_t at = 0;  // the frame the next pull starts at
    bool failed = false;
    s.seek = [&](std::int64_t first) -> std::string {
        if (length < 0)
            return "its length cannot be told, so neither can where a time lies in it";
        off_t reached = mpg123_seek(mpeg, off_t(first), SEEK_SET);
        if (reached < 0)
            return "its data cannot be decoded there";
        at = reached;
        return "";
    };
    s.pull = [&](float *to, std::int64_t count) -> std::int64_t {
        if (failed || (length >= 0 && at >= length))
            return 0;
        size_t done = 0;
        const size_t frame_bytes = sizeof(float) * std::size_t(channels);
        int result = mpg123_read(mpeg, to, std::size_t(count) * frame_bytes, &done);
        if (result != MPG123_OK && result != MPG123_DONE) {
            // The frames decoded before the damage are dropped, as libsndfile dropped them, but say where it lies.
            at += std::int64_t(done / frame_bytes);
            failed = true;
            return 0;
        }
        // Never past the length taken when it opened.
        std::int64_t got = std::int64_t(done / frame_bytes);
        if (length >= 0 && at + got > length)
            got = length - at;
        at += got;
        return got;
    };
    s.failure = [&]() -> std::string {
        std::string stopped = reading_stopped(in);
        if (!stopped.empty())
            return stopped;
        return failed ? broken_sound("MP3", at, int(rate)) : "";
    };
    std::vector<unsigned char> wav = fit::sound(s, start, r);
    mpg123_close(mpeg);
    mpg123_delete(mpeg);
    return wav;
}

}  // namespace fit
