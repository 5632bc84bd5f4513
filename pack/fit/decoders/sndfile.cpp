// Sounds, through libsndfile: WAV, FLAC and Ogg Vorbis, read through fit_input and pulled by the core; and
// the count of an Ogg file's streams, of which libsndfile reads the first alone.
#include "decoders.h"
#include "media_format.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace fit {
namespace {

// libsndfile reads the file through these, as fit reads every input: counted against its limit.
sf_count_t sound_length(void *user) { return sf_count_t(static_cast<stream *>(user)->in->size); }

sf_count_t sound_seek(sf_count_t offset, int whence, void *user)
{
    return sf_count_t(seek_stream(*static_cast<stream *>(user), offset, whence));
}

sf_count_t sound_read(void *to, sf_count_t n, void *user)
{
    return sf_count_t(read_stream(*static_cast<stream *>(user), to, std::size_t(n)));
}

sf_count_t sound_write(const void *, sf_count_t, void *) { return 0; }
sf_count_t sound_tell(void *user) { return sf_count_t(static_cast<stream *>(user)->at); }

// The kind of sound libsndfile read, for people.
const char *kind_of(const SF_INFO &info)
{
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        return "WAV";
    case SF_FORMAT_FLAC:
        return "FLAC";
    case SF_FORMAT_OGG:
        return "Ogg Vorbis";
    default:
        return "sound";
    }
}

// Why libsndfile could not open the file. libsndfile refuses a WAV of a rate or channel count beyond what it
// holds with a message about its own workings; fit reads those from the header to say what they are.
std::string open_problem(input &in)
{
    std::string error = sf_strerror(nullptr);
    std::optional<media::wav_info> wav = media::decode_wav([&](std::size_t offset, unsigned char *to, std::size_t n) {
        long long got = read_input(in, offset, to, n);
        return got < 0 ? 0 : std::size_t(got);
    });
    std::string problem;
    if (wav && wav->riff && wav->has_fmt && !acceptable_sound(wav->rate, wav->channels, problem))
        return problem;
    if (wav && wav->riff && wav->has_fmt && sf_error(nullptr) == SF_ERR_UNSUPPORTED_ENCODING) {
        char tag[7];
        std::snprintf(tag, sizeof tag, "0x%04X", unsigned(wav->format));
        return "a WAV of format " + std::string(tag) + ", which fit does not read: " + error;
    }
    return "not a sound fit reads (WAV, FLAC, Ogg Vorbis or MP3), or a corrupt one: " + error;
}

// Whether an Ogg file holds more than one stream: one beside the first from the start (the second page opens
// a stream too), or one after it (the last page belongs to another). libsndfile reads the first alone.
bool more_than_one_stream(input &in)
{
    // A page: "OggS", version, flags, granule position, stream serial, page number, checksum, segment count,
    // then the segments' lengths and their data.
    constexpr std::size_t flags_at = 5, serial_at = 14, segments_at = 26, header = 27;
    constexpr unsigned char opens_stream = 0x02;
    constexpr std::size_t longest_page = header + 255 + 255 * 255;
    std::vector<unsigned char> page(longest_page);
    // The page at the start of `p`, if one whole page is there: its length.
    auto page_length = [](const unsigned char *p, std::size_t n) -> std::size_t {
        if (n < header || std::memcmp(p, "OggS", 4) != 0 || n < header + p[segments_at])
            return 0;
        std::size_t length = header + p[segments_at];
        for (std::size_t s = 0; s < p[segments_at]; s++)
            length += p[header + s];
        return length <= n ? length : 0;
    };
    auto read_at = [&](std::uint64_t at, std::size_t n) {
        long long got = read_input(in, at, page.data(), n);
        return got < 0 ? 0 : std::size_t(got);
    };

    std::size_t first = page_length(page.data(), read_at(0, page.size()));
    if (first == 0)
        return false;
    const std::uint32_t serial = media::get32(&page[serial_at]);
    std::size_t got = read_at(first, header);
    if (got == header && std::memcmp(page.data(), "OggS", 4) == 0 && page[flags_at] & opens_stream)
        return true;
    // The last page: the one that ends where the file does.
    std::uint64_t tail = std::min<std::uint64_t>(in.size, page.size());
    got = read_at(in.size - tail, std::size_t(tail));
    for (std::size_t at = got; at-- > 0;)
        if (page_length(&page[at], got - at) == got - at)
            return media::get32(&page[at + serial_at]) != serial;
    return false;
}

}  // namespace

std::vector<unsigned char> sound_sndfile(input &in, double start, report &r)
{
    // Open, for the core to check the rate and the channels before any sample is read.
    stream reading = {&in, 0};
    SF_VIRTUAL_IO io = {sound_length, sound_seek, sound_read, sound_write, sound_tell};
    SF_INFO info = {};
    SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, &reading);
    if (!file) {
        r.problem = open_problem(in);
        return {};
    }
    samples s;
    s.rate = info.samplerate;
    s.channels = info.channels;
    // A stream that cannot tell its length says SF_COUNT_MAX.
    s.frames = info.frames < SF_COUNT_MAX ? std::int64_t(info.frames) : -1;
    std::int64_t at = 0;       // the frame the next pull starts at
    std::int64_t broke = -1;   // the frame where decoding first went wrong, once it did
    s.seek = [&](std::int64_t first) -> std::string {
        if (sf_seek(file, sf_count_t(first), SEEK_SET) < 0)
            return sf_strerror(file);
        at = first;
        return "";
    };
    s.pull = [&](float *to, std::int64_t count) {
        std::int64_t got = std::int64_t(sf_readf_float(file, to, sf_count_t(count)));
        at += got;
        if (broke < 0 && sf_error(file) != SF_ERR_NO_ERROR)
            broke = at;
        return got;
    };
    s.failure = [&]() -> std::string {
        std::string stopped = reading_stopped(in);
        if (!stopped.empty())
            return stopped;
        if (broke >= 0)
            return broken_sound(kind_of(info), broke, info.samplerate);
        return "";
    };
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && more_than_one_stream(in))
        r.notes.push_back("holds more than one stream; only the first is used");
    std::vector<unsigned char> wav = fit::sound(s, start, r);
    sf_close(file);
    return wav;
}

}  // namespace fit
