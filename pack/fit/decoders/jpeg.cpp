// JPEG, through libjpeg-turbo: decoded straight at the smallest scale that still covers what the slot shows of
// it, and stood upright by its EXIF orientation, which libexif reads.
#include "decoders.h"

// jpeglib.h needs the standard definitions before it
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace fit {
namespace {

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
               megabytes(most_decoded_bytes) + " fit allows a picture" + scale_it_down;
    case JERR_IMAGE_TOO_BIG:
        return "a JPEG of " + size_text(d.image_width, d.image_height) + ", expected at most " +
               std::to_string(e.msg_parm.i[0]) + " on either side, the most libjpeg decodes" + scale_it_down;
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

}  // namespace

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

    // Decode at the smallest of libjpeg's scales, 1/8 to 8/8, that still gives the upright picture as many
    // pixels as the target shows of it.
    out.orientation = exif_orientation(r->exif);
    const int eighths = reduced_eighths(cinfo.image_width, cinfo.image_height, out.orientation, to);
    cinfo.scale_num = unsigned(eighths);
    cinfo.scale_denom = 8;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&cinfo);
    const std::size_t stride = std::size_t(cinfo.output_width) * 4, bytes = stride * cinfo.output_height;

    // What decoding keeps is the decoded pixels, at that scale, and beside them what libjpeg keeps: a few rows of
    // blocks of a picture in one scan, which it decodes row by row, however large its header says it is; but
    // every coefficient of a picture in several scans (a progressive one), 2 bytes each, 64 a block, until its
    // last scan.
    if (!acceptable_size(cinfo.output_width, cinfo.output_height, problem)) {
        if (eighths < 8)
            problem = "a JPEG of " + size_text(cinfo.image_width, cinfo.image_height) + ", decoded at " +
                      std::to_string(eighths) + "/8 of its size: " + problem;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (jpeg_has_multiple_scans(&cinfo)) {
        std::uint64_t coefficients = 0;
        for (int c = 0; c < cinfo.num_components; c++) {
            // libjpeg's array of a component's blocks, whole MCUs across and down
            const jpeg_component_info &component = cinfo.comp_info[c];
            auto round_up = [](std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; };
            coefficients += round_up(component.width_in_blocks, unsigned(component.h_samp_factor)) *
                            round_up(component.height_in_blocks, unsigned(component.v_samp_factor)) * DCTSIZE2 *
                            sizeof(JCOEF);
        }
        if (!affordable("JPEG in several scans", cinfo.image_width, cinfo.image_height, 0, coefficients + bytes,
                        problem)) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
    }
    // libjpeg's memory for the coefficients within what is left: what it would take past the check above.
    cinfo.mem->max_memory_to_use = long(most_decoded_bytes - bytes);
    out.data = pixel_buffer(static_cast<unsigned char *>(std::malloc(bytes)), std::free);
    if (!out.data) {
        r->problem = "cannot be decoded: out of memory";
        jpeg_jump(*r);
    }
    r->rows.resize(cinfo.output_height);
    for (std::size_t y = 0; y < r->rows.size(); y++)
        r->rows[y] = out.data.get() + y * stride;

    // Decode. Once the last row is in, the rest of the file is left unread.
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, &r->rows[cinfo.output_scanline], cinfo.output_height - cinfo.output_scanline);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    // A CMYK JPEG as Adobe's programs write it, with every value inverted, or one as written.
    if (cmyk)
        for (std::size_t i = 0, n = std::size_t(out.width) * out.height; i < n; i++) {
            unsigned char *p = out.data.get() + 4 * i;
            unsigned c = p[0], m = p[1], y = p[2], k = p[3];
            if (!cinfo.saw_Adobe_marker)
                c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            p[0] = (unsigned char)((c * k + 127) / 255);
            p[1] = (unsigned char)((m * k + 127) / 255);
            p[2] = (unsigned char)((y * k + 127) / 255);
            p[3] = 0xFF;
        }
    out.alpha = alpha_form::premultiplied;  // opaque: either form is the same
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace fit
