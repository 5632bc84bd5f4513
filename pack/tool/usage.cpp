// The tool's help and its usage errors.
#include "io.h"
#include "slots.h"
#include "status.h"
#include "tool.h"

#include <cstdio>
#include <string>

namespace tool {
namespace {

// Turns the mode table into the tool's help, its list of mode names and its usage errors. All the
// text is driven by that table, so a mode added there appears in the general help, in the lookup
// and in the list of names. The usage function picks the stream: standard output for requested
// help, standard error for mistakes.
void status_help(std::FILE *to)
{
    std::fprintf(to,
                 "Exit status:\n"
                 " %d  done; inspect: the pack is clean\n"
                 " %d  an input was refused and nothing was written; inspect: the pack has problems\n"
                 " %d  a usage error, or a file could not be read or written\n",
                 ok, refused, failed);
}

void tool_help(std::FILE *to)
{
    // The string from mode_names() is a temporary that lives until this call ends, so its c_str()
    // stays valid while printing.
    std::fprintf(to,
                 "Usage: %s MODE [OPTION]... ARGUMENT...\n"
                 "  or:  %s OPTION\n"
                 "Build, inspect and take apart drovane's media pack, pembrox.dll: a prefix of\n"
                 "%zu bytes, then two pictures and a sound, each exactly as long as its slot.\n"
                 "Every file read or replaced must be a regular file.\n"
                 "MODE is %s; '%s MODE --help' shows\n"
                 "the help of one.\n"
                 "\n"
                 "  -h, --help                 display this help and exit\n"
                 "  -V, --version              output version information and exit\n",
                 program, program, pack::prefix_length, mode_names().c_str(), program);
    for (const mode *m = modes; m != modes + mode_count; m++) {
        std::fprintf(to, "\n");
        m->help(to);
    }
}

}  // namespace

const mode *find_mode(const std::string &name)
{
    for (const mode *m = modes; m != modes + mode_count; m++)
        if (name == m->name)
            return m;
    return nullptr;
}

// "build, fit, inspect or extract"
std::string mode_names()
{
    std::string names;
    // Testing for an empty list first leaves a lone mode without a separator; names a, b, c give
    // "a, b or c".
    for (const mode *m = modes; m != modes + mode_count; m++)
        names += (names.empty() ? "" : m == modes + mode_count - 1 ? " or " : ", ") + std::string(m->name);
    return names;
}

int usage(int status, const char *mode, const std::string &message)
{
    const std::string who = mode ? std::string(program) + " " + mode : std::string(program);
    if (status == ok) {
        // The parameter hides the type of the same name, hence "struct mode". A name not in the
        // table gets the whole tool's help.
        if (const struct mode *m = mode ? find_mode(mode) : nullptr)
            m->help(stdout);
        else
            tool_help(stdout);
        std::printf("\n");
        status_help(stdout);
    } else {
        // complain() adds the program's name itself, so only the mode is prefixed here.
        if (!message.empty())
            io::complain(mode ? std::string(mode) + ": " + message : message);
        std::fprintf(stderr, "Try '%s --help' for more information.\n", who.c_str());
    }
    return status;
}

}  // namespace tool
