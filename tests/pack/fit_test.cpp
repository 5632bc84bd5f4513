// drovane-pack fit, run as a subprocess on pictures and sounds that ImageMagick and sox make for each test.
#include "media_fixtures.h"
#include "media_format.h"
#include "run_tool.h"
#include "same_bytes.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using fixtures::bytes;
const auto pixel = fixtures::bmp_pixel;
using media::rgb;

using pack::visible_width, pack::visible_height;
constexpr int colour_tolerance = 12;  // a solid colour survives quantizing and JPEG within this much

class Fit : public ::testing::Test {
protected:
    void SetUp() override { dir = make_folder(); }
    void TearDown() override { remove_folder(dir); }

    std::string at(const std::string &name) const { return dir + "/" + name; }

    // Runs a shell command in the test's folder, e.g. one that makes a fixture.
    ::testing::AssertionResult shell(const std::string &command) const
    {
        run_result r = run_shell("cd '" + dir + "' && " + command);
        if (r.status == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected `" << command << "` to succeed, found status " << r.status
                                             << ": " << r.output;
    }

    // Fits the three files into `pack` with the options given, checks that the result inspects clean and
    // extracts it into the folder "out".
    ::testing::AssertionResult fit_clean(std::vector<std::string> options, const std::string &first,
                                         const std::string &second, const std::string &sound) const
    {
        options.insert(options.begin(), "fit");
        options.insert(options.end(), {"-o", at("p.dll"), at(first), at(second), at(sound)});
        run_result r = run_tool(options);
        if (r.status != done)
            return ::testing::AssertionFailure() << "expected fit to succeed, found status " << r.status << ": " << r.output;
        return unpacked();
    }

    // Checks that the fitted pack inspects clean and extracts it into the folder "out".
    ::testing::AssertionResult unpacked() const
    {
        run_result r = run_tool({"inspect", at("p.dll")});
        if (r.status != done || r.output.find("\nclean\n") == std::string::npos)
            return ::testing::AssertionFailure() << "expected the fitted pack clean, found: " << r.output;
        r = run_tool({"extract", at("p.dll"), at("out")});
        if (r.status != done)
            return ::testing::AssertionFailure() << "expected the fitted pack to extract: " << r.output;
        return ::testing::AssertionSuccess();
    }

    bytes fitted(pack::slot_id slot) const { return fixtures::read_file(at("out/") + pack::slots[slot].file); }

    std::string dir;
};

::testing::AssertionResult colour_near(const char *, const char *, rgb expected, rgb found)
{
    if (std::abs(expected.r - found.r) <= colour_tolerance && std::abs(expected.g - found.g) <= colour_tolerance &&
        std::abs(expected.b - found.b) <= colour_tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected rgb(" << int(expected.r) << "," << int(expected.g) << ","
                                         << int(expected.b) << "), found rgb(" << int(found.r) << ","
                                         << int(found.g) << "," << int(found.b) << ")";
}

// The samples of a 16-bit RIFF WAVE file, channels interleaved.
std::vector<std::int16_t> samples(const bytes &wav)
{
    std::optional<media::wav_info> info = media::decode_wav(media::memory_reader(wav.data(), wav.size()));
    std::vector<std::int16_t> s;
    for (std::size_t i = 0; info && info->has_data && i + 1 < info->data_size; i += 2)
        s.push_back(std::int16_t(media::get16(&wav[info->data_offset + i])));
    return s;
}

// A JPEG's bytes with an EXIF block that gives its orientation, right after the start-of-image marker.
bytes with_exif_orientation(const bytes &jpeg, std::uint8_t orientation)
{
    const bytes app1 = {
        0xFF, 0xE1, 0, 34,                          // APP1, 34 bytes long with its length field
        'E', 'x', 'i', 'f', 0, 0,                   // the EXIF identifier
        'I', 'I', 42, 0, 8, 0, 0, 0,                // a little-endian TIFF header, the first directory at 8
        1, 0,                                       // one entry:
        0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0,  // Orientation, one SHORT
        0, 0, 0, 0,                                 // no next directory
    };
    bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST_F(Fit, PngWithAlphaAnimatedGifAndStereoWavMakeACleanPack)
{
    // Left half opaque white, right half transparent; a GIF whose first frame is red and second lime
    ASSERT_TRUE(shell("convert -size 200x300 xc:white -size 200x300 xc:none +append png32:alpha.png"));
    ASSERT_TRUE(shell("convert -size 300x200 xc:red xc:lime -set delay 10 anim.gif"));
    ASSERT_TRUE(shell("sox -n -r 48000 -c 2 -b 16 tone.wav synth 3 sine 440 sine 660 vol 0.5"));

    ASSERT_TRUE(fit_clean({"--background", "#0000FF"}, "alpha.png", "anim.gif", "tone.wav"));

    const rgb white{255, 255, 255}, blue{0, 0, 255}, red{255, 0, 0};
    bytes first = fitted(pack::first_picture), second = fitted(pack::second_picture);
    EXPECT_PRED_FORMAT2(colour_near, white, pixel(first, 200, 300));
    EXPECT_PRED_FORMAT2(colour_near, blue, pixel(first, 600, 300)) << "transparency shows the background";
    EXPECT_PRED_FORMAT2(colour_near, blue, pixel(first, visible_width, 300)) << "the hidden column";
    EXPECT_PRED_FORMAT2(colour_near, red, pixel(second, 400, 300)) << "the GIF's first frame";
    EXPECT_PRED_FORMAT2(colour_near, red, pixel(second, 0, 0)) << "cover fills the visible area";
    EXPECT_PRED_FORMAT2(colour_near, blue, pixel(second, 400, visible_height + 3)) << "the hidden rows";
    std::vector<std::int16_t> sound = samples(fitted(pack::sound));
    EXPECT_GT(*std::max_element(sound.begin(), sound.end()), 8000) << "expected the tone, found near silence";
}

TEST_F(Fit, JpegStandsAsItsExifOrientationSays)
{
    // Stored 2000 x 1500, red on the left and blue on the right; orientation 6 turns it a quarter clockwise,
    // so that red stands on top. Large enough that it is decoded at a fraction of its size, of the upright shape.
    ASSERT_TRUE(shell("convert -size 1000x1500 xc:red -size 1000x1500 xc:blue +append -strip stored.jpg"));
    fixtures::write_file(at("turned.jpg"), with_exif_orientation(fixtures::read_file(at("stored.jpg")), 6));
    ASSERT_TRUE(shell("sox -n -r 22050 -c 1 short.wav synth 1 sine 500"));

    ASSERT_TRUE(fit_clean({"--fit", "contain"}, "turned.jpg", "stored.jpg", "short.wav"));

    const rgb red{255, 0, 0}, blue{0, 0, 255}, black{0, 0, 0};
    bytes turned = fitted(pack::first_picture), stored = fitted(pack::second_picture);
    EXPECT_PRED_FORMAT2(colour_near, red, pixel(turned, 400, 100));
    EXPECT_PRED_FORMAT2(colour_near, blue, pixel(turned, 400, 500));
    // Upright 1500 x 2000 contained: 450 x 600 in the middle, black beside it
    EXPECT_PRED_FORMAT2(colour_near, black, pixel(turned, 170, 300));
    EXPECT_PRED_FORMAT2(colour_near, red, pixel(turned, 180, 100));
    EXPECT_PRED_FORMAT2(colour_near, black, pixel(turned, 630, 300));
    EXPECT_PRED_FORMAT2(colour_near, red, pixel(stored, 200, 300)) << "without EXIF, as stored";
    EXPECT_PRED_FORMAT2(colour_near, blue, pixel(stored, 600, 300)) << "without EXIF, as stored";
}

// A JPEG whose DC coefficient climbs by the most a block can add, over 300 blocks of one row, with every
// quantizer at 255: the coefficient soon outgrows the 16 bits a decoder keeps it in, and its product with the
// quantizer an int. Its structure is sound, so fit takes it, wrong pixels and all, without undefined arithmetic
// (the fit fuzzing harness has this file among its seeds).
TEST_F(Fit, TakesAJpegWhoseCoefficientsOutgrowAnInt)
{
    const int blocks = 300;
    auto segment = [](int marker, bytes body) {
        bytes s = {0xFF, std::uint8_t(marker), std::uint8_t((body.size() + 2) >> 8), std::uint8_t(body.size() + 2)};
        s.insert(s.end(), body.begin(), body.end());
        return s;
    };
    bytes quantizers = {0x00};  // 8-bit table 0
    quantizers.insert(quantizers.end(), 64, 255);
    bytes dc_table = {0x00, 1}, ac_table = {0x10, 1};  // each one code of one bit: DC size 15, AC end of block
    dc_table.insert(dc_table.end(), 15, 0);
    dc_table.push_back(15);
    ac_table.insert(ac_table.end(), 15, 0);
    ac_table.push_back(0x00);
    const int width = 8 * blocks;
    bytes jpeg = {0xFF, 0xD8};
    for (const bytes &s : {segment(0xDB, quantizers),
                           segment(0xC0, {8, 0, 8, std::uint8_t(width >> 8), std::uint8_t(width), 1, 1, 0x11, 0}),
                           segment(0xC4, dc_table), segment(0xC4, ac_table), segment(0xDA, {1, 1, 0x00, 0, 63, 0})})
        jpeg.insert(jpeg.end(), s.begin(), s.end());
    // Each block: the DC code 0, fifteen 1 bits (a difference of +32767), the end-of-block code 0
    std::string bits;
    for (int b = 0; b < blocks; b++)
        bits += "0" + std::string(15, '1') + "0";
    bits.append((8 - bits.size() % 8) % 8, '1');
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        jpeg.push_back(std::uint8_t(std::stoi(bits.substr(i, 8), nullptr, 2)));
        if (jpeg.back() == 0xFF)
            jpeg.push_back(0x00);  // a stuffed byte
    }
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    fixtures::write_file(at("climbing.jpg"), jpeg);
    ASSERT_TRUE(shell("convert -size 64x48 xc:green good.png && sox -n -r 22050 -c 1 good.wav synth 1 sine 500"));

    EXPECT_TRUE(fit_clean({}, "climbing.jpg", "good.png", "good.wav"));
}

// Every kind of picture decodes into its true colours: one whose channels differ, so a swap shows.
struct picture_kind {
    const char *name;
    const char *make;  // shell commands that make picture.* from picture.ppm, one colour
    const char *file;
};

class FitPictureKind : public Fit, public ::testing::WithParamInterface<picture_kind> {};

TEST_P(FitPictureKind, KeepsItsColours)
{
    const picture_kind &c = GetParam();
    ASSERT_TRUE(shell("convert -size 64x48 xc:'rgb(200,120,40)' picture.ppm"));
    ASSERT_TRUE(shell(c.make));
    ASSERT_TRUE(shell("sox -n -r 22050 -c 1 short.wav synth 1 sine 500"));

    ASSERT_TRUE(fit_clean({}, c.file, c.file, "short.wav"));

    EXPECT_PRED_FORMAT2(colour_near, (rgb{200, 120, 40}), pixel(fitted(pack::second_picture), 400, 300));
}

INSTANTIATE_TEST_SUITE_P(
    , FitPictureKind,
    ::testing::Values(picture_kind{"Png", "convert picture.ppm picture.png", "picture.png"},
                      picture_kind{"Png16BitInterlaced", "convert picture.ppm -depth 16 -interlace PNG picture.png",
                                   "picture.png"},
                      picture_kind{"PngPalette", "convert picture.ppm png8:picture.png", "picture.png"},
                      picture_kind{"Jpeg", "convert picture.ppm picture.jpg", "picture.jpg"},
                      picture_kind{"JpegProgressive", "convert picture.ppm -interlace JPEG picture.jpg", "picture.jpg"},
                      picture_kind{"JpegArithmetic",
                                   "convert picture.ppm plain.jpg && jpegtran -arithmetic -outfile picture.jpg plain.jpg",
                                   "picture.jpg"},
                      picture_kind{"JpegCmyk", "convert picture.ppm -colorspace CMYK picture.jpg", "picture.jpg"},
                      picture_kind{"Gif", "convert picture.ppm picture.gif", "picture.gif"},
                      picture_kind{"Bmp", "convert picture.ppm picture.bmp", "picture.bmp"},
                      picture_kind{"Tga", "convert picture.ppm picture.tga", "picture.tga"},
                      picture_kind{"Tiff", "convert picture.ppm picture.tif", "picture.tif"},
                      picture_kind{"WebP", "convert picture.ppm picture.webp", "picture.webp"}),
    [](const ::testing::TestParamInfo<picture_kind> &info) { return info.param.name; });

// The peak signal-to-noise ratio in dB between two pictures after the same small blur, which takes out
// the dithering's fine noise but not a misplaced, misscaled or discoloured picture.
double blurred_psnr(const std::string &folder, const std::string &a, const std::string &b)
{
    run_result r = run_shell("cd '" + folder + "' && convert " + a + " -blur 0x1.5 a-blurred.png && convert " + b +
                             " -blur 0x1.5 b-blurred.png && compare -metric PSNR a-blurred.png b-blurred.png null:");
    return std::atof(r.output.c_str());
}

struct quality_case {
    const char *name;
    const char *source;     // a file name, whose extension chooses its kind
    const char *size;       // the source's size
    const char *fit;
    const char *reference;  // ImageMagick's own fitting of the source into 800 x 600
};

class FitPictureQuality : public Fit, public ::testing::WithParamInterface<quality_case> {};

TEST_P(FitPictureQuality, MatchesAReferenceDownscale)
{
    // A photograph-like picture whose shape is not the window's, so cover crops it and contain bands it
    const quality_case &c = GetParam();
    ASSERT_TRUE(shell(std::string("convert -size 800x500 -seed 7 plasma:orange-navy -resize ") + c.size + "! " +
                      c.source));
    ASSERT_TRUE(shell(std::string("convert ") + c.source + " -filter Lanczos " + c.reference + " reference.png"));
    ASSERT_TRUE(shell("sox -n -r 22050 -c 1 short.wav synth 1 sine 500"));

    ASSERT_TRUE(fit_clean({"--fit", c.fit}, c.source, c.source, "short.wav"));
    ASSERT_TRUE(shell("convert out/black.bmp -crop 800x600+0+0 +repage visible.png"));

    double psnr = blurred_psnr(dir, "reference.png", "visible.png");
    // About 40 dB as fitted; a picture scaled 1% off already falls to 37, one placed off centre to 22
    EXPECT_GE(psnr, 38.0) << "expected the visible area to match ImageMagick's fitting";
}

const char cover_reference[] = "-resize 800x600^ -gravity center -extent 800x600";
const char contain_reference[] = "-resize 800x600 -background black -gravity center -extent 800x600";

// The JPEG is decoded at 3/8 of its size for cover and 2/8 for contain, the smallest scales that cover the window.
INSTANTIATE_TEST_SUITE_P(
    , FitPictureQuality,
    ::testing::Values(quality_case{"PngCover", "source.png", "1600x1000", "cover", cover_reference},
                      quality_case{"PngContain", "source.png", "1600x1000", "contain", contain_reference},
                      quality_case{"JpegCover", "source.jpg", "3200x2000", "cover", cover_reference},
                      quality_case{"JpegContain", "source.jpg", "3200x2000", "contain", contain_reference}),
    [](const ::testing::TestParamInfo<quality_case> &info) { return info.param.name; });

struct sound_case {
    const char *name;
    const char *make;      // sox's arguments after the output file: how to make the source
    const char *file;      // the source's file name, whose extension chooses its kind
    double seconds;        // the source's length
    double correlation;    // at least this, against sox's own conversion
};

class FitSound : public Fit, public ::testing::WithParamInterface<sound_case> {};

TEST_P(FitSound, MatchesAReferenceResamplingAndLoopsWithoutAJump)
{
    const sound_case &c = GetParam();
    ASSERT_TRUE(shell(std::string("sox -n ") + c.make + " " + c.file + " synth " + std::to_string(c.seconds) +
                      " sine 200-2000 sine 300-3000 vol 0.5"));
    ASSERT_TRUE(shell(std::string("sox ") + c.file + " -r 22050 -c 1 -b 16 reference.wav"));
    ASSERT_TRUE(shell("convert -size 8x8 xc:gray picture.png"));

    ASSERT_TRUE(fit_clean({}, "picture.png", "picture.png", c.file));

    std::vector<std::int16_t> got = samples(fitted(pack::sound));
    std::vector<std::int16_t> want = samples(fixtures::read_file(at("reference.wav")));
    ASSERT_EQ(fixtures::sound_frames, got.size());
    // Away from the faded ends, the fitted sound follows sox's conversion at the same level
    const std::size_t fade = 22050 / 20;
    std::size_t end = std::min(got.size(), want.size()) - fade;
    double gw = 0, gg = 0, ww = 0;
    for (std::size_t i = fade; i < end; i++) {
        gw += double(got[i]) * want[i];
        gg += double(got[i]) * got[i];
        ww += double(want[i]) * want[i];
    }
    EXPECT_GE(gw / std::sqrt(gg * ww), c.correlation);
    EXPECT_NEAR(1.0, std::sqrt(gg / ww), 0.05) << "expected the channels mixed down to their mean";
    // A short sound is padded with silence
    for (std::size_t i = std::size_t(c.seconds * 22050) + 1; i < got.size(); i++)
        ASSERT_EQ(0, got[i]) << "expected silence after the sound, at frame " << i;
    // The seam: the loop ends and starts at silence, with no jump from the last frame to the first
    EXPECT_LE(std::abs(got.back() - got.front()), 64);
    EXPECT_LE(std::abs(int(got.front())), 64);
}

INSTANTIATE_TEST_SUITE_P(, FitSound,
                         ::testing::Values(sound_case{"Wav48kStereoLonger", "-r 48000 -c 2 -b 16", "long.wav", 8, 0.99},
                                           sound_case{"Flac44kMonoShorter", "-r 44100 -c 1 -b 16", "short.flac", 2, 0.99},
                                           sound_case{"Ogg32kStereo", "-r 32000 -c 2", "sound.ogg", 6, 0.95}),
                         [](const ::testing::TestParamInfo<sound_case> &info) { return info.param.name; });

// The pictures: exact.png fills the window as it is; the sounds: exact.wav fills the slot within a few frames.
const char notes_files[] = "convert -size 800x600 xc:gray exact.png && convert -size 70x46 xc:red small.png && "
                           "convert -size 1600x600 xc:blue wide.png && convert -size 600x1600 xc:lime tall.png && "
                           "sox -n -r 22050 -c 1 -b 16 exact.wav synth 5.5 sine 440 vol 0.3 && "
                           "sox -n -r 22050 -c 1 -b 16 long.wav synth 20 sine 440 vol 0.3 && "
                           "sox -n -r 44100 -c 2 short.flac synth 2 sine 440 vol 0.3";

// What fit must note on standard error for three of those files, slot by slot, and nothing else.
struct notes_case {
    const char *name;
    std::vector<std::string> options;
    const char *files[pack::slot_count];
    std::vector<std::string> notes[pack::slot_count];
};

void PrintTo(const notes_case &c, std::ostream *os) { *os << c.name; }

class FitNotes : public Fit, public ::testing::WithParamInterface<notes_case> {};

TEST_P(FitNotes, SayWhatWasDoneUnlessQuiet)
{
    const notes_case &c = GetParam();
    ASSERT_TRUE(shell(notes_files));
    std::vector<std::string> args = {"fit"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-o", at("p.dll")});
    std::string expected;
    for (int id = 0; id < pack::slot_count; id++) {
        args.push_back(at(c.files[id]));
        for (const std::string &note : c.notes[id])
            expected += "drovane-pack: " + media::slot_name(pack::slot_id(id)) + " " + at(c.files[id]) + ": note: " +
                        note + "\n";
    }

    // The last line, whose command depends on the test's PATH and HOME (SaysWhatItWroteAndHowToPlayIt holds it)
    expected += "drovane-pack: wrote " + at("p.dll") + "; to play it: ";

    split_result r = run_tool_split(args);
    ASSERT_EQ(done, r.status) << r.err;
    EXPECT_EQ(expected, r.err.substr(0, expected.size()));
    EXPECT_EQ(1, std::count(r.err.begin() + std::min(expected.size(), r.err.size()), r.err.end(), '\n')) << r.err;
    EXPECT_EQ("", r.out);

    // Quiet, the same pack and not a word
    bytes noted = fixtures::read_file(at("p.dll"));
    for (const char *quiet : {"-q", "--quiet"}) {
        args.insert(args.begin() + 1, quiet);
        r = run_tool_split(args);
        args.erase(args.begin() + 1);
        EXPECT_EQ(done, r.status) << r.err;
        EXPECT_EQ("", r.out + r.err) << quiet;
        EXPECT_PRED_FORMAT2(same_bytes, noted, fixtures::read_file(at("p.dll"))) << quiet;
    }
}

const std::string cropped_across = " at the left and as much at the right (--fit contain shows all of it)";
const std::string cropped_down = " at the top and as much at the bottom (--fit contain shows all of it)";
const std::string letterboxed = "letterboxed with bands of the background, ";
const std::string to_fill = " (--fit cover fills the window)";

INSTANTIATE_TEST_SUITE_P(
    , FitNotes,
    ::testing::Values(
        notes_case{"NothingToSay", {}, {"exact.png", "exact.png", "exact.wav"}, {}},
        // 70 x 46 covers 800 x 600 at 600 / 46 = 13.04 times: 913 pixels wide, 6.2% of it cut each side
        notes_case{"EnlargedAndCropped",
                   {},
                   {"small.png", "tall.png", "exact.wav"},
                   {{"enlarged 13.0 times from 70 x 46 pixels, so it looks blurred",
                     "cropped 6.2% of its width" + cropped_across},
                    {"cropped 35.9% of its height" + cropped_down}}},
        // 1600 x 600 contained at half size: 800 x 300; 600 x 1600 at 0.375: 225 x 600, centred on whole pixels
        notes_case{"Letterboxed",
                   {"--fit=contain"},
                   {"wide.png", "tall.png", "exact.wav"},
                   {{letterboxed + "150 pixels at the top and 150 at the bottom" + to_fill},
                    {letterboxed + "287 pixels at the left and 288 at the right" + to_fill}}},
        notes_case{"SoundCut",
                   {},
                   {"exact.png", "wide.png", "long.wav"},
                   {{},
                    {"cropped 25.0% of its width" + cropped_across},
                    {"cut: keeps 0.0 s to 5.5 s of its 20.0 s, leaving out 14.5 s (--start chooses the part kept)"}}},
        notes_case{"SoundPadded",
                   {},
                   {"exact.png", "exact.png", "short.flac"},
                   {{}, {}, {"padded with 3.5 s of silence to fill the slot's 5.5 s"}}},
        notes_case{"SoundCutAndPaddedFromItsStart",
                   {"--start", "17"},
                   {"exact.png", "exact.png", "long.wav"},
                   {{},
                    {},
                    {"cut: keeps 17.0 s to 20.0 s of its 20.0 s, leaving out 17.0 s (--start chooses the part kept)",
                     "padded with 2.5 s of silence to fill the slot's 5.5 s"}}}),
    [](const ::testing::TestParamInfo<notes_case> &info) { return info.param.name; });

// --start: the slot keeps the sound from the time asked for. The source's level climbs a step every 20 ms, so
// that every part of it says where in the sound it lies.
struct start_case {
    const char *name;
    const char *option;
    double seconds;
};

void PrintTo(const start_case &c, std::ostream *os) { *os << c.name; }

class FitStart : public Fit, public ::testing::WithParamInterface<start_case> {};

TEST_P(FitStart, KeepsTheSoundFromThere)
{
    const int rate = 44100, step_frames = rate / 50, step_level = 8, first_level = 200;
    const double length = 70, step_seconds = double(step_frames) / rate;
    std::vector<std::int16_t> source(std::size_t(length * rate));
    for (std::size_t i = 0; i < source.size(); i++)
        source[i] = std::int16_t(first_level + step_level * int(i / step_frames));
    fixtures::write_file(at("steps.wav"), media::encode_wav16(rate, 1, source));
    ASSERT_TRUE(shell("convert -size 8x8 xc:gray picture.png"));

    ASSERT_TRUE(fit_clean({GetParam().option}, "picture.png", "picture.png", "steps.wav"));

    // In the middle of each step the fitted sound is that step's level (less the fades at its ends); past
    // the source's end, silence
    std::vector<std::int16_t> got = samples(fitted(pack::sound));
    ASSERT_EQ(fixtures::sound_frames, got.size());
    const double start = GetParam().seconds, kept = std::min(length - start, double(got.size()) / fixtures::sound_rate);
    const double fade = 0.02;
    int wrong = 0;
    std::string first_wrong;
    for (int step = int(start / step_seconds) + 1; (step + 1) * step_seconds < start + kept; step++) {
        const double middle = (step + 0.5) * step_seconds;
        if (middle - start < fade || start + kept - middle < fade)
            continue;
        const std::size_t frame = std::size_t(std::lround((middle - start) * fixtures::sound_rate));
        const int expected = first_level + step_level * step;
        if (std::abs(got[frame] - expected) > step_level / 2 && wrong++ == 0)
            first_wrong = "at " + std::to_string(frame) + ": expected " + std::to_string(expected) + ", found " +
                          std::to_string(got[frame]);
    }
    EXPECT_EQ(0, wrong) << "first: " << first_wrong;
    for (std::size_t i = std::size_t(kept * fixtures::sound_rate) + 1; i < got.size(); i++)
        ASSERT_EQ(0, got[i]) << "expected silence after the sound's end, at frame " << i;
}

INSTANTIATE_TEST_SUITE_P(, FitStart,
                         ::testing::Values(start_case{"Seconds", "--start=2.5", 2.5},
                                           start_case{"MinutesAndSeconds", "--start=1:02.52", 62.52},
                                           start_case{"NearTheEnd", "--start=67", 67}),
                         [](const ::testing::TestParamInfo<start_case> &info) { return info.param.name; });
// A sound whose data is damaged part way through, 4 KiB of zeros written over it: refused in one line that names
// the file and says how far into the sound decoding got, near where the damage lies, with nothing from the
// decoding libraries beside it.
struct corrupt_case {
    const char *name;
    const char *make;  // shell commands that make the sound, 10 s long, from tone.wav
    const char *file;
    const char *kind;  // as fit names it
};

void PrintTo(const corrupt_case &c, std::ostream *os) { *os << c.name; }

class FitCorruptSound : public Fit, public ::testing::WithParamInterface<corrupt_case> {};

TEST_P(FitCorruptSound, IsRefusedInOneLineSayingWhereItBroke)
{
    const corrupt_case &c = GetParam();
    const double seconds = 10, damaged_at = 0.4;  // of its length, and as much of its bytes into the file
    ASSERT_TRUE(shell("sox -n -r 44100 -c 2 -b 16 tone.wav synth " + std::to_string(seconds) +
                      " sine 200-2000 sine 300 vol 0.5 && " + c.make));
    ASSERT_TRUE(shell("convert -size 8x8 xc:gray picture.png"));
    bytes sound = fixtures::read_file(at(c.file));
    const std::size_t damage = std::size_t(double(sound.size()) * damaged_at), damage_bytes = 4096;
    std::fill(sound.begin() + long(damage), sound.begin() + long(damage + damage_bytes), 0);
    fixtures::write_file(at(c.file), sound);

    split_result r = run_tool_split({"fit", "-o", at("p.dll"), at("picture.png"), at("picture.png"), at(c.file)});

    EXPECT_EQ(refused, r.status);
    const std::string said = "drovane-pack: " + media::slot_name(pack::sound) + " " + at(c.file) + ": corrupt " +
                             c.kind + ": its data cannot be decoded past ";
    const std::string then = " s into the sound\ndrovane-pack: refused the media above; " + at("p.dll") +
                             " was not written\n";
    ASSERT_EQ(said, r.err.substr(0, said.size())) << r.err;
    ASSERT_GT(r.err.size(), said.size() + then.size()) << r.err;
    EXPECT_EQ(then, r.err.substr(r.err.size() - then.size())) << r.err;
    const std::string time = r.err.substr(said.size(), r.err.size() - said.size() - then.size());
    EXPECT_NEAR(seconds * damaged_at, std::atof(time.c_str()), 0.5) << "expected the damage's time, found " << time;
    EXPECT_EQ("", r.out);
}

INSTANTIATE_TEST_SUITE_P(
    , FitCorruptSound,
    ::testing::Values(corrupt_case{"Mp3", "lame --quiet -b 128 tone.wav sound.mp3", "sound.mp3", "MP3"},
                      corrupt_case{"Mp3WithTags", "lame --quiet -V 4 --tt Tone --add-id3v2 tone.wav sound.mp3",
                                   "sound.mp3", "MP3"},
                      corrupt_case{"Flac", "sox tone.wav sound.flac", "sound.flac", "FLAC"}),
    [](const ::testing::TestParamInfo<corrupt_case> &info) { return info.param.name; });

// A RIFF WAVE file: a plain "fmt " chunk and a "data" chunk that declares `declared` bytes and holds `data`.
bytes wav_file(std::uint32_t rate, std::uint16_t channels, std::uint16_t format, std::uint16_t bits, const bytes &data,
               std::uint32_t declared)
{
    namespace w = media::wav;
    const std::size_t fmt = w::chunks, fields = fmt + w::chunk_header_size, data_chunk = fields + w::fmt_min_size;
    bytes wav(data_chunk + w::chunk_header_size);
    std::memcpy(&wav[w::riff], w::riff_magic, 4);
    std::memcpy(&wav[w::form], w::wave_magic, 4);
    std::memcpy(&wav[fmt + w::chunk_id], w::fmt_id, 4);
    media::put32(&wav[fmt + w::chunk_size], w::fmt_min_size);
    media::put16(&wav[fields + w::format], format);
    media::put16(&wav[fields + w::channels], channels);
    media::put32(&wav[fields + w::rate], rate);
    media::put32(&wav[fields + w::byte_rate], std::uint32_t(std::uint64_t(rate) * channels * bits / 8));
    media::put16(&wav[fields + w::block_align], std::uint16_t(channels * bits / 8));
    media::put16(&wav[fields + w::bits], bits);
    std::memcpy(&wav[data_chunk + w::chunk_id], w::data_id, 4);
    media::put32(&wav[data_chunk + w::chunk_size], declared);
    media::put32(&wav[w::riff_size],
                 std::uint32_t(std::min<std::uint64_t>(UINT32_MAX, wav.size() - w::riff_size_end + declared)));
    wav.insert(wav.end(), data.begin(), data.end());
    return wav;
}

constexpr std::uint16_t wav_pcm = 1, wav_float = 3;
constexpr double tone_level = 0.5;        // of full scale: every crafted tone's amplitude
constexpr double tone_frequency = 1000;   // Hz
const rgb crafted_colour = {200, 120, 40};

// A tone of `seconds` at `rate`, as 16-bit PCM or as floats with one sample (every channel of the middle
// frame) set to `odd`.
bytes tone_wav(std::uint32_t rate, std::uint16_t channels, double seconds, std::optional<float> odd)
{
    const std::size_t frames = std::size_t(seconds * rate);
    const std::uint16_t bits = odd ? 32 : 16;
    bytes data(frames * channels * bits / 8);
    for (std::size_t f = 0; f < frames; f++) {
        double v = tone_level * std::sin(2 * M_PI * tone_frequency * double(f) / rate);
        for (std::size_t c = 0; c < channels; c++) {
            unsigned char *at = &data[(f * channels + c) * bits / 8];
            if (odd) {
                float sample = f == frames / 2 ? *odd : float(v);
                std::memcpy(at, &sample, sizeof sample);
            } else {
                media::put16(at, std::uint16_t(std::int16_t(std::lrint(v * INT16_MAX))));
            }
        }
    }
    return wav_file(rate, channels, odd ? wav_float : wav_pcm, bits, data, std::uint32_t(data.size()));
}

// Runs shell commands in the folder of `path`.
bool beside(const std::string &path, const std::string &commands)
{
    return run_shell("cd '" + path.substr(0, path.rfind('/')) + "' && " + commands).status == 0;
}

// Pads a file with zeros to 4 GiB. The padding takes no room on disk: the file is sparse.
bool padded(const std::string &path)
{
    return truncate(path.c_str(), off_t(4) << 30) == 0;
}

// A JPEG of the crafted colour, made as `options` for ImageMagick say, without its end-of-image marker.
bool jpeg_without_end(const std::string &path, const std::string &options)
{
    if (!beside(path, "convert -size 300x200 xc:'rgb(200,120,40)' " + options + " '" + path + "'"))
        return false;
    bytes jpeg = fixtures::read_file(path);
    jpeg.resize(jpeg.size() - 2);
    fixtures::write_file(path, jpeg);
    return true;
}

// A progressive JPEG whose last scan comes again and again, tens of thousands of times: each scan passes over
// the whole picture.
bool many_scans(const std::string &path)
{
    if (!beside(path, "convert -size 256x256 xc:'rgb(200,120,40)' -interlace JPEG '" + path + "'"))
        return false;
    const bytes jpeg = fixtures::read_file(path), start_of_scan = {0xFF, 0xDA};
    auto last = std::find_end(jpeg.begin(), jpeg.end() - 2, start_of_scan.begin(), start_of_scan.end());
    bytes many(jpeg.begin(), jpeg.end() - 2);
    for (int i = 0; i < 20000; i++)
        many.insert(many.end(), last, jpeg.end() - 2);
    many.insert(many.end(), jpeg.end() - 2, jpeg.end());
    fixtures::write_file(path, many);
    return true;
}

// A baseline JPEG of width x height pixels in the crafted colour, as a phone's camera writes one: made by cjpeg from
// rows streamed to it, so that no program ever holds the whole picture.
bool camera_jpeg(const std::string &path, int width, int height)
{
    FILE *encoder = popen(("cjpeg -quality 90 -outfile " + quote(path)).c_str(), "w");
    if (!encoder)
        return false;
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes row;
    for (int x = 0; x < width; x++)
        row.insert(row.end(), {crafted_colour.r, crafted_colour.g, crafted_colour.b});
    bool written = std::fwrite(header.data(), 1, header.size(), encoder) == header.size();
    for (int y = 0; written && y < height; y++)
        written = std::fwrite(row.data(), 1, row.size(), encoder) == row.size();
    return pclose(encoder) == 0 && written;
}

// A PNG chunk: length, type, data and checksum.
bytes png_chunk(const char *type, const bytes &data)
{
    bytes chunk(8);
    chunk[0] = std::uint8_t(data.size() >> 24), chunk[1] = std::uint8_t(data.size() >> 16);
    chunk[2] = std::uint8_t(data.size() >> 8), chunk[3] = std::uint8_t(data.size());
    std::memcpy(&chunk[4], type, 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    uLong crc = crc32(crc32(0, nullptr, 0), &chunk[4], uInt(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(std::uint8_t(crc >> shift));
    return chunk;
}

// A PNG of 8-bit RGB pixels: its header, one chunk of image data as given, and its end.
bytes png_file(std::uint8_t width, std::uint8_t height, const bytes &data)
{
    bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const bytes &chunk : {png_chunk("IHDR", {0, 0, 0, width, 0, 0, 0, height, 8, 2, 0, 0, 0}),
                               png_chunk("IDAT", data), png_chunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    return png;
}

// A PNG of 1 x 1 pixels whose image data inflates to 2.6 GB: its one row, in the crafted colour, then zeros.
// Data deflated after a full flush stands alone, so one deflated megabyte of zeros serves again and again.
bool inflating_png(const std::string &path)
{
    z_stream z = {};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK)
        return false;
    auto deflated = [&z](bytes in) {
        bytes out(deflateBound(&z, uLong(in.size())) + 64);
        z.next_in = in.data(), z.avail_in = uInt(in.size());
        z.next_out = out.data(), z.avail_out = uInt(out.size());
        deflate(&z, Z_FULL_FLUSH);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    bytes megabyte(1 << 20, 0), row = megabyte;
    row[1] = crafted_colour.r, row[2] = crafted_colour.g, row[3] = crafted_colour.b;  // after the filter byte
    bytes data = deflated(row), zeros = deflated(megabyte);
    deflateEnd(&z);
    for (int i = 0; i < 2600; i++)
        data.insert(data.end(), zeros.begin(), zeros.end());
    fixtures::write_file(path, png_file(1, 1, data));
    return true;
}

// Inputs crafted to cost a decoder minutes or gigabytes, or to turn a sound into silence or a click: each is
// refused, or fitted into the right colour or the tone at its level, by a tool held to 1 GiB and a minute
// of processor time (where the slowest of them takes a few seconds).
struct crafted_case {
    const char *name;
    const char *file;                       // in the test's folder; a .wav or .ogg is the sound, else a picture
    bool (*make)(const std::string &path);  // writes it; false when a tool it runs fails
    int status;
    const char *message;  // what fit says after the file's name, "" for nothing in particular
};

void PrintTo(const crafted_case &c, std::ostream *os) { *os << c.name; }

constexpr long held_address_space_kib = 1 << 20;
constexpr int held_cpu_seconds = 60;  // several times the slowest, which a sanitized build also slows

class FitCrafted : public Fit, public ::testing::WithParamInterface<crafted_case> {};

TEST_P(FitCrafted, IsRefusedOrFittedWithinBounds)
{
    const crafted_case &c = GetParam();
    ASSERT_TRUE(c.make(at(c.file))) << "expected the crafted " << c.file << " made";
    ASSERT_TRUE(shell("convert -size 64x48 xc:green good.png && sox -n -r 22050 -c 1 good.wav synth 1 sine 500"));
    const std::string name = c.file;
    const bool sound = name.substr(name.size() - 4) == ".wav" || name.substr(name.size() - 4) == ".ogg";

    run_result r = run_tool_held({"fit", "-o", at("p.dll"), sound ? at("good.png") : at(name), at("good.png"),
                                  sound ? at(name) : at("good.wav")},
                                 held_address_space_kib, held_cpu_seconds);

    ASSERT_NE(hung, r.status) << "expected fit to end, found it waiting";
    ASSERT_NE(-1, r.status) << "expected fit to end within " << held_cpu_seconds << " s of processor time or "
                            << held_address_space_kib << " KiB, found it killed: " << r.output;
    ASSERT_EQ(c.status, r.status) << r.output;
    if (*c.message) {
        EXPECT_NE(std::string::npos, r.output.find(name + ": " + c.message)) << r.output;
    }
    if (c.status != done)
        return;
    ASSERT_TRUE(unpacked());
    if (!sound) {
        EXPECT_PRED_FORMAT2(colour_near, crafted_colour, pixel(fitted(pack::first_picture), 400, 300));
        return;
    }
    // The tone's first second, away from the fade in, at the tone's level
    std::vector<std::int16_t> got = samples(fitted(pack::sound));
    const std::size_t fade = 22050 / 20, second = 22050;
    double squares = 0;
    for (std::size_t i = fade; i < second; i++)
        squares += double(got[i]) * got[i];
    const double level = std::sqrt(squares / double(second - fade)) / INT16_MAX;
    EXPECT_NEAR(tone_level / std::sqrt(2.0), level, 0.1 * tone_level) << "expected the tone at its level";
}

INSTANTIATE_TEST_SUITE_P(
    , FitCrafted,
    ::testing::Values(
        // Inputs that cost minutes or gigabytes
        crafted_case{"JpegOfTensOfThousandsOfScans", "scans.jpg", many_scans, refused,
                     "a JPEG of more than 100 scans, expected at most 100"},
        // A phone's photo of 108 megapixels, far more than fit takes whole, decoded at an eighth of its size
        crafted_case{"BaselineJpegOf12000By9000Pixels", "phone.jpg",
                     [](const std::string &path) { return camera_jpeg(path, 12000, 9000); }, done, ""},
        crafted_case{"PngWhoseDataInflatesToGigabytes", "inflating.png", inflating_png, done, ""},
        crafted_case{"WebPFollowedByGigabytes", "padded.webp",
                     [](const std::string &path) {
                         return beside(path, "convert -size 64x48 xc:'rgb(200,120,40)' padded.webp") && padded(path);
                     },
                     done, ""},
        crafted_case{"JpegWithoutItsEndFollowedByGigabytes", "padded.jpg",
                     [](const std::string &path) { return jpeg_without_end(path, "") && padded(path); }, done, ""},
        crafted_case{"ProgressiveJpegWithoutItsEndFollowedByGigabytes", "padded.jpg",
                     [](const std::string &path) { return jpeg_without_end(path, "-interlace JPEG") && padded(path); },
                     refused, "needs more than the 500 MB fit reads from a file"},
        crafted_case{"WavAtARateFitRefusesFollowedByGigabytes", "fast.wav",
                     [](const std::string &path) {
                         fixtures::write_file(path, wav_file(100'000'000, 1, wav_pcm, 16, {}, UINT32_MAX));
                         return padded(path);
                     },
                     refused, "a sound at 100000000 Hz, expected 87 to 5644800 Hz"},
        crafted_case{"WavAtTheHighestRate", "fastest.wav",
                     [](const std::string &path) {
                         fixtures::write_file(path, tone_wav(5'644'800, 1, 6, std::nullopt));
                         return true;
                     },
                     done, ""},
        // Sounds that came out silent or as a click
        crafted_case{"FloatWavWithAnInfiniteSample", "infinite.wav",
                     [](const std::string &path) {
                         fixtures::write_file(path, tone_wav(22050, 1, 2, INFINITY));
                         return true;
                     },
                     done, ""},
        crafted_case{"FloatWavWithAHugeSample", "huge.wav",
                     [](const std::string &path) {
                         fixtures::write_file(path, tone_wav(22050, 1, 2, 1e30f));
                         return true;
                     },
                     done, ""},
        crafted_case{"FloatWavWhoseChannelsSumPastAFloat", "overflowing.wav",
                     [](const std::string &path) {
                         fixtures::write_file(path, tone_wav(22050, 2, 2, 3e38f));
                         return true;
                     },
                     done, ""},
        crafted_case{"ChainedOgg", "chained.ogg",
                     [](const std::string &path) {
                         return beside(path, "sox -n -r 22050 first.ogg synth 1 sine 1000 vol 0.5 && "
                                             "sox -n -r 22050 second.ogg synth 1 sine 500 vol 0.5 && "
                                             "cat first.ogg second.ogg > chained.ogg");
                     },
                     done, "note: holds more than one stream; only the first is used"}),
    [](const ::testing::TestParamInfo<crafted_case> &info) { return info.param.name; });

// Each refusal says what is wrong with which file, exits non-zero, and leaves the pack as it was.
struct refusal {
    const char *name;
    std::vector<std::string> args;  // after "fit"; "@name" is a file in the test's folder, "@p.dll" the pack
    int status;
    const char *message;
};

class FitRefuses : public Fit, public ::testing::WithParamInterface<refusal> {
protected:
    void SetUp() override
    {
        Fit::SetUp();
        ASSERT_TRUE(shell("convert -size 64x48 xc:green good.png && sox -n -r 22050 -c 1 good.wav synth 1 sine 500"));
        ASSERT_TRUE(shell("mkdir folder && echo 'not a picture' > text.txt && convert good.png good.ppm"));
        ASSERT_TRUE(shell("convert -size 300x200 -seed 1 plasma: photo.jpg && head -c 3000 photo.jpg > cut.jpg"));
        ASSERT_TRUE(shell("convert -size 300x200 -seed 1 plasma: p.png && head -c 800 p.png > corrupt.png && "
                          "head -c 400 /dev/zero >> corrupt.png && tail -c +1201 p.png >> corrupt.png"));
        ASSERT_TRUE(shell("sox -n -r 22050 -c 1 -b 16 silent.wav trim 0 0"));
        // A BMP header of 0 x 10 pixels, and a PNG header of 12000 x 12000 pixels with no pixels behind it
        bytes zero(58);
        media::put16(&zero[media::bmp::signature], 'B' | 'M' << 8);
        media::put32(&zero[media::bmp::file_size], 58);
        media::put32(&zero[media::bmp::pixel_offset], 54);
        media::put32(&zero[media::bmp::header_size], 40);
        media::put32(&zero[media::bmp::height], 10);
        media::put16(&zero[media::bmp::planes], 1);
        media::put16(&zero[media::bmp::bits], 24);
        fixtures::write_file(at("zero.bmp"), zero);
        // A PNG head up to its first image data: decoders read that far before they tell the size.
        bytes huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                      0, 0, 0x2E, 0xE0, 0, 0, 0x2E, 0xE0, 8, 6, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 'I', 'D', 'A', 'T'};
        fixtures::write_file(at("huge.png"), huge);
        // A JPEG that first defines a Huffman table of 16 x 32 codes, twice what a table holds.
        bytes overfull = fixtures::read_file(at("photo.jpg"));
        bytes table = {0xFF, 0xC4, 0, 19, 0x00};
        table.insert(table.end(), 16, 32);
        overfull.insert(overfull.begin() + 2, table.begin(), table.end());
        fixtures::write_file(at("overfull.jpg"), overfull);
        // The JPEG without its quantization tables: its scan names tables that nothing defines.
        bytes no_dqt = fixtures::read_file(at("photo.jpg"));
        for (std::size_t i = 2; i + 4 < no_dqt.size() && no_dqt[i + 1] != 0xDA;) {
            const std::size_t length = 2 + (no_dqt[i + 2] << 8 | no_dqt[i + 3]);
            if (no_dqt[i + 1] == 0xDB)
                no_dqt.erase(no_dqt.begin() + long(i), no_dqt.begin() + long(i + length));
            else
                i += length;
        }
        fixtures::write_file(at("no_dqt.jpg"), no_dqt);
        // The BMP header again, of 4 x -2^31 pixels (a negative height stands for rows stored top-down), and the
        // PNG head again, of 1 x 100,000,000 pixels
        bytes negative = zero;
        media::put32(&negative[media::bmp::width], 4);
        media::put32(&negative[media::bmp::height], 0x80000000u);
        fixtures::write_file(at("negative.bmp"), negative);
        auto put_big_endian = [](unsigned char *p, std::uint32_t v, int bytes) {
            for (int i = 0; i < bytes; i++)
                p[i] = std::uint8_t(v >> 8 * (bytes - 1 - i));
        };
        bytes tall = huge;
        const std::size_t png_width = 16, png_height = 20;
        put_big_endian(&tall[png_width], 1, 4);
        put_big_endian(&tall[png_height], 100'000'000, 4);
        fixtures::write_file(at("tall.png"), tall);
        // The photo as a 12-bit JPEG and as a lossless one: its frame header's precision, or its marker, changed
        bytes twelve_bit = fixtures::read_file(at("photo.jpg")), lossless = twelve_bit;
        const bytes baseline_frame = {0xFF, 0xC0};
        const std::size_t frame_height = 5, frame_width = 7;  // in a frame header, from its marker
        const std::size_t frame = std::size_t(
            std::search(twelve_bit.begin(), twelve_bit.end(), baseline_frame.begin(), baseline_frame.end()) -
            twelve_bit.begin());
        twelve_bit[frame + 4] = 12;
        lossless[frame + 1] = 0xC3;
        fixtures::write_file(at("twelve-bit.jpg"), twelve_bit);
        fixtures::write_file(at("lossless.jpg"), lossless);
        // The photo made out to be as wide as a JPEG's frame header can say, 65,535 pixels
        bytes widest = fixtures::read_file(at("photo.jpg"));
        put_big_endian(&widest[frame + frame_width], 65535, 2);
        fixtures::write_file(at("widest.jpg"), widest);
        // A GIF header of 10000 x 8000 pixels, which stb_image decodes at 9 bytes a pixel
        fixtures::write_file(at("huge.gif"), {'G', 'I', 'F', '8', '9', 'a', 0x10, 0x27, 0x40, 0x1F, 0, 0, 0});
        // A progressive JPEG made out to be 10000 x 10000 pixels, all three components at full resolution: libjpeg
        // would keep 600 MB of coefficients for it
        ASSERT_TRUE(shell("convert -size 64x48 xc:green -interlace JPEG -sampling-factor 1x1 progressive.jpg"));
        bytes progressive = fixtures::read_file(at("progressive.jpg"));
        const bytes progressive_frame = {0xFF, 0xC2};
        const std::size_t at_frame = std::size_t(std::search(progressive.begin(), progressive.end(),
                                                             progressive_frame.begin(), progressive_frame.end()) -
                                                 progressive.begin());
        put_big_endian(&progressive[at_frame + frame_height], 10000, 2);
        put_big_endian(&progressive[at_frame + frame_width], 10000, 2);
        fixtures::write_file(at("progressive.jpg"), progressive);
        // WAV headers of a rate past what a 32-bit signed number holds, a rate too low to convert, and more
        // channels than libsndfile reads
        fixtures::write_file(at("gigahertz.wav"), wav_file(4'000'000'000u, 1, wav_pcm, 16, bytes(100), 100));
        fixtures::write_file(at("slow.wav"), wav_file(10, 1, wav_pcm, 16, bytes(100), 100));
        fixtures::write_file(at("wide.wav"), wav_file(22050, 2000, wav_pcm, 16, bytes(4000), 4000));
        // A PNG of 64 x 48 pixels whose image data, deflated whole, holds only its first 24 rows
        bytes rows;
        for (int y = 0; y < 24; y++) {
            rows.push_back(0);  // no filter
            for (int x = 0; x < 64; x++)
                rows.insert(rows.end(), {crafted_colour.r, crafted_colour.g, crafted_colour.b});
        }
        bytes deflated(compressBound(uLong(rows.size())));
        uLongf deflated_size = uLongf(deflated.size());
        ASSERT_EQ(Z_OK, compress(deflated.data(), &deflated_size, rows.data(), uLong(rows.size())));
        deflated.resize(deflated_size);
        fixtures::write_file(at("short-rows.png"), png_file(64, 48, deflated));
        // An RLE TGA of 16965 x 80 pixels whose data ends after its first packet.
        bytes tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50, 0, 24, 0x18, 0x81, 1, 2, 3};
        fixtures::write_file(at("cut.tga"), tga);
        fixtures::write_file(at("p.dll"), {'o', 'l', 'd', ' ', 'p', 'a', 'c', 'k'});
    }
};

TEST_P(FitRefuses, SaysWhyAndWritesNothing)
{
    const refusal &c = GetParam();
    std::vector<std::string> args = {"fit"};
    for (const std::string &a : c.args)
        args.push_back(a[0] == '@' ? at(a.substr(1)) : a);
    std::vector<std::string> before = folder_names(dir);
    bytes picture = fixtures::read_file(at("good.png"));

    run_result r = run_tool(args);

    std::string message = c.message;
    for (std::size_t at; (at = message.find('@')) != std::string::npos;)
        message.replace(at, 1, dir + "/");
    EXPECT_EQ(c.status, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(message)) << "expected \"" << message << "\", found: " << r.output;
    EXPECT_PRED_FORMAT2(same_bytes, (bytes{'o', 'l', 'd', ' ', 'p', 'a', 'c', 'k'}), fixtures::read_file(at("p.dll")))
        << "expected the existing pack untouched";
    EXPECT_EQ(before, folder_names(dir)) << "expected no file written";
    EXPECT_PRED_FORMAT2(same_bytes, picture, fixtures::read_file(at("good.png"))) << "expected the inputs untouched";
}

INSTANTIATE_TEST_SUITE_P(
    , FitRefuses,
    ::testing::Values(
        refusal{"MissingFile", {"-o", "@p.dll", "@nothere.png", "@good.png", "@good.wav"}, failed, "cannot open"},
        refusal{"UnreadableFile", {"-o", "@p.dll", "@good.png", "@folder", "@good.wav"}, failed,
                "expected a regular file, found a folder"},
        refusal{"UnsupportedPicture", {"-o", "@p.dll", "@text.txt", "@good.png", "@good.wav"}, refused,
                "text.txt: not a picture fit reads"},
        refusal{"CorruptPicture", {"-o", "@p.dll", "@good.png", "@corrupt.png", "@good.wav"}, refused,
                "corrupt.png: corrupt PNG"},
        refusal{"TruncatedPicture", {"-o", "@p.dll", "@cut.jpg", "@good.png", "@good.wav"}, refused,
                "cut.jpg: the picture is cut short"},
        refusal{"OverfullHuffmanTable", {"-o", "@p.dll", "@overfull.jpg", "@good.png", "@good.wav"}, refused,
                "overfull.jpg: corrupt JPEG: Bogus Huffman table definition"},
        refusal{"UndefinedQuantizationTable", {"-o", "@p.dll", "@good.png", "@no_dqt.jpg", "@good.wav"}, refused,
                "no_dqt.jpg: corrupt JPEG: Quantization table 0x00 was not defined"},
        refusal{"PngWhoseDataEndsBeforeItsLastRow", {"-o", "@p.dll", "@short-rows.png", "@good.png", "@good.wav"},
                refused, "short-rows.png: corrupt PNG: its image data ends before its last row"},
        refusal{"TruncatedRlePicture", {"-o", "@p.dll", "@good.png", "@cut.tga", "@good.wav"}, refused,
                "cut.tga: the picture is cut short"},
        refusal{"ZeroWidthPicture", {"-o", "@p.dll", "@zero.bmp", "@good.png", "@good.wav"}, refused,
                "zero.bmp: 0 x 10 pixels, expected a picture of at least one pixel each way"},
        refusal{"HugePicture", {"-o", "@p.dll", "@good.png", "@huge.png", "@good.wav"}, refused,
                "huge.png: 12000 x 12000 pixels, more than the 100 megapixels fit takes; scale it down first"},
        refusal{"PictureOfANegativeHeight", {"-o", "@p.dll", "@negative.bmp", "@good.png", "@good.wav"}, refused,
                "negative.bmp: 4 x -2147483648 pixels, expected a picture of at least one pixel each way"},
        refusal{"PictureOfALongSide", {"-o", "@p.dll", "@good.png", "@tall.png", "@good.wav"}, refused,
                "tall.png: 1 x 100000000 pixels, expected at most 32767 on either side; scale it down first"},
        refusal{"TwelveBitJpeg", {"-o", "@p.dll", "@twelve-bit.jpg", "@good.png", "@good.wav"}, refused,
                "twelve-bit.jpg: a 12-bit JPEG, expected one of 8 bits a sample"},
        refusal{"LosslessJpeg", {"-o", "@p.dll", "@lossless.jpg", "@good.png", "@good.wav"}, refused,
                "lossless.jpg: a lossless JPEG, expected a baseline, extended or progressive one"},
        refusal{"GifTooLargeToDecode", {"-o", "@p.dll", "@huge.gif", "@good.png", "@good.wav"}, refused,
                "huge.gif: a GIF of 10000 x 8000 pixels takes 720 MB to decode, more than the 500 MB fit allows a "
                "picture; scale it down first"},
        refusal{"ProgressiveJpegTooLargeToDecode", {"-o", "@p.dll", "@progressive.jpg", "@good.png", "@good.wav"},
                refused,
                "progressive.jpg: a JPEG in several scans of 10000 x 10000 pixels takes 607 MB to decode, more than "
                "the 500 MB fit allows a picture; scale it down first"},
        refusal{"JpegWiderThanLibjpegDecodes", {"-o", "@p.dll", "@widest.jpg", "@good.png", "@good.wav"}, refused,
                "widest.jpg: a JPEG of 65535 x 200 pixels, expected at most 65500 on either side, the most libjpeg "
                "decodes; scale it down first"},
        refusal{"SoundAtAFourGigahertzRate", {"-o", "@p.dll", "@good.png", "@good.png", "@gigahertz.wav"}, refused,
                "gigahertz.wav: a sound at 4000000000 Hz, expected 87 to 5644800 Hz"},
        refusal{"SoundAtTooLowARate", {"-o", "@p.dll", "@good.png", "@good.png", "@slow.wav"}, refused,
                "slow.wav: a sound at 10 Hz, expected 87 to 5644800 Hz"},
        refusal{"SoundOfTooManyChannels", {"-o", "@p.dll", "@good.png", "@good.png", "@wide.wav"}, refused,
                "wide.wav: a sound of 2000 channels, expected 1 to 1024"},
        refusal{"PnmPicture", {"-o", "@p.dll", "@good.png", "@good.ppm", "@good.wav"}, refused,
                "good.ppm: not a picture fit reads"},
        refusal{"SoundWithNoSamples", {"-o", "@p.dll", "@good.png", "@good.png", "@silent.wav"}, refused,
                "silent.wav: a sound with no samples"},
        refusal{"UnsupportedSound", {"-o", "@p.dll", "@good.png", "@good.png", "@text.txt"}, refused,
                "text.txt: not a sound fit reads"},
        refusal{"UnknownOption", {"--stretch", "-o", "@p.dll", "@good.png", "@good.png", "@good.wav"}, failed,
                "drovane-pack: fit: unrecognized option '--stretch'\nTry 'drovane-pack fit --help'"},
        refusal{"StartPastTheEnd", {"--start", "30", "-o", "@p.dll", "@good.png", "@good.png", "@good.wav"}, failed,
                "drovane-pack: fit: @good.wav: --start 30.0 s lies past the sound's end: it lasts 1.0 s\n"
                "Try 'drovane-pack fit --help'"},
        refusal{"StartAtTheEnd", {"--start=0:01", "-o", "@p.dll", "@good.png", "@good.png", "@good.wav"}, failed,
                "good.wav: --start 1.0 s lies past the sound's end: it lasts 1.0 s\n"},
        refusal{"StartNotATime", {"--start", "1:75", "-o", "@p.dll", "@good.png", "@good.png", "@good.wav"}, failed,
                "fit: --start takes seconds, as 12.5, or minutes and seconds, as 1:02.5, found 1:75\n"},
        refusal{"StartNegative", {"--start", "-3", "-o", "@p.dll", "@good.png", "@good.png", "@good.wav"}, failed,
                "found -3\n"},
        refusal{"UnknownFit", {"--fit", "stretch", "-o", "@p.dll", "@good.png", "@good.png", "@good.wav"}, failed,
                "fit: --fit takes cover or contain, found stretch"},
        refusal{"UnknownColour", {"--background", "#12345", "-o", "@p.dll", "@good.png", "@good.png", "@good.wav"},
                failed, "fit: --background takes a colour as #RRGGBB, found #12345"},
        refusal{"OutputIsAnInput", {"-o", "@good.png", "@good.png", "@good.png", "@good.wav"}, failed,
                "good.png, one of the inputs; expected a pack apart from them"},
        refusal{"UnwritableOutput", {"-o", "@folder/missing/p.dll", "@good.png", "@good.png", "@good.wav"}, failed,
                "folder/missing: No such file or directory"}),
    [](const ::testing::TestParamInfo<refusal> &info) { return info.param.name; });

// After writing a pack, fit says where, and names a command line that plays it in the shell that ran fit: the
// drovane command beside the tool (the build folder's launcher here), by its name only where PATH finds that one,
// else by its path, with ~ for the home folder outside the quotes; the pack's path as given, quoted for the shell.
TEST_F(Fit, SaysWhatItWroteAndHowToPlayIt)
{
    ASSERT_TRUE(shell("convert -size 800x600 xc:gray exact.png && "
                      "sox -n -r 22050 -c 1 -b 16 exact.wav synth 5.5 sine 440 vol 0.3 && mkdir sub other && "
                      "printf '#!/bin/sh\\n' > other/drovane && chmod +x other/drovane"));
    const std::string inputs = " '" + at("exact.png") + "' '" + at("exact.png") + "' '" + at("exact.wav") + "'";
    const std::string launcher = DROVANE_LAUNCHER, launcher_folder = launcher.substr(0, launcher.rfind('/'));
    const std::string build = launcher_folder.substr(0, launcher_folder.rfind('/'));
    // Each case: the folder fit runs in, HOME and PATH ({launcher}: the launcher's folder), the pack, what fit says
    struct {
        const char *from, *home, *path, *output, *said;
    } cases[] = {
        {".", "{build}", "/usr/bin:/bin", "pembrox.dll", "wrote pembrox.dll; to play it: ~/launcher/drovane pembrox.dll"},
        {".", "{build}", "@other:{launcher}:/usr/bin", "sub/my pack (1).dll",
         "wrote sub/my pack (1).dll; to play it: ~/launcher/drovane 'sub/my pack (1).dll'"},
        {"sub", "@", "{launcher}:@other:/usr/bin", "../it's.dll", "wrote ../it's.dll; to play it: drovane '../it'\\''s.dll'"},
        {"sub", "@", "{launcher}", "@sub/p.dll", "wrote @sub/p.dll; to play it: drovane ~/sub/p.dll"},
        {"sub", "@", "{launcher}", "@sub/p q.dll", "wrote @sub/p q.dll; to play it: drovane ~/'sub/p q.dll'"},
    };
    auto fill = [&](std::string s) {
        for (auto [name, value] : {std::pair<std::string, std::string>{"{build}", build}, {"{launcher}", launcher_folder},
                                   {"@", dir + "/"}})
            for (std::size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + value.size()))
                s.replace(at, name.size(), value);
        return s;
    };
    for (const auto &c : cases) {
        std::string home = fill(c.home);
        if (home.size() > 1 && home.back() == '/')
            home.pop_back();
        run_result r = run_shell("cd '" + at(c.from) + "' && HOME=" + quote(home) + " PATH=" + quote(fill(c.path)) +
                                 " " + DROVANE_PACK_TOOL + " fit -o " + quote(fill(c.output)) + inputs);
        EXPECT_EQ(done, r.status) << r.output;
        EXPECT_EQ("drovane-pack: " + fill(c.said) + "\n", r.output) << c.output;
    }
}

// A pack whose folder cannot take it is refused before any input is decoded: the corrupt picture goes unread.
TEST_F(Fit, ChecksThePacksFolderBeforeDecoding)
{
    ASSERT_TRUE(shell("printf 'not a picture' > bad.png && printf x > file && "
                      "sox -n -r 22050 -c 1 -b 16 good.wav synth 1 sine 440"));
    struct {
        const char *output, *said;
    } cases[] = {
        {"missing/folder/p.dll", "the folder it goes in does not exist, @missing/folder: No such file or directory"},
        {"file/p.dll", "expected a folder at @file, found a regular file"},
        {"file/sub/p.dll", "its folder cannot be examined, @file/sub: Not a directory"},
    };
    for (const auto &c : cases) {
        std::string said = c.said;
        said.replace(said.find('@'), 1, dir + "/");
        split_result r = run_tool_split({"fit", "-o", at(c.output), at("bad.png"), at("bad.png"), at("good.wav")});
        EXPECT_EQ(failed, r.status) << r.err;
        EXPECT_EQ("drovane-pack: fit: cannot write " + at(c.output) + ": " + said + "\n", r.err);
    }
}

}  // namespace
