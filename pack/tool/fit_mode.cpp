// drovane-pack fit: reads the options, fits each medium to its slot, and hands the results to build.
#include "fit.h"
#include "io.h"
#include "media_format.h"
#include "slots.h"
#include "status.h"
#include "tool.h"

#include <cstdlib>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tool {
namespace {

// What fit wrote, and how to play it, by a command that works now, in the shell that ran fit.
std::string played(const std::string &out)
{
    const std::string command = play_command(out);
    return "wrote " + out + (command.empty() ? "" : "; to play it: " + command);
}

}  // namespace

void fit_help(std::FILE *to)
{
    const std::string slot = fit::time_text(fit::slot_seconds());
    std::fprintf(to,
                 "Usage: %s fit [OPTION]... -o PACK PICTURE1 PICTURE2 SOUND\n"
                 "Turn any two pictures and any sound into the forms of their slots, then build\n"
                 "PACK from them as build does.\n"
                 "Each picture (PNG, JPEG, GIF, BMP, TGA, TIFF or WebP) is scaled into the\n"
                 "window's %d x %d and reduced to %zu dithered colours. The sound (WAV, FLAC,\n"
                 "Ogg Vorbis or MP3) becomes %d Hz mono that fills the slot's %s: a longer\n"
                 "sound is cut, a shorter one padded with silence, and it fades in and out so\n"
                 "that its loop does not click. Notes on standard error say when a picture is\n"
                 "enlarged more than %.1f times, cropped or letterboxed, and when the sound is\n"
                 "cut or padded, and a last line names the pack written and how to play it.\n"
                 "An input past one of these limits is refused before its cost is paid:\n"
                 "%s.\n"
                 "\n",
                 program, fit::visible_width, fit::visible_height, media::palette().size(), fit::slot_rate,
                 slot.c_str(), fit::enlargement_noted, fit::limits().c_str());
    pack_options_help(to);
    std::fprintf(to,
                 "      --fit=cover|contain    cover (the default) fills the window and crops the\n"
                 "                             overflow evenly; contain shows all of the picture\n"
                 "      --background=#RRGGBB   the colour behind transparency, around a contained\n"
                 "                             picture and in the slot's hidden pixels (#000000)\n"
                 "      --start=TIME           where the sound's %s start: seconds, as 12.5, or\n"
                 "                             minutes and seconds, as 1:02.5 (default 0)\n"
                 "  -q, --quiet                no notes and no last line, only errors\n"
                 "  -h, --help                 display this help and exit\n",
                 slot.c_str());
}

int fit_mode(int argc, char **argv)
{
    enum { prefix_option = 256, fit_option, background_option, start_option };
    static const struct option options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"prefix", required_argument, nullptr, prefix_option},
        {"fit", required_argument, nullptr, fit_option},
        {"background", required_argument, nullptr, background_option},
        {"start", required_argument, nullptr, start_option},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };

    // Read the options.
    std::string out, prefix;
    fit::picture_options pictures = {fit::scaling::cover, {0, 0, 0}};
    double start = 0;
    bool quiet = false;
    std::string problem;  // what is wrong with an option
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, "o:qh", options, nullptr)) != -1;) {
        const std::string value = optarg ? optarg : "";
        switch (c) {
        case 'o':
            out = value;
            break;
        case prefix_option:
            prefix = value;
            break;
        case fit_option:  // (fit's own rules for its options, in the command line's words)
            if (!fit::parse_scaling(value, fit::front_end::command_line, pictures.how, problem))
                return usage(failed, "fit", problem);
            break;
        case background_option:
            if (!fit::parse_background(value, fit::front_end::command_line, pictures.background, problem))
                return usage(failed, "fit", problem);
            break;
        case start_option:
            if (!fit::parse_start(value, fit::front_end::command_line, start, problem))
                return usage(failed, "fit", problem);
            break;
        case 'q':
            quiet = true;
            break;
        case 'h':
            return usage(ok, "fit");
        default:  // getopt_long has said what is wrong
            return usage(failed, "fit");
        }
    }
    std::vector<std::string> paths(argv + optind, argv + argc);
    if (out.empty())
        return usage(failed, "fit", "expected -o PACK, found none");
    if (paths.size() != pack::slot_count)
        return usage(failed, "fit", "expected two pictures and a sound, found " +
                                                    media::count_of(paths.size(), "file"));

    // Open every input; one that cannot be read stops fit before any work is done, and so does a pack
    // that would replace one of them.
    std::vector<int> fds;
    struct stat pack_file, input_file;
    bool pack_exists = stat(out.c_str(), &pack_file) == 0;
    for (const std::string &path : paths) {
        int fd = io::open_read(path, input_file);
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
            return failed;
        }
    }

    // The pack's folder must take it: found out now, not after all the work.
    if (!io::can_write("fit", out)) {
        for (auto f = fds.rbegin(); f != fds.rend(); ++f)
            close(*f);
        return failed;
    }

    // Fit each medium to its slot: the sound first, so that a --start it cannot take stops fit before the
    // pictures' work. Then report every medium that does not fit, in slot order.
    std::vector<std::vector<unsigned char>> fitted(pack::slot_count);
    std::vector<fit::report> reports(pack::slot_count);
    fitted[pack::sound] = fit::sound(fds[pack::sound], paths[pack::sound], start, reports[pack::sound]);
    if (!reports[pack::sound].misused)
        for (int id = 0; id < pack::sound; id++)
            fitted[id] = fit::picture(fds[id], paths[id], pack::slot_id(id), pictures, reports[id]);
    for (auto f = fds.rbegin(); f != fds.rend(); ++f)
        close(*f);
    if (reports[pack::sound].misused)
        return usage(failed, "fit", paths[pack::sound] + ": " + reports[pack::sound].problem);
    bool accepted = true;
    for (int id = 0; id < pack::slot_count; id++)
        if (fitted[id].empty()) {
            io::complain(media::slot_name(pack::slot_id(id)) + " " + paths[id] + ": " + reports[id].problem);
            accepted = false;
        }
    if (!accepted) {
        io::complain("refused the media above; " + out + " was not written");
        return refused;
    }

    // Say what fitting changed, unless asked not to.
    for (int id = 0; id < pack::slot_count && !quiet; id++)
        for (const std::string &note : reports[id].notes)
            io::complain(media::slot_name(pack::slot_id(id)) + " " + paths[id] + ": note: " + note);

    // Hand the fitted media to build's own path, so that the pack is checked, assembled and written as every
    // pack is.
    std::vector<medium> media;
    for (int id = 0; id < pack::slot_count; id++)
        media.push_back({paths[id], &fitted[id]});
    const int status = assemble(out, prefix, media);
    if (status == ok && !quiet)
        io::complain(played(out));
    return status;
}

}  // namespace tool
