// Fitting decoded pixels to a picture slot: orient, scale, composite, quantize, encode.
//
// The pixels travel as premultiplied RGBA from their decoder's buffer to the slot-sized canvas; orienting,
// scaling and compositing over the background are one separable filter's two passes, so the full-size picture
// is never copied.
#include "fit_core.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A pixel's four bytes, red, green, blue and alpha, and the alpha's place among them.
constexpr int channels = 4;
constexpr int alpha_channel = 3;
// Where each of a pixel's bytes lies in the 32-bit word that loads all four.
constexpr bool little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
constexpr int byte_shift[channels] = {little_endian ? 0 : 24, little_endian ? 8 : 16, little_endian ? 16 : 8,
                                      little_endian ? 24 : 0};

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

// Premultiplies straight pixels in place, row by row; the result is what a decoder that premultiplies gives.
void premultiply(const pixels &p)
{
    for (int y = 0; y < p.height; y++) {
        unsigned char *q = p.rgba + std::size_t(y) * p.stride;
        for (int x = 0; x < p.width; x++, q += channels) {
            const unsigned a = q[alpha_channel];
            for (int c = 0; c < alpha_channel; c++)
                q[c] = (unsigned char)((q[c] * a + 127) / 255);
        }
    }
}

// A picture as the scaler sees it: premultiplied pixels, `stride` bytes a row.
struct picture_view {
    int width, height;
    std::size_t stride;
    unsigned char *rgba;
};

// Averages each k x k block of the picture into one pixel, in place, leaving its rows without padding; a block
// at the right or bottom edge averages the pixels it has. The average is exact for premultiplied pixels.
void shrink(picture_view &picture, int k)
{
    const int width = (picture.width + k - 1) / k, height = (picture.height + k - 1) / k;
    unsigned char *p = picture.rgba;
    // Each pixel written lies before every pixel still to be read, so one buffer serves.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            std::uint32_t sum[channels] = {}, count = 0;
            for (int by = y * k; by < std::min(picture.height, (y + 1) * k); by++)
                for (int bx = x * k; bx < std::min(picture.width, (x + 1) * k); bx++, count++) {
                    const unsigned char *v = p + std::size_t(by) * picture.stride + std::size_t(bx) * channels;
                    for (int c = 0; c < channels; c++)
                        sum[c] += v[c];
                }
            unsigned char *to = p + (std::size_t(y) * width + x) * channels;
            for (int c = 0; c < channels; c++)
                to[c] = (unsigned char)((sum[c] + count / 2) / count);
        }
    picture.width = width;
    picture.height = height;
    picture.stride = std::size_t(width) * channels;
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
void scale(const picture_view &picture, const axis_filter &rows, const axis_filter &columns, canvas_pixel at)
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
    const std::size_t stride = std::size_t(across) * channels;
    std::vector<float> scaled(std::size_t(bottom - top) * stride);
    for (int y = top; y < bottom; y++) {
        const unsigned char *row = picture.rgba + std::size_t(y) * picture.stride;
        float *out = &scaled[std::size_t(y - top) * stride];
        for (int i = 0; i < across; i++, out += channels) {
            const int first = rows.first[std::size_t(i)], taps = std::min(rows.taps, picture.width - first);
            const float *w = &rows.weights[std::size_t(i) * std::size_t(rows.taps)];
            const unsigned char *from = row + std::size_t(first) * channels;
            float sum[channels] = {};
            for (int t = 0; t < taps; t++) {
                // A pixel's four bytes in one load: channel c is byte c, wherever the machine puts it in the word.
                std::uint32_t v;
                std::memcpy(&v, from + t * channels, sizeof v);
                for (int c = 0; c < channels; c++)
                    sum[c] += w[t] * float(v >> byte_shift[c] & 0xFF);
            }
            std::copy(sum, sum + channels, out);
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
            const float *p = &sum[std::size_t(i) * channels];
            const long alpha = std::clamp(std::lrint(p[alpha_channel]), 0L, 255L);
            unsigned char *pixel = at(i, j);
            for (int c = 0; c < channels; c++) {
                const long own = c == alpha_channel ? alpha : std::clamp(std::lrint(p[c]), 0L, alpha);
                pixel[c] = (unsigned char)(own + (pixel[c] * (255 - alpha) + 127) / 255);
            }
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
                  double shown_height, scaling how, report &r)
{
    const option_words &words = words_of(r.shown_by);
    std::vector<std::string> &notes = r.notes;
    if (std::max(sx, sy) > enlargement_noted)
        notes.push_back("enlarged " + one_decimal(std::max(sx, sy)) + " times from " + std::to_string(int(width)) +
                        " x " + std::to_string(int(height)) + " pixels, so it looks blurred");
    // A crop or a band of less than a pixel does not show.
    if (how == scaling::cover) {
        const double across = width * sx - visible_width, down = height * sy - visible_height;
        if (across >= 1)
            notes.push_back("cropped " + one_decimal(50 * across / (width * sx)) + "% of its width at the left and "
                            "as much at the right (" + words.contain + " shows all of it)");
        if (down >= 1)
            notes.push_back("cropped " + one_decimal(50 * down / (height * sy)) + "% of its height at the top and "
                            "as much at the bottom (" + words.contain + " shows all of it)");
    } else {
        const int right = visible_width - int(shown_width + left), bottom = visible_height - int(shown_height + top);
        if (left + right >= 1)
            notes.push_back("letterboxed with bands of the background, " + std::to_string(int(left)) +
                            " pixels at the left and " + std::to_string(right) + " at the right (" + words.cover +
                            " fills the window)");
        if (top + bottom >= 1)
            notes.push_back("letterboxed with bands of the background, " + std::to_string(int(top)) +
                            " pixels at the top and " + std::to_string(bottom) + " at the bottom (" + words.cover +
                            " fills the window)");
    }
}

}  // namespace

std::string size_text(std::int64_t width, std::int64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

const char scale_it_down[] = "; scale it down first";

bool acceptable_size(std::int64_t width, std::int64_t height, std::string &problem)
{
    if (width < 1 || height < 1)
        problem = size_text(width, height) + ", expected a picture of at least one pixel each way";
    else if (width > most_pixels / height)  // more than most_pixels, without a product that could overflow
        problem = size_text(width, height) + ", more than the " + std::to_string(most_pixels / 1'000'000) +
                  " megapixels fit takes" + scale_it_down;
    else if (width > longest_side || height > longest_side)
        problem = size_text(width, height) + ", expected at most " + std::to_string(longest_side) +
                  " on either side" + scale_it_down;
    else
        return true;
    return false;
}

target target_of(pack::slot_id, const picture_options &options)
{
    // Every picture slot shows the same visible area; what lies beyond it is background.
    return {visible_width, visible_height, options.how};
}

double target_scale(double width, double height, int orientation, const target &to)
{
    const bool turned = orientation >= 1 && orientation <= 8 && orientations[orientation].xu == 0;
    const double across = to.width / (turned ? height : width), down = to.height / (turned ? width : height);
    return to.how == scaling::cover ? std::max(across, down) : std::min(across, down);
}

int reduced_eighths(double width, double height, int orientation, const target &to)
{
    constexpr int eighths = 8;
    const double scale = target_scale(width, height, orientation, to);
    return std::clamp(int(std::ceil(scale * eighths - 1e-9)), 1, eighths);
}

std::vector<unsigned char> picture(const pixels &p, pack::slot_id slot, const picture_options &options, report &r)
{
    const form shape = slot_form[slot];
    if (!acceptable_size(p.width, p.height, r.problem))
        return {};
    if (p.orientation < 1 || p.orientation > 8) {
        r.problem = "an orientation of " + std::to_string(p.orientation) + ", expected 1 to 8";
        return {};
    }
    if (!p.rgba || p.stride < std::size_t(p.width) * channels) {
        r.problem = "rows of " + std::to_string(p.stride) + " bytes, expected at least " +
                    std::to_string(std::size_t(p.width) * channels) + " for " + std::to_string(p.width) + " pixels";
        return {};
    }
    if (p.alpha == alpha_form::straight)
        premultiply(p);
    picture_view source = {p.width, p.height, p.stride, p.rgba};

    // Orient: the EXIF orientation says how the stored pixels must turn to stand upright.
    const target visible = target_of(slot, options);
    const orientation_map &o = orientations[p.orientation];
    bool turned = o.xu == 0;
    double upright_width = turned ? source.height : source.width;
    double upright_height = turned ? source.width : source.height;

    // Scale into the visible area: cover fills it and crops evenly, contain shows the whole picture,
    // centred on whole pixels so that its edges stay sharp against the background.
    double sx, sy, left, top, shown_width, shown_height;
    const double s = target_scale(source.width, source.height, p.orientation, visible);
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
    note_scaling(upright_width, upright_height, sx, sy, left, top, shown_width, shown_height, options.how, r);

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
    const unsigned char background[channels] = {options.background.r, options.background.g, options.background.b, 0xFF};
    std::vector<unsigned char> canvas(std::size_t(shape.width) * shape.height * channels);
    for (std::size_t i = 0; i < canvas.size(); i += channels)
        std::copy(background, background + channels, &canvas[i]);
    const axis_filter rows = make_filter(source.width, turned ? shown_down : shown_across, start_x, step_x);
    const axis_filter columns = make_filter(source.height, turned ? shown_across : shown_down, start_y, step_y);
    scale(source, rows, columns, [&](int i, int j) {
        return &canvas[(turned ? std::size_t(y0 + i) * shape.width + std::size_t(x0 + j)
                               : std::size_t(y0 + j) * shape.width + std::size_t(x0 + i)) * channels];
    });

    // Quantize to 256 colours with dithering, so that gradients and photographs keep their look. The canvas is
    // opaque: everything was composited over the opaque background.
    std::vector<unsigned char> indices(std::size_t(shape.width) * shape.height);
    media::palette colours = {};
    liq_attr *attr = liq_attr_create();
    liq_image *image = attr ? liq_image_create_rgba(attr, canvas.data(), shape.width, shape.height, 0) : nullptr;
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
