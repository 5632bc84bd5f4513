// drovane-pack: assembles, inspects and takes apart the media pack "pembrox.dll".
#include "fit.h"
#include "fit_picture.h"
#include "fit_sound.h"
#include "io.h"
#include "media_format.h"
#include "prefix.h"
#include "slots.h"
#include "status.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tool;

void usage(std::FILE *to)
{
    std::fprintf(to,
                 "usage: drovane-pack build [--prefix FILE] -o PACK PICTURE1 PICTURE2 SOUND\n"
                 "       drovane-pack fit [--prefix FILE] [--fit cover|contain] [--background #RRGGBB]\n"
                 "                        -o PACK PICTURE1 PICTURE2 SOUND\n"
                 "       drovane-pack inspect PACK\n"
                 "       drovane-pack extract [--force] PACK DIR\n"
                 "       drovane-pack --help | --version\n"
                 "\n"
                 "build    checks the three media against their slots, then writes PACK whole or not at all:\n"
                 "         the prefix (FILE, of exactly %zu bytes, or a synthesized Windows executable head),\n"
                 "         then PICTURE1 (%zu bytes), PICTURE2 (%zu bytes) and SOUND (%zu bytes).\n"
                 "         PACK may be an old pack, whose mode and owner it keeps, but not one of the inputs.\n"
                 "fit      turns any two pictures (PNG, JPEG, GIF, BMP, TGA, TIFF or WebP) and any sound\n"
                 "         (WAV, FLAC, Ogg Vorbis or MP3) into the slots' forms, then builds PACK from them\n"
                 "         as build does. Each picture is scaled into the window's %d x %d: --fit cover\n"
                 "         (the default) fills it and crops the overflow evenly, --fit contain shows all of\n"
                 "         it. The background (default #000000) shows behind transparency, around a\n"
                 "         contained picture and in the slot's hidden pixels. The sound becomes %d Hz\n"
                 "         mono, trimmed or padded with silence to the slot, fading in and out so that it\n"
                 "         loops without a click.\n"
                 "         Limits: %s.\n"
                 "inspect  shows the prefix and each slot of PACK with its header fields, and every problem.\n"
                 "extract  writes the prefix and the media of PACK into DIR as %s, %s, %s and %s;\n"
                 "         all four or none; an existing file is overwritten only with --force.\n"
                 "Every file read or replaced must be a regular file.\n"
                 "\n"
                 "exit status: %d  done; inspect: the pack is clean\n"
                 "             %d  an input was refused and nothing was written; inspect: the pack has problems\n"
                 "             %d  usage error, or a file could not be read or written\n",
                 pack::prefix_length, pack::slots[pack::first_picture].length,
                 pack::slots[pack::second_picture].length, pack::slots[pack::sound].length, fit::visible_width,
                 fit::visible_height, fit::slot_rate, fit::limits().c_str(), pack::prefix_file,
                 pack::slots[pack::first_picture].file, pack::slots[pack::second_picture].file,
                 pack::slots[pack::sound].file, ok, refused, failed);
}

int usage_error(const std::string &message)
{
    io::complain(message);
    usage(stderr);
    return failed;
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

struct input {
    std::string path;
    int fd;
    std::uint64_t size;
    struct stat st;
};

// Opens every input; false (reported) when one cannot be read.
bool open_inputs(std::vector<input> &inputs)
{
    for (input &in : inputs) {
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
        reasons.push_back(std::to_string(in.size) + " bytes, the slot holds " + std::to_string(slot.length));
    media::medium_report r = media::examine(slot.holds, file_reader(in.fd, in.path, 0, in.size), in.size);
    if (r.declared && *r.declared != in.size)
        reasons.push_back("its header declares " + std::to_string(*r.declared) + " bytes, the file has " +
                          std::to_string(in.size));
    reasons.insert(reasons.end(), r.problems.begin(), r.problems.end());
    for (const std::string &reason : reasons)
        io::complain(who + reason);
    return reasons.empty();
}

// Checks the media (and the prefix file, when there is one) and writes the pack to `out`, whole or not at all.
// Every command that makes a pack comes through here.
int assemble(const std::string &out, const std::string &prefix_path, const std::vector<std::string> &media_paths)
{
    std::vector<input> inputs;
    for (const std::string &path : media_paths)
        inputs.push_back({path, -1, 0, {}});
    if (!prefix_path.empty())
        inputs.push_back({prefix_path, -1, 0, {}});

    int result = failed;
    if (open_inputs(inputs)) {
        bool accepted = true;
        for (int id = 0; id < pack::slot_count; id++)
            accepted = check_medium(pack::slot_id(id), inputs[id]) && accepted;
        if (!prefix_path.empty() && inputs.back().size != pack::prefix_length) {
            io::complain("prefix " + prefix_path + ": " + std::to_string(inputs.back().size) +
                         " bytes, the prefix is " + std::to_string(pack::prefix_length));
            accepted = false;
        }
        // Any name for an input, a link or another path, would have the pack overwrite what it is made from.
        struct stat existing;
        bool output_is_input = false;
        for (const input &in : inputs)
            if (stat(out.c_str(), &existing) == 0 && io::same_file(existing, in.st)) {
                io::complain(out + ": expected a new file or an old pack, found the input " + in.path +
                             "; nothing was written");
                output_is_input = true;
            }
        if (output_is_input) {
            result = failed;
        } else if (!accepted) {
            io::complain("refused the media above; " + out + " was not written");
            result = refused;
        } else {
            std::vector<unsigned char> made = prefix_path.empty() ? prefix::synthesize() : std::vector<unsigned char>();
            bool written = io::write_atomically(out, true, [&](int fd, const std::string &name) {
                if (prefix_path.empty() ? !io::write_all(fd, name, made.data(), made.size())
                                        : !io::copy(inputs.back().fd, prefix_path, 0, pack::prefix_length, fd, name))
                    return false;
                for (int id = 0; id < pack::slot_count; id++)
                    if (!io::copy(inputs[id].fd, inputs[id].path, 0, pack::slots[id].length, fd, name))
                        return false;
                return true;
            });
            result = written ? ok : failed;
        }
    }
    close_inputs(inputs);
    return result;
}

int build(int argc, char **argv)
{
    std::string prefix_path, out;
    std::vector<std::string> media_paths;
    bool options = true;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (options && (a == "--prefix" || a == "-o")) {
            if (i + 1 == argc)
                return usage_error("build: " + a + " needs a file name");
            (a == "-o" ? out : prefix_path) = argv[++i];
        } else if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            return usage_error("build: unknown option " + a);
        } else {
            media_paths.push_back(a);
        }
    }
    if (out.empty())
        return usage_error("build: expected -o PACK, found none");
    if (media_paths.size() != pack::slot_count)
        return usage_error("build: expected " + std::to_string(pack::slot_count) + " media files, found " +
                           std::to_string(media_paths.size()));
    return assemble(out, prefix_path, media_paths);
}

int inspect(int argc, char **argv)
{
    if (argc != 1)
        return usage_error("inspect: expected one PACK, found " + std::to_string(argc) + " arguments");
    std::vector<input> inputs = {{argv[0], -1, 0, {}}};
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
    unsigned char head[pack::prefix_length];
    std::size_t got = file_reader(in.fd, in.path, 0, in.size)(0, head, sizeof head);
    std::printf("prefix: at 0, %zu bytes, %s\n", pack::prefix_length, prefix::describe(head, got).c_str());
    region = "prefix";
    if (got < pack::prefix_length)
        problem("cut at " + std::to_string(got) + ": " + std::to_string(got) + " of " +
                std::to_string(pack::prefix_length) + " bytes present");

    for (int id = 0; id < pack::slot_count; id++) {
        const pack::slot &slot = pack::slots[id];
        region = media::slot_name(pack::slot_id(id));
        std::uint64_t present = in.size <= slot.offset ? 0 : std::min<std::uint64_t>(in.size - slot.offset, slot.length);
        media::medium_report r =
            media::examine(slot.holds, file_reader(in.fd, in.path, slot.offset, present), slot.length);
        std::printf("%s: at %zu, %zu bytes, %s%s\n", region.c_str(), slot.offset,
                    slot.length, slot.holds == pack::kind::picture ? "picture" : "sound",
                    r.fields.empty() ? "" : (": " + r.fields).c_str());
        if (present == 0) {
            problem("missing: the pack ends at " + std::to_string(in.size) + ", before the slot starts");
            continue;
        }
        if (present < slot.length)
            problem("cut at " + std::to_string(slot.offset + present) + ": " + std::to_string(present) + " of " +
                    std::to_string(slot.length) + " bytes present");
        if (r.declared && *r.declared != slot.length)
            problem("its header declares " + std::to_string(*r.declared) + " bytes, the slot holds " +
                    std::to_string(slot.length));
        for (const std::string &s : r.problems)
            problem(s);
    }
    region = in.path;
    if (in.size > pack::pack_length)
        problem(std::to_string(in.size - pack::pack_length) + " bytes past the end of the layout at " +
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
    bool force = argc > 0 && std::strcmp(argv[0], "--force") == 0;
    if (force) {
        argc--;
        argv++;
    }
    if (argc != 2)
        return usage_error("extract: expected PACK and DIR, found " + std::to_string(argc) + " arguments");
    std::vector<input> inputs = {{argv[0], -1, 0, {}}};
    std::string dir = argv[1];
    if (!open_inputs(inputs)) {
        close_inputs(inputs);
        return failed;
    }
    const input &in = inputs[0];

    struct part {
        std::string path;
        std::uint64_t offset, length;
    };
    std::vector<part> parts = {{dir + "/" + pack::prefix_file, 0, pack::prefix_length}};
    for (const pack::slot &slot : pack::slots)
        parts.push_back({dir + "/" + slot.file, slot.offset, slot.length});

    int result = ok;
    if (in.size < pack::pack_length) {
        io::complain(in.path + ": " + std::to_string(in.size) + " bytes, the layout takes " +
                     std::to_string(pack::pack_length) + "; nothing extracted");
        result = refused;
    } else if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        io::complain("cannot create " + dir + ":");
        result = failed;
    } else {
        struct stat st;
        for (const part &p : parts)
            if (!force && lstat(p.path.c_str(), &st) == 0) {
                io::complain(p.path + " exists; expected no file there (--force overwrites it); nothing extracted");
                result = refused;
            }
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

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "build")
        return build(argc - 2, argv + 2);
    if (mode == "fit")
        return fit::run(argc - 2, argv + 2, build, usage_error);
    if (mode == "inspect")
        return inspect(argc - 2, argv + 2);
    if (mode == "extract")
        return extract(argc - 2, argv + 2);
    if (mode == "--help" || mode == "-h") {
        usage(stdout);
        return ok;
    }
    if (mode == "--version") {
        std::printf("drovane-pack %s\n", DROVANE_VERSION);
        return ok;
    }
    return usage_error(mode.empty() ? "expected a mode, found none" : "unknown mode " + mode);
}
