// fit's core and the pack's assembly for a web page, whose browser decodes the pictures and sounds: the calls its
// Web Worker makes, on the browser's own arrays. A medium comes back as { bytes, problem, misused, notes }: the
// slot's bytes (empty when refused), why it was refused, whether for an option that does not suit it, and what
// fitting changed, each in the command line's words. A call the page makes wrongly (an unknown slot, an array
// shorter than its sizes say) throws instead: that is the page's fault, not the medium's.
#include "assemble.h"
#include "fit_core.h"
#include "media_format.h"
#include "slots.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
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

// Why fit refuses a picture of this size, as its header gives it, or "": checked before it is decoded.
std::string picture_size_problem(double width, double height)
{
    std::string problem;
    fit::acceptable_size(std::int64_t(width), std::int64_t(height), problem);
    return problem;
}

// Why fit refuses a sound of this rate and channel count, or "": checked before it is decoded.
std::string sound_form_problem(double rate, double channels)
{
    std::string problem;
    fit::acceptable_sound(std::int64_t(rate), std::int64_t(channels), problem);
    return problem;
}

// fit's options as the page gives them: `how` is "cover" or "contain" and `background` "#RRGGBB", as fit's --fit
// and --background take them.
fit::picture_options options_of(const std::string &how, const std::string &background)
{
    if (how != "cover" && how != "contain")
        misuse("RangeError", "expected cover or contain, found " + how);
    fit::picture_options options = {how == "cover" ? fit::scaling::cover : fit::scaling::contain, {}};
    if (background.size() != 7 || background[0] != '#' || !media::parse_rgb(background.substr(1), options.background))
        misuse("RangeError", "expected a colour as #RRGGBB, found " + background);
    return options;
}

void check_picture_slot(int slot)
{
    if (slot != pack::first_picture && slot != pack::second_picture)
        misuse("RangeError", "expected the slot of a picture, 0 or 1, found " + std::to_string(slot));
}

// The size [width, height] at which the command line decodes a JPEG that stands upright at width x height, for
// `slot` with `how`: its decoder decodes at the fewest eighths of full size that still cover what the slot shows.
// A page that scales such a picture to this size before fitting it makes what the command line makes.
val reduced_size(int width, int height, int slot, const std::string &how)
{
    check_picture_slot(slot);
    const int eighths = fit::reduced_eighths(width, height, 1,
                                             fit::target_of(pack::slot_id(slot), options_of(how, "#000000")));
    val size = val::array();
    for (const int side : {width, height})
        size.call<void>("push", (side * eighths + 7) / 8);  // rounded up, as libjpeg rounds it
    return size;
}

// The picture slot `slot` (0 or 1) from `rgba`, a Uint8Array or Uint8ClampedArray (ImageData's data) of `height`
// rows of `width` pixels, each row `stride` bytes after the one before.
val picture(val rgba, int width, int height, double stride, bool premultiplied, int orientation, int slot,
            const std::string &how, const std::string &background)
{
    check_picture_slot(slot);
    const fit::picture_options options = options_of(how, background);
    if (orientation < 1 || orientation > 8)
        misuse("RangeError", "expected an orientation of 1 to 8, found " + std::to_string(orientation));

    // A picture fit refuses is refused before its pixels are copied
    fit::report r;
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
    const fit::pixels p = {width,
                           height,
                           std::size_t(stride),
                           copy.data(),
                           premultiplied ? fit::alpha_form::premultiplied : fit::alpha_form::straight,
                           orientation};
    const std::vector<unsigned char> bytes = fit::picture(p, pack::slot_id(slot), options, r);
    return medium_value(bytes, r);
}

// The sound slot from `channels` channels at `rate` Hz, kept from `start` seconds on: `samples` is one
// Float32Array of frames with their channels interleaved, or, not interleaved, an array of one Float32Array
// for each channel (AudioBuffer's getChannelData). They may be only part of the sound, the frames from `first`
// on of a sound `frames` long, so that a page need not decode what fit does not keep: reading outside them
// throws, since the page should have given what the slot needs. Only the frames the slot takes are copied into
// the module.
val sound(val samples, int rate, int channels, bool interleaved, double start, double first, double frames)
{
    fit::report r;
    if (!fit::acceptable_sound(rate, channels, r.problem))
        return medium_value({}, r);
    if (!interleaved && samples["length"].as<int>() != channels)
        misuse("RangeError", "expected an array for each of " + std::to_string(channels) + " channels, found " +
                                 std::to_string(samples["length"].as<int>()));
    const double given = interleaved ? samples["length"].as<double>() / channels : samples[0]["length"].as<double>();
    for (int c = 1; !interleaved && c < channels; c++)
        if (samples[c]["length"].as<double>() != given)
            misuse("RangeError", "expected channels of one length, found " + std::to_string(given) + " and " +
                                     std::to_string(samples[c]["length"].as<double>()) + " samples");
    if (first < 0 || first + given > frames)
        misuse("RangeError", "expected frames within the sound's " + std::to_string(frames) + ", found " +
                                 std::to_string(given) + " from " + std::to_string(first));

    // Where fit reads, in the sound's frames, and whether it went outside what was given
    const auto end = std::int64_t(first + given);
    std::int64_t at = 0;
    bool outside = false;
    std::vector<unsigned char> bytes;
    {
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
            const std::int64_t n = std::min(count, end - at), from = at - std::int64_t(first);
            outside = outside || from < 0 || (n < count && end < s.frames);
            if (outside || n <= 0)
                return 0;
            if (interleaved) {
                val(emscripten::typed_memory_view(std::size_t(n * channels), to))
                    .call<void>("set", samples.call<val>("subarray", double(from * channels),
                                                         double((from + n) * channels)));
            } else {
                channel.resize(std::size_t(n));
                for (int c = 0; c < channels; c++) {
                    val(emscripten::typed_memory_view(channel.size(), channel.data()))
                        .call<void>("set", samples[c].call<val>("subarray", double(from), double(from + n)));
                    for (std::int64_t f = 0; f < n; f++)
                        to[f * channels + c] = channel[std::size_t(f)];
                }
            }
            at += n;
            return n;
        };
        s.failure = [&] { return std::string(outside ? "read outside the frames given" : ""); };
        bytes = fit::sound(s, start, r);
    }
    if (outside) {
        std::vector<unsigned char>().swap(bytes);  // a throw from here leaves nothing to free
        misuse("RangeError", "fit read the sound at frame " + std::to_string(at) + ", outside the frames given, " +
                                 std::to_string(std::int64_t(first)) + " to " + std::to_string(end));
    }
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
    emscripten::function("pictureSizeProblem", &picture_size_problem);
    emscripten::function("soundFormProblem", &sound_form_problem);
    emscripten::function("reducedSize", &reduced_size);
    emscripten::function("picture", &picture);
    emscripten::function("sound", &sound);
    emscripten::function("assemble", &assemble);
    emscripten::function("slotSeconds", &fit::slot_seconds);
}
