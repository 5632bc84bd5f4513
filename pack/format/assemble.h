// A pack assembled in memory: its media checked against their slots and laid after the prefix. Every pack is
// made here, by the tool from files and by anything else from bytes, so that each is checked as every other.
#ifndef DROVANE_PACK_ASSEMBLE_H
#define DROVANE_PACK_ASSEMBLE_H

#include "media_format.h"
#include "slots.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// A part of a pack: `size` bytes, read through `read`, named `name` in problems (a file's path, or the name of
// the file a medium was made from).
struct part {
    std::string name;
    std::uint64_t size;
    media::reader read;
};

// A part of `size` bytes at `data`, which must outlive it.
part memory_part(const std::string &name, const unsigned char *data, std::size_t size);

// What assembling found: the pack's bytes, or the problems that refuse it, each a line that names the part
// ("slot 1 (first picture) a.bmp: 12 bytes, the slot holds 483478").
struct assembly {
    std::vector<unsigned char> bytes;   // pack_length bytes; empty when there are problems
    std::vector<std::string> problems;
    bool refused = false;               // the problems refuse a part; otherwise one changed while being read
    bool media_refused = false;         // a medium was refused, not only the prefix
};

// Checks the three media, in slot order, against their slots (each of exactly its slot's length, of the kind
// it holds, with the header fields its decoder depends on sound) and the prefix, when there is one, for its
// length; then lays them out: the prefix, or without one the head of a Windows executable made for it, then
// the media.
assembly assemble(const std::vector<part> &media, const part *prefix);

}  // namespace pack

#endif
