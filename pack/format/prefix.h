// The pack's prefix: the head of a 32-bit Windows GUI executable image, there only as a disguise.
#ifndef DROVANE_PACK_PREFIX_H
#define DROVANE_PACK_PREFIX_H

#include <cstddef>
#include <string>
#include <vector>

namespace prefix {

// A prefix of exactly pack::prefix_length bytes: an MZ header with a DOS stub that prints
// "This program cannot be run in DOS mode.", a PE header (i386, GUI, an executable, not a DLL) with
// nine section headers, and zero fill.
std::vector<unsigned char> synthesize();

// How a prefix is headed, for people: "MZ/PE: PE32 i386 GUI executable, 9 sections", "MZ without a
// PE header", or "not an MZ header".
std::string describe(const unsigned char *head, std::size_t n);

}  // namespace prefix

#endif
