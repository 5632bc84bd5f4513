// What the pack tool's modes share from its entry file: the help, usage errors, and the one path that writes
// a pack.
#ifndef DROVANE_PACK_TOOL_H
#define DROVANE_PACK_TOOL_H

#include <string>
#include <vector>

namespace tool {

// GNU's way: with status ok, prints the help of `mode` ("build", "fit"...; nullptr for the whole tool) on
// standard output. With any other status, prints "drovane-pack: MODE: message" when there is a message, then
// the line that points to the help, on standard error. Returns status.
int usage(int status, const char *mode, const std::string &message = "");

// A medium for a slot: the file `name`, or, where `bytes` is given, a medium made in memory and named for
// messages by the file it was made from.
struct medium {
    std::string name;
    const std::vector<unsigned char> *bytes = nullptr;
};

// Checks the media (and the prefix file, when `prefix_path` is not empty) and writes the pack to `out`, whole
// or not at all: build's work, which fit hands its fitted media, so that a fitted pack is checked, assembled
// and written exactly as a built one. Returns the tool's exit status.
int assemble(const std::string &out, const std::string &prefix_path, const std::vector<medium> &media);

}  // namespace tool

#endif
