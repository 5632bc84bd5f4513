// fit's input files as its decoders read them: by offset, and no more than a limit's worth from any one file.
#ifndef DROVANE_PACK_FIT_INPUT_H
#define DROVANE_PACK_FIT_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fit {

// The most bytes fit reads from any one input file, all its readings together. A picture within fit's other
// limits needs less, and a sound only its first seconds; data without end (a missing end marker, gigabytes of
// padding) costs no more than this before the file is refused.
constexpr std::uint64_t most_read_bytes = 500'000'000;

struct input {
    int fd;
    std::string name;     // for messages
    std::uint64_t size;   // the file's size when it was opened
    std::uint64_t read;   // bytes read so far
    bool exhausted;       // a read stopped at most_read_bytes
    std::string error;    // the system's reason why the last read failed
};

// Reads up to n bytes of the open file `fd` at offset `at`, retrying interrupted and partial reads: fewer only at
// the end of the file. -1, with errno saying why, on a read error. The one read loop of fit and the tool.
long long read_at(int fd, std::uint64_t at, unsigned char *to, std::size_t n);

// Describes the open file `fd` for reading; false with `problem` when it cannot be examined.
bool open_input(int fd, const std::string &name, input &in, std::string &problem);

// Reads up to n bytes at offset `at`: fewer at the end of the file (its size when opened), and none once
// most_read_bytes have been read (`exhausted` then says why). -1 on a read error (`error` then says why).
long long read_input(input &in, std::uint64_t at, unsigned char *to, std::size_t n);

// An input read as a stream, as sound libraries read their files through callbacks: the position the next read
// starts from.
struct stream {
    input *in;
    std::uint64_t at;
};

// Reads up to n bytes from the stream's position on and moves past them: 0 at the end of the file, at the read
// limit or on a read error (the input then says which).
std::size_t read_stream(stream &s, void *to, std::size_t n);

// Moves the stream to `offset` from its start, its position or its end (SEEK_SET, SEEK_CUR, SEEK_END), never
// before its first byte: the new position.
std::uint64_t seek_stream(stream &s, long long offset, int whence);

// What is wrong with a file whose reading stopped at most_read_bytes.
std::string read_limit_problem();

// What is wrong with a file whose read failed.
std::string read_problem(const input &in);

// Why reading the file stopped, when it stopped at most_read_bytes or on a read error; "" when it did neither.
std::string reading_stopped(const input &in);

// A size in bytes for people: "720 MB", rounded up.
std::string megabytes(std::uint64_t bytes);

}  // namespace fit

#endif
