// fit: any picture or sound turned, in memory, into the form of a pack's slot. What the pack tool's fit mode and
// the fuzzing harness see of it.
#ifndef DROVANE_PACK_FIT_H
#define DROVANE_PACK_FIT_H

#include "fit_picture.h"
#include "fit_report.h"
#include "fit_sound.h"

#include <string>

namespace fit {

// fit's limits on pictures, files and sounds, in a few words for people: two lines.
std::string limits();

}  // namespace fit

#endif
