// drovane-pack fit: any two pictures and any sound, each fitted to its slot, then assembled into a pack.
#ifndef DROVANE_PACK_FIT_H
#define DROVANE_PACK_FIT_H

#include <string>

namespace fit {

// The tool's build mode, given its own arguments; fit hands it the fitted media, so that a fitted pack is
// checked, assembled and written exactly as a built one.
using assembler = int (*)(int argc, char **argv);
// Reports a usage error and returns the tool's status for one.
using usage_reporter = int (*)(const std::string &message);

// fit's limits on pictures, files and sounds, in a few words for people.
std::string limits();

// Runs fit on its arguments (those after "fit"); returns the tool's exit status.
int run(int argc, char **argv, assembler assemble, usage_reporter usage_error);

}  // namespace fit

#endif
