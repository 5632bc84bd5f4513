// Fuzzes the tool's reading of a pack's prefix: how inspect describes the executable head it finds.
#include "prefix.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    prefix::describe(data, size);
    return 0;
}
