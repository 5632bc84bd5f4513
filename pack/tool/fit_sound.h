// Turning any sound into the exact form of the sound slot: 16-bit mono PCM that fills the slot.
#ifndef DROVANE_PACK_FIT_SOUND_H
#define DROVANE_PACK_FIT_SOUND_H

#include <string>
#include <vector>

namespace fit {

// The sound slot's form, as the program's mixer expects it.
constexpr int slot_rate = 22050;
constexpr int slot_channels = 1;

// What fit takes of a sound, checked from its header before any sample is read: the rates that the resampler,
// libsamplerate, converts to the slot's rate (it changes a rate at most this many times, either way), and
// the channels that libsndfile reads.
constexpr int most_rate_ratio = 256;
constexpr int lowest_rate = (slot_rate + most_rate_ratio - 1) / most_rate_ratio;  // 87 Hz
constexpr int highest_rate = slot_rate * most_rate_ratio;                         // 5,644,800 Hz
constexpr int most_channels = 1024;

// Decodes the sound in the open file `fd` (named `name` in messages), mixes it down, resamples it, fits its
// length to the slot and fades the loop's seam. Returns the slot's WAV, or nothing with `problem` saying what
// is wrong with the file; `note` says what of a usable file is left out, if anything is.
std::vector<unsigned char> sound(int fd, const std::string &name, std::string &problem, std::string &note);

}  // namespace fit

#endif
