// Decoding, checking and writing the headers of the pack's media.
#include "media_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace media {

// Reads, checks and writes BMP and RIFF WAVE headers, moving each field through little-endian byte
// helpers so that the host's byte order and struct layout do not matter. Checking runs in two
// stages: a decode function pulls raw fields out through a bounded reader without judging them,
// then an examine function turns those fields into a one-line summary and a list of problems.
// Problems accumulate instead of stopping at the first, except where a wrong signature or size
// would make later checks meaningless. The two encoders go the other way, sizing the whole file
// first and then filling it in at the same named offsets the decoders read. No state is kept
// between calls.
std::uint16_t get16(const unsigned char *p) { return std::uint16_t(p[0] | p[1] << 8); }

std::uint32_t get32(const unsigned char *p)
{
    // Each byte is widened to unsigned before its shift: as a plain int, a top byte of 0x80 or
    // more shifted by 24 would not fit. The bytes 22 56 00 00 (hex) give 0x5622, which is 22050.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void put16(unsigned char *p, std::uint16_t v)
{
    p[0] = v & 0xff;
    p[1] = v >> 8;
}

void put32(unsigned char *p, std::uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (v >> 8 * i) & 0xff;
}

// The length comes from `id` alone, so the caller must have at least that many bytes at `p`.
bool tagged(const unsigned char *p, const char *id) { return std::memcmp(p, id, std::strlen(id)) == 0; }

std::string count_of(std::uint64_t n, const std::string &noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// Slot ids count from 0 but people count from 1, hence the + 1; `id` indexes the slot table
// unchecked.
std::string slot_name(pack::slot_id id)
{
    return "slot " + std::to_string(id + 1) + " (" + pack::slots[id].what + ")";
}

// Needs the headers whole: with fewer than `info_end` bytes it returns nothing, so no field is
// read past `n`. A wrong signature is only recorded, and the other fields are filled in
// regardless, so callers must look at `signature` before believing them.
std::optional<bmp_info> decode_bmp(const unsigned char *head, std::size_t n)
{
    if (n < bmp::info_end)
        return std::nullopt;
    bmp_info b;
    b.signature = tagged(head + bmp::signature, bmp::magic);
    b.file_size = get32(head + bmp::file_size);
    b.pixel_offset = get32(head + bmp::pixel_offset);
    b.header_size = get32(head + bmp::header_size);
    // Width and height are signed in the format; the cast turns a set top bit back into a negative
    // number, which for the height means rows stored top-down.
    b.width = std::int32_t(get32(head + bmp::width));
    b.height = std::int32_t(get32(head + bmp::height));
    b.planes = get16(head + bmp::planes);
    b.bits = get16(head + bmp::bits);
    b.compression = get32(head + bmp::compression);
    b.colours_used = get32(head + bmp::colours_used);
    return b;
}

// Bytes in one stored row, which BMP pads to a multiple of 4. A width of 5 at 8 bits is 40 bits;
// (40 + 31) / 32 is 2 words, so 8 bytes, 3 of them padding.
std::size_t bmp_row_size(std::int32_t width, std::uint16_t bits)
{
    // Widening to 64 bits before negating keeps the most negative 32-bit width defined, and keeps
    // the product with `bits` from overflowing.
    std::uint64_t row_bits = std::uint64_t(width < 0 ? -std::int64_t(width) : width) * bits;
    return std::size_t((row_bits + 31) / 32 * 4);
}

std::size_t bmp_palette_entries(const bmp_info &b)
{
    if (b.bits > 8)
        return 0;
    // A count of 0 stands for the full palette of the depth, 256 entries at 8 bits. A non-zero
    // count is passed on as declared, even beyond what the depth can index; examine_bmp checks
    // that.
    return b.colours_used ? b.colours_used : std::size_t(1) << b.bits;
}

template <typename T, std::size_t N> static bool one_of(T v, const T (&set)[N])
{
    return std::find(std::begin(set), std::end(set), v) != std::end(set);
}

// Joins the values as prose for a message: two values give "16 or 32", three give "a, b or c".
template <typename T, std::size_t N> static std::string list(const T (&set)[N])
{
    std::string s;
    for (std::size_t i = 0; i < N; i++)
        s += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::to_string(set[i]);
    return s;
}

// Shows bytes from a file of unknown content in a message. Anything outside printable ASCII, and
// the quote and backslash themselves, become \x and two hex digits, so a newline byte appears as
// \x0a and the message stays on one line.
static std::string quoted(const unsigned char *p, std::size_t n)
{
    std::string s = "\"";
    for (std::size_t i = 0; i < n; i++) {
        if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '"' && p[i] != '\\') {
            s += char(p[i]);
        } else {
            static const char hex[] = "0123456789abcdef";
            s += "\\x";
            s += hex[p[i] >> 4];
            s += hex[p[i] & 15];
        }
    }
    return s + "\"";
}

static medium_report examine_bmp(const reader &read, std::size_t length)
{
    medium_report r;
    unsigned char head[bmp::info_end];
    std::size_t got = read(0, head, sizeof head);
    std::optional<bmp_info> decoded = decode_bmp(head, got);
    if (!decoded || !decoded->signature) {
        // Bounded by what was read. It is used for quoting only when the whole header decoded; a
        // shorter file is described by its byte count instead.
        std::size_t n = std::min(got, std::strlen(bmp::magic));
        r.problems.push_back(std::string("expected a BMP file starting \"") + bmp::magic + "\", found " +
                             (decoded ? quoted(head, n) : count_of(got, "byte") + ", too short for its headers (" +
                                                              std::to_string(bmp::info_end) + ")"));
        return r;
    }
    const bmp_info &b = *decoded;
    // Handed back for the caller to compare with the real size; a mismatch is not added to the
    // problems here.
    r.declared = b.file_size;
    std::size_t entries = bmp_palette_entries(b);
    r.fields = "BMP " + std::to_string(b.width) + " x " + std::to_string(b.height) + ", " + std::to_string(b.bits) +
               " bits, compression " + std::to_string(b.compression) + ", " + std::to_string(entries) +
               " palette entries";

    auto problem = [&r](const std::string &s) { r.problems.push_back(s); };
    if (!one_of(b.header_size, bmp::info_header_sizes))
        problem("info header size " + std::to_string(b.header_size) + ", expected " + list(bmp::info_header_sizes));
    if (b.width <= 0)  // the decoder reads the width as a count of pixels
        problem("width " + std::to_string(b.width) + ", expected more than 0");
    // A negative height passes, since it only reverses the row order.
    if (b.height == 0)
        problem("height 0, expected a non-zero height");
    if (b.planes != 1)
        problem("planes " + std::to_string(b.planes) + ", expected 1");
    bool known_bits = one_of(b.bits, bmp::bit_depths);
    if (!known_bits)
        problem("bits per pixel " + std::to_string(b.bits) + ", expected " + list(bmp::bit_depths));
    // Bit fields describe how a pixel's bits split into colours, which applies only to
    // direct-colour pixels of 16 or 32 bits, so the same code at another depth is refused.
    bool masks = b.compression == bmp::bit_fields;
    if (b.compression != bmp::uncompressed && !(masks && (b.bits == 16 || b.bits == 32)))
        problem("compression " + std::to_string(b.compression) + ", expected " + std::to_string(bmp::uncompressed) +
                " (none), or " + std::to_string(bmp::bit_fields) + " (bit fields) at 16 or 32 bits per pixel");
    if (b.bits <= 8 && entries > (std::size_t(1) << b.bits))
        problem(std::to_string(entries) + " palette entries, expected at most " +
                std::to_string(std::size_t(1) << b.bits) + " at " + std::to_string(b.bits) + " bits per pixel");
    if (b.file_size != length)
        return r;  // the caller reports the size; the bounds below would only repeat it

    // Whatever sits between the headers and the pixels must fit before the pixel array.
    std::uint64_t tables = std::uint64_t(bmp::file_header_size) + b.header_size +
                           std::uint64_t(entries) * bmp::palette_entry_size +
                           (masks && b.header_size == bmp::info_header_sizes[0] ? bmp::bit_field_masks_size : 0);
    // The sum is made in 64 bits, so a huge header size or palette count cannot wrap round to a
    // small one. With a 40-byte info header and 256 colours it is 14 + 40 + 256 * 4 = 1078. A gap
    // after the tables is allowed; an overlap is not.
    if (b.pixel_offset < tables)
        problem("pixel array at " + std::to_string(b.pixel_offset) + ", expected at or after " +
                std::to_string(tables) + " where the headers and palette end");
    // With an unknown depth or an empty dimension, already reported above, the array's size would
    // mean nothing.
    if (known_bits && b.width > 0 && b.height != 0) {
        std::uint64_t rows = b.height < 0 ? -std::int64_t(b.height) : b.height;
        std::uint64_t pixels = rows * bmp_row_size(b.width, b.bits);
        // The declared size equals the real length by this point, so this also bounds the pixels
        // by the bytes that exist.
        if (std::uint64_t(b.pixel_offset) + pixels > b.file_size)
            problem("pixel array of " + std::to_string(pixels) + " bytes at " + std::to_string(b.pixel_offset) +
                    " ends at " + std::to_string(b.pixel_offset + pixels) + ", past the end of the file at " +
                    std::to_string(b.file_size));
    }
    return r;
}

// Walks the chunks in file order, recording where things are without judging their values. Returns
// nothing when even the RIFF header is short, and a result with `riff` false when the tags differ.
// A walk that breaks off sets `walk_problem` but keeps what it found before, which lets fit's
// open_problem still name the rate of a damaged file.
std::optional<wav_info> decode_wav(const reader &read)
{
    unsigned char head[wav::chunks];
    if (read(0, head, sizeof head) != sizeof head)
        return std::nullopt;
    wav_info w{};
    w.riff = tagged(head + wav::riff, wav::riff_magic) && tagged(head + wav::form, wav::wave_magic);
    w.riff_size = get32(head + wav::riff_size);
    if (!w.riff)
        return w;

    // The RIFF size does not count the tag and size field before it, so they are added back to get
    // a file offset. It is a declared end, not a measured one: a file that is shorter shows up as
    // a short read.
    std::uint64_t end = std::uint64_t(w.riff_size) + wav::riff_size_end;
    std::uint64_t at = wav::chunks;
    while (at < end) {
        unsigned char chunk[wav::chunk_header_size];
        // The loop condition makes `end - at` positive, so the unsigned subtraction cannot wrap.
        // The two causes are told apart in the message: the declared size leaves no room, or the
        // reader ran out.
        if (end - at < sizeof chunk || read(at, chunk, sizeof chunk) != sizeof chunk) {
            w.walk_problem = "chunk header at " + std::to_string(at) + " cut short by the end of the " +
                             (end - at < sizeof chunk ? "RIFF size" : "data");
            return w;
        }
        std::uint32_t size = get32(chunk + wav::chunk_size);
        std::uint64_t data = at + wav::chunk_header_size;
        // `data` is 64-bit, so a chunk size near 4 GB cannot wrap past this test.
        if (data + size > end) {
            w.walk_problem = quoted(chunk, 4) + " chunk at " + std::to_string(at) + " of " + std::to_string(size) +
                             " bytes ends at " + std::to_string(data + size) + ", past the RIFF end at " +
                             std::to_string(end);
            return w;
        }
        // The first "fmt " chunk counts and later ones are skipped. `has_fmt` and its size are set
        // before the contents are read, so that examine_wav can tell a chunk that is too short
        // from one that is absent.
        if (tagged(chunk, wav::fmt_id) && !w.has_fmt) {
            unsigned char f[wav::fmt_min_size];
            w.has_fmt = true;
            w.fmt_size = size;
            if (size >= sizeof f && read(data, f, sizeof f) == sizeof f) {
                w.format = get16(f + wav::format);
                w.channels = get16(f + wav::channels);
                w.rate = get32(f + wav::rate);
                w.block_align = get16(f + wav::block_align);
                w.bits = get16(f + wav::bits);
            }
        } else if (tagged(chunk, wav::fact_id) && size >= wav::fact_size) {
            // Unlike "fmt " and "data", a later "fact" chunk replaces an earlier one.
            unsigned char f[wav::fact_size];
            if (read(data + wav::fact_frames, f, sizeof f) == sizeof f) {
                w.has_fact = true;
                w.fact_frames = get32(f);
            }
        } else if (tagged(chunk, wav::data_id) && !w.has_data) {
            // Only the position and size are noted; no sample is read.
            w.has_data = true;
            w.data_offset = data;
            w.data_size = size;
        }
        // Chunks start on even offsets, so an odd size is followed by a padding byte not counted
        // in it: 5 bytes of data at 44 put the next header at 50. Each step moves at least one
        // chunk header forward, so the walk ends.
        at = data + size + (size & 1);
    }
    return w;
}

static medium_report examine_wav(const reader &read, std::size_t length)
{
    medium_report r;
    std::optional<wav_info> decoded = decode_wav(read);
    if (!decoded || !decoded->riff) {
        unsigned char head[wav::chunks];
        // Read again because decode_wav keeps no raw bytes. The header is quoted only if it
        // decoded, which means that all of it could be read.
        std::size_t got = read(0, head, sizeof head);
        r.problems.push_back(std::string("expected a RIFF WAVE file starting \"") + wav::riff_magic + "\" ... \"" +
                             wav::wave_magic + "\", found " +
                             (decoded ? quoted(head + wav::riff, 4) + " ... " + quoted(head + wav::form, 4)
                                      : count_of(got, "byte") + ", too short for its header (" +
                                            std::to_string(wav::chunks) + ")"));
        return r;
    }
    const wav_info &w = *decoded;
    r.declared = std::uint64_t(w.riff_size) + wav::riff_size_end;
    auto problem = [&r](const std::string &s) { r.problems.push_back(s); };
    if (*r.declared != length)
        return r;  // the caller reports the size, and a walk over a wrong size finds nothing true

    if (!w.walk_problem.empty())
        problem(w.walk_problem);
    if (!w.has_fmt) {
        problem("no \"fmt \" chunk, expected one before the end of the RIFF data");
    } else if (w.fmt_size < wav::fmt_min_size) {
        problem("\"fmt \" chunk of " + std::to_string(w.fmt_size) + " bytes, expected at least " +
                std::to_string(wav::fmt_min_size));
    } else {
        // A block alignment of 0 is counted as no frames instead of dividing by it; the alignment
        // check below reports it for PCM of a valid form.
        std::uint32_t frames = w.block_align ? w.data_size / w.block_align : 0;
        if (w.format == wav::pcm && w.has_data) {
            char seconds[32] = "?";
            // A rate of 0 leaves the "?" in place. Otherwise 44100 bytes in frames of 2 at 22050
            // Hz are 22050 frames, shown as "1.00".
            if (w.rate)
                std::snprintf(seconds, sizeof seconds, "%.2f", double(frames) / w.rate);
            r.fields = "WAVE " + std::to_string(w.rate) + " Hz, " + count_of(w.channels, "channel") + ", " +
                       count_of(w.bits, "bit") + ", " + count_of(frames, "frame") + ", " + seconds + " s";
        }
        else
            r.fields = "WAVE format " + std::to_string(w.format) + ", " + std::to_string(w.rate) + " Hz, " +
                       count_of(w.channels, "channel") + ", " + count_of(w.bits, "bit");
        // ADPCM would need every check of SDL's own decoder repeated here to call a pack clean that plays.
        if (w.format != wav::pcm)
            problem("format " + std::to_string(w.format) + ", expected " + std::to_string(wav::pcm) + " (PCM)");
        if (w.channels < 1 || w.channels > 2)
            problem(count_of(w.channels, "channel") + ", expected 1 or 2");
        if (w.rate < wav::safe_rate_min || w.rate > wav::safe_rate_max)
            problem("rate " + std::to_string(w.rate) + " Hz, expected " + std::to_string(wav::safe_rate_min) +
                    " to " + std::to_string(wav::safe_rate_max));
        if (w.format == wav::pcm && w.bits != 8 && w.bits != 16)
            problem(count_of(w.bits, "bit") + " per sample, expected 8 or 16");
        // The expected alignment is computed only from a channel count and depth that passed, so
        // one bad field is not reported twice. Two channels of 16 bits need 2 * 16 / 8 = 4 bytes.
        if (w.format == wav::pcm && w.channels >= 1 && w.channels <= 2 && (w.bits == 8 || w.bits == 16) &&
            w.block_align != w.channels * w.bits / 8)
            problem("block alignment " + std::to_string(w.block_align) + ", expected " +
                    std::to_string(w.channels * w.bits / 8) + " for " + count_of(w.channels, "channel") + " of " +
                    count_of(w.bits, "bit"));
    }
    // After a broken walk a missing "data" chunk proves nothing: the chunk that overran may be the
    // data itself, and that is already reported.
    if (!w.has_data && w.walk_problem.empty())
        problem("no \"data\" chunk, expected one before the end of the RIFF data");
    return r;
}

bool parse_rgb(const std::string &digits, rgb &colour)
{
    // Checked before strtoul, which would otherwise accept a sign, leading spaces or an "0x"
    // prefix. On failure `colour` is left as it was.
    if (digits.size() != 6 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    const unsigned long v = std::strtoul(digits.c_str(), nullptr, 16);
    // Each cast keeps the low 8 bits: "ff8000" gives 0xff, then 0x80 out of 0xff80, then 0x00.
    colour = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    return true;
}

// The returned reader holds the pointer, not a copy, so the bytes must outlive it and all its
// copies.
reader memory_reader(const unsigned char *data, std::size_t size)
{
    return [data, size](std::size_t offset, unsigned char *to, std::size_t n) -> std::size_t {
        // Comparing the offset first keeps `size - offset` from wrapping. A read across the end is
        // cut short: 4 bytes from offset 8 of 10 give 2, and callers take a short count as the end
        // of the data.
        n = offset >= size ? 0 : std::min(n, size - offset);
        std::copy_n(data + offset, n, to);
        return n;
    };
}

// Whatever is not a picture is examined as a WAV. `length` must be the medium's real size: when it
// differs from the declared one, the examiners leave out the checks that depend on it, and the
// caller has to report the mismatch, as check_medium does.
medium_report examine(pack::kind holds, const reader &read, std::size_t length)
{
    return holds == pack::kind::picture ? examine_bmp(read, length) : examine_wav(read, length);
}

// Calls `pixel` once for each position, top row first, with y counted from the top. Both
// dimensions must be positive. The indices returned are stored unchecked, so they must lie within
// `colours`.
std::vector<unsigned char> encode_bmp8(int width, int height, const palette &colours,
                                       const std::function<std::uint8_t(int x, int y)> &pixel)
{
    const std::size_t row = bmp_row_size(width, palette_bits);
    const std::size_t offset = bmp::info_end + colours.size() * bmp::palette_entry_size;
    const std::size_t length = offset + row * height;

    std::vector<unsigned char> b(length);  // zeros: reserved fields, colours used and important, row padding
    std::memcpy(&b[bmp::signature], bmp::magic, std::strlen(bmp::magic));
    put32(&b[bmp::file_size], std::uint32_t(length));
    put32(&b[bmp::pixel_offset], std::uint32_t(offset));
    put32(&b[bmp::header_size], std::uint32_t(bmp::info_end - bmp::file_header_size));
    put32(&b[bmp::width], std::uint32_t(width));
    put32(&b[bmp::height], std::uint32_t(height));  // positive: rows stored bottom-up
    put16(&b[bmp::planes], 1);
    put16(&b[bmp::bits], palette_bits);
    put32(&b[bmp::compression], bmp::uncompressed);
    // Counts the padded rows, not width times height.
    put32(&b[bmp::image_size], std::uint32_t(row * height));
    put32(&b[bmp::x_pixels_per_metre], bmp::print_resolution);
    put32(&b[bmp::y_pixels_per_metre], bmp::print_resolution);

    for (std::size_t i = 0; i < colours.size(); i++) {
        unsigned char *p = &b[bmp::info_end + i * bmp::palette_entry_size];
        // Palette entries are stored blue, green, red; the fourth byte stays zero.
        p[0] = colours[i].b;
        p[1] = colours[i].g;
        p[2] = colours[i].r;
    }
    // Rows are flipped on the way in: with a height of 3, y = 0 lands in the last stored row, two
    // rows after `offset`.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            b[offset + std::size_t(height - 1 - y) * row + x] = pixel(x, y);
    return b;
}

// Writes a chunk header at `at`; returns where the chunk's data starts.
static std::size_t put_chunk(std::vector<unsigned char> &w, std::size_t at, const char *id, std::size_t size)
{
    // Copies the tag without its terminating zero. The vector must already have its full size,
    // since nothing here grows it.
    std::memcpy(&w[at + wav::chunk_id], id, std::strlen(id));
    put32(&w[at + wav::chunk_size], std::uint32_t(size));
    return at + wav::chunk_header_size;
}

// Takes interleaved samples, and `channels` must not be 0, as the frame count divides by it. Empty
// input is valid and gives the headers alone; fit's slot_frames relies on that to learn how much
// of the slot they take, so a change to the chunks here also changes how many frames fit.
std::vector<unsigned char> encode_wav16(std::uint32_t rate, std::uint16_t channels,
                                        const std::vector<std::int16_t> &samples)
{
    const std::uint16_t sample_size = sizeof(std::int16_t);
    const std::uint16_t frame_size = channels * sample_size;
    const std::size_t data_size = samples.size() * sample_size;  // even, so the chunk needs no padding
    const std::size_t fmt = wav::chunks;
    // Each chunk starts where the one before it ends, with no padding in between, so the payload
    // sizes must stay even.
    const std::size_t fact = fmt + wav::chunk_header_size + wav::fmt_extended_size;
    const std::size_t data = fact + wav::chunk_header_size + wav::fact_size;
    const std::size_t length = data + wav::chunk_header_size + data_size;

    std::vector<unsigned char> w(length);
    std::memcpy(&w[wav::riff], wav::riff_magic, std::strlen(wav::riff_magic));
    put32(&w[wav::riff_size], std::uint32_t(length - wav::riff_size_end));
    std::memcpy(&w[wav::form], wav::wave_magic, std::strlen(wav::wave_magic));

    std::size_t f = put_chunk(w, fmt, wav::fmt_id, wav::fmt_extended_size);
    put16(&w[f + wav::format], wav::pcm);
    put16(&w[f + wav::channels], channels);
    put32(&w[f + wav::rate], rate);
    put32(&w[f + wav::byte_rate], rate * frame_size);
    put16(&w[f + wav::block_align], frame_size);
    put16(&w[f + wav::bits], 8 * sample_size);
    put16(&w[f + wav::extra_size], 0);

    f = put_chunk(w, fact, wav::fact_id, wav::fact_size);
    // Counts frames, not samples: 2000 samples in 2 channels are 1000 frames.
    put32(&w[f + wav::fact_frames], std::uint32_t(samples.size() / channels));

    f = put_chunk(w, data, wav::data_id, data_size);
    // The conversion to unsigned keeps the two's complement bits, so -1 is written as ff ff.
    for (std::size_t i = 0; i < samples.size(); i++)
        put16(&w[f + i * sample_size], std::uint16_t(samples[i]));
    return w;
}

}  // namespace media
