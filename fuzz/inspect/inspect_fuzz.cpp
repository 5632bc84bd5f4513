// Fuzzes everything `drovane-pack inspect` does with the bytes of a pack: the tool itself runs, on a
// sparse pack made from the input (see sparse_pack.h), exactly as from the command line.
#include "sparse_pack.h"

#include <cstdint>
#include <cstdio>
#include <string>

// The tool's own entry routine, renamed for this build so that the harness can call it.
int drovane_pack_main(int argc, char **argv);

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // inspect reports on standard output, once per region: nobody reads it here.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string path = fuzz::sparse_pack(data, size);
    char tool[] = "drovane-pack", mode[] = "inspect";
    char *argv[] = {tool, mode, path.data(), nullptr};
    int status = drovane_pack_main(3, argv);
    // Every byte string is a pack that is clean or has problems; failing to read it would be a fault.
    if (status != 0 && status != 1)
        __builtin_trap();
    std::fflush(stdout);
    return 0;
}
