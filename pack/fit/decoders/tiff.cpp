// TIFF, through libtiff.
#include "decoders.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fit {
namespace {

// TIFF, through libtiff, which reads through these procedures and reports to the last one.
struct tiff_reading {
    input *in;
    // Where the next read starts: tiff_seek sets it and tiff_read moves it on, since read_input
    // takes an offset at each call.
    std::uint64_t at;
    std::string error;  // libtiff's last error
};

// Passes a short count on as it is, 0 included, and a failure as -1; the position moves only by
// the bytes that came.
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
    // toff_t is unsigned, so a backward seek arrives as a huge offset and the sum wraps to the
    // right place: from 100, an offset of -20 gives 80.
    r->at = (whence == SEEK_CUR ? r->at : whence == SEEK_END ? r->in->size : 0) + offset;
    return r->at;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<tiff_reading *>(handle)->in->size; }
// 0 says that the file cannot be mapped, so libtiff gets its bytes through tiff_read.
int tiff_map(thandle_t, void **, toff_t *) { return 0; }
void tiff_unmap(thandle_t, void *, toff_t) {}

// Each message replaces the one before and is cut to 255 characters, so decode_tiff tells the last
// one.
int tiff_keep_error(TIFF *, void *user, const char *, const char *format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<tiff_reading *>(user)->error = text;
    return 1;  // told: libtiff's global handler need not print it
}

int tiff_ignore_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

}  // namespace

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
    // "r" opens for reading and "m" turns memory mapping off. libtiff keeps the pointer to r, so r
    // must outlive the handle.
    TIFF *tiff = TIFFClientOpenExt(name.c_str(), "rm", &r, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                   tiff_map, tiff_unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        // A read refused at the limit looks like damage to libtiff, so the limit is asked about
        // first.
        problem = in.exhausted ? read_limit_problem() : "corrupt TIFF: " + r.error;
        return false;
    }
    // A missing tag leaves its 0 here, a size that acceptable_size refuses.
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    bool read = acceptable_size(width, height, problem) && affordable("TIFF", width, height, 4, 0, problem);
    if (read) {
        out.data = pixel_buffer(static_cast<unsigned char *>(std::malloc(std::size_t(width) * height * 4)), std::free);
        // The RGBA interface premultiplies unassociated alpha and, with stop set, fails on damaged data.
        read = out.data && TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<std::uint32_t *>(out.data.get()),
                                                     ORIENTATION_TOPLEFT, 1);
        if (!read)
            problem = in.exhausted  ? read_limit_problem()
                      : r.error.empty() ? "corrupt or cut-short TIFF: no pixels read"
                                        : "corrupt or cut-short TIFF: " + r.error;
    }
    // Closed before the result is looked at, so that success and failure both release the handle.
    TIFFClose(tiff);
    if (!read) {
        out.data.reset();
        return false;
    }
    out.width = int(width);
    out.height = int(height);
    unsigned char *p = out.data.get();
    // Works in place: v holds the whole word before its four bytes are overwritten. The macros
    // take red from the lowest byte, so 0x80402010 becomes the bytes 10 20 40 80 on a machine of
    // either byte order.
    for (std::size_t i = 0, n = std::size_t(width) * height; i < n; i++, p += 4) {  // ABGR words to RGBA bytes
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        p[0] = (unsigned char)TIFFGetR(v), p[1] = (unsigned char)TIFFGetG(v), p[2] = (unsigned char)TIFFGetB(v);
        p[3] = (unsigned char)TIFFGetA(v);
    }
    out.alpha = alpha_form::premultiplied;
    return true;
}

}  // namespace fit
