// drovane-pack: assembles, inspects and takes apart the media pack "pembrox.dll".
#include "fit.h"
#include "fit_mode.h"
#include "io.h"
#include "media_format.h"
#include "prefix.h"
#include "slots.h"
#include "status.h"
#include "tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tool;

const char program[] = "drovane-pack";

// Each mode's help: its synopsis, what it does, and its options.

// The options of both modes that write a pack.
void pack_options_help(std::FILE *to)
{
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
                 "cut or padded.\n"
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
                 "  -q, --quiet                no notes, only errors\n"
                 "  -h, --help                 display this help and exit\n",
                 slot.c_str());
}

void inspect_help(std::FILE *to)
{
    std::fprintf(to,
                 "Usage: %s inspect [OPTION]... PACK\n"
                 "Show the prefix and each slot of PACK with its header fields, and every problem.\n"
                 "\n"
                 "  -h, --help                 display this help and exit\n",
                 program);
}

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

void status_help(std::FILE *to)
{
    std::fprintf(to,
                 "Exit status:\n"
                 " %d  done; inspect: the pack is clean\n"
                 " %d  an input was refused and nothing was written; inspect: the pack has problems\n"
                 " %d  a usage error, or a file could not be read or written\n",
                 ok, refused, failed);
}

int build(int argc, char **argv);
int inspect(int argc, char **argv);
int extract(int argc, char **argv);

// The modes: each runs on its arguments from its own name on, and prints its own help.
struct mode {
    const char *name;
    int (*run)(int argc, char **argv);
    void (*help)(std::FILE *to);
};
const mode modes[] = {
    {"build", build, build_help},
    {"fit", fit::run, fit_help},
    {"inspect", inspect, inspect_help},
    {"extract", extract, extract_help},
};

const mode *find_mode(const std::string &name)
{
    for (const mode &m : modes)
        if (name == m.name)
            return &m;
    return nullptr;
}

// "build, fit, inspect or extract"
std::string mode_names()
{
    std::string names;
    for (const mode &m : modes)
        names += (names.empty() ? "" : &m == std::end(modes) - 1 ? " or " : ", ") + std::string(m.name);
    return names;
}

void tool_help(std::FILE *to)
{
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
    for (const mode &m : modes) {
        std::fprintf(to, "\n");
        m.help(to);
    }
}

// Reads a medium from an open file, no further than `limit` bytes past `base`.
media::reader file_reader(int fd, const std::string &name, std::uint64_t base, std::uint64_t limit)
{
    return [=](std::size_t offset, unsigned char *to, std::size_t n) -> std::size_t {
        if (offset >= limit)
            return 0;
        long long got = io::read_at(fd, name, base + offset, to, std::size_t(std::min<std::uint64_t>(n, limit - offset)));
        return got < 0 ? 0 : std::size_t(got);
    };
}

// A file the tool reads, or a medium already in memory (`bytes`), which has no file.
struct input {
    std::string path;
    int fd;
    std::uint64_t size;
    struct stat st;
    const std::vector<unsigned char> *bytes = nullptr;
};

// Opens every input that is a file; false (reported) when one cannot be read.
bool open_inputs(std::vector<input> &inputs)
{
    for (input &in : inputs) {
        if (in.bytes) {
            in.size = in.bytes->size();
            continue;
        }
        in.fd = io::open_read(in.path, in.st);
        if (in.fd < 0)
            return false;
        in.size = std::uint64_t(in.st.st_size);
    }
    return true;
}

void close_inputs(std::vector<input> &inputs)
{
    for (auto in = inputs.rbegin(); in != inputs.rend(); ++in)
        if (in->fd >= 0)
            close(in->fd);
}

// Reports every reason to refuse one medium for its slot; true when there is none.
bool check_medium(pack::slot_id id, const input &in)
{
    const pack::slot &slot = pack::slots[id];
    std::string who = media::slot_name(id) + " " + in.path + ": ";
    std::vector<std::string> reasons;
    if (in.size != slot.length)
        reasons.push_back(media::count_of(in.size, "byte") + ", the slot holds " + std::to_string(slot.length));
    media::medium_report r = media::examine(slot.holds, in.bytes ? media::memory_reader(in.bytes->data(), in.size)
                                                                 : file_reader(in.fd, in.path, 0, in.size), in.size);
    if (r.declared && *r.declared != in.size)
        reasons.push_back("its header declares " + std::to_string(*r.declared) + " bytes, the file has " +
                          std::to_string(in.size));
    reasons.insert(reasons.end(), r.problems.begin(), r.problems.end());
    for (const std::string &reason : reasons)
        io::complain(who + reason);
    return reasons.empty();
}

}  // namespace

// Every command that makes a pack comes through here.
int tool::assemble(const std::string &out, const std::string &prefix_path, const std::vector<medium> &media)
{
    std::vector<input> inputs;
    for (const medium &m : media)
        inputs.push_back({m.name, -1, 0, {}, m.bytes});
    if (!prefix_path.empty())
        inputs.push_back({prefix_path, -1, 0, {}});

    int result = failed;
    if (open_inputs(inputs)) {
        bool media_accepted = true, accepted;
        for (int id = 0; id < pack::slot_count; id++)
            media_accepted = check_medium(pack::slot_id(id), inputs[id]) && media_accepted;
        accepted = media_accepted;
        if (!prefix_path.empty() && inputs.back().size != pack::prefix_length) {
            io::complain("prefix " + prefix_path + ": " + std::to_string(inputs.back().size) +
                         " bytes, the prefix is " + std::to_string(pack::prefix_length));
            accepted = false;
        }
        // Any name for an input, a link or another path, would have the pack overwrite what it is made from.
        struct stat existing;
        bool output_is_input = false;
        for (const input &in : inputs)
            if (!in.bytes && stat(out.c_str(), &existing) == 0 && io::same_file(existing, in.st)) {
                io::complain(out + ": expected a new file or an old pack, found the input " + in.path +
                             "; nothing was written");
                output_is_input = true;
            }
        if (output_is_input) {
            result = failed;
        } else if (!accepted) {
            // A medium in another form or of another size is what fit is for.
            io::complain("refused the media above; " + out + " was not written" +
                         (media_accepted ? "" : std::string("; '") + program + " fit' takes pictures and sounds "
                                                "of any size and most forms"));
            result = refused;
        } else {
            std::vector<unsigned char> made = prefix_path.empty() ? prefix::synthesize() : std::vector<unsigned char>();
            bool written = io::write_atomically(out, true, [&](int fd, const std::string &name) {
                if (prefix_path.empty() ? !io::write_all(fd, name, made.data(), made.size())
                                        : !io::copy(inputs.back().fd, prefix_path, 0, pack::prefix_length, fd, name))
                    return false;
                for (int id = 0; id < pack::slot_count; id++)
                    if (inputs[id].bytes ? !io::write_all(fd, name, inputs[id].bytes->data(), pack::slots[id].length)
                                         : !io::copy(inputs[id].fd, inputs[id].path, 0, pack::slots[id].length, fd, name))
                        return false;
                return true;
            });
            result = written ? ok : failed;
        }
    }
    close_inputs(inputs);
    return result;
}

namespace {

int build(int argc, char **argv)
{
    enum { prefix_option = 256 };
    static const struct option options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"prefix", required_argument, nullptr, prefix_option},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string prefix_path, out;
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
    for (int i = optind; i < argc; i++)
        media.push_back({argv[i]});
    if (out.empty())
        return usage(failed, "build", "expected -o PACK, found none");
    if (media.size() != pack::slot_count)
        return usage(failed, "build", "expected " + std::to_string(pack::slot_count) + " media files, found " +
                                          std::to_string(media.size()));
    return assemble(out, prefix_path, media);
}

int inspect(int argc, char **argv)
{
    static const struct option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0;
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
    auto problem = [&problems, &region](const std::string &s) {
        std::printf("problem: %s: %s\n", region.c_str(), s.c_str());
        problems++;
    };

    std::printf("%s: %llu bytes, the layout takes %zu\n", in.path.c_str(), (unsigned long long)in.size,
                pack::pack_length);
    pack::walk([&](const pack::region &part) {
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

int extract(int argc, char **argv)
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
    pack::walk([&](const pack::region &r) { parts.push_back({dir + "/" + r.file, r.offset, r.length}); });

    int result = ok;
    if (in.size < pack::pack_length) {
        io::complain(in.path + ": " + media::count_of(in.size, "byte") + ", the layout takes " +
                     std::to_string(pack::pack_length) + "; nothing extracted");
        result = refused;
    } else if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        io::complain("cannot create " + dir + ":");
        result = failed;
    } else {
        struct stat st;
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
        if (!io::stage(p.path, force, [&](int fd, const std::string &name) {
                return io::copy(in.fd, in.path, p.offset, p.length, fd, name);
            }, staged))
            result = failed;
    }
    if (result == ok && !io::commit(staged))
        result = failed;
    io::discard(staged);
    close_inputs(inputs);
    return result;
}

}  // namespace

namespace tool {

int usage(int status, const char *mode, const std::string &message)
{
    const std::string who = mode ? std::string(program) + " " + mode : std::string(program);
    if (status == ok) {
        if (const struct mode *m = mode ? find_mode(mode) : nullptr)
            m->help(stdout);
        else
            tool_help(stdout);
        std::printf("\n");
        status_help(stdout);
    } else {
        if (!message.empty())
            io::complain(mode ? std::string(mode) + ": " + message : message);
        std::fprintf(stderr, "Try '%s --help' for more information.\n", who.c_str());
    }
    return status;
}

}  // namespace tool

int main(int argc, char **argv)
{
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
        return usage(failed, nullptr, "expected a mode (" + mode_names() + "), found none");
    const mode *m = find_mode(argv[optind]);
    if (!m)
        return usage(failed, nullptr, "expected a mode (" + mode_names() + "), found " + argv[optind]);

    // The mode reads its arguments from its own name on, and getopt's messages name it after the tool.
    std::string label = std::string(program) + ": " + m->name;
    argv[optind] = &label[0];
    return m->run(argc - optind, argv + optind);
}
