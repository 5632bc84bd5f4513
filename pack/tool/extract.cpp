// drovane-pack extract: the prefix and the media of a pack written into a folder, all four or none.
#include "io.h"
#include "slots.h"
#include "status.h"
#include "tool.h"

#include <cerrno>
#include <cstdio>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tool {

void extract_help(std::FILE *to)
{
    std::fprintf(to,
                 "Usage: %s extract [OPTION]... PACK DIR\n"
                 "Write the prefix and the media of PACK into DIR as %s, %s,\n"
                 "%s and %s: all four or none.\n"
                 "\n"
                 "  -f, --force                overwrite files that exist; without it, one that\n"
                 "                             exists stops extract before anything is written\n"
                 "  -h, --help                 display this help and exit\n",
                 program, pack::prefix_file, pack::slots[pack::first_picture].file,
                 pack::slots[pack::second_picture].file, pack::slots[pack::sound].file);
}

// Works in stages: open the pack, check its size and the target names, stage all parts, then
// commit them together. Once the pack is open, result carries the outcome through the stages, and
// each later stage runs only while it is still ok.
int extract_mode(int argc, char **argv)
{
    static const struct option options[] = {
        {"force", no_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool force = false;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, "fh", options, nullptr)) != -1;)
        switch (c) {
        case 'f':
            force = true;
            break;
        case 'h':
            return usage(ok, "extract");
        default:  // getopt_long has said what is wrong
            return usage(failed, "extract");
        }
    if (argc - optind != 2)
        return usage(failed, "extract",
                     "expected PACK and DIR, found " + media::count_of(std::uint64_t(argc - optind), "argument"));
    // The descriptor starts at -1 because close_inputs skips negative ones, so it can be called
    // even when the open failed.
    std::vector<input> inputs = {{argv[optind], -1, 0, {}}};
    std::string dir = argv[optind + 1];
    if (!open_inputs(inputs)) {
        close_inputs(inputs);
        return failed;
    }
    const input &in = inputs[0];

    struct part {
        std::string path;
        std::uint64_t offset, length;
    };
    std::vector<part> parts;
    // Takes names and ranges from the slot table. The second picture, for example, becomes
    // DIR/white.bmp, read from offset 487574 for 485878 bytes.
    pack::walk([&](const pack::region &r) { parts.push_back({dir + "/" + r.file, r.offset, r.length}); });

    int result = ok;
    // The layout ends at 973452 + 242630 = 1216082 bytes. A shorter file is refused before DIR is
    // created; a longer one passes, and what lies beyond the layout is ignored.
    if (in.size < pack::pack_length) {
        io::complain(in.path + ": " + media::count_of(in.size, "byte") + ", the layout takes " +
                     std::to_string(pack::pack_length) + "; nothing extracted");
        result = refused;
    } else if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        io::complain("cannot create " + dir + ":");
        result = failed;
    } else {
        struct stat st;
        // The loop goes on after a hit, so each file in the way is named in one run. lstat doesn't
        // follow links, so a dangling symbolic link counts as an existing file too.
        for (const part &p : parts)
            if (!force && lstat(p.path.c_str(), &st) == 0) {
                io::complain(p.path + " exists; expected no file there");
                result = refused;
            }
        if (result == refused)
            io::complain("nothing extracted; --force overwrites files that exist");
    }
    // Every part is written before any is put in place, so that a failure leaves no part behind
    std::vector<io::staged> staged;
    for (const part &p : parts) {
        if (result != ok)
            break;
        // The callback fills the staged file with the part's own range of the pack. The pack must
        // therefore stay open until this loop is done.
        if (!io::stage(p.path, force, [&](int fd, const std::string &name) {
                return io::copy(in.fd, in.path, p.offset, p.length, fd, name);
            }, staged))
            result = failed;
    }
    if (result == ok && !io::commit(staged))
        result = failed;
    // Reached on success, failure and refusal alike; after a refusal the list is still empty.
    io::discard(staged);
    close_inputs(inputs);
    return result;
}

}  // namespace tool
