// The files the pack tool reads, and the one path that writes a pack: assembled in memory, then written whole.
#include "assemble.h"
#include "io.h"
#include "slots.h"
#include "status.h"
#include "tool.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

media::reader file_reader(int fd, const std::string &name, std::uint64_t base, std::uint64_t limit)
{
    return [=](std::size_t offset, unsigned char *to, std::size_t n) -> std::size_t {
        if (offset >= limit)
            return 0;
        long long got = io::read_at(fd, name, base + offset, to, std::size_t(std::min<std::uint64_t>(n, limit - offset)));
        return got < 0 ? 0 : std::size_t(got);
    };
}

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


// Every command that makes a pack comes through here.
int assemble(const std::string &out, const std::string &prefix_path, const std::vector<medium> &media)
{
    std::vector<input> inputs;
    for (const medium &m : media)
        inputs.push_back({m.name, -1, 0, {}, m.bytes});
    if (!prefix_path.empty())
        inputs.push_back({prefix_path});
    if (!open_inputs(inputs)) {
        close_inputs(inputs);
        return failed;
    }

    std::vector<pack::part> parts;
    for (const input &in : inputs)
        parts.push_back({in.path, in.size, in.bytes ? media::memory_reader(in.bytes->data(), in.size)
                                                    : file_reader(in.fd, in.path, 0, in.size)});
    std::optional<pack::part> prefix;
    if (!prefix_path.empty()) {
        prefix = parts.back();
        parts.pop_back();
    }
    const pack::assembly made = pack::assemble(parts, prefix ? &*prefix : nullptr);
    for (const std::string &problem : made.problems)
        io::complain(problem);

    // Any name for an input, a link or another path, would have the pack overwrite what it is made from.
    struct stat existing;
    bool output_is_input = false;
    for (const input &in : inputs)
        if (!in.bytes && stat(out.c_str(), &existing) == 0 && io::same_file(existing, in.st)) {
            io::complain(out + ": expected a new file or an old pack, found the input " + in.path +
                         "; nothing was written");
            output_is_input = true;
        }
    close_inputs(inputs);
    if (output_is_input || (made.bytes.empty() && !made.refused))
        return failed;
    if (made.refused) {
        // A medium in another form or of another size is what fit is for.
        io::complain("refused the media above; " + out + " was not written" +
                     (made.media_refused ? std::string("; '") + program + " fit' takes pictures and sounds of any "
                                                                          "size and most forms"
                                         : ""));
        return refused;
    }
    return io::write_atomically(out, true, [&](int fd, const std::string &name) {
               return io::write_all(fd, name, made.bytes.data(), made.bytes.size());
           })
               ? ok
               : failed;
}

}  // namespace tool
