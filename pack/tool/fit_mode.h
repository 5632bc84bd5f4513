// drovane-pack fit: any two pictures and any sound, each fitted to its slot, then assembled into a pack.
#ifndef DROVANE_PACK_FIT_MODE_H
#define DROVANE_PACK_FIT_MODE_H

namespace fit {

// Runs fit on its arguments, argv[0] naming the mode as getopt's messages show it; returns the tool's exit
// status.
int run(int argc, char **argv);

}  // namespace fit

#endif
