// The headers of the pack's media: where each field lies, and their decoded views.
//
// The raw bytes stay raw; these structs are what the tool, its tests and the test fixtures read through,
// and the encoders at the end are what the media recipe and the test fixtures write with. Every field
// position of a BMP or a RIFF WAVE file is stated here and nowhere else.
#ifndef DROVANE_PACK_MEDIA_FORMAT_H
#define DROVANE_PACK_MEDIA_FORMAT_H

#include "slots.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace media {

// Windows BMP: a 14-byte file header, then an info header whose first 40 bytes are the same in every
// version the pack accepts, then an optional palette, then the pixel array somewhere inside the file.
namespace bmp {
enum field : std::size_t {
    signature = 0,           // "BM"
    file_size = 2,           // u32: the whole file, the medium's declared total size
    pixel_offset = 10,       // u32: where the pixel array starts, from the start of the file
    header_size = 14,        // u32: length of the info header that starts here
    width = 18,              // s32
    height = 22,             // s32: positive for rows stored bottom-up, negative for top-down
    planes = 26,             // u16: always 1
    bits = 28,               // u16: bits per pixel
    compression = 30,        // u32
    image_size = 34,         // u32: bytes of the pixel array (may be 0 when uncompressed)
    x_pixels_per_metre = 38, // s32
    y_pixels_per_metre = 42, // s32
    colours_used = 46,       // u32: palette entries, 0 meaning all 2^bits for 8 bits or fewer
    colours_important = 50,  // u32
    info_end = 54,           // end of a 40-byte info header: the palette or the bit masks follow
};
constexpr char magic[] = "BM";
constexpr std::size_t file_header_size = header_size;  // the info header starts where the file header ends
constexpr std::uint32_t info_header_sizes[] = {40, 56, 108, 124};
constexpr std::uint16_t bit_depths[] = {1, 4, 8, 16, 24, 32};
constexpr std::uint32_t uncompressed = 0;
constexpr std::uint32_t bit_fields = 3;          // three 32-bit colour masks; for 16 and 32 bits only
constexpr std::size_t bit_field_masks_size = 12; // the masks that follow a 40-byte info header
constexpr std::size_t palette_entry_size = 4;    // blue, green, red, zero
constexpr std::int32_t print_resolution = 2835;  // pixels per metre: 72 dots per inch
}  // namespace bmp

// RIFF WAVE: a 12-byte RIFF header, then chunks of an 8-byte header (id, u32 size) and their data,
// padded to an even length.
namespace wav {
enum field : std::size_t {
    riff = 0,       // "RIFF"
    riff_size = 4,  // u32: the bytes that follow this field, so the file is riff_size + 8 long
    form = 8,       // "WAVE"
    chunks = 12,    // the first chunk header
};
constexpr char riff_magic[] = "RIFF";
constexpr char wave_magic[] = "WAVE";
constexpr std::size_t riff_size_end = form;  // the declared size counts from here
enum chunk_field : std::size_t { chunk_id = 0, chunk_size = 4, chunk_header_size = 8 };
enum fmt_field : std::size_t {  // inside the "fmt " chunk's data
    format = 0,           // u16
    channels = 2,         // u16
    rate = 4,             // u32: frames per second
    byte_rate = 8,        // u32
    block_align = 12,     // u16: bytes per frame
    bits = 14,            // u16: bits per sample
    fmt_min_size = 16,    // a plain PCM format chunk ends here
    extra_size = 16,      // u16, present in the 18-byte form
    fmt_extended_size = 18,
};
constexpr std::size_t fact_frames = 0;  // u32 inside the "fact" chunk's data
constexpr std::size_t fact_size = 4;
constexpr std::uint16_t pcm = 1;
// The sounds SDL converts safely to the program's output: outside these bounds its chain of conversion steps
// overruns the fixed table that holds it, on the stack of the sound loader. The rates are those of the longest
// chain, 8-bit mono; more channels than six add steps of their own.
constexpr std::uint32_t safe_rate_min = 346;      // Hz
constexpr std::uint32_t safe_rate_max = 5644799;  // Hz
constexpr std::uint16_t safe_channels_min = 1;
constexpr std::uint16_t safe_channels_max = 6;
constexpr char fmt_id[] = "fmt ";
constexpr char fact_id[] = "fact";
constexpr char list_id[] = "LIST";  // metadata, which a loader may skip on its way to "fmt "
constexpr char data_id[] = "data";
}  // namespace wav

// Whether the bytes at p start with the tag or magic text `id` ("RIFF", "fmt ", "BM").
bool tagged(const unsigned char *p, const char *id);

// Little-endian field access on raw bytes.
std::uint16_t get16(const unsigned char *p);
std::uint32_t get32(const unsigned char *p);
void put16(unsigned char *p, std::uint16_t v);
void put32(unsigned char *p, std::uint32_t v);

struct bmp_info {
    bool signature;  // starts with "BM"
    std::uint32_t file_size;
    std::uint32_t pixel_offset;
    std::uint32_t header_size;
    std::int32_t width;
    std::int32_t height;
    std::uint16_t planes;
    std::uint16_t bits;
    std::uint32_t compression;
    std::uint32_t colours_used;
};

// Decodes the file header and the common 40 bytes of the info header; nothing when n is too short.
std::optional<bmp_info> decode_bmp(const unsigned char *head, std::size_t n);

// Bytes of one stored row: width pixels of `bits` each, padded to a multiple of 4.
std::size_t bmp_row_size(std::int32_t width, std::uint16_t bits);

// Palette entries the decoder reads after the info header (0 above 8 bits per pixel).
std::size_t bmp_palette_entries(const bmp_info &b);

// Reads up to n bytes at a medium's offset into `to`; returns how many it got (fewer at the end).
using reader = std::function<std::size_t(std::size_t offset, unsigned char *to, std::size_t n)>;

// A reader of `size` bytes at `data`, which must outlive it.
reader memory_reader(const unsigned char *data, std::size_t size);

struct wav_info {
    bool riff;  // starts with "RIFF" ... "WAVE"
    std::uint32_t riff_size;
    bool has_fmt;
    std::uint32_t fmt_size;
    std::uint16_t format;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t block_align;
    std::uint16_t bits;
    bool has_fact;
    std::uint32_t fact_frames;
    bool has_data;
    std::uint64_t data_offset;  // from the start of the file
    std::uint32_t data_size;
    std::string walk_problem;   // why the chunk walk stopped early, if it did
};

// Walks the chunks within the declared RIFF size; nothing when the 12-byte RIFF header is missing.
std::optional<wav_info> decode_wav(const reader &read);

// What examining one medium found.
struct medium_report {
    std::optional<std::uint64_t> declared;  // the medium's declared total size, when its header has one
    std::string fields;                     // its key header fields, for people
    std::vector<std::string> problems;      // each says what was expected and what was found
};

// Checks that a medium is of the kind a slot holds and that the fields its decoder depends on are sound.
// `length` is how many bytes the medium has; the caller compares it and `declared` with the slot.
medium_report examine(pack::kind holds, const reader &read, std::size_t length);

// "slot 2 (second picture)": how every message names a slot.
std::string slot_name(pack::slot_id id);

// "1 byte", "2 bytes": how every message counts, the noun plural unless there is one.
std::string count_of(std::uint64_t n, const std::string &noun);

// The forms the pack ships, written whole: the media recipe wraps its renderings in them, and the test
// fixtures make their media with them.
struct rgb {
    std::uint8_t r, g, b;
};
constexpr std::uint16_t palette_bits = 8;                         // one palette index per byte
using palette = std::array<rgb, std::size_t(1) << palette_bits>;  // a colour for every index

// Six hexadecimal digits, "RRGGBB", to a colour; false for anything else.
bool parse_rgb(const std::string &digits, rgb &colour);

// An uncompressed 8-bit BMP of width x height (both above 0): a 40-byte info header, the full palette,
// colours used 0 (all of them), print_resolution both ways, and rows stored bottom-up, each padded to a
// multiple of 4 bytes with zeros. pixel(x, y) gives the palette index at column x of row y, counted
// from the top.
std::vector<unsigned char> encode_bmp8(int width, int height, const palette &colours,
                                       const std::function<std::uint8_t(int x, int y)> &pixel);

// A 16-bit integer PCM RIFF WAVE: an 18-byte "fmt " chunk with an empty extension, a "fact" chunk with
// the frame count, and the "data" chunk. `samples` holds whole frames, their channels interleaved.
std::vector<unsigned char> encode_wav16(std::uint32_t rate, std::uint16_t channels,
                                        const std::vector<std::int16_t> &samples);

}  // namespace media

#endif
