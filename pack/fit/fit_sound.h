// Turning any sound into the exact form of the sound slot: 16-bit mono PCM that fills the slot.
#ifndef DROVANE_PACK_FIT_SOUND_H
#define DROVANE_PACK_FIT_SOUND_H

#include "fit_report.h"

#include <cstddef>
#include <string>
#include <vector>

namespace fit {

// The sound slot's form, as the program's mixer expects it.
constexpr int slot_rate = 22050;
constexpr int slot_channels = 1;

// How many frames of that form fill the slot, and how long they play.
std::size_t slot_frames();
double slot_seconds();

// What fit takes of a sound, checked from its header before any sample is read: the rates that the resampler,
// libsamplerate, converts to the slot's rate (it changes a rate at most this many times, either way), and
// the channels that libsndfile reads.
constexpr int most_rate_ratio = 256;
constexpr int lowest_rate = (slot_rate + most_rate_ratio - 1) / most_rate_ratio;  // 87 Hz
constexpr int highest_rate = slot_rate * most_rate_ratio;                         // 5,644,800 Hz
constexpr int most_channels = 1024;

// A time for people, to a tenth of a second: "12.5 s", or from a minute on "1:02.5".
std::string time_text(double seconds);

// Decodes the sound in the open file `fd` (named `name` in messages), mixes it down, resamples it, keeps the
// slot's length of it from `start` seconds on (padding with silence what the sound does not fill) and fades the
// loop's seam. Returns the slot's WAV with `r.notes` saying what was cut or padded, or what of the file is left
// out, or nothing with `r.problem` saying what is wrong with the file; `r.misused` when `start` lies at or past
// the sound's end.
std::vector<unsigned char> sound(int fd, const std::string &name, double start, report &r);

}  // namespace fit

#endif
