// fit's input files, read by offset and counted.
#include "fit_input.h"
#include "io.h"

#include <algorithm>

namespace fit {

bool open_input(int fd, const std::string &name, input &in, std::string &problem)
{
    in = {fd, name, 0, 0, false};
    if (!io::file_size(fd, name, in.size)) {
        problem = "cannot be examined";
        return false;
    }
    return true;
}

long long read_input(input &in, std::uint64_t at, unsigned char *to, std::size_t n)
{
    // Nothing past the size the file had when it was opened: a file that grows as it is read ends there.
    n = std::size_t(std::min<std::uint64_t>(n, at < in.size ? in.size - at : 0));
    std::uint64_t left = most_read_bytes - in.read;
    if (n > left) {
        in.exhausted = true;
        n = std::size_t(left);
    }
    long long got = n == 0 ? 0 : io::read_at(in.fd, in.name, at, to, n);
    if (got > 0)
        in.read += std::uint64_t(got);
    return got;
}

std::string read_limit_problem()
{
    return "needs more than the " + megabytes(most_read_bytes) + " fit reads from a file";
}

std::string megabytes(std::uint64_t bytes)
{
    constexpr std::uint64_t megabyte = 1'000'000;
    return std::to_string((bytes + megabyte - 1) / megabyte) + " MB";
}

}  // namespace fit
