// The shipped media and the pembrox.dll the build assembles from them, checked with SDL's own decoders and
// with `file`; and the test fixtures, checked the same way, since other tests build packs from them.
#include "media_fixtures.h"
#include "media_format.h"
#include "process.h"
#include "run_tool.h"
#include "same_bytes.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>

namespace {

using fixtures::bytes;
using pack::slots;

// The shipped files and the built pack are read from paths fixed at compile time and checked from
// several sides: SDL decodes the media to the size and format of their slots, the encoders must
// give the same bytes again, and the pack is read at its header and slot offsets. The decoding
// cases run over generated fixtures as well. CutPack shortens a copy of the pack in a scratch
// folder and compares what inspect says with the slot table, which the other checks use too.
std::string shipped(int slot) { return std::string(DROVANE_MEDIA_DIR) + "/" + slots[slot].file; }

// make is a function so that a file is read while its own test runs, not while gtest gathers the
// cases.
struct picture_case {
    const char *name;
    pack::slot_id slot;
    std::function<bytes()> make;
};

// gtest finds this overload by the argument's type and prints the name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const picture_case &c, std::ostream *os) { *os << c.name; }

class PictureDecodes : public ::testing::TestWithParam<picture_case> {};

TEST_P(PictureDecodes, WithSdlToItsSlotSize)
{
    bytes b = GetParam().make();
    ASSERT_EQ(slots[GetParam().slot].length, b.size());

    // The 1 makes SDL close the stream, also when decoding fails. The stream reads straight from
    // b, which therefore has to live until the load is over.
    SDL_Surface *s = SDL_LoadBMP_RW(SDL_RWFromMem(b.data(), int(b.size())), 1);

    // This has to be an ASSERT, as the lines below read through s.
    ASSERT_NE(nullptr, s) << SDL_GetError();
    EXPECT_EQ(pack::slot_picture[GetParam().slot].width, s->w);
    EXPECT_EQ(pack::slot_picture[GetParam().slot].height, s->h);
    EXPECT_EQ(8, s->format->BitsPerPixel);
    SDL_FreeSurface(s);
}

// The lambda names each case after its name field. gtest wants these names unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Media, PictureDecodes,
    ::testing::Values(
        picture_case{"ShippedFirst", pack::first_picture, [] { return fixtures::read_file(shipped(0)); }},
        picture_case{"ShippedSecond", pack::second_picture, [] { return fixtures::read_file(shipped(1)); }},
        picture_case{"FixtureFirst", pack::first_picture,
                     [] { return fixtures::solid_bmp(pack::first_picture, 1, 2, 3); }},
        picture_case{"FixtureSecond", pack::second_picture,
                     [] { return fixtures::solid_bmp(pack::second_picture, 1, 2, 3); }}),
    [](const ::testing::TestParamInfo<picture_case> &i) { return i.param.name; });

// SDL's decoder must see what the fixture was asked for: its colour at a pixel of each corner.
TEST(Fixture, PictureHoldsItsPaletteAndPixels)
{
    const pack::slot_id slot = pack::second_picture;
    const pack::picture_size dim = pack::slot_picture[slot];
    // Only the top left pixel takes colour 1. A picture decoded upside down would show it at the
    // bottom left and a mirrored one at the top right, and both places are checked below.
    bytes b = fixtures::make_bmp(slot, {{10, 20, 30}, {200, 100, 50}},
                                 [](int x, int y) { return std::uint8_t(x == 0 && y == 0); });
    SDL_Surface *s = SDL_LoadBMP_RW(SDL_RWFromMem(b.data(), int(b.size())), 1);
    ASSERT_NE(nullptr, s) << SDL_GetError();

    auto colour_at = [s](int x, int y) {
        // Rows lie pitch bytes apart, which can be more than the width because of padding. The
        // byte found there is an index into the palette, not a colour.
        SDL_Color c = s->format->palette->colors[static_cast<Uint8 *>(s->pixels)[y * s->pitch + x]];
        return std::vector<int>{c.r, c.g, c.b};
    };
    EXPECT_EQ(std::vector<int>({200, 100, 50}), colour_at(0, 0));
    EXPECT_EQ(std::vector<int>({10, 20, 30}), colour_at(dim.width - 1, 0));
    EXPECT_EQ(std::vector<int>({10, 20, 30}), colour_at(0, dim.height - 1));
    SDL_FreeSurface(s);
}

struct sound_case {
    const char *name;
    std::function<bytes()> make;
};

void PrintTo(const sound_case &c, std::ostream *os) { *os << c.name; }

class SoundDecodes : public ::testing::TestWithParam<sound_case> {};

TEST_P(SoundDecodes, WithSdlToMono16BitAt22050)
{
    bytes b = GetParam().make();
    ASSERT_EQ(slots[pack::sound].length, b.size());
    SDL_AudioSpec spec;
    Uint8 *samples = nullptr;
    Uint32 length = 0;

    ASSERT_NE(nullptr, SDL_LoadWAV_RW(SDL_RWFromMem(b.data(), int(b.size())), 1, &spec, &samples, &length))
        << SDL_GetError();

    EXPECT_EQ(fixtures::sound_rate, spec.freq);
    EXPECT_EQ(AUDIO_S16LSB, spec.format);
    EXPECT_EQ(fixtures::sound_channels, spec.channels);
    // Frames times bits, divided by 8, is the byte length of a single channel, so this line relies
    // on the sound being mono.
    EXPECT_EQ(fixtures::sound_frames * fixtures::sound_bits / 8, length);
    SDL_FreeWAV(samples);
}

INSTANTIATE_TEST_SUITE_P(
    Media, SoundDecodes,
    ::testing::Values(sound_case{"Shipped", [] { return fixtures::read_file(shipped(pack::sound)); }},
                      sound_case{"Fixture", [] { return fixtures::pattern_wav([](std::size_t) { return 0; }); }}),
    [](const ::testing::TestParamInfo<sound_case> &i) { return i.param.name; });

TEST(Fixture, SoundHoldsItsPatternFromTheFirstFrameToTheLast)
{
    // The arithmetic is unsigned and wraps, and the cut to 16 bits brings the sign back: frame 0
    // gives -20000, frame 1 gives -19963. Neighbouring frames differ, so a sound shifted by one
    // frame fails.
    auto pattern = [](std::size_t i) { return std::int16_t(i * 37 - 20000); };
    bytes b = fixtures::pattern_wav(pattern);
    SDL_AudioSpec spec;
    Uint8 *samples = nullptr;
    Uint32 length = 0;
    ASSERT_NE(nullptr, SDL_LoadWAV_RW(SDL_RWFromMem(b.data(), int(b.size())), 1, &spec, &samples, &length));

    const Sint16 *s = reinterpret_cast<const Sint16 *>(samples);
    for (std::size_t i : {std::size_t(0), std::size_t(1), fixtures::sound_frames - 1})
        EXPECT_EQ(pattern(i), s[i]) << "frame " << i;
    SDL_FreeWAV(samples);
}

// The recipe wraps its renderings with the same encoders: taken apart and encoded again, each shipped medium
// must come out byte for byte, or remaking the media would no longer give the files the pack ships.
TEST(ShippedMedia, PicturesEncodeAgainToTheSameBytes)
{
    for (pack::slot_id slot : {pack::first_picture, pack::second_picture}) {
        bytes b = fixtures::read_file(shipped(slot));
        std::optional<media::bmp_info> info = media::decode_bmp(b.data(), b.size());
        ASSERT_TRUE(info) << slots[slot].file;
        media::palette colours;
        for (std::size_t i = 0; i < colours.size(); i++) {
            // A BMP palette entry is stored as blue, green, red and a reserved byte, hence the
            // order 2, 1, 0 below. The palette is taken to start right behind the headers.
            const unsigned char *entry = &b[media::bmp::info_end + i * media::bmp::palette_entry_size];
            colours[i] = {entry[2], entry[1], entry[0]};
        }
        const std::size_t row = media::bmp_row_size(info->width, info->bits);
        // The rows are stored from the bottom up while y counts from the top: in a picture 10 rows
        // high, y = 0 reads stored row 9. row includes the padding at a row's end, so it must be
        // used here instead of the width.
        auto pixel = [&](int x, int y) { return b[info->pixel_offset + std::size_t(info->height - 1 - y) * row + x]; };

        // Only the size, the colours and the pixels are handed on, so the other header bytes must
        // be the ones the encoder writes by itself.
        EXPECT_PRED_FORMAT2(same_bytes, media::encode_bmp8(info->width, info->height, colours, pixel), b)
            << slots[slot].file;
    }
}

TEST(ShippedMedia, SoundEncodesAgainToTheSameBytes)
{
    bytes b = fixtures::read_file(shipped(pack::sound));
    // The reader gives what is left and says how much that was: of 100 bytes, a request for 16 at
    // 90 returns 10, and one at 100 returns 0. at is compared first because b.size() - at would
    // wrap for an offset past the end.
    std::optional<media::wav_info> info = media::decode_wav([&b](std::size_t at, unsigned char *to, std::size_t n) {
        n = at < b.size() ? std::min(n, b.size() - at) : 0;
        std::copy_n(b.begin() + std::ptrdiff_t(at), n, to);
        return n;
    });
    ASSERT_TRUE(info && info->has_data);
    std::vector<std::int16_t> samples(info->data_size / sizeof(std::int16_t));
    // The samples are taken in file order without regard to channels, so those of several channels
    // would stay interleaved as the encoder gets them.
    for (std::size_t i = 0; i < samples.size(); i++)
        samples[i] = std::int16_t(media::get16(&b[info->data_offset + 2 * i]));

    EXPECT_PRED_FORMAT2(same_bytes, media::encode_wav16(info->rate, info->channels, samples), b);
}

TEST(BuiltPack, HoldsTheShippedMediaInTheirSlots)
{
    bytes p = fixtures::read_file(DROVANE_BUILT_PACK);
    // With a shorter pack the iterators below would run past its end, so a wrong length stops the
    // test here.
    ASSERT_EQ(pack::pack_length, p.size());
    for (int i = 0; i < pack::slot_count; i++)
        EXPECT_PRED_FORMAT2(same_bytes, fixtures::read_file(shipped(i)),
                            bytes(p.begin() + slots[i].offset, p.begin() + slots[i].offset + slots[i].length))
            << slots[i].file;
}

// The disguise as a loader reads it: an MZ header pointing at a PE header for a 32-bit x86 GUI executable, not a DLL.
// The offsets are the file formats' own, restated here so that the check does not lean on the tool's code.
TEST(BuiltPack, IsHeadedLikeA32BitWindowsGuiExecutable)
{
    bytes p = fixtures::read_file(DROVANE_BUILT_PACK);
    ASSERT_GE(p.size(), pack::prefix_length);
    EXPECT_EQ('M', p[0]);
    EXPECT_EQ('Z', p[1]);
    const std::uint32_t pe = media::get32(&p[0x3c]);  // e_lfanew
    // The signature takes 4 bytes and the COFF header 20. With a PE header at 128, coff is 132 and
    // optional is 152.
    const std::size_t coff = pe + 4, optional = coff + 20;
    // The furthest field read below is the two bytes at optional + 68, which is where the 70 comes
    // from. Those reads must not happen if this fails.
    ASSERT_LE(optional + 70, pack::prefix_length) << "expected the PE header inside the prefix, found it at " << pe;
    EXPECT_EQ(0, std::memcmp(&p[pe], "PE\0\0", 4)) << "expected the PE signature at " << pe;
    EXPECT_EQ(0x14c, media::get16(&p[coff])) << "expected the machine to be i386";
    const std::uint16_t characteristics = media::get16(&p[coff + 18]);
    EXPECT_TRUE(characteristics & 0x0002) << "expected an executable image, found characteristics " << characteristics;
    EXPECT_FALSE(characteristics & 0x2000) << "expected no DLL, found characteristics " << characteristics;
    EXPECT_EQ(0x10b, media::get16(&p[optional])) << "expected a PE32 optional header";
    EXPECT_EQ(2, media::get16(&p[optional + 68])) << "expected the Windows GUI subsystem";
}

// Whether `file` describes a 32-bit x86 Windows GUI executable, in the words of any of its versions, e.g.
// "PE32 executable (GUI) Intel 80386, for MS Windows" or "PE32 executable for MS Windows 4.00 (GUI), Intel i386".
bool describes_windows_gui_executable(const std::string &description)
{
    // The space after PE32 keeps PE32+ out, and [^,]* wants (GUI) before the first comma, where
    // both wordings have it. "(DLL) (GUI)" would still match, so DLL is looked for separately.
    static const std::regex pe32_gui_x86(R"(^PE32 executable\b[^,]*\(GUI\).*\bIntel (80386|i386)\b)");
    return std::regex_search(description, pe32_gui_x86) && !contains(description, "DLL");
}

TEST(BuiltPack, FileTellsAWindowsGuiExecutableInAnyWording)
{
    // The installed file prints just one wording, so the others are tried from this table before
    // the real output is checked.
    struct {
        const char *description;
        bool accepted;
    } wordings[] = {
        {"PE32 executable (GUI) Intel 80386, for MS Windows, 9 sections", true},
        {"PE32 executable for MS Windows 4.00 (GUI), Intel i386, 9 sections", true},
        {"PE32+ executable (GUI) x86-64, for MS Windows, 9 sections", false},
        {"PE32 executable (console) Intel 80386, for MS Windows, 9 sections", false},
        {"PE32 executable (DLL) (GUI) Intel 80386, for MS Windows, 9 sections", false},
        {"PE32 executable for MS Windows 4.00 (DLL), Intel i386, 9 sections", false},
        {"MS-DOS executable", false},
    };
    for (const auto &w : wordings)
        EXPECT_EQ(w.accepted, describes_windows_gui_executable(w.description)) << w.description;

    // -b leaves out the file's name, without which the description starts the line as the
    // pattern's ^ demands.
    run_result file = run_shell(std::string("file -b ") + DROVANE_BUILT_PACK);
    EXPECT_EQ(0, file.status);
    EXPECT_TRUE(describes_windows_gui_executable(file.output)) << file.output;
}

TEST(BuiltPack, InspectsClean)
{
    run_result inspected = run_tool({"inspect", DROVANE_BUILT_PACK});
    EXPECT_EQ(0, inspected.status) << inspected.output;
    // The newlines on both sides ask for a line of its own, so "not clean" would not pass.
    EXPECT_TRUE(contains(inspected.output, "\nclean\n")) << inspected.output;
}

// The built pack cut short at each slot's start and in each slot's middle: inspect names every slot the cut
// reaches, and no other.
class CutPack : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override { dir = make_folder(); }
    // gtest calls this after a failed ASSERT in the test body too, so the folder does not stay
    // behind.
    void TearDown() override { remove_folder(dir); }
    std::string dir;
};

TEST_P(CutPack, InspectNamesTheCutSlots)
{
    const std::size_t cut = GetParam();
    bytes p = fixtures::read_file(DROVANE_BUILT_PACK);
    p.resize(cut);
    fixtures::write_file(dir + "/cut.dll", p);

    run_result r = run_tool({"inspect", dir + "/cut.dll"});

    EXPECT_EQ(1, r.status) << r.output;
    for (int i = 0; i < pack::slot_count; i++) {
        std::string problem = "problem: " + media::slot_name(pack::slot_id(i)) + ": ";
        // A cut right at the start leaves no byte of the slot, so it counts as missing and not as
        // cut. For a slot at 100 with 50 bytes, a cut at 100 is missing, 125 reads "cut at 125: 25
        // of ", and from 150 on the slot must not be named.
        if (cut <= slots[i].offset)
            EXPECT_TRUE(contains(r.output, problem + "missing: the pack ends at " + std::to_string(cut)))
                << r.output;
        else if (cut < slots[i].offset + slots[i].length)
            EXPECT_TRUE(contains(r.output, problem + "cut at " + std::to_string(cut) + ": " +
                                               std::to_string(cut - slots[i].offset) + " of "))
                << r.output;
        else
            EXPECT_FALSE(contains(r.output, problem)) << r.output;
    }
}

std::vector<std::size_t> cuts()
{
    std::vector<std::size_t> at;
    for (const pack::slot &s : slots) {
        at.push_back(s.offset);
        at.push_back(s.offset + s.length / 2);
    }
    return at;
}

// Without a name generator the cases are numbered. cuts() puts two entries in for each slot, so
// even numbers are cuts at a slot's start and odd ones in its middle.
INSTANTIATE_TEST_SUITE_P(Boundaries, CutPack, ::testing::ValuesIn(cuts()));

}  // namespace
