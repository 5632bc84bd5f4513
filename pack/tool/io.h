// Checked file I/O for the pack tool: every failure is reported once, on stderr, naming the file.
#ifndef DROVANE_PACK_IO_H
#define DROVANE_PACK_IO_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace io {

// Prints "drovane-pack: " and the message; a message ending in ':' gets the system's error text appended.
void complain(const std::string &message);

// Opens a regular file for reading, without waiting on a FIFO; -1 (reported) on failure or for any other kind
// of file. `st` describes the file opened.
int open_read(const std::string &path, struct stat &st);

// Whether a file can be made at `path`: its folder exists, is a folder, and may be written in. Reports why not,
// as "MODE: cannot write PATH: ...", before any work is done that would be lost.
bool can_write(const std::string &mode, const std::string &path);

// The folder a path lies in: "." for a bare name.
std::string folder_of(const std::string &path);

// Whether two stat results are of the same file.
bool same_file(const struct stat &a, const struct stat &b);

// Reads up to n bytes at offset, retrying interrupted and partial reads; fewer only at the end of the
// file. -1 (reported) on a read error.
long long read_at(int fd, const std::string &name, std::uint64_t offset, unsigned char *to, std::size_t n);

// Writes all n bytes or reports why not.
bool write_all(int fd, const std::string &name, const unsigned char *from, std::size_t n);

// Copies `length` bytes at `offset` of one file into another, a chunk at a time. Fewer bytes than
// `length` is an error: the file changed since it was checked.
bool copy(int from, const std::string &from_name, std::uint64_t offset, std::uint64_t length, int to,
          const std::string &to_name);

// Files made beside their final paths and put in place together, so that they appear all or none: `stage`
// has `fill` write a temporary file beside `path` and flushes it to disk; `commit` then renames each over its
// path (or, without `replace`, links it to its path only if nothing is there yet), and when one fails takes
// back those it newly created (a file it replaced cannot be given back). A path where something other than a regular file exists is refused, and a
// replaced file's mode and owner pass to its successor. Whatever fails is reported, and no temporary file
// outlives the tool, not even when SIGINT, SIGTERM or SIGHUP ends it.
using filler = std::function<bool(int fd, const std::string &name)>;
struct staged {
    std::string path;
    std::string temp;
    bool replace;
};
bool stage(const std::string &path, bool replace, const filler &fill, std::vector<staged> &files);
bool commit(std::vector<staged> &files);
void discard(std::vector<staged> &files);

// One file staged and committed: it appears whole or not at all.
bool write_atomically(const std::string &path, bool replace, const filler &fill);

}  // namespace io

#endif
