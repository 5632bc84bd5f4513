// Turning any sound into the exact form of the sound slot: 16-bit mono PCM that fills the slot.
#ifndef DROVANE_PACK_FIT_SOUND_H
#define DROVANE_PACK_FIT_SOUND_H

#include <string>
#include <vector>

namespace fit {

// The sound slot's form, as the program's mixer expects it.
constexpr int slot_rate = 22050;
constexpr int slot_channels = 1;

// Decodes the sound in the open file `fd`, mixes it down, resamples it, fits
// its length to the slot and fades the loop's seam. Returns the slot's WAV, or nothing with `problem`
// saying what is wrong with the file.
std::vector<unsigned char> sound(int fd, std::string &problem);

}  // namespace fit

#endif
