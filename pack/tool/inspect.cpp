// drovane-pack inspect: the prefix and each slot of a pack, with their header fields and every problem.
#include "prefix.h"
#include "slots.h"
#include "status.h"
#include "tool.h"

#include <algorithm>
#include <cstdio>
#include <getopt.h>
#include <string>
#include <vector>

namespace tool {

void inspect_help(std::FILE *to)
{
    std::fprintf(to,
                 "Usage: %s inspect [OPTION]... PACK\n"
                 "Show the prefix and each slot of PACK with its header fields, and every problem.\n"
                 "\n"
                 "  -h, --help                 display this help and exit\n",
                 program);
}

// Returns failed for bad usage or a pack that cannot be opened, refused for a pack that was read
// but has at least one problem, and ok only when none was found. A problem never stops the walk,
// so one run reports on every region.
int inspect_mode(int argc, char **argv)
{
    static const struct option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Zero makes glibc's getopt_long start a fresh scan, whatever an earlier scan of other
    // arguments left behind.
    optind = 0;
    // The body returns on the first option found, since the only choices are help and an error;
    // the loop falls through only when there are no options.
    for (int c; (c = getopt_long(argc, argv, "h", options, nullptr)) != -1;)
        return usage(c == 'h' ? ok : failed, "inspect");
    if (argc - optind != 1)
        return usage(failed, "inspect", "expected one PACK, found " + media::count_of(std::uint64_t(argc - optind), "argument"));
    std::vector<input> inputs = {{argv[optind], -1, 0, {}}};
    if (!open_inputs(inputs)) {
        close_inputs(inputs);
        return failed;
    }
    const input &in = inputs[0];
    // Each problem line names its region, so that one line says all: "problem: slot 3 (sound clip): ...".
    int problems = 0;
    std::string region;
    // Captures region by reference, so region has to be set before each call or the line would
    // name the previous part.
    auto problem = [&problems, &region](const std::string &s) {
        std::printf("problem: %s: %s\n", region.c_str(), s.c_str());
        problems++;
    };

    std::printf("%s: %llu bytes, the layout takes %zu\n", in.path.c_str(), (unsigned long long)in.size,
                pack::pack_length);
    pack::walk([&](const pack::region &part) {
        // The comparison comes first because the unsigned subtraction would wrap for a pack that
        // ends before this part. With a size of 100, a part at 60 of length 50 has 40 bytes
        // present, and one at 100 has 0.
        std::uint64_t present = in.size <= part.offset ? 0 : std::min<std::uint64_t>(in.size - part.offset, part.length);
        media::reader read = file_reader(in.fd, in.path, part.offset, present);
        if (part.id == pack::prefix_region) {
            unsigned char head[pack::prefix_length];
            std::size_t got = read(0, head, sizeof head);
            std::printf("prefix: at 0, %zu bytes, %s\n", pack::prefix_length, prefix::describe(head, got).c_str());
            region = "prefix";
            if (got < pack::prefix_length)
                problem("cut at " + std::to_string(got) + ": " + std::to_string(got) + " of " +
                        std::to_string(pack::prefix_length) + " bytes present");
            return;
        }
        const pack::slot &slot = pack::slots[part.id];
        region = media::slot_name(pack::slot_id(part.id));
        media::medium_report r = media::examine(slot.holds, read, slot.length);
        std::printf("%s: at %zu, %zu bytes, %s%s\n", region.c_str(), slot.offset,
                    slot.length, slot.holds == pack::kind::picture ? "picture" : "sound",
                    r.fields.empty() ? "" : (": " + r.fields).c_str());
        // A wholly absent slot gets this one line; returning here drops the problems examine found
        // in it. A slot cut partway goes on, so its header is still checked.
        if (present == 0) {
            problem("missing: the pack ends at " + std::to_string(in.size) + ", before the slot starts");
            return;
        }
        if (present < slot.length)
            problem("cut at " + std::to_string(slot.offset + present) + ": " + std::to_string(present) + " of " +
                    std::to_string(slot.length) + " bytes present");
        if (r.declared && *r.declared != slot.length)
            problem("its header declares " + std::to_string(*r.declared) + " bytes, the slot holds " +
                    std::to_string(slot.length));
        for (const std::string &s : r.problems)
            problem(s);
    });
    // Bytes past the layout belong to no slot, so the file itself is named. A pack that is too
    // short has already been reported part by part.
    region = in.path;
    if (in.size > pack::pack_length)
        problem(media::count_of(in.size - pack::pack_length, "byte") + " past the end of the layout at " +
                std::to_string(pack::pack_length));

    if (problems == 0)
        std::printf("clean\n");
    else
        std::printf("%d problem%s\n", problems, problems == 1 ? "" : "s");
    close_inputs(inputs);
    return problems == 0 ? ok : refused;
}

}  // namespace tool
