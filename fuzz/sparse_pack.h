// A pack file made from a fuzzer's input, for the harnesses that read a whole pack.
//
// A real pack is 1.2 MB, nearly all of it pixels and samples that no parser looks at, and inputs that
// large would starve the search. So the input describes a sparse pack instead: a 4-byte little-endian
// file length (taken modulo a little more than the layout's length, so that cut, exact and overlong packs
// all occur), then for each region of the layout in order (the prefix, slots 1, 2 and 3) a 2-byte
// little-endian count and that many bytes, written at the region's offset. The rest of the sound's slot
// is 0xff, so that a RIFF chunk walk ends at the first chunk the input does not write (its size reaches past
// any end) rather than stepping through tens of thousands of empty chunks, one read each, which would
// slow the search a hundredfold; every other byte of the file is zero. Missing counts or bytes mean empty
// regions; bytes that would pass the region's end or the file's length are dropped.
#ifndef DROVANE_FUZZ_SPARSE_PACK_H
#define DROVANE_FUZZ_SPARSE_PACK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Lays the pack out in one in-memory file, reused from call to call, and returns a path that opens it.
// Aborts on a system error: the harness cannot go on without its file.
std::string sparse_pack(const std::uint8_t *data, std::size_t size);

}  // namespace fuzz

#endif
