// Fitting a picture to a picture slot: decode, orient, scale, composite, quantize, encode.
//
// The pixels travel as premultiplied 32-bit ARGB, pixman's own form, from the decoder's buffer to the
// slot-sized canvas; orienting, scaling and compositing over the background are one pixman composite with
// a transform, so the full-size picture is never copied.
#include "fit_picture.h"
#include "io.h"

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <libimagequant.h>
#include <pixman.h>
#include <stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace fit {
namespace {

// The slot forms that fill each picture slot exactly at 8 bits per pixel: one spare column or six spare
// rows beyond the visible area, which the window never shows.
using form = pack::picture_size;
constexpr const form *slot_form = pack::slot_picture;

// Decoding a picture takes 4 bytes a pixel; past this the decoded picture alone would take 400 MB.
constexpr std::uint64_t most_pixels = 100'000'000;
// libimagequant's speed, 1 to 10: from 8 up it skips refinements that, after dithering, do not show in
// photographs or gradients, and quantizes several times faster than at its default of 4.
constexpr int quantizer_speed = 8;
// pixman's transforms work in 16.16 fixed point, so no coordinate may reach 32768.
constexpr int longest_side = 32767;

std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

// Straight red-green-blue-alpha bytes, in place, to premultiplied ARGB words.
void premultiply_rgba(unsigned char *p, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++, p += 4) {
        unsigned a = p[3];
        std::uint32_t word = argb(a, (p[0] * a + 127) / 255, (p[1] * a + 127) / 255, (p[2] * a + 127) / 255);
        std::memcpy(p, &word, sizeof word);
    }
}

// Whether the pixel count is one this tool takes; `problem` says why not.
bool acceptable_size(std::uint64_t width, std::uint64_t height, std::string &problem)
{
    std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width == 0 || height == 0)
        problem = size + ", expected a picture of at least one pixel each way";
    else if (width * height > most_pixels)
        problem = size + ", more than the " + std::to_string(most_pixels / 1'000'000) + " megapixels fit takes";
    else if (width > longest_side || height > longest_side)
        problem = size + ", expected at most " + std::to_string(longest_side) + " on either side";
    else
        return true;
    return false;
}

// Reads the first bytes of the file into `head`; how many it got.
std::size_t read_head(int fd, const std::string &name, unsigned char *head, std::size_t n)
{
    long long got = io::read_at(fd, name, 0, head, n);
    return got < 0 ? 0 : std::size_t(got);
}

// stb_image reads through these callbacks. A decoder that asks for bytes past the end of the file has
// found the picture cut short: stb_image itself would go on with zeros.
struct stb_source {
    int fd;
    const std::string *name;
    std::uint64_t at, size;
    bool overran;
};

int stb_read(void *user, char *to, int n)
{
    auto *s = static_cast<stb_source *>(user);
    long long got = io::read_at(s->fd, *s->name, s->at, reinterpret_cast<unsigned char *>(to), std::size_t(n));
    if (got <= 0) {
        s->overran = true;
        return 0;
    }
    s->at += std::uint64_t(got);
    return int(got);
}

void stb_skip(void *user, int n)
{
    auto *s = static_cast<stb_source *>(user);
    s->at += std::int64_t(n);  // stb_image also skips backwards, to put back what it peeked at
}

int stb_eof(void *user)
{
    auto *s = static_cast<stb_source *>(user);
    return s->at >= s->size;
}

const stbi_io_callbacks stb_callbacks = {stb_read, stb_skip, stb_eof};

// stb_image trusts a JPEG's tables in ways that let a crafted file lead it astray, so every table of a JPEG is
// checked first, in all its segments (a progressive JPEG defines tables between its scans):
// - it builds a Huffman table from its sixteen code counts without checking that they total at most 256, the
//   codes a table holds, and writes past the table when they do;
// - it decodes a scan with whatever Huffman and quantization tables the scan's components name, defined or
//   not, and an undefined table is whatever its allocation held: lookups go astray, and coefficients are
//   scaled by leftover memory.
bool jpeg_tables_sound(int fd, const std::string &name, std::uint64_t size, std::string &problem)
{
    // The file is walked a chunk at a time: the entropy-coded data between segments is read byte by byte.
    std::vector<unsigned char> chunk(65536);
    std::uint64_t chunk_at = 0, chunk_end = 0;
    auto byte_at = [&](std::uint64_t at) -> int {
        if (at < chunk_at || at >= chunk_end) {
            long long got = io::read_at(fd, name, at, chunk.data(), chunk.size());
            if (got <= 0)
                return -1;
            chunk_at = at;
            chunk_end = at + std::uint64_t(got);
        }
        return chunk[std::size_t(at - chunk_at)];
    };
    // stb_image takes a JPEG whose start-of-image marker follows any number of fill bytes.
    std::uint64_t at = 0;
    while (byte_at(at) == 0xFF)
        at++;
    if (at == 0 || byte_at(at) != 0xD8)
        return true;  // not a JPEG

    // The tables defined so far, by kind and number (stb_image refuses a number past 3 itself), and the frame's
    // components: their ids and quantization tables. stb_image reads the first frame header only.
    enum { dc, ac, quantization };
    const char *const table_name[] = {"Huffman table DC ", "Huffman table AC ", "quantization table "};
    bool defined[3][4] = {};
    auto undefined = [&](int kind, int number) {
        problem = std::string("corrupt JPEG: a scan uses ") + table_name[kind] + std::to_string(number) +
                  ", which no table before it defines";
        return false;
    };
    bool framed = false, progressive = false;
    int components = 0, component_id[4], component_quantization[4];

    for (at++; at + 1 < size;) {
        int m = byte_at(at + 1);
        if (byte_at(at) != 0xFF || m == 0xFF || m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            at++;  // entropy-coded data, a fill or stuffed byte, or a marker with no segment
            continue;
        }
        if (m < 0 || m == 0xD9)  // the end of the file, or of the image
            break;
        int high = byte_at(at + 2), low = byte_at(at + 3);
        if (high < 0 || low < 0)
            break;  // cut short: stb_image says so itself
        const std::uint64_t end = at + 2 + std::uint64_t(high << 8 | low);

        // A frame header: baseline, extended or progressive, the kinds stb_image reads.
        if (m >= 0xC0 && m <= 0xC2 && !framed) {
            framed = true;
            progressive = m == 0xC2;
            components = std::clamp(byte_at(at + 9), 0, 4);
            for (int c = 0; c < components; c++) {
                component_id[c] = byte_at(at + 10 + 3 * std::uint64_t(c));
                component_quantization[c] = byte_at(at + 12 + 3 * std::uint64_t(c));
            }
        }
        // Quantization tables, of 64 entries of one or two bytes each.
        for (std::uint64_t table = at + 4; m == 0xDB && table < end;) {
            int kind = byte_at(table);
            if (kind < 0 || kind >> 4 > 1 || (kind & 15) > 3)
                break;  // stb_image refuses it itself
            defined[quantization][kind & 15] = true;
            table += 1 + (kind >> 4 ? 128 : 64);
        }
        // Huffman tables. stb_image reads a table's counts whenever its segment has a byte left, even past the
        // segment's end.
        for (std::uint64_t table = at + 4; m == 0xC4 && table < end;) {
            int kind = byte_at(table), codes = 0;
            for (int i = 1; i <= 16; i++)
                codes += std::max(0, byte_at(table + std::uint64_t(i)));
            if (codes > 256) {
                problem = "corrupt JPEG: a Huffman table of " + std::to_string(codes) +
                          " codes, expected at most 256";
                return false;
            }
            if (kind >= 0 && kind >> 4 <= ac && (kind & 15) < 4)
                defined[kind >> 4][kind & 15] = true;
            table += 17 + std::uint64_t(codes);
        }
        // A scan: its components with their Huffman table choices, then its spectral band and bit position. A
        // baseline scan decodes with both Huffman tables; a progressive one with the AC table past the DC
        // coefficient, else with the DC table on its first pass only (a refinement reads bare bits). Either
        // scales by the component's quantization table.
        if (m == 0xDA) {
            const int scanned = std::max(0, byte_at(at + 4));
            const std::uint64_t band = at + 5 + 2 * std::uint64_t(scanned);
            const int start = byte_at(band), bits = byte_at(band + 2);
            for (int s = 0; s < scanned; s++) {
                const int id = byte_at(at + 5 + 2 * std::uint64_t(s));
                const int choice = byte_at(at + 6 + 2 * std::uint64_t(s));
                if (choice < 0 || start < 0 || bits < 0)
                    break;  // cut short: stb_image says so itself
                const bool uses[2] = {!progressive || (start == 0 && bits >> 4 == 0), !progressive || start > 0};
                const int huffman[2] = {choice >> 4, choice & 15};
                for (int k : {dc, ac})
                    if (uses[k] && huffman[k] < 4 && !defined[k][huffman[k]])
                        return undefined(k, huffman[k]);
                const int *c = std::find(component_id, component_id + components, id);
                if (c != component_id + components) {  // else stb_image refuses the scan itself
                    const int q = component_quantization[c - component_id];
                    if (q >= 0 && q < 4 && !defined[quantization][q])
                        return undefined(quantization, q);
                }
            }
        }
        at = end;
    }
    return true;
}

// PNG, JPEG, GIF (its first frame), BMP and TGA.
bool decode_stb(int fd, const std::string &name, std::uint64_t size, decoded &out, std::string &problem)
{
    stb_source source = {fd, &name, 0, size, false};
    int width, height, channels;
    if (!stbi_info_from_callbacks(&stb_callbacks, &source, &width, &height, &channels)) {
        problem = std::string("not a picture fit reads (PNG, JPEG, GIF, BMP, TGA, TIFF or WebP), or a corrupt "
                              "one: ") + stbi_failure_reason();
        return false;
    }
    if (!acceptable_size(std::uint64_t(width), std::uint64_t(height), problem))
        return false;

    source = {fd, &name, 0, size, false};
    unsigned char *rgba = stbi_load_from_callbacks(&stb_callbacks, &source, &width, &height, &channels, 4);
    out.data = pixels(reinterpret_cast<std::uint32_t *>(rgba), stbi_image_free);
    // stb_image says "outofdata" when a read it asked for whole came back short.
    if (source.overran || (!rgba && std::strcmp(stbi_failure_reason(), "outofdata") == 0)) {
        problem = "the picture is cut short: its data ends before the picture does";
        return false;
    }
    if (!rgba) {
        problem = std::string("corrupt picture: ") + stbi_failure_reason();
        return false;
    }
    out.width = width;
    out.height = height;
    premultiply_rgba(rgba, std::size_t(width) * std::size_t(height));
    return true;
}

// libtiff reports through global handlers; the last error is the one worth telling.
std::string tiff_error;
void keep_tiff_error(const char *, const char *format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    tiff_error = text;
}
void ignore_tiff_warning(const char *, const char *, va_list) {}

bool decode_tiff(int fd, const std::string &name, decoded &out, std::string &problem)
{
    TIFFSetErrorHandler(keep_tiff_error);
    TIFFSetWarningHandler(ignore_tiff_warning);
    tiff_error.clear();
    int own = dup(fd);  // TIFFClose closes the descriptor it was given
    TIFF *tiff = own < 0 ? nullptr : TIFFFdOpen(own, name.c_str(), "r");
    if (!tiff) {
        if (own >= 0)
            close(own);
        problem = "corrupt TIFF: " + tiff_error;
        return false;
    }
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    bool read = acceptable_size(width, height, problem);
    if (read) {
        out.data = pixels(static_cast<std::uint32_t *>(std::malloc(std::size_t(width) * height * 4)), std::free);
        // The RGBA interface premultiplies unassociated alpha and, with stop set, fails on damaged data.
        read = out.data && TIFFReadRGBAImageOriented(tiff, width, height, out.data.get(), ORIENTATION_TOPLEFT, 1);
        if (!read)
            problem = "corrupt or cut-short TIFF: " + (tiff_error.empty() ? std::string("no pixels read") : tiff_error);
    }
    TIFFClose(tiff);
    if (!read)
        return false;
    out.width = int(width);
    out.height = int(height);
    std::uint32_t *p = out.data.get();
    for (std::size_t i = 0, n = std::size_t(width) * height; i < n; i++)  // ABGR words to ARGB
        p[i] = argb(TIFFGetA(p[i]), TIFFGetR(p[i]), TIFFGetG(p[i]), TIFFGetB(p[i]));
    return true;
}

bool decode_webp(int fd, const std::string &name, std::uint64_t size, decoded &out, std::string &problem)
{
    // The headers first, so that a huge picture is refused before its file is read whole.
    unsigned char head[4096];
    std::size_t got = read_head(fd, name, head, sizeof head);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head, got, &features) != VP8_STATUS_OK) {
        problem = "corrupt WebP: its headers do not decode";
        return false;
    }
    if (features.has_animation) {
        problem = "an animated WebP, expected a still picture";
        return false;
    }
    if (!acceptable_size(std::uint64_t(features.width), std::uint64_t(features.height), problem))
        return false;
    std::vector<unsigned char> file(size);
    if (io::read_at(fd, name, 0, file.data(), file.size()) != (long long)size) {
        problem = "could not be read whole";
        return false;
    }
    int width, height;
    unsigned char *rgba = WebPDecodeRGBA(file.data(), file.size(), &width, &height);
    if (!rgba) {
        problem = "corrupt or cut-short WebP: its picture data does not decode";
        return false;
    }
    out.data = pixels(reinterpret_cast<std::uint32_t *>(rgba), WebPFree);
    out.width = width;
    out.height = height;
    premultiply_rgba(rgba, std::size_t(width) * std::size_t(height));
    return true;
}

// Averages each k x k block of the picture into one pixel, in place; a block at the right or bottom edge
// averages the pixels it has. The average is exact for premultiplied pixels.
void shrink(decoded &picture, int k)
{
    const int width = (picture.width + k - 1) / k, height = (picture.height + k - 1) / k;
    std::uint32_t *p = picture.data.get();
    // Each pixel written lies before every pixel still to be read, so one buffer serves.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            std::uint32_t sum[4] = {}, count = 0;
            for (int by = y * k; by < std::min(picture.height, (y + 1) * k); by++)
                for (int bx = x * k; bx < std::min(picture.width, (x + 1) * k); bx++, count++) {
                    std::uint32_t v = p[std::size_t(by) * picture.width + bx];
                    for (int c = 0; c < 4; c++)
                        sum[c] += v >> (8 * c) & 0xFF;
                }
            std::uint32_t v = 0;
            for (int c = 0; c < 4; c++)
                v |= (sum[c] + count / 2) / count << (8 * c);
            p[std::size_t(y) * width + x] = v;
        }
    picture.width = width;
    picture.height = height;
}

// The EXIF orientation of a JPEG, 1 to 8 (1, upright, when it has none).
int exif_orientation(int fd, const std::string &name)
{
    ExifLoader *loader = exif_loader_new();
    unsigned char chunk[4096];
    long long got;
    std::uint64_t at = 0;
    // The loader asks for more until it has the EXIF block or knows there is none.
    while ((got = io::read_at(fd, name, at, chunk, sizeof chunk)) > 0 && exif_loader_write(loader, chunk, unsigned(got)))
        at += std::uint64_t(got);
    ExifData *exif = exif_loader_get_data(loader);
    exif_loader_unref(loader);
    int orientation = 1;
    if (exif) {
        ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components == 1)
            orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
        exif_data_unref(exif);
    }
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Where an upright point (u, v) lies in the stored picture of width w and height h, for each EXIF
// orientation: x = xu*u + xv*v + xw*w, y = yu*u + yv*v + yh*h. Orientations 5 to 8 swap the sides.
struct orientation_map {
    double xu, xv, xw, yu, yv, yh;
};
constexpr orientation_map orientations[9] = {
    {},
    {1, 0, 0, 0, 1, 0},    // 1: upright
    {-1, 0, 1, 0, 1, 0},   // 2: mirrored left to right
    {-1, 0, 1, 0, -1, 1},  // 3: upside down
    {1, 0, 0, 0, -1, 1},   // 4: mirrored top to bottom
    {0, 1, 0, 1, 0, 0},    // 5: mirrored along the main diagonal
    {0, 1, 0, -1, 0, 1},   // 6: stored turned a quarter anticlockwise
    {0, -1, 1, -1, 0, 1},  // 7: mirrored along the other diagonal
    {0, -1, 1, 1, 0, 0},   // 8: stored turned a quarter clockwise
};

std::string one_decimal(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Notes what scaling a picture of width x height by sx, sy, placed at left, top and shown width x height,
// does that its owner may not expect: a large enlargement, a crop, bands of background.
void note_scaling(double width, double height, double sx, double sy, double left, double top, double shown_width,
                  double shown_height, scaling how, std::vector<std::string> &notes)
{
    if (std::max(sx, sy) > enlargement_noted)
        notes.push_back("enlarged " + one_decimal(std::max(sx, sy)) + " times from " + std::to_string(int(width)) +
                        " x " + std::to_string(int(height)) + " pixels, so it looks blurred");
    // A crop or a band of less than a pixel does not show.
    if (how == scaling::cover) {
        const double across = width * sx - visible_width, down = height * sy - visible_height;
        if (across >= 1)
            notes.push_back("cropped " + one_decimal(50 * across / (width * sx)) + "% of its width at the left and "
                            "as much at the right (--fit contain shows all of it)");
        if (down >= 1)
            notes.push_back("cropped " + one_decimal(50 * down / (height * sy)) + "% of its height at the top and "
                            "as much at the bottom (--fit contain shows all of it)");
    } else {
        const int right = visible_width - int(shown_width + left), bottom = visible_height - int(shown_height + top);
        if (left + right >= 1)
            notes.push_back("letterboxed with bands of the background, " + std::to_string(int(left)) +
                            " pixels at the left and " + std::to_string(right) + " at the right (--fit cover fills "
                            "the window)");
        if (top + bottom >= 1)
            notes.push_back("letterboxed with bands of the background, " + std::to_string(int(top)) +
                            " pixels at the top and " + std::to_string(bottom) + " at the bottom (--fit cover fills "
                            "the window)");
    }
}

}  // namespace

bool decode(int fd, const std::string &name, decoded &out, std::string &problem)
{
    std::uint64_t size = 0;
    if (!io::file_size(fd, name, size)) {
        problem = "cannot be examined";
        return false;
    }

    // By the file's signature: TIFF and WebP by their own libraries, the rest by stb_image.
    unsigned char head[12] = {};
    std::size_t got = read_head(fd, name, head, sizeof head);
    bool tiff = got >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0);
    bool webp = got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
    bool jpeg = got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    if (!tiff && !webp && !jpeg_tables_sound(fd, name, size, problem))
        return false;
    if (!(tiff ? decode_tiff(fd, name, out, problem)
               : webp ? decode_webp(fd, name, size, out, problem) : decode_stb(fd, name, size, out, problem)))
        return false;
    out.orientation = jpeg ? exif_orientation(fd, name) : 1;
    return true;
}

std::vector<unsigned char> picture(int fd, const std::string &name, pack::slot_id slot,
                                   const picture_options &options, report &r)
{
    const form target = slot_form[slot];

    // Decode.
    decoded source;
    if (!decode(fd, name, source, r.problem))
        return {};

    // Orient: a JPEG's EXIF orientation says how its stored pixels must turn to stand upright.
    const orientation_map &o = orientations[source.orientation];
    bool turned = o.xu == 0;
    double upright_width = turned ? source.height : source.width;
    double upright_height = turned ? source.width : source.height;

    // Scale into the visible area: cover fills it and crops evenly, contain shows the whole picture,
    // centred on whole pixels so that its edges stay sharp against the background.
    double sx, sy, left, top, shown_width, shown_height;
    if (options.how == scaling::cover) {
        sx = sy = std::max(visible_width / upright_width, visible_height / upright_height);
        shown_width = visible_width;
        shown_height = visible_height;
        left = (visible_width - upright_width * sx) / 2;
        top = (visible_height - upright_height * sy) / 2;
    } else {
        double s = std::min(visible_width / upright_width, visible_height / upright_height);
        shown_width = std::max(1.0, std::round(upright_width * s));
        shown_height = std::max(1.0, std::round(upright_height * s));
        sx = shown_width / upright_width;
        sy = shown_height / upright_height;
        left = std::floor((visible_width - shown_width) / 2);
        top = std::floor((visible_height - shown_height) / 2);
    }
    note_scaling(upright_width, upright_height, sx, sy, left, top, shown_width, shown_height, options.how, r.notes);

    // pixman maps each canvas point back to the picture: first undo the placing, then the orientation.
    pixman_f_transform place, orient, back;
    pixman_f_transform_init_translate(&place, -left, -top);
    pixman_f_transform_scale(&place, nullptr, 1 / sx, 1 / sy);
    pixman_f_transform_init_identity(&orient);
    orient.m[0][0] = o.xu, orient.m[0][1] = o.xv, orient.m[0][2] = o.xw * source.width;
    orient.m[1][0] = o.yu, orient.m[1][1] = o.yv, orient.m[1][2] = o.yh * source.height;
    pixman_f_transform_multiply(&back, &orient, &place);
    // How many picture pixels each canvas pixel covers, along the picture's own axes.
    double across = 1 / (turned ? sy : sx), down = 1 / (turned ? sx : sy);
    // A picture many times larger than the slot is first shrunk by whole blocks, keeping twice the
    // canvas's resolution for the filter: a few taps a pixel instead of dozens, for the same look.
    const int block = std::max(1, int(std::min(across, down) / 2));
    if (block > 1) {
        shrink(source, block);
        pixman_f_transform_scale(&back, nullptr, 1.0 / block, 1.0 / block);
        across /= block;
        down /= block;
    }
    pixman_transform transform;
    if (!pixman_transform_from_pixman_f_transform(&transform, &back)) {
        r.problem = "cannot be scaled to the slot: its size is out of range";
        return {};
    }
    // A Lanczos-3 filter over the area each canvas pixel covers in the picture.
    int filter_values = 0;
    pixman_fixed_t *filter = pixman_filter_create_separable_convolution(
        &filter_values, pixman_double_to_fixed(std::max(1.0, across)), pixman_double_to_fixed(std::max(1.0, down)),
        PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3, 4, 4);

    // Composite over the background, which also fills the hidden column or rows and a contained
    // picture's margins.
    const std::uint32_t background = argb(0xFF, options.background.r, options.background.g, options.background.b);
    std::vector<std::uint32_t> canvas(std::size_t(target.width) * target.height, background);
    pixman_image_t *from = pixman_image_create_bits(PIXMAN_a8r8g8b8, source.width, source.height,
                                                    source.data.get(), source.width * 4);
    pixman_image_t *to = pixman_image_create_bits(PIXMAN_a8r8g8b8, target.width, target.height, canvas.data(),
                                                  target.width * 4);
    bool composited = from && to && filter;
    if (composited) {
        pixman_image_set_transform(from, &transform);
        pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, filter, filter_values);
        pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);  // the picture's edges do not fade into nothing
        // The source is addressed in canvas coordinates: the transform alone places it.
        int x = int(std::max(0.0, left)), y = int(std::max(0.0, top));
        pixman_image_composite32(PIXMAN_OP_OVER, from, nullptr, to, x, y, 0, 0, x, y, int(shown_width),
                                 int(shown_height));
    }
    if (to)
        pixman_image_unref(to);
    if (from)
        pixman_image_unref(from);
    std::free(filter);
    source.data.reset();
    if (!composited) {
        r.problem = "cannot be scaled to the slot: out of memory";
        return {};
    }

    // Quantize to 256 colours with dithering, so that gradients and photographs keep their look.
    std::vector<unsigned char> rgba(canvas.size() * 4);
    for (std::size_t i = 0; i < canvas.size(); i++) {
        rgba[4 * i] = canvas[i] >> 16 & 0xFF;
        rgba[4 * i + 1] = canvas[i] >> 8 & 0xFF;
        rgba[4 * i + 2] = canvas[i] & 0xFF;
        rgba[4 * i + 3] = 0xFF;  // opaque: everything was composited over the background
    }
    std::vector<unsigned char> indices(canvas.size());
    media::palette colours = {};
    liq_attr *attr = liq_attr_create();
    liq_image *image = attr ? liq_image_create_rgba(attr, rgba.data(), target.width, target.height, 0) : nullptr;
    liq_result *result = nullptr;
    bool quantized = attr && image && liq_set_max_colors(attr, int(colours.size())) == LIQ_OK && liq_set_speed(attr, quantizer_speed) == LIQ_OK &&
                     liq_image_quantize(image, attr, &result) == LIQ_OK;
    if (quantized) {
        liq_set_dithering_level(result, 1.0);
        quantized = liq_write_remapped_image(result, image, indices.data(), indices.size()) == LIQ_OK;
        const liq_palette *found = liq_get_palette(result);
        for (unsigned i = 0; i < found->count && i < colours.size(); i++)
            colours[i] = {found->entries[i].r, found->entries[i].g, found->entries[i].b};
    }
    if (result)
        liq_result_destroy(result);
    if (image)
        liq_image_destroy(image);
    if (attr)
        liq_attr_destroy(attr);
    if (!quantized) {
        r.problem = "cannot be reduced to a palette of " + std::to_string(colours.size()) + " colours";
        return {};
    }

    // Encode the slot's BMP.
    std::vector<unsigned char> bmp = media::encode_bmp8(target.width, target.height, colours, [&](int x, int y) {
        return indices[std::size_t(y) * target.width + x];
    });
    if (bmp.size() != pack::slots[slot].length)
        std::abort();  // the slot forms above no longer match the pack's layout
    return bmp;
}

}  // namespace fit
