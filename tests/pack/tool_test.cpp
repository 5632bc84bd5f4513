// drovane-pack, run as a subprocess on media made for each test.
#include "media_fixtures.h"
#include "media_format.h"
#include "process.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using fixtures::bytes;
using pack::slots;

constexpr int done = 0, refused = 1, failed = 2;

// Where a chunk's header starts in a RIFF file made by the fixtures: the first match of its id.
std::size_t chunk_at(const bytes &wav, const char *id)
{
    return std::size_t(std::search(wav.begin(), wav.end(), id, id + 4) - wav.begin());
}

// A scratch folder holding valid media for the three slots, under their shipped names.
class PackTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_folder();
        media[pack::first_picture] = fixtures::solid_bmp(pack::first_picture, 255, 0, 0);
        media[pack::second_picture] = fixtures::solid_bmp(pack::second_picture, 0, 0, 255);
        media[pack::sound] = fixtures::pattern_wav([](std::size_t i) { return std::int16_t(i * 7); });
        for (int i = 0; i < pack::slot_count; i++)
            fixtures::write_file(path(i), media[i]);
    }
    void TearDown() override { remove_folder(dir); }

    std::string path(int slot) const { return dir + "/" + slots[slot].file; }

    std::vector<std::string> build_args(const std::string &out) const
    {
        return {"build", "-o", out, path(pack::first_picture), path(pack::second_picture), path(pack::sound)};
    }

    std::string dir;
    bytes media[pack::slot_count];
};

TEST_F(PackTool, BuildWritesThePrefixThenTheMediaBackToBack)
{
    bytes prefix(pack::prefix_length);
    for (std::size_t i = 0; i < prefix.size(); i++)
        prefix[i] = std::uint8_t(i * 31 + 7);
    fixtures::write_file(dir + "/head.bin", prefix);
    std::vector<std::string> args = build_args(dir + "/pembrox.dll");
    args.insert(args.begin() + 1, {"--prefix", dir + "/head.bin"});

    run_result r = run_tool(args);

    EXPECT_EQ(done, r.status) << r.output;
    EXPECT_EQ("", r.output);
    EXPECT_TRUE(fixtures::read_file(dir + "/pembrox.dll") ==
                fixtures::assemble_pack(prefix, media[0], media[1], media[2]));
}

TEST_F(PackTool, BuildWithoutAPrefixHeadsThePackLikeAnExecutable)
{
    ASSERT_EQ(done, run_tool(build_args(dir + "/pembrox.dll")).status);

    bytes p = fixtures::read_file(dir + "/pembrox.dll");
    ASSERT_EQ(pack::pack_length, p.size());
    bytes prefix(p.begin(), p.begin() + pack::prefix_length);
    EXPECT_TRUE(fixtures::assemble_pack(prefix, media[0], media[1], media[2]) == p);
    const char stub[] = "This program cannot be run in DOS mode.";
    EXPECT_EQ(0, std::memcmp(p.data(), "MZ", 2));
    EXPECT_NE(prefix.end(), std::search(prefix.begin(), prefix.end(), stub, stub + sizeof stub - 1));
    EXPECT_TRUE(contains(run_tool({"inspect", dir + "/pembrox.dll"}).output, "MZ/PE: PE32 i386 GUI executable"));
}

TEST_F(PackTool, BuildAcceptsAnOddChunkWithItsPadByte)
{
    // Chunks of odd length are followed by a pad byte that their size leaves out: a 3-byte "note" chunk
    // before "data" takes 12 bytes, which the samples give up to keep the slot's length.
    bytes &w = media[pack::sound];
    const std::size_t data = chunk_at(w, media::wav::data_id);
    const bytes note = {'n', 'o', 't', 'e', 3, 0, 0, 0, 'h', 'i', '!', 0};
    media::put32(&w[data + media::wav::chunk_size], media::get32(&w[data + media::wav::chunk_size]) - note.size());
    w.insert(w.begin() + data, note.begin(), note.end());
    w.resize(slots[pack::sound].length);
    fixtures::write_file(path(pack::sound), w);

    run_result r = run_tool(build_args(dir + "/pembrox.dll"));

    EXPECT_EQ(done, r.status) << r.output;
}

TEST_F(PackTool, ExtractGivesBackWhatWasBuilt)
{
    bytes prefix(pack::prefix_length, 0x5a);
    fixtures::write_file(dir + "/head.bin", prefix);
    std::vector<std::string> args = build_args(dir + "/pembrox.dll");
    args.insert(args.begin() + 1, {"--prefix", dir + "/head.bin"});
    ASSERT_EQ(done, run_tool(args).status);

    run_result r = run_tool({"extract", dir + "/pembrox.dll", dir + "/out"});

    ASSERT_EQ(done, r.status) << r.output;
    std::vector<std::string> expected = {pack::prefix_file};
    for (const pack::slot &s : slots)
        expected.push_back(s.file);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, folder_names(dir + "/out"));
    EXPECT_TRUE(prefix == fixtures::read_file(dir + "/out/" + pack::prefix_file));
    for (int i = 0; i < pack::slot_count; i++)
        EXPECT_TRUE(media[i] == fixtures::read_file(dir + "/out/" + slots[i].file)) << slots[i].file;
}

TEST_F(PackTool, ExtractOverwritesOnlyWhenForced)
{
    ASSERT_EQ(done, run_tool(build_args(dir + "/pembrox.dll")).status);
    ASSERT_EQ(done, run_tool({"extract", dir + "/pembrox.dll", dir + "/out"}).status);
    std::string sound = dir + "/out/" + slots[pack::sound].file;
    fixtures::write_file(sound, {'k', 'e', 'e', 'p'});

    run_result r = run_tool({"extract", dir + "/pembrox.dll", dir + "/out"});
    EXPECT_EQ(refused, r.status);
    EXPECT_TRUE(contains(r.output, "drovane-pack: " + sound + " exists")) << r.output;
    EXPECT_TRUE(bytes({'k', 'e', 'e', 'p'}) == fixtures::read_file(sound));

    EXPECT_EQ(done, run_tool({"extract", "--force", dir + "/pembrox.dll", dir + "/out"}).status);
    EXPECT_TRUE(media[pack::sound] == fixtures::read_file(sound));
}

TEST_F(PackTool, ExtractRefusesAShortPack)
{
    bytes p = fixtures::assemble_pack(fixtures::blank_prefix(), media[0], media[1], media[2]);
    p.pop_back();
    fixtures::write_file(dir + "/short.dll", p);

    run_result r = run_tool({"extract", dir + "/short.dll", dir + "/out"});

    EXPECT_EQ(refused, r.status);
    EXPECT_TRUE(contains(r.output, std::to_string(p.size()) + " bytes, the layout takes " +
                                       std::to_string(pack::pack_length)))
        << r.output;
    EXPECT_EQ(std::vector<std::string>({"black.bmp", "idiot.wav", "short.dll", "white.bmp"}), folder_names(dir));
}

TEST_F(PackTool, AFailedBuildLeavesTheExistingPackAlone)
{
    bytes old = {'o', 'l', 'd'};
    fixtures::write_file(dir + "/pembrox.dll", old);
    media[pack::sound][media::wav::form] = 'X';
    fixtures::write_file(path(pack::sound), media[pack::sound]);
    std::vector<std::string> before = folder_names(dir);

    EXPECT_EQ(refused, run_tool(build_args(dir + "/pembrox.dll")).status);

    EXPECT_TRUE(old == fixtures::read_file(dir + "/pembrox.dll"));
    EXPECT_EQ(before, folder_names(dir));
}

TEST_F(PackTool, AWriteThatFailsLateLeavesNoTemporaryFile)
{
    // A file size limit stands in for a full disk: the pack's writes fail part of the way through.
    std::vector<std::string> before = folder_names(dir);

    run_result r = run_shell("trap '' XFSZ; ulimit -f 600; '" DROVANE_PACK_TOOL "' build -o " + dir + "/pembrox.dll " +
                             path(pack::first_picture) + " " + path(pack::second_picture) + " " + path(pack::sound));

    EXPECT_EQ(failed, r.status);
    EXPECT_TRUE(contains(r.output, "drovane-pack: cannot write")) << r.output;
    EXPECT_EQ(before, folder_names(dir));
}

// One spoiled medium that build must refuse, naming the slot, the file, what it expected and what it found.
struct refusal {
    const char *name;
    pack::slot_id slot;
    std::function<void(bytes &)> spoil;
    std::string message;
};

// Where the fixtures' 8-bit pictures start their pixels: after the headers and a full palette.
constexpr std::size_t fixture_pixels_at = media::bmp::info_end + 256 * media::bmp::palette_entry_size;

std::string length_of(pack::slot_id slot, long change) { return std::to_string(long(slots[slot].length) + change); }

std::vector<refusal> refusals()
{
    using namespace media;
    const pack::slot_id first = pack::first_picture, second = pack::second_picture, sound = pack::sound;
    const std::uint32_t short_picture = 485000;
    auto set32 = [](std::size_t at, std::uint32_t v) { return [=](bytes &b) { put32(&b[at], v); }; };
    auto set16 = [](std::size_t at, std::uint16_t v) { return [=](bytes &b) { put16(&b[at], v); }; };
    auto in_fmt = [](std::size_t field, std::uint16_t v) {
        return [=](bytes &b) { put16(&b[chunk_at(b, wav::fmt_id) + wav::chunk_header_size + field], v); };
    };
    auto rename_chunk = [](const char *id) {
        return [=](bytes &b) { std::memcpy(&b[chunk_at(b, id)], "junk", 4); };
    };
    return {
        {"PictureOfTheWrongLength", second,
         [=](bytes &b) {
             b.resize(short_picture);
             put32(&b[bmp::file_size], short_picture);
         },
         "white.bmp: " + std::to_string(short_picture) + " bytes, the slot holds " + length_of(second, 0)},
        {"SoundOfTheWrongLength", sound,
         [](bytes &b) {
             b.resize(b.size() + 2);
             put32(&b[wav::riff_size], get32(&b[wav::riff_size]) + 2);
         },
         "idiot.wav: " + length_of(sound, 2) + " bytes, the slot holds " + length_of(sound, 0)},
        {"NotABmp", first, [](bytes &b) { b[0] = b[1] = 'X'; },
         "black.bmp: expected a BMP file starting \"BM\", found \"XX\""},
        {"BmpSizeFieldDisagrees", first, set32(bmp::file_size, slots[first].length + 2),
         "black.bmp: its header declares " + length_of(first, 2) + " bytes, the file has " + length_of(first, 0)},
        {"CoreInfoHeader", first, set32(bmp::header_size, 12), "info header size 12, expected 40, 56, 108 or 124"},
        {"ZeroWidth", first, set32(bmp::width, 0), "width 0, expected more than 0"},
        {"ZeroHeight", second, set32(bmp::height, 0), "height 0, expected a non-zero height"},
        {"TwoPlanes", first, set16(bmp::planes, 2), "planes 2, expected 1"},
        {"UnknownDepth", first, set16(bmp::bits, 7), "bits per pixel 7, expected 1, 4, 8, 16, 24 or 32"},
        {"RunLengthCompressed", first, set32(bmp::compression, 1), "compression 1, expected 0 (none)"},
        {"BitFieldsAtEightBits", second, set32(bmp::compression, bmp::bit_fields), "compression 3, expected 0"},
        {"OversizePalette", first, set32(bmp::colours_used, 257), "257 palette entries, expected at most 256"},
        {"PixelsOverThePalette", first, set32(bmp::pixel_offset, bmp::info_end),
         "pixel array at " + std::to_string(media::bmp::info_end) + ", expected at or after " +
             std::to_string(fixture_pixels_at)},
        {"PixelsPastTheEnd", first, set32(bmp::pixel_offset, 2000),
         "ends at " + std::to_string(2000 + slots[first].length - fixture_pixels_at) + ", past the end of the file at " +
             length_of(first, 0)},
        {"NotRiff", sound, [](bytes &b) { b[wav::riff] = 'X'; },
         "idiot.wav: expected a RIFF WAVE file starting \"RIFF\" ... \"WAVE\", found \"XIFF\" ... \"WAVE\""},
        {"RiffButNotWave", sound, [](bytes &b) { std::memcpy(&b[wav::form], "AVI ", 4); },
         "found \"RIFF\" ... \"AVI \""},
        {"RiffSizeDisagrees", sound, set32(wav::riff_size, slots[sound].length - wav::riff_size_end + 2),
         "idiot.wav: its header declares " + length_of(sound, 2) + " bytes, the file has " + length_of(sound, 0)},
        {"FloatSamples", sound, in_fmt(wav::format, 3), "format 3, expected 1 (PCM)"},
        {"ThreeChannels", sound, in_fmt(wav::channels, 3), "3 channels, expected 1 or 2"},
        {"AdpcmThatSdlWouldRefuse", sound, in_fmt(wav::format, 2), "format 2, expected 1 (PCM)"},
        {"ZeroRate", sound, in_fmt(wav::rate, 0), "rate 0 Hz, expected 346 to 5644799"},
        {"RateJustBelowWhatSdlConvertsSafely", sound, in_fmt(wav::rate, 345), "rate 345 Hz, expected 346 to"},
        {"RateJustAboveWhatSdlConvertsSafely", sound, [](bytes &b) { put32(&b[chunk_at(b, wav::fmt_id) + wav::chunk_header_size + wav::rate], 5644800); }, "rate 5644800 Hz, expected"},
        {"TwentyFourBits", sound, in_fmt(wav::bits, 24), "24 bits per sample, expected 8 or 16"},
        {"WrongBlockAlignment", sound, in_fmt(wav::block_align, 4), "block alignment 4, expected 2"},
        {"ShortFormatChunk", sound,
         [](bytes &b) { put32(&b[chunk_at(b, wav::fmt_id) + wav::chunk_size], 14); },
         "\"fmt \" chunk of 14 bytes, expected at least 16"},
        {"NoFormatChunk", sound, rename_chunk(wav::fmt_id), "no \"fmt \" chunk"},
        {"NoDataChunk", sound, rename_chunk(wav::data_id), "no \"data\" chunk"},
        {"DataPastTheRiffEnd", sound,
         [](bytes &b) {
             std::size_t at = chunk_at(b, wav::data_id) + wav::chunk_size;
             put32(&b[at], get32(&b[at]) + 2);
         },
         "ends at " + length_of(sound, 2) + ", past the RIFF end at " + length_of(sound, 0)},
    };
}

void PrintTo(const refusal &c, std::ostream *os) { *os << c.name; }

class BuildRefuses : public PackTool, public ::testing::WithParamInterface<refusal> {};

TEST_P(BuildRefuses, NamingSlotFileAndFault)
{
    const refusal &c = GetParam();
    GetParam().spoil(media[c.slot]);
    fixtures::write_file(path(c.slot), media[c.slot]);
    std::vector<std::string> before = folder_names(dir);

    run_result r = run_tool(build_args(dir + "/pembrox.dll"));

    EXPECT_EQ(refused, r.status);
    EXPECT_TRUE(contains(r.output, "drovane-pack: " + media::slot_name(c.slot) + " " + path(c.slot) + ": "))
        << r.output;
    EXPECT_TRUE(contains(r.output, c.message)) << "expected: " << c.message << "\nfound: " << r.output;
    EXPECT_EQ(before, folder_names(dir)) << "nothing may be written";
}

INSTANTIATE_TEST_SUITE_P(Media, BuildRefuses, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<refusal> &i) { return i.param.name; });

// A command line with its exit status and a fragment of what it must print. "@" stands for the test's folder.
struct command_case {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string message;
};

std::vector<command_case> command_cases()
{
    return {
        {"Help", {"--help"}, done, "exit status: 0"},
        {"Version", {"--version"}, done, std::string("drovane-pack ") + DROVANE_VERSION + "\n"},
        {"NoMode", {}, failed, "drovane-pack: expected a mode, found none"},
        {"UnknownMode", {"pack"}, failed, "drovane-pack: unknown mode pack"},
        {"BuildWithoutOutput", {"build", "@/black.bmp", "@/white.bmp", "@/idiot.wav"}, failed, "expected -o PACK"},
        {"BuildWithTwoMedia", {"build", "-o", "@/p.dll", "@/black.bmp", "@/white.bmp"}, failed,
         "expected 3 media files, found 2"},
        {"BuildWithUnknownOption", {"build", "--fast", "-o", "@/p.dll", "@/black.bmp", "@/white.bmp", "@/idiot.wav"},
         failed, "unknown option --fast"},
        {"BuildFromAMissingFile", {"build", "-o", "@/p.dll", "@/black.bmp", "@/white.bmp", "@/none.wav"}, failed,
         "drovane-pack: cannot open @/none.wav: No such file or directory"},
        {"BuildIntoAMissingFolder", {"build", "-o", "@/no/p.dll", "@/black.bmp", "@/white.bmp", "@/idiot.wav"},
         failed, "cannot create a temporary file in @/no"},
        {"BuildWithAShortPrefix",
         {"build", "--prefix", "@/black.bmp", "-o", "@/p.dll", "@/black.bmp", "@/white.bmp", "@/idiot.wav"}, refused,
         "prefix @/black.bmp: " + std::to_string(slots[pack::first_picture].length) + " bytes, the prefix is " +
             std::to_string(pack::prefix_length)},
        {"InspectWithoutPack", {"inspect"}, failed, "expected one PACK, found 0"},
        {"InspectAMissingPack", {"inspect", "@/none.dll"}, failed, "drovane-pack: cannot open @/none.dll"},
        {"ExtractWithoutFolder", {"extract", "--force", "@/p.dll"}, failed, "expected PACK and DIR, found 1"},
    };
}

void PrintTo(const command_case &c, std::ostream *os) { *os << c.name; }

class Command : public PackTool, public ::testing::WithParamInterface<command_case> {};

TEST_P(Command, ExitsAndSays)
{
    auto expand = [this](std::string s) {
        for (std::size_t at; (at = s.find('@')) != std::string::npos;)
            s.replace(at, 1, dir);
        return s;
    };
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args)
        args.push_back(expand(a));

    run_result r = run_tool(args);

    EXPECT_EQ(GetParam().status, r.status) << r.output;
    EXPECT_TRUE(contains(r.output, expand(GetParam().message))) << "expected: " << expand(GetParam().message)
                                                                << "\nfound: " << r.output;
    EXPECT_EQ(pack::slot_count, int(folder_names(dir).size())) << "nothing may be written";
}

INSTANTIATE_TEST_SUITE_P(Line, Command, ::testing::ValuesIn(command_cases()),
                         [](const ::testing::TestParamInfo<command_case> &i) { return i.param.name; });

// One way a pack can be wrong, and the problem line inspect must print for it.
struct finding {
    const char *name;
    std::function<void(bytes &)> spoil;
    int status;
    std::vector<std::string> lines;
};

std::vector<finding> findings()
{
    using namespace media;
    const std::size_t end = pack::pack_length;
    const std::string prefix = std::to_string(pack::prefix_length);
    const pack::slot &sound = slots[pack::sound];
    return {
        {"CleanWithAnyPrefix", [](bytes &) {}, done, {"prefix: at 0, " + prefix + " bytes, not an MZ header\n", "\nclean\n"}},
        {"CutInThePrefix", [](bytes &p) { p.resize(100); }, refused,
         {"problem: prefix: cut at 100: 100 of " + prefix + " bytes present\n",
          "problem: slot 1 (first picture): missing: the pack ends at 100, before the slot starts\n",
          "problem: slot 3 (sound clip): missing", "\n4 problems\n"}},
        {"LastByteMissing", [](bytes &p) { p.pop_back(); }, refused,
         {"problem: slot 3 (sound clip): cut at " + std::to_string(end - 1) + ": " +
              std::to_string(sound.length - 1) + " of " + std::to_string(sound.length) + " bytes present\n",
          "\n1 problem\n"}},
        {"BytesPastTheEnd", [](bytes &p) { p.resize(p.size() + 5); }, refused,
         {": 5 bytes past the end of the layout at " + std::to_string(end) + "\n"}},
        {"MediaShifted",
         [](bytes &p) {  // a first picture 10 bytes short moves everything after it
             p.erase(p.begin() + pack::prefix_length + 2000, p.begin() + pack::prefix_length + 2010);
             p.resize(p.size() + 10);
         },
         refused,
         {"problem: slot 2 (second picture): expected a BMP file starting \"BM\", found",
          "problem: slot 3 (sound clip): expected a RIFF WAVE file"}},
        {"DeclaredSizeDisagrees",
         [&sound](bytes &p) { put32(&p[sound.offset + wav::riff_size], sound.length - wav::riff_size_end + 2); },
         refused,
         {"problem: slot 3 (sound clip): its header declares " + std::to_string(sound.length + 2) +
          " bytes, the slot holds " + std::to_string(sound.length) + "\n"}},
        {"HeaderFieldWrong",
         [](bytes &p) { put16(&p[slots[pack::second_picture].offset + bmp::bits], 7); },
         refused, {"problem: slot 2 (second picture): bits per pixel 7, expected"}},
    };
}

void PrintTo(const finding &c, std::ostream *os) { *os << c.name; }

class Inspect : public PackTool, public ::testing::WithParamInterface<finding> {};

TEST_P(Inspect, Reports)
{
    bytes p = fixtures::assemble_pack(fixtures::blank_prefix(), media[0], media[1], media[2]);
    GetParam().spoil(p);
    fixtures::write_file(dir + "/p.dll", p);

    run_result r = run_tool({"inspect", dir + "/p.dll"});

    EXPECT_EQ(GetParam().status, r.status) << r.output;
    for (const std::string &line : GetParam().lines)
        EXPECT_TRUE(contains(r.output, line)) << "expected: " << line << "\nfound: " << r.output;
}

INSTANTIATE_TEST_SUITE_P(Pack, Inspect, ::testing::ValuesIn(findings()),
                         [](const ::testing::TestParamInfo<finding> &i) { return i.param.name; });

}  // namespace
