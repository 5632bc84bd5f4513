// Fitting a sound to the sound slot: decode, clean, mix down, resample, fit the length, fade the seam.
#include "fit_sound.h"
#include "fit_input.h"
#include "media_format.h"
#include "slots.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace fit {
namespace {

// Samples decoded at a time, of all channels together.
constexpr sf_count_t read_samples = 16384;

// libsamplerate's best converter does work in proportion to how far it lowers a rate. A sound far above the
// slot's rate is first brought down to this rate by its fastest converter, whose coarser filter still leaves
// everything below the slot's own band as the best one would.
constexpr int staging_rate = 4 * slot_rate;

// Each end of the loop fades over this long, so that the repeat starts and ends at silence, with no click.
constexpr double fade_seconds = 0.02;

// A cut or a pad shorter than this goes unnoted: it would show as 0.0 s.
constexpr double least_noted_seconds = 0.05;

// libsndfile reads the file through these, as fit reads every input: counted against its limit.
struct sound_reading {
    input *in;
    sf_count_t at;
};

sf_count_t sound_length(void *user) { return sf_count_t(static_cast<sound_reading *>(user)->in->size); }

sf_count_t sound_seek(sf_count_t offset, int whence, void *user)
{
    auto *r = static_cast<sound_reading *>(user);
    const sf_count_t from = whence == SEEK_CUR ? r->at : whence == SEEK_END ? sound_length(user) : 0;
    r->at = std::max<sf_count_t>(0, from + offset);
    return r->at;
}

sf_count_t sound_read(void *to, sf_count_t n, void *user)
{
    auto *r = static_cast<sound_reading *>(user);
    long long got = read_input(*r->in, std::uint64_t(r->at), static_cast<unsigned char *>(to), std::size_t(n));
    if (got <= 0)
        return 0;
    r->at += got;
    return got;
}

sf_count_t sound_write(const void *, sf_count_t, void *) { return 0; }
sf_count_t sound_tell(void *user) { return static_cast<sound_reading *>(user)->at; }

// Whether a rate and a channel count are ones fit takes; `problem` says why not.
bool acceptable_form(std::int64_t rate, std::int64_t channels, std::string &problem)
{
    if (rate < lowest_rate || rate > highest_rate)
        problem = "a sound at " + std::to_string(rate) + " Hz, expected " + std::to_string(lowest_rate) + " to " +
                  std::to_string(highest_rate) + " Hz, the rates fit converts to the slot's " +
                  std::to_string(slot_rate) + " Hz";
    else if (channels < 1 || channels > most_channels)
        problem = "a sound of " + std::to_string(channels) + " channels, expected 1 to " +
                  std::to_string(most_channels);
    else
        return true;
    return false;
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
    if (wav && wav->riff && wav->has_fmt && !acceptable_form(wav->rate, wav->channels, problem))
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

// A sample as the slot takes it: silence for one that is no number, full scale for one beyond it.
float clean(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

// Passes `in` through one converter, appending what it gives to `out`; when `last`, also the converter's tail.
// Returns libsamplerate's error, or 0.
int convert(SRC_STATE *state, double ratio, const std::vector<float> &in, bool last, std::vector<float> &out)
{
    float block[4096];
    const float none = 0;
    SRC_DATA d = {};
    d.data_in = in.empty() ? &none : in.data();
    d.input_frames = long(in.size());
    d.src_ratio = ratio;
    d.end_of_input = last;
    for (;;) {
        d.data_out = block;
        d.output_frames = long(std::size(block));
        if (int error = src_process(state, &d))
            return error;
        out.insert(out.end(), block, block + d.output_frames_gen);
        d.data_in += d.input_frames_used;
        d.input_frames -= d.input_frames_used;
        if (d.input_frames == 0 && (!last || d.output_frames_gen == 0))
            return 0;
    }
}

}  // namespace

std::size_t slot_frames()
{
    const std::size_t header = media::encode_wav16(slot_rate, slot_channels, {}).size();
    return (pack::slots[pack::sound].length - header) / (sizeof(std::int16_t) * slot_channels);
}

double slot_seconds() { return double(slot_frames()) / slot_rate; }

std::string time_text(double seconds)
{
    const long tenths = std::lround(seconds * 10);
    char text[32];
    if (tenths < 600)
        std::snprintf(text, sizeof text, "%ld.%ld s", tenths / 10, tenths % 10);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths % 600 / 10, tenths % 10);
    return text;
}

std::vector<unsigned char> sound(int fd, const std::string &name, double start, report &r)
{
    const std::size_t slot_frames = fit::slot_frames();

    // Open, and check the rate and the channels before any sample is read.
    input in;
    if (!open_input(fd, name, in, r.problem))
        return {};
    sound_reading reading = {&in, 0};
    SF_VIRTUAL_IO io = {sound_length, sound_seek, sound_read, sound_write, sound_tell};
    SF_INFO info = {};
    SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, &reading);
    if (!file) {
        r.problem = open_problem(in);
        return {};
    }
    if (!acceptable_form(info.samplerate, info.channels, r.problem)) {
        sf_close(file);
        return {};
    }
    // A stream that cannot tell its length says SF_COUNT_MAX: nothing is then said of what is left out, and
    // the frame to start from, checked against that count, stays within sf_count_t.
    const bool length_known = info.frames < SF_COUNT_MAX;
    const double length = double(info.frames) / info.samplerate;
    const double first = std::round(start * info.samplerate);
    if (first > 0 && first >= double(info.frames)) {
        sf_close(file);
        r.problem = "--start " + time_text(start) + " lies past the sound's end: it lasts " + time_text(length);
        r.misused = true;
        return {};
    }
    if (first > 0 && sf_seek(file, sf_count_t(first), SEEK_SET) < 0) {
        r.problem = std::string("cannot be read from --start ") + time_text(start) + ": " + sf_strerror(file);
        sf_close(file);
        return {};
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && more_than_one_stream(in))
        r.notes.push_back("holds more than one stream; only the first is used");

    // The converters: the best to the slot's rate, after the fastest to the staging rate for a sound far above it.
    const bool staged = info.samplerate > 2 * staging_rate;
    const double coarse_ratio = double(staging_rate) / info.samplerate;
    const double fine_ratio = double(slot_rate) / (staged ? staging_rate : info.samplerate);
    int error = 0;
    SRC_STATE *coarse = staged ? src_new(SRC_SINC_FASTEST, slot_channels, &error) : nullptr;
    SRC_STATE *fine = error ? nullptr : src_new(SRC_SINC_BEST_QUALITY, slot_channels, &error);

    // Decode, clean each sample and mix the channels down, and resample, a read at a time and only as far as the
    // slot needs: the converters hold back what their filters have yet to see past, so the last frames kept
    // are made of real sound, not the end of the input. Cleaning comes before anything is summed or measured,
    // so that one bad sample cannot silence or swamp the rest; the mean of clean channels never clips.
    const sf_count_t read_frames = std::max<sf_count_t>(1, read_samples / info.channels);
    std::vector<float> chunk(std::size_t(read_frames * info.channels)), mono, staged_mono, resampled;
    sf_count_t frames = 0;
    for (bool ended = false; !error && !ended && resampled.size() < slot_frames;) {
        sf_count_t got = sf_readf_float(file, chunk.data(), read_frames);
        ended = got <= 0;
        mono.clear();
        for (sf_count_t f = 0; f < got; f++) {
            float sum = 0;
            for (int c = 0; c < info.channels; c++)
                sum += clean(chunk[std::size_t(f * info.channels + c)]);
            mono.push_back(sum / info.channels);
        }
        frames += std::max<sf_count_t>(0, got);
        if (staged) {
            staged_mono.clear();
            error = convert(coarse, coarse_ratio, mono, ended, staged_mono);
            if (!error)
                error = convert(fine, fine_ratio, staged_mono, ended, resampled);
        } else {
            error = convert(fine, fine_ratio, mono, ended, resampled);
        }
    }
    bool damaged = sf_error(file) != SF_ERR_NO_ERROR;
    std::string sound_error = sf_strerror(file);
    sf_close(file);
    src_delete(fine);
    src_delete(coarse);
    if (in.exhausted)
        r.problem = read_limit_problem();
    else if (!in.error.empty())
        r.problem = read_problem(in);
    else if (damaged)
        r.problem = "corrupt sound: " + sound_error;
    else if (error)
        r.problem = std::string("cannot be resampled: ") + src_strerror(error);
    else if (frames == 0)
        r.problem = "a sound with no samples, expected at least one";
    if (!r.problem.empty())
        return {};

    // What of the resampled sound fills the slot.
    const std::size_t sounding = std::min(resampled.size(), slot_frames);

    // Say what the slot leaves out of the sound, and how much silence it adds.
    const double kept = double(sounding) / slot_rate, padded = double(slot_frames - sounding) / slot_rate;
    if (length_known && length - kept >= least_noted_seconds)
        r.notes.push_back("cut: keeps " + time_text(start) + " to " + time_text(start + kept) + " of its " +
                          time_text(length) + ", leaving out " + time_text(length - kept) +
                          " (--start chooses the part kept)");
    if (padded >= least_noted_seconds)
        r.notes.push_back("padded with " + time_text(padded) + " of silence to fill the slot's " +
                          time_text(slot_seconds()));

    // Fit the length: trim a longer sound, pad a shorter one with silence.
    resampled.resize(slot_frames, 0.0f);
    std::fill(resampled.begin() + long(sounding), resampled.end(), 0.0f);

    // Fade the seam: in at the start and out where the sound ends, with a raised cosine.
    std::size_t fade = std::min<std::size_t>(std::size_t(fade_seconds * slot_rate), sounding / 2);
    for (std::size_t i = 0; i < fade; i++) {
        float gain = float(std::pow(std::sin(M_PI / 2 * double(i) / double(fade)), 2));
        resampled[i] *= gain;
        resampled[sounding - 1 - i] *= gain;
    }

    // Convert to 16-bit, lowering the whole sound if the resampler's ringing went past full scale.
    float peak = 0;
    for (float v : resampled)
        peak = std::max(peak, std::fabs(v));
    const float scale = INT16_MAX / std::max(1.0f, peak);
    std::vector<std::int16_t> samples(slot_frames);
    for (std::size_t i = 0; i < slot_frames; i++)
        samples[i] = std::int16_t(std::lrint(resampled[i] * scale));

    // Encode the slot's WAV.
    std::vector<unsigned char> wav = media::encode_wav16(slot_rate, slot_channels, samples);
    if (wav.size() != pack::slots[pack::sound].length)
        std::abort();  // the slot's form above no longer matches the pack's layout
    return wav;
}

}  // namespace fit
