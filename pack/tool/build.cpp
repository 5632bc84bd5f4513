// drovane-pack build: three media of exactly their slots' forms, checked and assembled into a pack.
#include "slots.h"
#include "status.h"
#include "tool.h"

#include <getopt.h>
#include <string>
#include <vector>

namespace tool {

// The options of both modes that write a pack.
void pack_options_help(std::FILE *to)
{
    // The length is a std::size_t, hence %zu. It comes from the slot table, so the help can't
    // drift from the layout.
    std::fprintf(to,
                 "  -o, --output=PACK          the pack to write\n"
                 "      --prefix=FILE          the prefix, of exactly %zu bytes; without it,\n"
                 "                             the head of a Windows executable is made\n",
                 pack::prefix_length);
}

void build_help(std::FILE *to)
{
    std::fprintf(to,
                 "Usage: %s build [OPTION]... -o PACK PICTURE1 PICTURE2 SOUND\n"
                 "Check the three media against their slots, then write PACK whole or not at\n"
                 "all: the prefix, then PICTURE1 and PICTURE2, Windows BMP files of exactly\n"
                 "%zu and %zu bytes, and SOUND, a RIFF WAVE file of exactly %zu bytes.\n"
                 "PACK may be an old pack, whose mode and owner it keeps, but not one of the\n"
                 "inputs. For pictures and sounds of other forms and sizes, see\n"
                 "'%s fit'.\n"
                 "\n",
                 program, pack::slots[pack::first_picture].length, pack::slots[pack::second_picture].length,
                 pack::slots[pack::sound].length, program);
    pack_options_help(to);
    std::fprintf(to, "  -h, --help                 display this help and exit\n");
}

// Only gathers the command line. The checks on the media themselves happen in assemble, whose
// status becomes the mode's own.
int build_mode(int argc, char **argv)
{
    // A long option without a short letter needs a code of its own. 256 lies above every unsigned
    // char value, so it can't collide with 'o' or 'h'.
    enum { prefix_option = 256 };
    static const struct option options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"prefix", required_argument, nullptr, prefix_option},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string prefix_path, out;
    // main has already scanned with getopt_long, using another option string. Zero makes glibc
    // start afresh instead of resuming from that scan's state.
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, "o:h", options, nullptr)) != -1;)
        switch (c) {
        case 'o':
            out = optarg;
            break;
        case prefix_option:
            prefix_path = optarg;
            break;
        case 'h':
            return usage(ok, "build");
        default:  // getopt_long has said what is wrong
            return usage(failed, "build");
        }
    std::vector<medium> media;
    // getopt_long has moved the operands behind the options by now, so files and options may be
    // mixed on the command line. The files keep their order, and that order decides which slot
    // each one goes to.
    for (int i = optind; i < argc; i++)
        media.push_back({argv[i]});
    // An empty value given to -o ends up here too, just like a missing option.
    if (out.empty())
        return usage(failed, "build", "expected -o PACK, found none");
    if (media.size() != pack::slot_count)
        return usage(failed, "build", "expected " + std::to_string(pack::slot_count) + " media files, found " +
                                          std::to_string(media.size()));
    // An empty prefix_path is passed on as it is: assemble then hands pack::assemble a null prefix
    // instead of a file's contents.
    return assemble(out, prefix_path, media);
}

}  // namespace tool
