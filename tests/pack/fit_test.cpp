// drovane-pack fit, run as a subprocess on pictures and sounds that ImageMagick and sox make for each test.
#include "media_fixtures.h"
#include "media_format.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using fixtures::bytes;
using media::rgb;

constexpr int done = 0, refused = 1, failed = 2;
constexpr int visible_width = 800, visible_height = 600;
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
        r = run_tool({"inspect", at("p.dll")});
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

// The colour at column x of row y, counted from the top, of an 8-bit BMP.
rgb pixel(const bytes &bmp, int x, int y)
{
    std::optional<media::bmp_info> info = media::decode_bmp(bmp.data(), bmp.size());
    std::size_t row = media::bmp_row_size(info->width, info->bits);
    std::uint8_t index = bmp[info->pixel_offset + std::size_t(info->height - 1 - y) * row + std::size_t(x)];
    const unsigned char *entry = &bmp[media::bmp::info_end + index * media::bmp::palette_entry_size];
    return {entry[2], entry[1], entry[0]};
}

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
    std::optional<media::wav_info> info = media::decode_wav([&wav](std::size_t offset, unsigned char *to, std::size_t n) {
        n = offset >= wav.size() ? 0 : std::min(n, wav.size() - offset);
        std::copy_n(wav.begin() + long(offset), n, to);
        return n;
    });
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
    // Stored 400 x 300, red on the left and blue on the right; orientation 6 turns it a quarter clockwise,
    // so that red stands on top
    ASSERT_TRUE(shell("convert -size 200x300 xc:red -size 200x300 xc:blue +append -strip stored.jpg"));
    fixtures::write_file(at("turned.jpg"), with_exif_orientation(fixtures::read_file(at("stored.jpg")), 6));
    ASSERT_TRUE(shell("sox -n -r 22050 -c 1 short.wav synth 1 sine 500"));

    ASSERT_TRUE(fit_clean({"--fit", "contain"}, "turned.jpg", "stored.jpg", "short.wav"));

    const rgb red{255, 0, 0}, blue{0, 0, 255}, black{0, 0, 0};
    bytes turned = fitted(pack::first_picture), stored = fitted(pack::second_picture);
    EXPECT_PRED_FORMAT2(colour_near, red, pixel(turned, 400, 100));
    EXPECT_PRED_FORMAT2(colour_near, blue, pixel(turned, 400, 500));
    // Upright 300 x 400 contained: 450 x 600 in the middle, black beside it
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
class FitPictureKind : public Fit, public ::testing::WithParamInterface<const char *> {};

TEST_P(FitPictureKind, KeepsItsColours)
{
    std::string name = std::string("picture.") + GetParam();
    ASSERT_TRUE(shell("convert -size 64x48 xc:'rgb(200,120,40)' " + name));
    ASSERT_TRUE(shell("sox -n -r 22050 -c 1 short.wav synth 1 sine 500"));

    ASSERT_TRUE(fit_clean({}, name, name, "short.wav"));

    EXPECT_PRED_FORMAT2(colour_near, (rgb{200, 120, 40}), pixel(fitted(pack::second_picture), 400, 300));
}

INSTANTIATE_TEST_SUITE_P(, FitPictureKind, ::testing::Values("png", "jpg", "gif", "bmp", "tga", "tif", "webp"));

// The peak signal-to-noise ratio in dB between two pictures after the same small blur, which takes out
// the dithering's fine noise but not a misplaced, misscaled or discoloured picture.
double blurred_psnr(const std::string &folder, const std::string &a, const std::string &b)
{
    run_result r = run_shell("cd '" + folder + "' && convert " + a + " -blur 0x1.5 a-blurred.png && convert " + b +
                             " -blur 0x1.5 b-blurred.png && compare -metric PSNR a-blurred.png b-blurred.png null:");
    return std::atof(r.output.c_str());
}

struct quality_case {
    const char *fit;
    const char *reference;  // ImageMagick's own fitting of the source into 800 x 600
};

class FitPictureQuality : public Fit, public ::testing::WithParamInterface<quality_case> {};

TEST_P(FitPictureQuality, MatchesAReferenceDownscale)
{
    // A photograph-like picture whose shape is not the window's, so cover crops it and contain bands it
    ASSERT_TRUE(shell("convert -size 800x500 -seed 7 plasma:orange-navy -resize 1600x1000! source.png"));
    ASSERT_TRUE(shell(std::string("convert source.png -filter Lanczos ") + GetParam().reference + " reference.png"));
    ASSERT_TRUE(shell("sox -n -r 22050 -c 1 short.wav synth 1 sine 500"));

    ASSERT_TRUE(fit_clean({"--fit", GetParam().fit}, "source.png", "source.png", "short.wav"));
    ASSERT_TRUE(shell("convert out/black.bmp -crop 800x600+0+0 +repage visible.png"));

    double psnr = blurred_psnr(dir, "reference.png", "visible.png");
    // About 40 dB as fitted; a picture scaled 1% off already falls to 37, one placed off centre to 22
    EXPECT_GE(psnr, 38.0) << "expected the visible area to match ImageMagick's fitting";
}

INSTANTIATE_TEST_SUITE_P(, FitPictureQuality,
                         ::testing::Values(quality_case{"cover", "-resize 800x600^ -gravity center -extent 800x600"},
                                           quality_case{"contain", "-resize 800x600 -background black -gravity "
                                                                   "center -extent 800x600"}),
                         [](const ::testing::TestParamInfo<quality_case> &info) { return info.param.fit; });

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

    EXPECT_EQ(c.status, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.message)) << "expected \"" << c.message << "\", found: " << r.output;
    EXPECT_TRUE(fixtures::read_file(at("p.dll")) == (bytes{'o', 'l', 'd', ' ', 'p', 'a', 'c', 'k'}))
        << "expected the existing pack untouched";
    EXPECT_EQ(before, folder_names(dir)) << "expected no file written";
    EXPECT_TRUE(picture == fixtures::read_file(at("good.png"))) << "expected the inputs untouched";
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
        refusal{"TruncatedRlePicture", {"-o", "@p.dll", "@good.png", "@cut.tga", "@good.wav"}, refused,
                "cut.tga: the picture is cut short"},
        refusal{"ZeroWidthPicture", {"-o", "@p.dll", "@zero.bmp", "@good.png", "@good.wav"}, refused,
                "zero.bmp: 0 x 10 pixels, expected a picture of at least one pixel each way"},
        refusal{"HugePicture", {"-o", "@p.dll", "@good.png", "@huge.png", "@good.wav"}, refused,
                "huge.png: 12000 x 12000 pixels, more than the 100 megapixels fit takes"},
        refusal{"PnmPicture", {"-o", "@p.dll", "@good.png", "@good.ppm", "@good.wav"}, refused,
                "good.ppm: not a picture fit reads"},
        refusal{"SoundWithNoSamples", {"-o", "@p.dll", "@good.png", "@good.png", "@silent.wav"}, refused,
                "silent.wav: a sound with no samples"},
        refusal{"UnsupportedSound", {"-o", "@p.dll", "@good.png", "@good.png", "@text.txt"}, refused,
                "text.txt: not a sound fit reads"},
        refusal{"UnknownOption", {"--stretch", "-o", "@p.dll", "@good.png", "@good.png", "@good.wav"}, failed,
                "fit: unknown option --stretch"},
        refusal{"UnknownFit", {"--fit", "stretch", "-o", "@p.dll", "@good.png", "@good.png", "@good.wav"}, failed,
                "fit: --fit takes cover or contain, found stretch"},
        refusal{"UnknownColour", {"--background", "#12345", "-o", "@p.dll", "@good.png", "@good.png", "@good.wav"},
                failed, "fit: --background takes a colour as #RRGGBB, found #12345"},
        refusal{"OutputIsAnInput", {"-o", "@good.png", "@good.png", "@good.png", "@good.wav"}, failed,
                "good.png, one of the inputs; expected a pack apart from them"},
        refusal{"UnwritableOutput", {"-o", "@folder/missing/p.dll", "@good.png", "@good.png", "@good.wav"}, failed,
                "folder/missing: No such file or directory"}),
    [](const ::testing::TestParamInfo<refusal> &info) { return info.param.name; });

}  // namespace
