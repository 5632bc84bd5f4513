// Fitting a sound to the sound slot: decode, mix down, resample, fit the length, fade the seam.
#include "fit_sound.h"
#include "media_format.h"
#include "slots.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fit {
namespace {

// Frames read past what the slot needs, so that the resampler's filter sees real sound, not the end of
// the input, at the last frames kept.
constexpr sf_count_t lookahead_frames = 1024;
constexpr sf_count_t read_frames = 4096;  // one read's worth

// Each end of the loop fades over this long, so that the repeat starts and ends at silence, with no click.
constexpr double fade_seconds = 0.02;

// A cut or a pad shorter than this goes unnoted: it would show as 0.0 s.
constexpr double least_noted_seconds = 0.05;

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

std::vector<unsigned char> sound(int fd, double start, report &r)
{
    const std::size_t slot_frames = fit::slot_frames();

    // Decode from the start asked for, and mix the channels down as they come: the mean of the channels never
    // clips. A long sound is read only as far as the slot needs.
    SF_INFO info = {};
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, 0);
    if (!file) {
        r.problem = std::string("not a sound fit reads (WAV, FLAC, Ogg Vorbis or MP3), or a corrupt one: ") +
                    sf_strerror(nullptr);
        return {};
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(file);
        r.problem = "a sound of " + std::to_string(info.samplerate) + " Hz and " + std::to_string(info.channels) +
                    " channels, expected a rate and at least one channel";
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
    const double ratio = double(slot_rate) / info.samplerate;
    const sf_count_t wanted = sf_count_t(std::ceil(slot_frames / ratio)) + lookahead_frames;
    std::vector<float> mono, chunk(std::size_t(read_frames) * info.channels);
    sf_count_t got;
    while (sf_count_t(mono.size()) < wanted &&
           (got = sf_readf_float(file, chunk.data(), std::min(read_frames, wanted - sf_count_t(mono.size())))) > 0)
        for (sf_count_t f = 0; f < got; f++) {
            float sum = 0;
            for (int c = 0; c < info.channels; c++)
                sum += chunk[std::size_t(f) * info.channels + c];
            mono.push_back(sum / info.channels);
        }
    bool damaged = sf_error(file) != SF_ERR_NO_ERROR;
    std::string error = sf_strerror(file);
    sf_close(file);
    if (damaged) {
        r.problem = "corrupt sound: " + error;
        return {};
    }
    if (mono.empty()) {
        r.problem = "a sound with no samples, expected at least one";
        return {};
    }

    // Resample to the slot's rate with libsamplerate's best converter.
    std::vector<float> resampled(std::size_t(std::ceil(mono.size() * ratio)) + 1);
    SRC_DATA conversion = {};
    conversion.data_in = mono.data();
    conversion.input_frames = long(mono.size());
    conversion.data_out = resampled.data();
    conversion.output_frames = long(resampled.size());
    conversion.src_ratio = ratio;
    int failure = src_simple(&conversion, SRC_SINC_BEST_QUALITY, slot_channels);
    if (failure) {
        r.problem = std::string("cannot be resampled: ") + src_strerror(failure);
        return {};
    }
    // What was read past the end of the source is not sound the slot keeps.
    std::size_t sounding = std::min<std::size_t>(std::size_t(conversion.output_frames_gen), slot_frames);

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
