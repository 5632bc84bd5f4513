// Checked file I/O for the pack tool.
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace io {

constexpr std::size_t chunk_size = 64 * 1024;

void complain(const std::string &message)
{
    int error = errno;
    if (!message.empty() && message.back() == ':')
        std::fprintf(stderr, "drovane-pack: %s %s\n", message.c_str(), std::strerror(error));
    else
        std::fprintf(stderr, "drovane-pack: %s\n", message.c_str());
}

int open_read(const std::string &path)
{
    int fd;
    do
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        complain("cannot open " + path + ":");
    return fd;
}

bool file_size(int fd, const std::string &name, std::uint64_t &size)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        complain("cannot examine " + name + ":");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        complain(name + ": expected a regular file, found another kind");
        return false;
    }
    size = std::uint64_t(st.st_size);
    return true;
}

long long read_at(int fd, const std::string &name, std::uint64_t offset, unsigned char *to, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, to + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            complain("cannot read " + name + ":");
            return -1;
        }
        if (r == 0)
            break;
        got += std::size_t(r);
    }
    return (long long)got;
}

bool write_all(int fd, const std::string &name, const unsigned char *from, std::size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, from, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            complain("cannot write " + name + ":");
            return false;
        }
        from += w;
        n -= std::size_t(w);
    }
    return true;
}

bool copy(int from, const std::string &from_name, std::uint64_t offset, std::uint64_t length, int to,
          const std::string &to_name)
{
    std::vector<unsigned char> buffer(chunk_size);
    for (std::uint64_t done = 0; done < length;) {
        std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size(), length - done));
        long long got = read_at(from, from_name, offset + done, buffer.data(), want);
        if (got < 0)
            return false;
        if (std::size_t(got) < want) {
            complain(from_name + ": ended at " + std::to_string(offset + done + got) + ", expected " +
                     std::to_string(offset + length) + " bytes (did it change while being copied?)");
            return false;
        }
        if (!write_all(to, to_name, buffer.data(), want))
            return false;
        done += want;
    }
    return true;
}

static std::string folder_of(const std::string &path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_atomically(const std::string &path, bool replace, const filler &fill)
{
    std::string folder = folder_of(path);
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string temp = folder + "/." + base + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        complain("cannot create a temporary file in " + folder + ":");
        return false;
    }
    // mkstemp makes the file private; give it the mode an ordinary creation would.
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    if (!ok)
        complain("cannot set the mode of " + temp + ":");
    ok = ok && fill(fd, temp);
    if (ok && fsync(fd) != 0) {
        complain("cannot flush " + temp + ":");
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        complain("cannot close " + temp + ":");
        ok = false;
    }
    if (ok && replace && rename(temp.c_str(), path.c_str()) != 0) {
        complain("cannot rename " + temp + " to " + path + ":");
        ok = false;
    }
    if (ok && !replace && link(temp.c_str(), path.c_str()) != 0) {
        complain("cannot create " + path + ":");
        ok = false;
    }
    if (!ok || !replace)
        unlink(temp.c_str());
    if (!ok)
        return false;

    // The rename is durable only once the folder itself is on disk.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace io
