// drovane-pack: assembles, inspects and takes apart the media pack "pembrox.dll". Each mode is a file of its own.
#include "status.h"
#include "tool.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <iterator>
#include <string>

namespace tool {

// The modes, in the order the help shows them.
const mode modes[] = {
    {"build", build_mode, build_help},
    {"fit", fit_mode, fit_help},
    {"inspect", inspect_mode, inspect_help},
    {"extract", extract_mode, extract_help},
};
const std::size_t mode_count = std::size(modes);

}  // namespace tool

int main(int argc, char **argv)
{
    using tool::failed, tool::ok, tool::program, tool::usage;
    static const struct option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };

    // getopt's messages start with argv[0]: the tool's name, as every message of its own does.
    char name[sizeof program];
    std::memcpy(name, program, sizeof program);
    argv[0] = name;
    optind = 0;  // a fresh scan, also when the fuzzing harness calls this again
    // "+": the options end at the mode, whose options are its own to read
    for (int c; (c = getopt_long(argc, argv, "+hV", options, nullptr)) != -1;)
        switch (c) {
        case 'h':
            return usage(ok, nullptr);
        case 'V':
            std::printf("%s %s\n", program, DROVANE_VERSION);
            return ok;
        default:  // getopt_long has said what is wrong
            return usage(failed, nullptr);
        }
    if (optind == argc)
        return usage(failed, nullptr, "expected a mode (" + tool::mode_names() + "), found none");
    const tool::mode *m = tool::find_mode(argv[optind]);
    if (!m)
        return usage(failed, nullptr, "expected a mode (" + tool::mode_names() + "), found " + argv[optind]);

    // The mode reads its arguments from its own name on, and getopt's messages name it after the tool.
    std::string label = std::string(program) + ": " + m->name;
    argv[optind] = &label[0];
    return m->run(argc - optind, argv + optind);
}
