// fit's core: decoded pixels and decoded samples turned, in memory, into the exact form of a pack's slot. It
// reads no file and links no decoder, so that whatever decodes a picture or a sound (fit's own decoders, or a
// web browser) gets the same slot bytes, the same notes and the same refusals from the same pixels and samples.
#ifndef DROVANE_PACK_FIT_CORE_H
#define DROVANE_PACK_FIT_CORE_H

#include "media_format.h"
#include "slots.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fit {

// Who shows fit's words to people: a note's hint at an option, and a refused option, name it as that front end
// shows it.
enum class front_end { command_line, page };

// What each front end calls fit's options and their choices.
struct option_words {
    const char *fit, *cover, *contain, *background, *start;
};
const option_words &words_of(front_end shown_by);

// What fitting one medium to its slot found: why it was refused, or what was done to it.
struct report {
    front_end shown_by = front_end::command_line;  // whose words the problem and notes use
    std::string problem;             // why the medium was refused, saying what is wrong with it; empty when it fits
    bool misused = false;            // refused for an option that does not suit it: a usage error, not a bad file
    std::vector<std::string> notes;  // what fitting changed that the user may not expect, each one line
};

// Pictures

// The window shows the top-left of each picture slot, this large.
constexpr int visible_width = pack::visible_width;
constexpr int visible_height = pack::visible_height;

// What fit takes of a picture's pixels, checked from its size before any pixel is decoded:
// - pixels: decoding takes 4 bytes a pixel, so that past this the decoded picture alone would take 400 MB;
constexpr std::int64_t most_pixels = 100'000'000;
// - sides: the scaling filter weighs, for each canvas pixel, as many picture pixels as it covers, so its weights
//   grow with a side: the 1 x 100,000,000 picture that the pixel limit allows would need gigabytes of them.
//   Cameras and screens stay well within this.
constexpr int longest_side = 32767;

// What a refusal of a picture for its size says to do, after saying what was expected and found.
extern const char scale_it_down[];

// A picture's size for people: "640 x 480 pixels".
std::string size_text(std::int64_t width, std::int64_t height);

// Whether a picture of this size, as its header gives it, is one fit takes; `problem` says why not.
bool acceptable_size(std::int64_t width, std::int64_t height, std::string &problem);

enum class scaling {
    cover,    // fill the visible area, cropping the overflow evenly
    contain,  // show the whole picture on the background
};

struct picture_options {
    scaling how;
    media::rgb background;  // behind transparency, around a contained picture, and in the hidden pixels
};

// fit's options as people write them, checked the same for every front end: each false with `problem` saying,
// in `shown_by`'s words, what was expected and what was found.
// - how a picture meets the window: "cover" or "contain";
bool parse_scaling(const std::string &text, front_end shown_by, scaling &how, std::string &problem);
// - the background: "#RRGGBB";
bool parse_background(const std::string &text, front_end shown_by, media::rgb &colour, std::string &problem);
// - where the sound starts: seconds ("12.5") or minutes and seconds ("1:02.5").
bool parse_start(const std::string &text, front_end shown_by, double &seconds, std::string &problem);

// What a picture is decoded for: the area it must cover or fit into, and how. A decoder that can decode a
// large picture at a fraction of its size (JPEG's DCT scaling) keeps no more of it than that area needs.
struct target {
    int width, height;
    scaling how;
};

// The target of a picture for `slot` under `options`.
target target_of(pack::slot_id slot, const picture_options &options);

// How much a stored picture of width x height, stood upright by the EXIF `orientation` (1 to 8), is scaled to
// meet the target: cover fills it, contain fits in it. A decoder that decodes at a reduced scale needs no more
// than this.
double target_scale(double width, double height, int orientation, const target &to);

// A decoder that can decode at 1/8 to 8/8 of full size (libjpeg's scales) decodes a picture of width x height,
// stood upright by `orientation`, at this many eighths: the fewest that still give as many pixels as the target
// shows of it.
int reduced_eighths(double width, double height, int orientation, const target &to);

// A picture enlarged more than this many times is noted: it will look soft.
constexpr double enlargement_noted = 1.5;

// How the colour of a decoded pixel relates to its alpha.
enum class alpha_form {
    straight,       // colour as if opaque (PNG, GIF, WebP, a browser's ImageData)
    premultiplied,  // colour already multiplied by the alpha (TIFF's RGBA reading)
};

// Decoded pixels: `height` rows of `width` pixels, each four bytes red, green, blue and alpha, top row first, each
// row `stride` bytes after the one before. fit works in the buffer itself, premultiplying and shrinking the
// pixels in place so that a large picture is never copied: its contents are undefined afterwards.
struct pixels {
    int width, height;
    std::size_t stride;
    unsigned char *rgba;
    alpha_form alpha;
    int orientation;  // the EXIF orientation, 1 to 8, that stands the stored pixels upright (1: they are)
};

// Orients, scales, composites, quantizes and encodes the picture for `slot`. Returns the slot's BMP with `r.notes`
// saying whether it was much enlarged, cropped or letterboxed, or nothing with `r.problem` saying what is wrong
// with the picture.
std::vector<unsigned char> picture(const pixels &p, pack::slot_id slot, const picture_options &options, report &r);

// Sounds

// The sound slot's form, as the program's mixer expects it.
constexpr int slot_rate = 22050;
constexpr int slot_channels = 1;

// How many frames of that form fill the slot, and how long they play.
std::size_t slot_frames();
double slot_seconds();

// What fit takes of a sound, checked from its header before any sample is read: the rates that the resampler,
// libsamplerate, converts to the slot's rate (it changes a rate at most this many times, either way), and
// as many channels as fit's sound decoder reads.
constexpr int most_rate_ratio = 256;
constexpr int lowest_rate = (slot_rate + most_rate_ratio - 1) / most_rate_ratio;  // 87 Hz
constexpr int highest_rate = slot_rate * most_rate_ratio;                         // 5,644,800 Hz
constexpr int most_channels = 1024;

// Whether a sound of this rate and channel count, as its header gives them, is one fit takes; `problem` says
// why not.
bool acceptable_sound(std::int64_t rate, std::int64_t channels, std::string &problem);

// A time for people, to a tenth of a second: "12.5 s", or from a minute on "1:02.5".
std::string time_text(double seconds);

// A decoded sound, whose samples fit pulls as it needs them: no more of a long sound is decoded than the slot
// takes.
struct samples {
    int rate, channels;
    std::int64_t frames;  // how many frames the sound has, or -1 where its decoder cannot tell
    // Moves to frame `first` (above 0, within `frames` where known), where pulling goes on: the reason it cannot,
    // or "".
    std::function<std::string(std::int64_t first)> seek;
    // Writes up to `count` frames to `to`, each `channels` floats with full scale at 1: how many it wrote, 0 at
    // the end of the sound or when it cannot go on.
    std::function<std::int64_t(float *to, std::int64_t count)> pull;
    // Once pulling is over: why it could not go on (the sound's data is damaged, its file could not be read),
    // or "" when nothing went wrong.
    std::function<std::string()> failure;
};

// Keeps the slot's length of the sound from `start` seconds on: cleans each sample (one that is no number as
// silence, one beyond full scale clipped), mixes the channels down, resamples, cuts or pads with silence, fades
// the loop's seam and encodes. Returns the slot's WAV with `r.notes` saying what was cut or padded, or nothing
// with `r.problem` saying what is wrong with the sound; `r.misused` when `start` lies at or past its end. Notes
// already in `r` (a decoder's) stay first.
std::vector<unsigned char> sound(const samples &s, double start, report &r);

}  // namespace fit

#endif
