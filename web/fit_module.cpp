// drovane-pack fit as a module for a web page's Web Workers: fit's decoders and core and the pack's assembly, the
// command line's own code, on files the worker mounts (Emscripten's WORKERFS in a browser, NODEFS under Node),
// which the decoders read a piece at a time as they read any file. A medium comes back as { bytes, problem,
// misused, notes }: the slot's bytes (empty when refused), why it was refused, whether for an option that does
// not suit it, and what fitting changed, in the words of the front end the options name. A call the page makes
// wrongly (an unknown slot, a file it did not mount, an array shorter than its sizes say) throws instead: that
// is the page's fault, not the medium's.
//
// fit's options come as the page holds them, an object { fit, background, start, words }: "cover" or "contain",
// "#RRGGBB", the start as its user wrote it, and "page" or "command line", whose names for the options the
// problems and notes use. fit's own rules check them, and say what is wrong.
#include "assemble.h"
#include "fit.h"
#include "fit_core.h"
#include "slots.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using emscripten::val;

[[noreturn]] void misuse(const char *error, const std::string &message)
{
    val::global(error).new_(message).throw_();
}

// A copy of the bytes as the page's own Uint8Array
val bytes_value(const std::vector<unsigned char> &bytes)
{
    return val(emscripten::typed_memory_view(bytes.size(), bytes.data())).call<val>("slice");
}

val lines_value(const std::vector<std::string> &lines)
{
    val out = val::array();
    for (const std::string &line : lines)
        out.call<void>("push", line);
    return out;
}

val medium_value(const std::vector<unsigned char> &bytes, const fit::report &r)
{
    val out = val::object();
    out.set("bytes", bytes_value(bytes));
    out.set("problem", r.problem);
    out.set("misused", r.misused);
    out.set("notes", lines_value(r.notes));
    return out;
}

// The text `name` of the options, "" where it is not given
std::string option_text(val options, const char *name)
{
    const val v = options[name];
    return v.isUndefined() ? "" : v.as<std::string>();
}

// A report in the words of the front end the options name
fit::report report_for(val options)
{
    const std::string words = option_text(options, "words");
    if (words != "page" && words != "command line")
        misuse("RangeError", "expected words of \"page\" or \"command line\", found \"" + words + "\"");
    fit::report r;
    r.shown_by = words == "page" ? fit::front_end::page : fit::front_end::command_line;
    return r;
}

// The pictures' options, or false with the report saying, as a misuse, what is wrong with them
bool picture_options_of(val options, fit::picture_options &out, fit::report &r)
{
    out = {fit::scaling::cover, {0, 0, 0}};
    r.misused = !fit::parse_scaling(option_text(options, "fit"), r.shown_by, out.how, r.problem) ||
                !fit::parse_background(option_text(options, "background"), r.shown_by, out.background, r.problem);
    return !r.misused;
}

// The sound's start, or false with the report saying, as a misuse, what is wrong with it
bool start_of(val options, double &start, fit::report &r)
{
    r.misused = !fit::parse_start(option_text(options, "start"), r.shown_by, start, r.problem);
    return !r.misused;
}

// What is wrong with the options, in their front end's words, or "": the page asks as its user types
std::string options_problem(val options)
{
    fit::report r = report_for(options);
    fit::picture_options pictures;
    double start;
    if (picture_options_of(options, pictures, r))
        start_of(options, start, r);
    return r.problem;
}

void check_picture_slot(int slot)
{
    if (slot != pack::first_picture && slot != pack::second_picture)
        misuse("RangeError", "expected the slot of a picture, 0 or 1, found " + std::to_string(slot));
}

// The file the worker mounted at `path`, opened; its name, for messages, is the file's own
int open_mounted(const std::string &path, std::string &name)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        misuse("Error", "expected a file mounted at " + path + ": " + std::strerror(errno));
    name = path.substr(path.rfind('/') + 1);
    return fd;
}

// The picture slot `slot` (0 or 1) from the picture file at `path`, as drovane-pack fit makes it
val picture_file(const std::string &path, int slot, val options)
{
    check_picture_slot(slot);
    fit::report r = report_for(options);
    fit::picture_options how;
    if (!picture_options_of(options, how, r))
        return medium_value({}, r);
    std::string name;
    const int fd = open_mounted(path, name);
    const std::vector<unsigned char> bytes = fit::picture(fd, name, pack::slot_id(slot), how, r);
    close(fd);
    return medium_value(bytes, r);
}

// The sound slot from the sound file at `path`, as drovane-pack fit makes it
val sound_file(const std::string &path, val options)
{
    fit::report r = report_for(options);
    double start = 0;
    if (!start_of(options, start, r))
        return medium_value({}, r);
    std::string name;
    const int fd = open_mounted(path, name);
    const std::vector<unsigned char> bytes = fit::sound(fd, name, start, r);
    close(fd);
    return medium_value(bytes, r);
}

// A picture that the browser cannot show (TIFF, TGA) as fit reads it, shrunk to at most `longest` pixels a side
// for the page to draw: { width, height, pixels } with straight RGBA pixels, or { problem }.
val thumbnail(const std::string &path, int longest)
{
    if (longest < 1)
        misuse("RangeError", "expected a thumbnail's side of a pixel or more, found " + std::to_string(longest));
    std::string name;
    const int fd = open_mounted(path, name);
    fit::decoded picture;
    std::string problem;
    const bool decoded = fit::decode(fd, name, {longest, longest, fit::scaling::contain}, picture, problem);
    close(fd);
    val out = val::object();
    if (!decoded) {
        out.set("problem", problem);
        return out;
    }

    // Every pixel of the thumbnail the picture's nearest one, its colour straight
    const double scale = std::min(1.0, double(longest) / std::max(picture.width, picture.height));
    const int width = std::max(1, int(picture.width * scale)), height = std::max(1, int(picture.height * scale));
    std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height) * 4);
    const fit::pixels from = fit::view(picture);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const unsigned char *p = from.rgba + std::size_t(y * picture.height / height) * from.stride +
                                     std::size_t(x * picture.width / width) * 4;
            unsigned char *q = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            for (int c = 0; c < 4; c++)
                q[c] = from.alpha == fit::alpha_form::premultiplied && c < 3 && p[3] > 0
                           ? (unsigned char)std::min(255, (p[c] * 255 + p[3] / 2) / p[3])
                           : p[c];
        }
    out.set("width", width);
    out.set("height", height);
    out.set("pixels", bytes_value(pixels));
    return out;
}

// The picture slot `slot` (0 or 1) from pixels a browser decoded, of kinds fit does not read (AVIF): `rgba`, a
// Uint8Array or Uint8ClampedArray (ImageData's data), holds `height` rows of `width` straight pixels, each row
// `stride` bytes after the one before.
val picture(val rgba, int width, int height, double stride, int slot, val options)
{
    check_picture_slot(slot);
    fit::report r = report_for(options);
    fit::picture_options how;
    if (!picture_options_of(options, how, r))
        return medium_value({}, r);

    // A picture fit refuses is refused before its pixels are copied
    if (!fit::acceptable_size(width, height, r.problem))
        return medium_value({}, r);
    const double length = double(rgba["length"].as<unsigned>());
    if (stride < 4.0 * width || stride * (height - 1) + 4.0 * width > length)
        misuse("RangeError", std::to_string(length) + " bytes of pixels, expected " + std::to_string(height) +
                                 " rows of " + std::to_string(width) + " pixels " + std::to_string(stride) +
                                 " bytes apart");

    // fit works on the pixels in place: a copy of them in the module's memory
    const std::size_t size = std::size_t(stride) * std::size_t(height - 1) + std::size_t(width) * 4;
    std::vector<unsigned char> copy(size);
    val(emscripten::typed_memory_view(size, copy.data())).call<void>("set", rgba.call<val>("subarray", 0, size));
    const fit::pixels p = {width, height, std::size_t(stride), copy.data(), fit::alpha_form::straight, 1};
    const std::vector<unsigned char> bytes = fit::picture(p, pack::slot_id(slot), how, r);
    return medium_value(bytes, r);
}

// The sound slot from samples a browser decoded, of kinds fit does not read (AAC): `channels` Float32Arrays
// (AudioBuffer's getChannelData), each the whole sound at `rate` Hz. Only the frames the slot takes are copied
// into the module.
val sound(val samples, int rate, val options)
{
    fit::report r = report_for(options);
    double start = 0;
    if (!start_of(options, start, r))
        return medium_value({}, r);
    const int channels = samples["length"].as<int>();
    if (!fit::acceptable_sound(rate, channels, r.problem))
        return medium_value({}, r);
    const double frames = samples[0]["length"].as<double>();
    for (int c = 1; c < channels; c++)
        if (samples[c]["length"].as<double>() != frames)
            misuse("RangeError", "expected channels of one length, found " + std::to_string(frames) + " and " +
                                     std::to_string(samples[c]["length"].as<double>()) + " samples");

    std::int64_t at = 0;
    std::vector<float> channel;
    fit::samples s;
    s.rate = rate;
    s.channels = channels;
    s.frames = std::int64_t(frames);
    s.seek = [&](std::int64_t to) {
        at = to;
        return std::string();
    };
    s.pull = [&](float *to, std::int64_t count) -> std::int64_t {
        const std::int64_t n = std::min(count, s.frames - at);
        if (n <= 0)
            return 0;
        channel.resize(std::size_t(n));
        for (int c = 0; c < channels; c++) {
            val(emscripten::typed_memory_view(channel.size(), channel.data()))
                .call<void>("set", samples[c].call<val>("subarray", double(at), double(at + n)));
            for (std::int64_t f = 0; f < n; f++)
                to[f * channels + c] = channel[std::size_t(f)];
        }
        at += n;
        return n;
    };
    s.failure = [] { return std::string(); };
    const std::vector<unsigned char> bytes = fit::sound(s, start, r);
    return medium_value(bytes, r);
}

// The pack from the three media, in slot order, each { name, bytes } (the name of the file it was made from),
// after the head of a Windows executable: { bytes, problems }, bytes empty when refused.
val assemble(val media)
{
    if (media["length"].as<int>() != pack::slot_count)
        misuse("RangeError", "expected the three media, found " + std::to_string(media["length"].as<int>()));
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<std::string> names;
    for (int id = 0; id < pack::slot_count; id++) {
        bytes.push_back(emscripten::convertJSArrayToNumberVector<unsigned char>(media[id]["bytes"]));
        names.push_back(media[id]["name"].as<std::string>());
    }
    std::vector<pack::part> parts;
    for (int id = 0; id < pack::slot_count; id++)
        parts.push_back(pack::memory_part(names[std::size_t(id)], bytes[std::size_t(id)].data(),
                                          bytes[std::size_t(id)].size()));
    const pack::assembly a = pack::assemble(parts, nullptr);
    val out = val::object();
    out.set("bytes", bytes_value(a.bytes));
    out.set("problems", lines_value(a.problems));
    return out;
}

}  // namespace

EMSCRIPTEN_BINDINGS(fit)
{
    emscripten::function("optionsProblem", &options_problem);
    emscripten::function("pictureFile", &picture_file);
    emscripten::function("soundFile", &sound_file);
    emscripten::function("thumbnail", &thumbnail);
    emscripten::function("picture", &picture);
    emscripten::function("sound", &sound);
    emscripten::function("assemble", &assemble);
    emscripten::function("slotSeconds", &fit::slot_seconds);
}
