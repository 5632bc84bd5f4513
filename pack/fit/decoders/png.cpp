// PNG, through libpng.
#include "decoders.h"

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fit {
namespace {

// libpng keeps a PNG's ancillary chunks (text, colour profiles, unknown ones) in memory: no more than this
// many, each no larger than this once inflated.
constexpr png_uint_32 most_png_chunks = 1000;
constexpr png_alloc_size_t most_png_chunk_bytes = 8'000'000;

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
    r->out->data = pixel_buffer(static_cast<unsigned char *>(std::calloc(std::size_t(width) * height, 4)), std::free);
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
    unsigned char *to = r->out->data.get() + std::size_t(number) * std::size_t(r->out->width) * 4;
    png_progressive_combine_row(png, to, row);
    r->complete |= pass == r->last_pass && number == r->last_row;
}

void png_ended(png_structp png, png_infop)
{
    static_cast<png_reading *>(png_get_progressive_ptr(png))->ended = true;
}

}  // namespace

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
    out.alpha = alpha_form::straight;
    return true;
}

}  // namespace fit
