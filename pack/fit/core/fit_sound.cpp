// Fitting decoded samples to the sound slot: clean, mix down, resample, fit the length, fade the seam.
#include "fit_core.h"
#include "media_format.h"
#include "slots.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fit {
namespace {

// Samples pulled at a time, of all channels together.
constexpr std::int64_t read_samples = 16384;

// libsamplerate's best converter does work in proportion to how far it lowers a rate. A sound far above the
// slot's rate is first brought down to this rate by its fastest converter, whose coarser filter still leaves
// everything below the slot's own band as the best one would.
constexpr int staging_rate = 4 * slot_rate;

// Each end of the loop fades over this long, so that the repeat starts and ends at silence, with no click.
constexpr double fade_seconds = 0.02;

// A cut or a pad shorter than this goes unnoted: it would show as 0.0 s.
constexpr double least_noted_seconds = 0.05;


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

bool acceptable_sound(std::int64_t rate, std::int64_t channels, std::string &problem)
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

std::vector<unsigned char> sound(const samples &s, double start, report &r)
{
    const std::size_t slot_frames = fit::slot_frames();

    // Check the rate and the channels before any sample is pulled.
    if (!acceptable_sound(s.rate, s.channels, r.problem))
        return {};
    // A sound whose length is unknown has nothing said of what is left out, and any start within it.
    const bool length_known = s.frames >= 0;
    const double length = double(s.frames) / s.rate;
    const double first = std::round(start * s.rate);
    if (length_known && first > 0 && first >= double(s.frames)) {
        r.problem = std::string(words_of(r.shown_by).start) + " " + time_text(start) +
                    " lies past the sound's end: it lasts " + time_text(length);
        r.misused = true;
        return {};
    }
    if (first > 0) {
        const std::string reason = s.seek ? s.seek(std::int64_t(first)) : "its decoder cannot start later";
        if (!reason.empty()) {
            r.problem = "cannot be read from " + std::string(words_of(r.shown_by).start) + " " + time_text(start) +
                        ": " + reason;
            return {};
        }
    }

    // The converters: the best to the slot's rate, after the fastest to the staging rate for a sound far above it.
    const bool staged = s.rate > 2 * staging_rate;
    const double coarse_ratio = double(staging_rate) / s.rate;
    const double fine_ratio = double(slot_rate) / (staged ? staging_rate : s.rate);
    int error = 0;
    SRC_STATE *coarse = staged ? src_new(SRC_SINC_FASTEST, slot_channels, &error) : nullptr;
    SRC_STATE *fine = error ? nullptr : src_new(SRC_SINC_BEST_QUALITY, slot_channels, &error);

    // Decode, clean each sample and mix the channels down, and resample, a read at a time and only as far as the
    // slot needs: the converters hold back what their filters have yet to see past, so the last frames kept
    // are made of real sound, not the end of the input. Cleaning comes before anything is summed or measured,
    // so that one bad sample cannot silence or swamp the rest; the mean of clean channels never clips.
    const std::int64_t read_frames = std::max<std::int64_t>(1, read_samples / s.channels);
    std::vector<float> chunk(std::size_t(read_frames * s.channels)), mono, staged_mono, resampled;
    std::int64_t frames = 0;
    for (bool ended = false; !error && !ended && resampled.size() < slot_frames;) {
        std::int64_t got = s.pull ? s.pull(chunk.data(), read_frames) : 0;
        ended = got <= 0;
        mono.clear();
        for (std::int64_t f = 0; f < got; f++) {
            float sum = 0;
            for (int c = 0; c < s.channels; c++)
                sum += clean(chunk[std::size_t(f * s.channels + c)]);
            mono.push_back(sum / s.channels);
        }
        frames += std::max<std::int64_t>(0, got);
        if (staged) {
            staged_mono.clear();
            error = convert(coarse, coarse_ratio, mono, ended, staged_mono);
            if (!error)
                error = convert(fine, fine_ratio, staged_mono, ended, resampled);
        } else {
            error = convert(fine, fine_ratio, mono, ended, resampled);
        }
    }
    src_delete(fine);
    src_delete(coarse);
    // The decoder's reason comes first: what follows from it is no news.
    r.problem = s.failure ? s.failure() : "";
    if (!r.problem.empty())
        return {};
    if (error)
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
                          " (" + words_of(r.shown_by).start + " chooses the part kept)");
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
