// Checked file I/O for the pack tool: every failure is reported once, on stderr, naming the file.
#ifndef DROVANE_PACK_IO_H
#define DROVANE_PACK_IO_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace io {

// Prints "drovane-pack: " and the message; a message ending in ':' gets the system's error text appended.
void complain(const std::string &message);

// Opens a file for reading; -1 (reported) on failure.
int open_read(const std::string &path);

// The size of an open file; false (reported) on failure.
bool file_size(int fd, const std::string &name, std::uint64_t &size);

// Reads up to n bytes at offset, retrying interrupted and partial reads; fewer only at the end of the
// file. -1 (reported) on a read error.
long long read_at(int fd, const std::string &name, std::uint64_t offset, unsigned char *to, std::size_t n);

// Writes all n bytes or reports why not.
bool write_all(int fd, const std::string &name, const unsigned char *from, std::size_t n);

// Copies `length` bytes at `offset` of one file into another, a chunk at a time. Fewer bytes than
// `length` is an error: the file changed since it was checked.
bool copy(int from, const std::string &from_name, std::uint64_t offset, std::uint64_t length, int to,
          const std::string &to_name);

// Makes `path` appear whole or not at all: `fill` writes a temporary file beside it, which is then
// flushed to disk and renamed over `path` (or, without `replace`, linked to `path` only if nothing is
// there yet). On any failure the temporary file is removed and `path` is as it was.
using filler = std::function<bool(int fd, const std::string &name)>;
bool write_atomically(const std::string &path, bool replace, const filler &fill);

}  // namespace io

#endif
