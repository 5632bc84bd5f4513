// Fitting a picture to a picture slot: decode, orient, scale, composite, quantize, encode.
//
// The pixels travel as premultiplied 32-bit ARGB from the decoder's buffer to the slot-sized canvas; orienting,
// scaling and compositing over the background are one separable filter's two passes, so the full-size picture
// is never copied. A JPEG is decoded straight at the smallest scale that still covers what the slot shows of it.
#include "fit_picture.h"
#include "fit_input.h"

// jpeglib.h needs the standard definitions before it
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>
#include <libimagequant.h>
#include <png.h>
#include <stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace fit {
namespace {

// The slot forms that fill each picture slot exactly at 8 bits per pixel: one spare column or six spare
// rows beyond the visible area, which the window never shows.
using form = pack::picture_size;
constexpr const form *slot_form = pack::slot_picture;

// libimagequant's speed, 1 to 10: from 8 up it skips refinements that, after dithering, do not show in
// photographs or gradients, and quantizes several times faster than at its default of 4.
constexpr int quantizer_speed = 8;
// The longest side fit takes. The scaling filter weighs, for each canvas pixel, as many picture pixels as it
// covers, so its weights grow with a side: the 1 x 100,000,000 picture that the pixel limit allows would need
// gigabytes of them. Cameras and screens stay well within this.
constexpr int longest_side = 32767;
// libpng keeps a PNG's ancillary chunks (text, colour profiles, unknown ones) in memory: no more than this
// many, each no larger than this once inflated.
constexpr png_uint_32 most_png_chunks = 1000;
constexpr png_alloc_size_t most_png_chunk_bytes = 8'000'000;
// Each decoder reads its file this much at a time.
constexpr std::size_t read_chunk = 65536;

const char cut_short[] = "the picture is cut short: its data ends before the picture does";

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

std::string size_text(std::int64_t width, std::int64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Whether the size, as the picture's header gives it, is one this tool takes; `problem` says why not.
bool acceptable_size(std::int64_t width, std::int64_t height, std::string &problem)
{
    if (width < 1 || height < 1)
        problem = size_text(width, height) + ", expected a picture of at least one pixel each way";
    else if (width > most_pixels / height)  // more than most_pixels, without a product that could overflow
        problem = size_text(width, height) + ", more than the " + std::to_string(most_pixels / 1'000'000) +
                  " megapixels fit takes";
    else if (width > longest_side || height > longest_side)
        problem = size_text(width, height) + ", expected at most " + std::to_string(longest_side) + " on either side";
    else
        return true;
    return false;
}

// Whether decoding a picture of an acceptable size takes no more than most_decoded_bytes, at `per_pixel` bytes
// a pixel beside `other` bytes; `problem` says why not.
bool affordable(const char *kind, std::int64_t width, std::int64_t height, std::uint64_t per_pixel,
                std::uint64_t other, std::string &problem)
{
    std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * per_pixel + other;
    if (bytes <= most_decoded_bytes)
        return true;
    problem = std::string("a ") + kind + " of " + size_text(width, height) + " takes " + megabytes(bytes) +
              " to decode, more than the " + megabytes(most_decoded_bytes) + " fit allows a picture";
    return false;
}

// Why a decoder's reading of the file stopped short.
std::string unread_problem(const input &in, long long got)
{
    return in.exhausted ? read_limit_problem() : got < 0 ? read_problem(in) : cut_short;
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

// How much an upright picture of this size is scaled to meet the target: cover fills it, contain fits in it.
double target_scale(double upright_width, double upright_height, const target &to)
{
    double across = to.width / upright_width, down = to.height / upright_height;
    return to.how == scaling::cover ? std::max(across, down) : std::min(across, down);
}

// The EXIF orientation, 1 to 8, in a JPEG's EXIF block (1, upright, when there is none).
int exif_orientation(const std::vector<unsigned char> &block)
{
    ExifData *exif = block.empty() ? nullptr : exif_data_new_from_data(block.data(), unsigned(block.size()));
    int orientation = 1;
    if (exif) {
        ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components == 1)
            orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
        exif_data_unref(exif);
    }
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// JPEG, through libjpeg. Everything that a failure's jump back must not skip past lives here, made before
// the jump's target is set.
struct jpeg_reading {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    std::jmp_buf failed;
    input *in;
    std::uint64_t at;                  // the next byte of the file to read
    unsigned char chunk[read_chunk];
    std::string problem;               // set by fit's own refusals, before they jump
    std::vector<unsigned char> exif;   // the first EXIF block
    std::vector<JSAMPROW> rows;        // where each decoded row goes
};

jpeg_reading &reading_of(j_common_ptr cinfo) { return *static_cast<jpeg_reading *>(cinfo->client_data); }

// Jumps back to decode_jpeg with r.problem said. No object that needs destroying may be alive on the way, in
// the caller either: the jump would skip it.
[[noreturn]] void jpeg_jump(jpeg_reading &r) { std::longjmp(r.failed, 1); }

// What libjpeg's error says about the file, naming the kinds of JPEG that it does not decode.
std::string jpeg_problem(j_common_ptr cinfo)
{
    const jpeg_error_mgr &e = *cinfo->err;
    const auto &d = *reinterpret_cast<j_decompress_ptr>(cinfo);
    const std::string expected = ", expected a baseline, extended or progressive one";
    switch (e.msg_code) {
    case JERR_BAD_PRECISION:
        return "a " + std::to_string(e.msg_parm.i[0]) + "-bit JPEG, expected one of 8 bits a sample";
    case JERR_SOF_UNSUPPORTED:  // the frame markers that libjpeg does not decode: lossless or hierarchical
        return (e.msg_parm.i[0] == 0xC3 || e.msg_parm.i[0] == 0xCB ? "a lossless JPEG" : "a hierarchical JPEG") +
               expected;
    case JERR_ARITH_NOTIMPL:
        return "an arithmetic-coded JPEG" + expected + " with Huffman coding";
    case JERR_CONVERSION_NOTIMPL:
        return "a JPEG of " + std::to_string(d.num_components) +
               " colour components, expected 1 (grey), 3 (colour) or 4 (CMYK)";
    case JERR_NO_BACKING_STORE:  // libjpeg's memory for the picture's coefficients ran out
        return "a JPEG of " + size_text(d.image_width, d.image_height) + " in several scans takes more than the " +
               megabytes(most_decoded_bytes) + " fit allows a picture";
    default:
        char text[JMSG_LENGTH_MAX];
        e.format_message(cinfo, text);
        return std::string("corrupt JPEG: ") + text;
    }
}

void jpeg_fail(j_common_ptr cinfo)
{
    jpeg_reading &r = reading_of(cinfo);
    r.problem = jpeg_problem(cinfo);
    jpeg_jump(r);
}

// libjpeg's warnings about damaged data are its own to recover from: a picture that decodes is taken.
void jpeg_quiet(j_common_ptr) {}

void jpeg_start(j_decompress_ptr) {}
void jpeg_end(j_decompress_ptr) {}

// Hands libjpeg the next chunk of the file. A file that ends before the picture does is refused then and
// there: libjpeg would go on decoding gray.
boolean jpeg_fill(j_decompress_ptr cinfo)
{
    jpeg_reading &r = reading_of(reinterpret_cast<j_common_ptr>(cinfo));
    long long got = read_input(*r.in, r.at, r.chunk, sizeof r.chunk);
    if (got <= 0) {
        r.problem = unread_problem(*r.in, got);
        jpeg_jump(r);
    }
    r.at += std::uint64_t(got);
    r.source.next_input_byte = r.chunk;
    r.source.bytes_in_buffer = std::size_t(got);
    return TRUE;
}

// Skips a segment unread.
void jpeg_skip(j_decompress_ptr cinfo, long n)
{
    jpeg_reading &r = reading_of(reinterpret_cast<j_common_ptr>(cinfo));
    if (n <= 0)
        return;
    if (std::size_t(n) <= r.source.bytes_in_buffer) {
        r.source.next_input_byte += n;
        r.source.bytes_in_buffer -= std::size_t(n);
    } else {
        r.at += std::uint64_t(n) - r.source.bytes_in_buffer;
        r.source.bytes_in_buffer = 0;
    }
}

// Keeps the first EXIF block among a JPEG's APP1 segments, and skips the others unread.
boolean jpeg_keep_exif(j_decompress_ptr cinfo)
{
    jpeg_reading &r = reading_of(reinterpret_cast<j_common_ptr>(cinfo));
    auto next = [&]() -> unsigned char {
        if (r.source.bytes_in_buffer == 0)
            jpeg_fill(cinfo);
        r.source.bytes_in_buffer--;
        return *r.source.next_input_byte++;
    };
    long length = next() << 8;
    length = std::max(0L, (length | next()) - 2);  // the length counts its own two bytes
    const unsigned char exif_id[] = {'E', 'x', 'i', 'f', 0, 0};
    if (!r.exif.empty() || length < long(sizeof exif_id)) {
        jpeg_skip(cinfo, length);
        return TRUE;
    }
    r.exif.resize(std::size_t(length));
    for (unsigned char &b : r.exif)
        b = next();
    if (std::memcmp(r.exif.data(), exif_id, sizeof exif_id) != 0)
        r.exif.clear();
    return TRUE;
}

// Called as each scan starts, before its data is decoded.
void jpeg_count_scans(j_common_ptr cinfo)
{
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > most_scans) {
        jpeg_reading &r = reading_of(cinfo);
        r.problem = "a JPEG of more than " + std::to_string(most_scans) + " scans, expected at most " +
                    std::to_string(most_scans);
        jpeg_jump(r);
    }
}

// libjpeg writes each pixel's bytes in the order that makes them an ARGB word in the machine's byte order.
constexpr J_COLOR_SPACE argb_bytes = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? JCS_EXT_BGRA : JCS_EXT_ARGB;

bool decode_jpeg(input &in, const target &to, decoded &out, std::string &problem)
{
    auto r = std::make_unique<jpeg_reading>();
    jpeg_decompress_struct &cinfo = r->cinfo;
    cinfo.err = jpeg_std_error(&r->errors);
    r->errors.error_exit = jpeg_fail;
    r->errors.output_message = jpeg_quiet;
    r->in = &in;
    if (setjmp(r->failed)) {
        jpeg_destroy_decompress(&cinfo);
        out.data.reset();
        problem = r->problem;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.client_data = r.get();
    cinfo.src = &r->source;
    r->source.init_source = jpeg_start;
    r->source.fill_input_buffer = jpeg_fill;
    r->source.skip_input_data = jpeg_skip;
    r->source.resync_to_restart = jpeg_resync_to_restart;
    r->source.term_source = jpeg_end;
    cinfo.progress = &r->progress;
    r->progress.progress_monitor = jpeg_count_scans;
    jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 1, jpeg_keep_exif);
    jpeg_read_header(&cinfo, TRUE);
    if (!acceptable_size(cinfo.image_width, cinfo.image_height, problem)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }

    // Decode at the smallest of libjpeg's scales, 1/8 to 8/8, that still gives the upright picture as many
    // pixels as the target shows of it.
    out.orientation = exif_orientation(r->exif);
    const bool turned = orientations[out.orientation].xu == 0;
    const double width = cinfo.image_width, height = cinfo.image_height;
    const double scale = target_scale(turned ? height : width, turned ? width : height, to);
    constexpr int eighths = 8;
    cinfo.scale_num = unsigned(std::clamp(int(std::ceil(scale * eighths - 1e-9)), 1, eighths));
    cinfo.scale_denom = eighths;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : argb_bytes;
    jpeg_calc_output_dimensions(&cinfo);
    const std::size_t stride = std::size_t(cinfo.output_width) * 4, bytes = stride * cinfo.output_height;
    // The decoded pixels, and within what is left libjpeg's own buffers.
    cinfo.mem->max_memory_to_use = long(most_decoded_bytes - bytes);
    out.data = pixels(static_cast<std::uint32_t *>(std::malloc(bytes)), std::free);
    if (!out.data) {
        r->problem = "cannot be decoded: out of memory";
        jpeg_jump(*r);
    }
    r->rows.resize(cinfo.output_height);
    for (std::size_t y = 0; y < r->rows.size(); y++)
        r->rows[y] = reinterpret_cast<JSAMPROW>(out.data.get()) + y * stride;

    // Decode. Once the last row is in, the rest of the file is left unread.
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, &r->rows[cinfo.output_scanline], cinfo.output_height - cinfo.output_scanline);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    // A CMYK JPEG as Adobe's programs write it, with every value inverted, or one as written.
    if (cmyk)
        for (std::size_t i = 0, n = std::size_t(out.width) * out.height; i < n; i++) {
            unsigned char *p = reinterpret_cast<unsigned char *>(out.data.get() + i);
            unsigned c = p[0], m = p[1], y = p[2], k = p[3];
            if (!cinfo.saw_Adobe_marker)
                c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            out.data.get()[i] = argb(0xFF, (c * k + 127) / 255, (m * k + 127) / 255, (y * k + 127) / 255);
        }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// PNG, through libpng's progressive reader: fit hands it the file a chunk at a time and stops once the
// picture has ended, so that image data beyond what the declared size holds is never inflated.
struct png_reading {
    input *in;
    decoded *out;
    std::string problem;  // set by fit's own refusals, before they jump
    int last_pass;        // the last of an interlaced picture's passes to hold pixels (0 when not interlaced)
    png_uint_32 last_row; // and the last row in that pass
    bool complete;        // that row has come
    bool ended;           // libpng has read the image's end
    unsigned char chunk[read_chunk];
};

void png_fail(png_structp png, png_const_charp message)
{
    auto *r = static_cast<png_reading *>(png_get_error_ptr(png));
    if (r->problem.empty())
        r->problem = std::string("corrupt PNG: ") + message;
    png_longjmp(png, 1);
}


// libpng's warnings are about chunks it skips or repairs: a picture that decodes is taken.
void png_quiet(png_structp, png_const_charp) {}

// The headers are in: check the size, ask for 8-bit RGBA rows in every case, and make room for them.
void png_info_ready(png_structp png, png_infop info)
{
    // (A refusal jumps back to decode_png with r->problem said: no object that needs destroying may be alive.)
    auto *r = static_cast<png_reading *>(png_get_progressive_ptr(png));
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (!acceptable_size(width, height, r->problem) || !affordable("PNG", width, height, 4, 0, r->problem))
        png_longjmp(png, 1);
    png_set_expand(png);  // palettes, grey below 8 bits and a transparent colour, to RGB(A) of 8 bits or more
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4) {
        r->problem = "corrupt PNG: its rows do not convert to RGBA";
        png_longjmp(png, 1);
    }
    // Zeroed, because an interlaced picture's passes each fill in only some of its pixels.
    r->out->data = pixels(static_cast<std::uint32_t *>(std::calloc(std::size_t(width) * height, 4)), std::free);
    if (!r->out->data) {
        r->problem = "cannot be decoded: out of memory";
        png_longjmp(png, 1);
    }
    r->out->width = int(width);
    r->out->height = int(height);
    // The image data may end before all of the picture's rows: the picture is whole only once the last has come.
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7) {
        for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; pass++)
            if (PNG_PASS_COLS(width, pass) > 0 && PNG_PASS_ROWS(height, pass) > 0)
                r->last_pass = pass;
        r->last_row = PNG_ROW_FROM_PASS_ROW(PNG_PASS_ROWS(height, r->last_pass) - 1, r->last_pass);
    } else {
        r->last_row = height - 1;
    }
}

void png_row_ready(png_structp png, png_bytep row, png_uint_32 number, int pass)
{
    auto *r = static_cast<png_reading *>(png_get_progressive_ptr(png));
    if (!row || number >= png_uint_32(r->out->height))
        return;  // a row that this pass leaves as it is
    std::uint32_t *to = r->out->data.get() + std::size_t(number) * std::size_t(r->out->width);
    png_progressive_combine_row(png, reinterpret_cast<png_bytep>(to), row);
    r->complete |= pass == r->last_pass && number == r->last_row;
}

void png_ended(png_structp png, png_infop)
{
    static_cast<png_reading *>(png_get_progressive_ptr(png))->ended = true;
}

bool decode_png(input &in, decoded &out, std::string &problem)
{
    // The size first, from the header that must come first, so that it is told in pixels; libpng's own
    // limits then hold it to the same.
    unsigned char head[24];
    const unsigned char ihdr[] = {'I', 'H', 'D', 'R'};
    if (read_input(in, 0, head, sizeof head) == long(sizeof head) && std::memcmp(head + 12, ihdr, sizeof ihdr) == 0 &&
        !acceptable_size(png_get_uint_32(head + 16), png_get_uint_32(head + 20), problem))
        return false;

    auto r = std::make_unique<png_reading>();
    r->in = &in;
    r->out = &out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r.get(), png_fail, png_quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        problem = "cannot be decoded: out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        out.data.reset();
        problem = r->problem;
        return false;
    }
    png_set_user_limits(png, longest_side, longest_side);
    png_set_chunk_cache_max(png, most_png_chunks);
    png_set_chunk_malloc_max(png, most_png_chunk_bytes);
    png_set_progressive_read_fn(png, r.get(), png_info_ready, png_row_ready, png_ended);
    for (std::uint64_t at = 0; !r->ended;) {
        long long got = read_input(in, at, r->chunk, sizeof r->chunk);
        if (got <= 0) {
            r->problem = unread_problem(in, got);
            png_longjmp(png, 1);
        }
        png_process_data(png, info, r->chunk, std::size_t(got));
        at += std::uint64_t(got);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!r->complete) {
        out.data.reset();
        problem = "corrupt PNG: its image data ends before its last row";
        return false;
    }
    premultiply_rgba(reinterpret_cast<unsigned char *>(out.data.get()), std::size_t(out.width) * out.height);
    return true;
}

// stb_image reads GIF, BMP and TGA through these callbacks. A decoder that asks for bytes past the end of
// the file has found the picture cut short: stb_image itself would go on with zeros.
struct stb_source {
    input *in;
    std::uint64_t at;
    bool overran;
};

int stb_read(void *user, char *to, int n)
{
    auto *s = static_cast<stb_source *>(user);
    long long got = read_input(*s->in, s->at, reinterpret_cast<unsigned char *>(to), std::size_t(n));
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
    return s->at >= s->in->size;
}

const stbi_io_callbacks stb_callbacks = {stb_read, stb_skip, stb_eof};

// GIF (its first frame), BMP and TGA. What stb_image holds while it decodes, in bytes a pixel: a GIF's frame
// with its background and history, a BMP's pixels, a TGA's pixels as stored and then converted.
bool decode_stb(input &in, const unsigned char *head, std::size_t got, decoded &out, std::string &problem)
{
    const bool gif = got >= 4 && std::memcmp(head, "GIF8", 4) == 0, bmp = got >= 2 && std::memcmp(head, "BM", 2) == 0;
    stb_source source = {&in, 0, false};
    int width, height, channels;
    if (!stbi_info_from_callbacks(&stb_callbacks, &source, &width, &height, &channels)) {
        problem = source.overran && in.exhausted
                      ? read_limit_problem()
                      : std::string("not a picture fit reads (PNG, JPEG, GIF, BMP, TGA, TIFF or WebP), or a "
                                    "corrupt one: ") + stbi_failure_reason();
        return false;
    }
    if (!acceptable_size(width, height, problem) ||
        !affordable(gif ? "GIF" : bmp ? "BMP" : "TGA", width, height, gif ? 9 : bmp ? 4 : 8, 0, problem))
        return false;

    source = {&in, 0, false};
    unsigned char *rgba = stbi_load_from_callbacks(&stb_callbacks, &source, &width, &height, &channels, 4);
    out.data = pixels(reinterpret_cast<std::uint32_t *>(rgba), stbi_image_free);
    // stb_image says "outofdata" when a read it asked for whole came back short.
    if (source.overran || (!rgba && std::strcmp(stbi_failure_reason(), "outofdata") == 0)) {
        problem = in.exhausted ? read_limit_problem() : cut_short;
        out.data.reset();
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

// TIFF, through libtiff, which reads through these procedures and reports to the last one.
struct tiff_reading {
    input *in;
    std::uint64_t at;
    std::string error;  // libtiff's last error
};

tmsize_t tiff_read(thandle_t handle, void *to, tmsize_t n)
{
    auto *r = static_cast<tiff_reading *>(handle);
    long long got = read_input(*r->in, r->at, static_cast<unsigned char *>(to), std::size_t(n));
    if (got < 0)
        return -1;
    r->at += std::uint64_t(got);
    return tmsize_t(got);
}

tmsize_t tiff_write(thandle_t, void *, tmsize_t) { return -1; }

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence)
{
    auto *r = static_cast<tiff_reading *>(handle);
    r->at = (whence == SEEK_CUR ? r->at : whence == SEEK_END ? r->in->size : 0) + offset;
    return r->at;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<tiff_reading *>(handle)->in->size; }
int tiff_map(thandle_t, void **, toff_t *) { return 0; }
void tiff_unmap(thandle_t, void *, toff_t) {}

int tiff_keep_error(TIFF *, void *user, const char *, const char *format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<tiff_reading *>(user)->error = text;
    return 1;  // told: libtiff's global handler need not print it
}

int tiff_ignore_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

bool decode_tiff(input &in, const std::string &name, decoded &out, std::string &problem)
{
    tiff_reading r = {&in, 0, ""};
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) {
        problem = "cannot be decoded: out of memory";
        return false;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(most_decoded_bytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_keep_error, &r);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_ignore_warning, &r);
    TIFF *tiff = TIFFClientOpenExt(name.c_str(), "rm", &r, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                   tiff_map, tiff_unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        problem = in.exhausted ? read_limit_problem() : "corrupt TIFF: " + r.error;
        return false;
    }
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    bool read = acceptable_size(width, height, problem) && affordable("TIFF", width, height, 4, 0, problem);
    if (read) {
        out.data = pixels(static_cast<std::uint32_t *>(std::malloc(std::size_t(width) * height * 4)), std::free);
        // The RGBA interface premultiplies unassociated alpha and, with stop set, fails on damaged data.
        read = out.data && TIFFReadRGBAImageOriented(tiff, width, height, out.data.get(), ORIENTATION_TOPLEFT, 1);
        if (!read)
            problem = in.exhausted  ? read_limit_problem()
                      : r.error.empty() ? "corrupt or cut-short TIFF: no pixels read"
                                        : "corrupt or cut-short TIFF: " + r.error;
    }
    TIFFClose(tiff);
    if (!read) {
        out.data.reset();
        return false;
    }
    out.width = int(width);
    out.height = int(height);
    std::uint32_t *p = out.data.get();
    for (std::size_t i = 0, n = std::size_t(width) * height; i < n; i++)  // ABGR words to ARGB
        p[i] = argb(TIFFGetA(p[i]), TIFFGetR(p[i]), TIFFGetG(p[i]), TIFFGetB(p[i]));
    return true;
}

// WebP, which libwebp decodes from memory: the file is read no further than its RIFF header says it goes.
// What the decoder holds, in bytes a pixel: the decoded pixels, and a lossless picture's own copy of them.
bool decode_webp(input &in, decoded &out, std::string &problem)
{
    // The headers first, so that a huge picture is refused before its file is read whole.
    unsigned char head[4096];
    long long got = read_input(in, 0, head, sizeof head);
    WebPBitstreamFeatures features;
    if (got < 0 || WebPGetFeatures(head, std::size_t(got), &features) != VP8_STATUS_OK) {
        problem = got < 0 ? read_problem(in) : "corrupt WebP: its headers do not decode";
        return false;
    }
    if (features.has_animation) {
        problem = "an animated WebP, expected a still picture";
        return false;
    }
    constexpr std::uint64_t riff_header = 8;  // "RIFF" and the size that counts the rest
    const std::uint64_t declared = riff_header + media::get32(head + 4), length = std::min(declared, in.size);
    if (declared > most_read_bytes) {
        problem = read_limit_problem();
        return false;
    }
    if (!acceptable_size(features.width, features.height, problem) ||
        !affordable("WebP", features.width, features.height, 8, length, problem))
        return false;
    std::vector<unsigned char> file(length);
    got = read_input(in, 0, file.data(), file.size());
    if (got != (long long)length) {
        problem = unread_problem(in, got);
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

// The Lanczos window of three lobes, the filter that ImageMagick's "Lanczos" is too.
double lanczos3(double x)
{
    constexpr double lobes = 3;
    if (x == 0)
        return 1;
    if (std::fabs(x) >= lobes)
        return 0;
    const double a = M_PI * x;
    return lobes * std::sin(a) * std::sin(a / lobes) / (a * a);
}

// How the canvas pixels along one axis draw on the picture's pixels along one of its axes: for each canvas pixel,
// the first picture pixel it takes and the weights from there on.
struct axis_filter {
    int taps;                    // weights kept for each canvas pixel: as many as the widest takes
    std::vector<int> first;
    std::vector<float> weights;  // `taps` for each canvas pixel, zero past the pixels it takes
};

// The filter for `count` canvas pixels along an axis of `size` picture pixels, the centre of canvas pixel i
// lying at picture coordinate start + step * (i + 0.5); a negative step mirrors the axis. Shrinking widens the
// filter to cover every picture pixel it passes. Beyond the picture's edges its edge pixels repeat, so that
// the edges do not fade into nothing.
axis_filter make_filter(int size, int count, double start, double step)
{
    constexpr double lobes = 3;
    const double widen = std::max(1.0, std::fabs(step)), reach = lobes * widen;
    axis_filter f;
    f.taps = std::min(size, int(std::ceil(2 * reach)) + 2);
    f.first.resize(std::size_t(count));
    f.weights.assign(std::size_t(count) * std::size_t(f.taps), 0.0f);
    std::vector<double> w(std::size_t(f.taps));
    for (int i = 0; i < count; i++) {
        const double centre = start + step * (i + 0.5);
        const int low = int(std::floor(centre - reach)), high = int(std::ceil(centre + reach));
        const int first = std::clamp(low, 0, size - 1);
        std::fill(w.begin(), w.end(), 0.0);
        double sum = 0;
        for (int k = low; k <= high; k++) {
            const double v = lanczos3((k + 0.5 - centre) / widen);
            w[std::size_t(std::clamp(k, 0, size - 1) - first)] += v;
            sum += v;
        }
        f.first[std::size_t(i)] = first;
        for (int t = 0; t < f.taps; t++)
            f.weights[std::size_t(i) * std::size_t(f.taps) + std::size_t(t)] = float(w[std::size_t(t)] / sum);
    }
    return f;
}

// Scales the picture along its rows, then down its columns, and lays each result over the canvas pixel that
// `at(i, j)` gives for row filter pixel i and column filter pixel j.
template <typename canvas_pixel>
void scale(const decoded &picture, const axis_filter &rows, const axis_filter &columns, canvas_pixel at)
{
    const int across = int(rows.first.size()), down = int(columns.first.size());
    if (across == 0 || down == 0)
        return;
    // Only the picture rows that some column filter takes are scaled along: premultiplied channels, as floats.
    int top = picture.height, bottom = 0;
    for (int j = 0; j < down; j++) {
        top = std::min(top, columns.first[std::size_t(j)]);
        bottom = std::max(bottom, std::min(picture.height, columns.first[std::size_t(j)] + columns.taps));
    }
    const std::size_t stride = std::size_t(across) * 4;
    std::vector<float> scaled(std::size_t(bottom - top) * stride);
    for (int y = top; y < bottom; y++) {
        const std::uint32_t *row = picture.data.get() + std::size_t(y) * std::size_t(picture.width);
        float *out = &scaled[std::size_t(y - top) * stride];
        for (int i = 0; i < across; i++, out += 4) {
            const int first = rows.first[std::size_t(i)], taps = std::min(rows.taps, picture.width - first);
            const float *w = &rows.weights[std::size_t(i) * std::size_t(rows.taps)];
            float sum[4] = {};
            for (int t = 0; t < taps; t++)
                for (int c = 0; c < 4; c++)
                    sum[c] += w[t] * float(row[first + t] >> (8 * c) & 0xFF);
            std::copy(sum, sum + 4, out);
        }
    }
    // Down the columns, a canvas row at a time; then over the background: premultiplied, the picture's colour
    // plus as much of the background as its alpha leaves.
    std::vector<float> sum(stride);
    for (int j = 0; j < down; j++) {
        const int first = columns.first[std::size_t(j)], taps = std::min(columns.taps, picture.height - first);
        const float *w = &columns.weights[std::size_t(j) * std::size_t(columns.taps)];
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int t = 0; t < taps; t++) {
            const float *from = &scaled[std::size_t(first + t - top) * stride];
            for (std::size_t k = 0; k < stride; k++)
                sum[k] += w[t] * from[k];
        }
        for (int i = 0; i < across; i++) {
            const float *p = &sum[std::size_t(i) * 4];
            const long alpha = std::clamp(std::lrint(p[3]), 0L, 255L);
            std::uint32_t &pixel = at(i, j), blended = 0;
            for (int c = 0; c < 4; c++) {
                const long own = c == 3 ? alpha : std::clamp(std::lrint(p[c]), 0L, alpha);
                const long behind = pixel >> (8 * c) & 0xFF;
                blended |= std::uint32_t(own + (behind * (255 - alpha) + 127) / 255) << (8 * c);
            }
            pixel = blended;
        }
    }
}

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

bool decode(int fd, const std::string &name, const target &to, decoded &out, std::string &problem)
{
    input in;
    if (!open_input(fd, name, in, problem))
        return false;

    // By the file's signature: JPEG, PNG, TIFF and WebP by their own libraries, the rest by stb_image.
    unsigned char head[12] = {};
    long long got = std::max(0LL, read_input(in, 0, head, sizeof head));
    const unsigned char png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return decode_jpeg(in, to, out, problem);
    out.orientation = 1;
    if (got >= 8 && std::memcmp(head, png_signature, 8) == 0)
        return decode_png(in, out, problem);
    if (got >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
        return decode_tiff(in, name, out, problem);
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
        return decode_webp(in, out, problem);
    return decode_stb(in, head, std::size_t(got), out, problem);
}

std::vector<unsigned char> picture(int fd, const std::string &name, pack::slot_id slot,
                                   const picture_options &options, report &r)
{
    const form shape = slot_form[slot];

    // Decode, for the visible area.
    const target visible = {visible_width, visible_height, options.how};
    decoded source;
    if (!decode(fd, name, visible, source, r.problem))
        return {};

    // Orient: a JPEG's EXIF orientation says how its stored pixels must turn to stand upright.
    const orientation_map &o = orientations[source.orientation];
    bool turned = o.xu == 0;
    double upright_width = turned ? source.height : source.width;
    double upright_height = turned ? source.width : source.height;

    // Scale into the visible area: cover fills it and crops evenly, contain shows the whole picture,
    // centred on whole pixels so that its edges stay sharp against the background.
    double sx, sy, left, top, shown_width, shown_height;
    const double s = target_scale(upright_width, upright_height, visible);
    if (options.how == scaling::cover) {
        sx = sy = s;
        shown_width = visible_width;
        shown_height = visible_height;
        left = (visible_width - upright_width * sx) / 2;
        top = (visible_height - upright_height * sy) / 2;
    } else {
        shown_width = std::max(1.0, std::round(upright_width * s));
        shown_height = std::max(1.0, std::round(upright_height * s));
        sx = shown_width / upright_width;
        sy = shown_height / upright_height;
        left = std::floor((visible_width - shown_width) / 2);
        top = std::floor((visible_height - shown_height) / 2);
    }
    note_scaling(upright_width, upright_height, sx, sy, left, top, shown_width, shown_height, options.how, r.notes);

    // Where each canvas pixel lies in the stored picture: first undo the placing, then the orientation. Each of
    // the picture's axes runs along one of the canvas's, so the picture is scaled one axis at a time: its x along
    // the canvas's x, or, turned, along the canvas's y, as x = start_x + step_x * canvas position; y likewise.
    const int x0 = int(std::max(0.0, left)), y0 = int(std::max(0.0, top));
    const int shown_across = int(shown_width), shown_down = int(shown_height);
    const double picture_width = source.width, picture_height = source.height;
    double start_x, step_x, start_y, step_y;
    if (!turned) {
        step_x = o.xu / sx, start_x = o.xu * (x0 - left) / sx + o.xw * picture_width;
        step_y = o.yv / sy, start_y = o.yv * (y0 - top) / sy + o.yh * picture_height;
    } else {
        step_x = o.xv / sy, start_x = o.xv * (y0 - top) / sy + o.xw * picture_width;
        step_y = o.yu / sx, start_y = o.yu * (x0 - left) / sx + o.yh * picture_height;
    }
    // A picture many times larger than the slot is first shrunk by whole blocks, keeping twice the
    // canvas's resolution for the filter: a few taps a pixel instead of dozens, for the same look.
    const int block = std::max(1, int(std::min(std::fabs(step_x), std::fabs(step_y)) / 2));
    if (block > 1) {
        shrink(source, block);
        start_x /= block, step_x /= block, start_y /= block, step_y /= block;
    }

    // Scale with a Lanczos-3 filter over the area each canvas pixel covers in the picture, and composite over
    // the background, which also fills the hidden column or rows and a contained picture's margins.
    const std::uint32_t background = argb(0xFF, options.background.r, options.background.g, options.background.b);
    std::vector<std::uint32_t> canvas(std::size_t(shape.width) * shape.height, background);
    const axis_filter rows = make_filter(source.width, turned ? shown_down : shown_across, start_x, step_x);
    const axis_filter columns = make_filter(source.height, turned ? shown_across : shown_down, start_y, step_y);
    scale(source, rows, columns, [&](int i, int j) -> std::uint32_t & {
        return turned ? canvas[std::size_t(y0 + i) * shape.width + std::size_t(x0 + j)]
                      : canvas[std::size_t(y0 + j) * shape.width + std::size_t(x0 + i)];
    });
    source.data.reset();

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
    liq_image *image = attr ? liq_image_create_rgba(attr, rgba.data(), shape.width, shape.height, 0) : nullptr;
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
    std::vector<unsigned char> bmp = media::encode_bmp8(shape.width, shape.height, colours, [&](int x, int y) {
        return indices[std::size_t(y) * shape.width + x];
    });
    if (bmp.size() != pack::slots[slot].length)
        std::abort();  // the slot forms above no longer match the pack's layout
    return bmp;
}

}  // namespace fit
