// drovane-pack fit: reads the options, fits each medium to its slot, and hands the results to build.
#include "fit.h"
#include "fit_input.h"
#include "fit_picture.h"
#include "fit_sound.h"
#include "io.h"
#include "media_format.h"
#include "slots.h"
#include "status.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fit {
namespace {

// "#RRGGBB" to a colour; false for anything else.
bool parse_colour(const std::string &text, media::rgb &colour)
{
    // The digits are checked first because strtoul alone is too lenient: it would also take
    // leading spaces, a sign or a 0x prefix.
    const std::string digits = "0123456789abcdefABCDEF";
    if (text.size() != 7 || text[0] != '#' || text.find_first_not_of(digits, 1) != std::string::npos)
        return false;
    unsigned long v = std::strtoul(text.c_str() + 1, nullptr, 16);
    // The casts keep the low eight bits of each shift. "#FF8000" gives v = 0xFF8000, so red is
    // 0xFF, green is 0xFF80 cut to 0x80, and blue is 0.
    colour = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    return true;
}

}  // namespace

std::string limits()
{
    return std::to_string(most_pixels / 1'000'000) + " megapixels, " + megabytes(most_decoded_bytes) + " decoded, " +
           std::to_string(most_scans) + " JPEG scans, " + megabytes(most_read_bytes) + " read, " +
           std::to_string(lowest_rate) + "-" + std::to_string(highest_rate) + " Hz, " + std::to_string(most_channels) +
           " channels";
}

// Here argv[0] is already the first argument, not a mode name, and assemble is handed its
// arguments in the same form. Wrong usage returns whatever usage_error returns; otherwise the
// result is a tool status.
int run(int argc, char **argv, assembler assemble, usage_reporter usage_error)
{
    // Read the options.
    std::string out, prefix;
    picture_options options = {scaling::cover, {0, 0, 0}};
    std::vector<std::string> paths;
    bool in_options = true;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (in_options && (a == "-o" || a == "--prefix" || a == "--fit" || a == "--background")) {
            if (i + 1 == argc)
                return usage_error("fit: " + a + " needs a value");
            // The value is taken as it stands, even if it starts with a dash. A repeated option
            // replaces the earlier value.
            std::string value = argv[++i];
            if (a == "-o")
                out = value;
            else if (a == "--prefix")
                prefix = value;
            else if (a == "--fit" && (value == "cover" || value == "contain"))
                options.how = value == "cover" ? scaling::cover : scaling::contain;
            else if (a == "--fit")
                return usage_error("fit: --fit takes cover or contain, found " + value);
            else if (!parse_colour(value, options.background))
                return usage_error("fit: --background takes a colour as #RRGGBB, found " + value);
        } else if (in_options && a == "--") {
            // Everything after this is a path, including a second "--". A lone "-" is a path as
            // well, since the option test below asks for more than one character.
            in_options = false;
        } else if (in_options && a.size() > 1 && a[0] == '-') {
            return usage_error("fit: unknown option " + a);
        } else {
            paths.push_back(a);
        }
    }
    if (out.empty())
        return usage_error("fit: expected -o PACK, found none");
    if (paths.size() != pack::slot_count)
        return usage_error("fit: expected two pictures and a sound, found " + std::to_string(paths.size()) +
                           " files");

    // Open every input; one that cannot be read stops fit before any work is done, and so does a pack
    // that would replace one of them.
    std::vector<int> fds;
    struct stat pack_file, input_file;
    // If stat fails, there is no file to compare the inputs with, and the check in the loop is
    // skipped.
    bool pack_exists = stat(out.c_str(), &pack_file) == 0;
    for (const std::string &path : paths) {
        int fd = io::open_read(path, input_file);
        // Stored before the comparison with the pack, so that the clean-up below also closes this
        // input when it is turned down.
        if (fd >= 0)
            fds.push_back(fd);
        bool usable = fd >= 0;
        if (usable && pack_exists && io::same_file(input_file, pack_file)) {
            io::complain("fit: " + out + " is " + path + ", one of the inputs; expected a pack apart from them");
            usable = false;
        }
        if (!usable) {
            for (auto f = fds.rbegin(); f != fds.rend(); ++f)
                close(*f);
            return tool::failed;
        }
    }

    // Fit each medium to its slot, reporting every one that does not fit.
    std::vector<std::vector<unsigned char>> fitted(pack::slot_count);
    bool accepted = true;
    // No early exit: a medium that doesn't fit only clears accepted, so one run reports on all
    // three.
    for (int id = 0; id < pack::slot_count; id++) {
        std::string problem, note;
        fitted[id] = id == pack::sound ? sound(fds[id], paths[id], problem, note)
                                       : picture(fds[id], paths[id], pack::slot_id(id), options, problem);
        const std::string who = media::slot_name(pack::slot_id(id)) + " " + paths[id] + ": ";
        if (!note.empty())
            io::complain(who + note);
        // An empty result is the sign of refusal, and problem then holds the reason. A note, by
        // contrast, is printed without affecting acceptance.
        if (fitted[id].empty()) {
            io::complain(who + problem);
            accepted = false;
        }
    }
    // The fitted bytes are in memory now, so the inputs are no longer needed.
    for (auto f = fds.rbegin(); f != fds.rend(); ++f)
        close(*f);
    if (!accepted) {
        io::complain("refused the media above; " + out + " was not written");
        return tool::refused;
    }

    // Hand the fitted media to build through a private folder, so that the pack is checked, assembled and
    // written by the one path that builds every pack.
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so from then on folder
    // holds the real name, and the folder is open to its owner only.
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/drovane-fit.XXXXXX";
    if (!mkdtemp(&folder[0])) {
        io::complain("cannot create a folder for the fitted media in " + folder.substr(0, folder.rfind('/')) + ":");
        return tool::failed;
    }
    std::vector<std::string> args = {"-o", out};
    if (!prefix.empty())
        args.insert(args.end(), {"--prefix", prefix});
    // Keeps the file paths from being read as options, which a TMPDIR starting with a dash would
    // otherwise cause.
    args.push_back("--");
    int result = tool::ok;
    for (int id = 0; id < pack::slot_count && result == tool::ok; id++) {
        std::string file = folder + "/" + pack::slots[id].file;
        if (io::write_atomically(file, false, [&](int fd, const std::string &name) {
                return io::write_all(fd, name, fitted[id].data(), fitted[id].size());
            }))
            args.push_back(file);
        else
            result = tool::failed;
    }
    if (result == tool::ok) {
        // These pointers lead into the strings of args, so args must stay unchanged until assemble
        // returns. The closing null follows the argv convention and isn't counted in the size
        // passed on.
        std::vector<char *> argv_build;
        for (std::string &a : args)
            argv_build.push_back(&a[0]);
        argv_build.push_back(nullptr);
        result = assemble(int(args.size()), argv_build.data());
    }
    // Runs after success and failure alike, and tries all three names even if some were never
    // written; unlink merely fails on those. The files must go first, because rmdir removes only
    // an empty folder.
    for (int id = 0; id < pack::slot_count; id++)
        unlink((folder + "/" + pack::slots[id].file).c_str());
    rmdir(folder.c_str());
    return result;
}

}  // namespace fit
