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

// A time for people, to a tenth of a second: "12.5 s", or from a minute on "1:02.5".
std::string time_text(double seconds);

// Decodes the sound in the open file `fd`, mixes it down, resamples it, keeps the slot's length of it from
// `start` seconds on (padding with silence what the sound does not fill) and fades the loop's seam. Returns
// the slot's WAV with `r.notes` saying what was cut or padded, or nothing with `r.problem` saying what is
// wrong with the file; `r.misused` when `start` lies at or past the sound's end.
std::vector<unsigned char> sound(int fd, double start, report &r);

}  // namespace fit

#endif
