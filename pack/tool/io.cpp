// Checked file I/O for the pack tool.
#include "io.h"
#include "fit_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace io {

constexpr std::size_t chunk_size = 64 * 1024;

// The signals that end the tool by a user's or the system's request (SIGXFSZ: a write past the file size limit),
// and whose handler removes the temporary files first. The table holds every file one command stages at a time.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
constexpr int max_temporaries = 8;
static char temporaries[max_temporaries][PATH_MAX];  // "" where no temporary file is

static void remove_temporaries(int signal)
{
    for (char *temp : temporaries)
        if (temp[0])
            unlink(temp);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Runs `change` on the table with the ending signals held off, so that the handler never sees it half made.
template <typename F> static void change_temporaries(F change)
{
    static bool handling = false;
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int s : ending_signals)
        sigaddset(&ending, s);
    sigprocmask(SIG_BLOCK, &ending, &before);
    if (!handling) {
        struct sigaction action = {};
        action.sa_handler = remove_temporaries;
        action.sa_mask = ending;
        // A signal the tool was started ignoring (nohup's SIGHUP, a shell's trap '' XFSZ) stays ignored: then it
        // ends nothing, and a write past the limit fails with EFBIG, which the tool reports.
        for (int s : ending_signals) {
            struct sigaction before_handling;
            if (sigaction(s, nullptr, &before_handling) == 0 && before_handling.sa_handler != SIG_IGN)
                sigaction(s, &action, nullptr);
        }
        handling = true;
    }
    change();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

static void forget_temporary(const std::string &temp)
{
    change_temporaries([&] {
        for (char *t : temporaries)
            if (temp == t)
                t[0] = '\0';
    });
}

static const char *kind_of(mode_t mode)
{
    return S_ISFIFO(mode)  ? "a FIFO"
           : S_ISDIR(mode) ? "a folder"
           : S_ISCHR(mode) ? "a character device"
           : S_ISBLK(mode) ? "a block device"
           : S_ISSOCK(mode) ? "a socket"
                            : "a file of another kind";
}

void complain(const std::string &message)
{
    int error = errno;
    if (!message.empty() && message.back() == ':')
        std::fprintf(stderr, "drovane-pack: %s %s\n", message.c_str(), std::strerror(error));
    else
        std::fprintf(stderr, "drovane-pack: %s\n", message.c_str());
}

int open_read(const std::string &path, struct stat &st)
{
    int fd;
    do
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO would block a plain open
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        complain("cannot open " + path + ":");
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        complain("cannot examine " + path + ":");
    } else if (!S_ISREG(st.st_mode)) {
        complain(path + ": expected a regular file, found " + kind_of(st.st_mode));
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    close(fd);
    return -1;
}

bool can_write(const std::string &mode, const std::string &path)
{
    const std::string folder = folder_of(path), who = mode + ": cannot write " + path + ": ";
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        complain(who + (errno == ENOENT ? "the folder it goes in does not exist, " : "its folder cannot be examined, ") +
                 folder + ":");
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        complain(who + "expected a folder at " + folder + ", found " +
                 (S_ISREG(st.st_mode) ? "a regular file" : kind_of(st.st_mode)));
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        complain(who + "its folder " + folder + " cannot be written in:");
        return false;
    }
    return true;
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

long long read_at(int fd, const std::string &name, std::uint64_t offset, unsigned char *to, std::size_t n)
{
    long long got = fit::read_at(fd, offset, to, n);
    if (got < 0)
        complain("cannot read " + name + ":");
    return got;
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

std::string folder_of(const std::string &path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool stage(const std::string &path, bool replace, const filler &fill, std::vector<staged> &files)
{
    struct stat existing;
    bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        complain(path + ": expected a regular file or none, found " + std::string(kind_of(existing.st_mode)) +
                 "; it was left as it is");
        return false;
    }
    std::string folder = folder_of(path);
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // The temporary name is the final one's with a dot before and a random suffix after, cut short where that
    // would pass the file system's limit on a name, so that a name of any legal length can be written.
    const std::string suffix = ".XXXXXX";
    long longest_name = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest_name <= long(suffix.size()) + 1)
        longest_name = NAME_MAX;
    std::string temp = folder + "/." + base.substr(0, std::size_t(longest_name) - 1 - suffix.size()) + suffix;
    if (temp.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        complain("cannot create a temporary file in " + folder + ":");
        return false;
    }
    int fd = -1;
    change_temporaries([&] {
        for (char *t : temporaries)
            if (!t[0]) {
                fd = mkostemp(&temp[0], O_CLOEXEC);
                if (fd >= 0)
                    std::strcpy(t, temp.c_str());
                return;
            }
        errno = EMFILE;
    });
    if (fd < 0) {
        complain("cannot create a temporary file in " + folder + ":");
        return false;
    }
    // mkstemp makes the file private. A file it replaces passes on its owner, where the tool may give it, and
    // its mode; a new one gets the mode an ordinary creation would.
    bool ok;
    if (exists && replace) {
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0)
            (void)!fchown(fd, (uid_t)-1, existing.st_gid);  // not root: keep at least the group, if a member
        ok = fchmod(fd, existing.st_mode & 07777) == 0;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        ok = fchmod(fd, 0666 & ~mask) == 0;
    }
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
    if (!ok) {
        unlink(temp.c_str());
        forget_temporary(temp);
        return false;
    }
    files.push_back({path, temp, replace});
    return true;
}

bool commit(std::vector<staged> &files)
{
    std::size_t placed = 0;
    for (; placed < files.size(); placed++) {
        const staged &f = files[placed];
        if (f.replace && rename(f.temp.c_str(), f.path.c_str()) != 0) {
            complain("cannot rename " + f.temp + " to " + f.path + ":");
            break;
        }
        if (!f.replace && link(f.temp.c_str(), f.path.c_str()) != 0) {
            complain("cannot create " + f.path + ":");
            break;
        }
    }
    bool ok = placed == files.size();
    // A file that took the place of another cannot give it back; a new one can go again.
    for (std::size_t i = 0; !ok && i < placed; i++)
        if (!files[i].replace)
            unlink(files[i].path.c_str());
    for (std::size_t i = 0; ok && i < files.size(); i++) {
        // The new names are durable only once their folders are on disk.
        int dir = open(folder_of(files[i].path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
    discard(files);
    return ok;
}

void discard(std::vector<staged> &files)
{
    for (const staged &f : files) {
        unlink(f.temp.c_str());  // gone already where it was renamed
        forget_temporary(f.temp);
    }
    files.clear();
}

bool write_atomically(const std::string &path, bool replace, const filler &fill)
{
    std::vector<staged> files;
    return stage(path, replace, fill, files) && commit(files);
}

}  // namespace io
