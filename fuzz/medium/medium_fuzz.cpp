// Fuzzes the tool's checks of one medium: the BMP and RIFF WAVE header validation that build runs on each
// input file and inspect runs on each slot.
#include "media_format.h"
#include "slots.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the slot, and whether the medium is a whole file, as build sees it, or the
    // head of a slot whose length it may not fill, as inspect sees a cut pack.
    const pack::slot &slot = pack::slots[data[0] % pack::slot_count];
    const bool in_slot = data[0] & 0x80;
    data++;
    size--;

    media::medium_report r = media::examine(slot.holds, media::memory_reader(data, size), in_slot ? slot.length : size);
    // A medium with no declared size must say why: a silent refusal would leave the user guessing.
    if (!r.declared && r.problems.empty())
        __builtin_trap();
    return 0;
}
