// fit's input files, read by offset and counted.
#include "fit_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace fit {

long long read_at(int fd, std::uint64_t at, unsigned char *to, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        // Both the destination and the file offset advance by what has arrived, and pread leaves
        // the descriptor's own position alone.
        ssize_t r = pread(fd, to + got, n - got, off_t(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        // Bytes gathered by earlier passes are not reported, and errno is left as pread set it for
        // read_input to turn into text.
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += std::size_t(r);
    }
    return (long long)got;
}

bool open_input(int fd, const std::string &name, input &in, std::string &problem)
{
    in = {fd, name, 0, 0, false, ""};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        problem = std::string("cannot be examined: ") + std::strerror(errno);
        return false;
    }
    in.size = std::uint64_t(st.st_size);
    return true;
}

long long read_input(input &in, std::uint64_t at, unsigned char *to, std::size_t n)
{
    // Nothing past the size the file had when it was opened: a file that grows as it is read ends there.
    n = std::size_t(std::min<std::uint64_t>(n, at < in.size ? in.size - at : 0));
    // Cannot wrap, since each read is cut to what is left before it is added. Bytes read twice
    // count twice.
    std::uint64_t left = most_read_bytes - in.read;
    // Tested after the cut to the file's size, so a file that ends exactly at the limit does not
    // count as exhausted. With 10 bytes left and 50 wanted, 10 are read and the flag is set.
    if (n > left) {
        in.exhausted = true;
        n = std::size_t(left);
    }
    const long long got = read_at(in.fd, at, to, n);
    if (got < 0) {
        in.error = std::strerror(errno);
        return -1;
    }
    in.read += std::uint64_t(got);
    return got;
}

std::size_t read_stream(stream &s, void *to, std::size_t n)
{
    long long got = read_input(*s.in, s.at, static_cast<unsigned char *>(to), n);
    if (got <= 0)
        return 0;
    s.at += std::uint64_t(got);
    return std::size_t(got);
}

std::uint64_t seek_stream(stream &s, long long offset, int whence)
{
    const long long from = whence == SEEK_CUR ? (long long)s.at : whence == SEEK_END ? (long long)s.in->size : 0;
    // A position past the end is kept, and reads from there return 0.
    s.at = std::uint64_t(std::max(0LL, from + offset));
    return s.at;
}

std::string read_limit_problem()
{
    return "needs more than the " + megabytes(most_read_bytes) + " fit reads from a file";
}

std::string read_problem(const input &in) { return "could not be read: " + in.error; }

std::string reading_stopped(const input &in)
{
    return in.exhausted ? read_limit_problem() : !in.error.empty() ? read_problem(in) : "";
}

std::string megabytes(std::uint64_t bytes)
{
    constexpr std::uint64_t megabyte = 1'000'000;
    // 1 byte gives 1 MB, 1,000,001 give 2 MB, and 0 stays 0 MB.
    return std::to_string((bytes + megabyte - 1) / megabyte) + " MB";
}

}  // namespace fit
