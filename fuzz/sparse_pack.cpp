// A pack file made from a fuzzer's input; the encoding is described in sparse_pack.h.
#include "sparse_pack.h"

#include "media_format.h"
#include "slots.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

namespace {

constexpr std::size_t length_size = 4;
constexpr std::size_t count_size = 2;
constexpr std::size_t overlong = 64;  // the longest pack made is this many bytes past the layout's end
constexpr unsigned char sound_fill = 0xff;

[[noreturn]] void die(const char *what)
{
    std::perror(what);
    std::abort();
}

}  // namespace

std::string sparse_pack(const std::uint8_t *data, std::size_t size)
{
    static const int fd = memfd_create("pembrox.dll", 0);
    if (fd < 0)
        die("memfd_create");
    const std::uint8_t *end = data + size;

    std::size_t length = 0;
    if (size >= length_size) {
        length = media::get32(data) % (pack::pack_length + overlong + 1);
        data += length_size;
    }
    // Truncating to nothing first makes every byte not written below read as zero.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, off_t(length)) != 0)
        die("ftruncate");

    std::size_t filled = 0;  // bytes of the sound's slot that the input wrote
    pack::walk([&](const pack::region &r) {
        if (end - data < std::ptrdiff_t(count_size))
            return;  // the input is spent: this region and those after it stay empty
        std::size_t count = std::min<std::size_t>(media::get16(data), end - data - count_size);
        data += count_size;
        std::size_t room = r.offset >= length ? 0 : std::min(r.length, length - r.offset);
        std::size_t n = std::min(count, room);
        if (n > 0 && pwrite(fd, data, n, off_t(r.offset)) != ssize_t(n))
            die("pwrite");
        data += count;
        if (r.id == pack::sound)
            filled = n;
    });
    const pack::slot &sound = pack::slots[pack::sound];
    std::size_t room = sound.offset >= length ? 0 : std::min(sound.length, length - sound.offset);
    if (room > filled) {
        static const std::vector<unsigned char> fill(sound.length, sound_fill);
        if (pwrite(fd, fill.data(), room - filled, off_t(sound.offset + filled)) != ssize_t(room - filled))
            die("pwrite");
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace fuzz
