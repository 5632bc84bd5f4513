// drovane-pack, run as a subprocess on media made for each test.
#include "media_fixtures.h"
#include "media_format.h"
#include "process.h"
#include "run_tool.h"
#include "same_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

namespace {

using fixtures::bytes;
using pack::slots;

// Where a chunk's header starts in a RIFF file made by the fixtures: the first match of its id.
std::size_t chunk_at(const bytes &wav, const char *id)
{
    // When the id does not occur, the search ends at the end and the result is the file's length,
    // so callers that index with it need the chunk to be there. Bytes are compared without
    // following the chunks: the same four bytes earlier in the file would be taken for the header.
    return std::size_t(std::search(wav.begin(), wav.end(), id, id + 4) - wav.begin());
}

// A scratch folder holding valid media for the three slots, under their shipped names.
class PackTool : public ::testing::Test {
protected:
    // gtest makes a new object for each test and calls this first, so a test may spoil its media
    // freely. Changing media does not touch the files; a test that spoils one has to write it
    // again.
    void SetUp() override
    {
        dir = make_folder();
        // The two pictures differ in colour, so a build that swapped their slots would fail the
        // byte comparisons.
        media[pack::first_picture] = fixtures::solid_bmp(pack::first_picture, 255, 0, 0);
        media[pack::second_picture] = fixtures::solid_bmp(pack::second_picture, 0, 0, 255);
        // The samples climb by 7, so a shifted sound is noticed. The product is cut to 16 bits:
        // frame 4682 would give 32774, stored as -32762.
        media[pack::sound] = fixtures::pattern_wav([](std::size_t i) { return std::int16_t(i * 7); });
        for (int i = 0; i < pack::slot_count; i++)
            fixtures::write_file(path(i), media[i]);
    }
    void TearDown() override { remove_folder(dir); }

    std::string path(int slot) const { return dir + "/" + slots[slot].file; }

    // The media go in slot order, as the tool tells them apart by position. Tests that need more
    // options insert them at begin() + 1, right behind the mode.
    std::vector<std::string> build_args(const std::string &out) const
    {
        return {"build", "-o", out, path(pack::first_picture), path(pack::second_picture), path(pack::sound)};
    }

    std::string dir;
    // What the files at path(i) are meant to hold, indexed by slot; the tests compare the tool's
    // results with these bytes.
    bytes media[pack::slot_count];
};

TEST_F(PackTool, BuildWritesThePrefixThenTheMediaBackToBack)
{
    bytes prefix(pack::prefix_length);
    // The bytes run 7, 38, 69 and so on and repeat only after 256, so a prefix that was shifted or
    // cut would not compare equal.
    for (std::size_t i = 0; i < prefix.size(); i++)
        prefix[i] = std::uint8_t(i * 31 + 7);
    fixtures::write_file(dir + "/head.bin", prefix);
    std::vector<std::string> args = build_args(dir + "/pembrox.dll");
    // Position 1 is just behind "build", which has to stay the first argument.
    args.insert(args.begin() + 1, {"--prefix", dir + "/head.bin"});

    run_result r = run_tool(args);

    EXPECT_EQ(done, r.status) << r.output;
    // run_tool joins both output streams, so a successful build must print nothing on either.
    EXPECT_EQ("", r.output);
    EXPECT_PRED_FORMAT2(same_bytes, fixtures::assemble_pack(prefix, media[0], media[1], media[2]),
                        fixtures::read_file(dir + "/pembrox.dll"));
}

TEST_F(PackTool, BuildWithoutAPrefixHeadsThePackLikeAnExecutable)
{
    ASSERT_EQ(done, run_tool(build_args(dir + "/pembrox.dll")).status);

    bytes p = fixtures::read_file(dir + "/pembrox.dll");
    ASSERT_EQ(pack::pack_length, p.size());
    // The default prefix is taken from the pack itself, so the comparison below proves only that
    // the media follow it. What the prefix holds is checked after that.
    bytes prefix(p.begin(), p.begin() + pack::prefix_length);
    EXPECT_PRED_FORMAT2(same_bytes, fixtures::assemble_pack(prefix, media[0], media[1], media[2]), p);
    const char stub[] = "This program cannot be run in DOS mode.";
    EXPECT_EQ(0, std::memcmp(p.data(), "MZ", 2));
    // The - 1 leaves out the terminating zero of the array, which the search would otherwise
    // expect in the file as well.
    EXPECT_NE(prefix.end(), std::search(prefix.begin(), prefix.end(), stub, stub + sizeof stub - 1));
    EXPECT_TRUE(contains(run_tool({"inspect", dir + "/pembrox.dll"}).output, "MZ/PE: PE32 i386 GUI executable"));
}

TEST_F(PackTool, BuildAcceptsAnOddChunkWithItsPadByte)
{
    // Chunks of odd length are followed by a pad byte that their size leaves out: a 3-byte "note" chunk
    // before "data" takes 12 bytes, which the samples give up to keep the slot's length.
    bytes &w = media[pack::sound];
    const std::size_t data = chunk_at(w, media::wav::data_id);
    // The size field says 3, for "hi!" alone. With the 8-byte header and the pad byte the vector
    // has 12 bytes, and that is the number taken off the samples.
    const bytes note = {'n', 'o', 't', 'e', 3, 0, 0, 0, 'h', 'i', '!', 0};
    // The size is lowered before the insertion, while data still points at the "data" header;
    // afterwards that header stands 12 bytes further on.
    media::put32(&w[data + media::wav::chunk_size], media::get32(&w[data + media::wav::chunk_size]) - note.size());
    w.insert(w.begin() + data, note.begin(), note.end());
    // The insertion made the file 12 bytes longer, and this drops the last 12 bytes, which are
    // samples. The shortened data chunk then ends with the file again, and the size in the RIFF
    // header still fits.
    w.resize(slots[pack::sound].length);
    fixtures::write_file(path(pack::sound), w);

    run_result r = run_tool(build_args(dir + "/pembrox.dll"));

    EXPECT_EQ(done, r.status) << r.output;
}

TEST_F(PackTool, BuildTakesGnuOptionForms)
{
    // --opt=value and --opt value, options after the files, and "--" before a file whose name starts with '-'
    bytes prefix(pack::prefix_length, 0x33);
    fixtures::write_file(dir + "/head.bin", prefix);
    // The same sound under a name that looks like an option. The other tests pass full paths,
    // which never start with a dash.
    fixtures::write_file(dir + "/-sound.wav", media[pack::sound]);

    // The tool runs inside dir so that the names can be given bare: with the folder in front,
    // -sound.wav would no longer begin with a dash and "--" would not be tested.
    split_result r = run_tool_split({"build", "black.bmp", "--output=p.dll", "--prefix", "head.bin", "--", "white.bmp",
                                     "-sound.wav"},
                                    dir);

    EXPECT_EQ(done, r.status) << r.err;
    EXPECT_EQ("", r.out + r.err);
    EXPECT_PRED_FORMAT2(same_bytes, fixtures::assemble_pack(prefix, media[0], media[1], media[2]),
                        fixtures::read_file(dir + "/p.dll"));
}

TEST_F(PackTool, ExtractGivesBackWhatWasBuilt)
{
    bytes prefix(pack::prefix_length, 0x5a);
    fixtures::write_file(dir + "/head.bin", prefix);
    std::vector<std::string> args = build_args(dir + "/pembrox.dll");
    args.insert(args.begin() + 1, {"--prefix", dir + "/head.bin"});
    ASSERT_EQ(done, run_tool(args).status);

    // The folder out does not exist yet, so extract has to create it.
    run_result r = run_tool({"extract", dir + "/pembrox.dll", dir + "/out"});

    ASSERT_EQ(done, r.status) << r.output;
    std::vector<std::string> expected = {pack::prefix_file};
    for (const pack::slot &s : slots)
        expected.push_back(s.file);
    // folder_names returns its names sorted, so the expected list has to be put in the same order.
    // Being equal, not just contained, it also shows that no other file was left in the folder.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, folder_names(dir + "/out"));
    EXPECT_PRED_FORMAT2(same_bytes, prefix, fixtures::read_file(dir + "/out/" + pack::prefix_file));
    for (int i = 0; i < pack::slot_count; i++)
        EXPECT_PRED_FORMAT2(same_bytes, media[i], fixtures::read_file(dir + "/out/" + slots[i].file)) << slots[i].file;
}

TEST_F(PackTool, ExtractOverwritesOnlyWhenForced)
{
    ASSERT_EQ(done, run_tool(build_args(dir + "/pembrox.dll")).status);
    ASSERT_EQ(done, run_tool({"extract", dir + "/pembrox.dll", dir + "/out"}).status);
    std::string sound = dir + "/out/" + slots[pack::sound].file;
    // Four bytes that no extraction would write stand in for a file the user wants to keep. They
    // tell a file left alone from one written again with the same content.
    fixtures::write_file(sound, {'k', 'e', 'e', 'p'});

    run_result r = run_tool({"extract", dir + "/pembrox.dll", dir + "/out"});
    EXPECT_EQ(refused, r.status);
    // A line for each file in the way, and one for what that means
    for (const std::string &name : folder_names(dir + "/out"))
        EXPECT_TRUE(contains(r.output, "drovane-pack: " + dir + "/out/" + name + " exists; expected no file there\n"))
            << r.output;
    const std::string outcome = "drovane-pack: nothing extracted; --force overwrites files that exist\n";
    // One line for each of the three media, one for the prefix file and one for the outcome make
    // five, so nothing else may be printed.
    EXPECT_EQ(pack::slot_count + 2, std::count(r.output.begin(), r.output.end(), '\n')) << r.output;
    EXPECT_TRUE(contains(r.output, outcome)) << r.output;
    EXPECT_PRED_FORMAT2(same_bytes, bytes({'k', 'e', 'e', 'p'}), fixtures::read_file(sound));

    // The same command with -f succeeds, and the sound is checked to be the built one again.
    EXPECT_EQ(done, run_tool({"extract", "-f", dir + "/pembrox.dll", dir + "/out"}).status);
    EXPECT_PRED_FORMAT2(same_bytes, media[pack::sound], fixtures::read_file(sound));
}

TEST_F(PackTool, ExtractRefusesAShortPack)
{
    bytes p = fixtures::assemble_pack(fixtures::blank_prefix(), media[0], media[1], media[2]);
    // One byte short is the smallest cut, so a check that allowed for a little less would be
    // caught.
    p.pop_back();
    fixtures::write_file(dir + "/short.dll", p);

    run_result r = run_tool({"extract", dir + "/short.dll", dir + "/out"});

    EXPECT_EQ(refused, r.status);
    EXPECT_TRUE(contains(r.output, std::to_string(p.size()) + " bytes, the layout takes " +
                                       std::to_string(pack::pack_length)))
        << r.output;
    // The full list shows that neither the folder out nor a part of a file was made before the
    // pack was refused.
    EXPECT_EQ(std::vector<std::string>({"black.bmp", "idiot.wav", "short.dll", "white.bmp"}), folder_names(dir));
}

TEST_F(PackTool, AFailedBuildLeavesTheExistingPackAlone)
{
    bytes old = {'o', 'l', 'd'};
    fixtures::write_file(dir + "/pembrox.dll", old);
    // The form type turns from WAVE into XAVE, which makes build refuse the sound while an older
    // pack already lies at its output path.
    media[pack::sound][media::wav::form] = 'X';
    fixtures::write_file(path(pack::sound), media[pack::sound]);
    // Taken after the old pack and the spoiled sound are written, so that what differs later comes
    // from the tool alone. The names would not show a changed pack, which is why its bytes are
    // compared too.
    std::vector<std::string> before = folder_names(dir);

    EXPECT_EQ(refused, run_tool(build_args(dir + "/pembrox.dll")).status);

    EXPECT_PRED_FORMAT2(same_bytes, old, fixtures::read_file(dir + "/pembrox.dll"));
    EXPECT_EQ(before, folder_names(dir));
}

TEST_F(PackTool, AWriteThatFailsLateLeavesNoTemporaryFile)
{
    // A file size limit stands in for a full disk: the pack's writes fail part of the way through.
    std::vector<std::string> before = folder_names(dir);

    // Going over the file size limit raises SIGXFSZ, which would end the tool. The empty trap
    // makes the shell ignore it, the tool inherits that, and its write fails with an error it can
    // report. ulimit -f counts blocks of 512 or 1024 bytes depending on the shell, so the limit is
    // 614400 bytes at most.
    run_result r = run_shell("trap '' XFSZ; ulimit -f 600; '" DROVANE_PACK_TOOL "' build -o " + dir + "/pembrox.dll " +
                             path(pack::first_picture) + " " + path(pack::second_picture) + " " + path(pack::sound));

    // A file that cannot be written counts as failed, unlike media that are turned down, which
    // give refused.
    EXPECT_EQ(failed, r.status);
    EXPECT_TRUE(contains(r.output, "drovane-pack: cannot write")) << r.output;
    EXPECT_EQ(before, folder_names(dir));
}

// One spoiled medium that build must refuse, naming the slot, the file, what it expected and what it found.
struct refusal {
    const char *name;
    pack::slot_id slot;
    // Changes the valid medium in memory and may change its length; the test writes the result to
    // disk afterwards.
    std::function<void(bytes &)> spoil;
    // A fragment of the output, so a case can leave out the slot and file that the test checks for
    // all of them.
    std::string message;
};

// Where the fixtures' 8-bit pictures start their pixels: after the headers and a full palette.
constexpr std::size_t fixture_pixels_at = media::bmp::info_end + 256 * media::bmp::palette_entry_size;

// The sum is made in long, so a negative change would not wrap round as it could in an unsigned
// type. A change of 0 gives the slot's own length.
std::string length_of(pack::slot_id slot, long change) { return std::to_string(long(slots[slot].length) + change); }

std::vector<refusal> refusals()
{
    using namespace media;
    const pack::slot_id first = pack::first_picture, second = pack::second_picture, sound = pack::sound;
    const std::uint32_t short_picture = 485000;
    // The inner lambda copies at and v, since it runs long after set32 has returned.
    auto set32 = [](std::size_t at, std::uint32_t v) { return [=](bytes &b) { put32(&b[at], v); }; };
    auto set16 = [](std::size_t at, std::uint16_t v) { return [=](bytes &b) { put16(&b[at], v); }; };
    // field counts from the start of the chunk's body: with the chunk at 12 and a header of 8
    // bytes, field 0 is written at 20. The chunk is searched for when the case runs, because only
    // then are there bytes to search.
    auto in_fmt = [](std::size_t field, std::uint16_t v) {
        return [=](bytes &b) { put16(&b[chunk_at(b, wav::fmt_id) + wav::chunk_header_size + field], v); };
    };
    // The chunk keeps its size and merely becomes one of an unknown kind, so a reader can step
    // over it and must then miss the one it needs. Only the pointer is copied, so id has to be a
    // string that lasts.
    auto rename_chunk = [](const char *id) {
        return [=](bytes &b) { std::memcpy(&b[chunk_at(b, id)], "junk", 4); };
    };
    // A case should break one rule and leave the others kept, or another check may answer with a
    // different message. A RIFF size leaves out the bytes up to its own end, so length -
    // riff_size_end + 2 declares a file 2 bytes too long. Moving the pixels from fixture_pixels_at
    // to 2000 moves their end by the same distance, past the end of the file.
    return {
        {"PictureOfTheWrongLength", second,
         [=](bytes &b) {
             // The size in the header is changed along with the file, so the two agree and only
             // the slot's length is left to complain about.
             b.resize(short_picture);
             put32(&b[bmp::file_size], short_picture);
         },
         "white.bmp: " + std::to_string(short_picture) + " bytes, the slot holds " + length_of(second, 0)},
        {"SoundOfTheWrongLength", sound,
         [](bytes &b) {
             // Two bytes are one 16-bit sample. The RIFF size grows with them, as otherwise the
             // header would disagree with the file and that would be a second fault.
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
             // Only the chunk's own size grows. The RIFF size and the file stay as they are, so
             // the chunk claims to end 2 bytes past both.
             std::size_t at = chunk_at(b, wav::data_id) + wav::chunk_size;
             put32(&b[at], get32(&b[at]) + 2);
         },
         "ends at " + length_of(sound, 2) + ", past the RIFF end at " + length_of(sound, 0)},
    };
}

void PrintTo(const refusal &c, std::ostream *os) { *os << c.name; }

// PackTool is a gtest test already, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class BuildRefuses : public PackTool, public ::testing::WithParamInterface<refusal> {};

TEST_P(BuildRefuses, NamingSlotFileAndFault)
{
    const refusal &c = GetParam();
    // The spoiled medium replaces the valid one that SetUp wrote, while the other two stay valid,
    // so the refusal has to come from this slot.
    GetParam().spoil(media[c.slot]);
    fixtures::write_file(path(c.slot), media[c.slot]);
    std::vector<std::string> before = folder_names(dir);

    run_result r = run_tool(build_args(dir + "/pembrox.dll"));

    EXPECT_EQ(refused, r.status);
    // The slot's name and the full path are expected in front of the fault, so that a user with
    // three files on the command line knows which one is meant.
    EXPECT_TRUE(contains(r.output, "drovane-pack: " + media::slot_name(c.slot) + " " + path(c.slot) + ": "))
        << r.output;
    EXPECT_TRUE(contains(r.output, c.message)) << "expected: " << c.message << "\nfound: " << r.output;
    EXPECT_TRUE(contains(r.output, "was not written; 'drovane-pack fit' takes pictures and sounds of any size"))
        << "expected a pointer to fit, found: " << r.output;
    // The list was taken after the spoiled file was written, so a pack or temporary file left by
    // the tool would show up here.
    EXPECT_EQ(before, folder_names(dir)) << "nothing may be written";
}

INSTANTIATE_TEST_SUITE_P(Media, BuildRefuses, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<refusal> &i) { return i.param.name; });

// A command line with its exit status and a fragment of what it must print. "@" stands for the test's folder.
struct command_case {
    const char *name;
    std::vector<std::string> args;
    // failed is for files that cannot be opened or created, refused for files that were read and
    // found wrong.
    int status;
    std::string message;
};

// The table is built before a test has made its folder, so the paths carry "@" until the test
// fills it in. The prefix case uses a picture as its prefix: a file that exists and can be read
// but has the wrong length. Its message spans two lines, which checks their order as well.
std::vector<command_case> command_cases()
{
    return {
        {"BuildFromAMissingFile", {"build", "-o", "@/p.dll", "@/black.bmp", "@/white.bmp", "@/none.wav"}, failed,
         "drovane-pack: cannot open @/none.wav: No such file or directory"},
        {"BuildIntoAMissingFolder", {"build", "-o", "@/no/p.dll", "@/black.bmp", "@/white.bmp", "@/idiot.wav"},
         failed, "cannot create a temporary file in @/no"},
        {"BuildWithAShortPrefix",
         {"build", "--prefix", "@/black.bmp", "-o", "@/p.dll", "@/black.bmp", "@/white.bmp", "@/idiot.wav"}, refused,
         "prefix @/black.bmp: " + std::to_string(slots[pack::first_picture].length) + " bytes, the prefix is " +
             std::to_string(pack::prefix_length) + "\ndrovane-pack: refused the media above; @/p.dll was not written\n"},
        {"InspectAMissingPack", {"inspect", "@/none.dll"}, failed, "drovane-pack: cannot open @/none.dll"},
    };
}

void PrintTo(const command_case &c, std::ostream *os) { *os << c.name; }

class Command : public PackTool, public ::testing::WithParamInterface<command_case> {};

TEST_P(Command, ExitsAndSays)
{
    std::vector<std::string> args;
    // The expected message goes through the same expansion below, so that both name the same
    // folder.
    for (const std::string &a : GetParam().args)
        args.push_back(expand(a, dir));

    run_result r = run_tool(args);

    EXPECT_EQ(GetParam().status, r.status) << r.output;
    EXPECT_TRUE(contains(r.output, expand(GetParam().message, dir)))
        << "expected: " << expand(GetParam().message, dir) << "\nfound: " << r.output;
    // SetUp leaves exactly one file for each slot, so any other count means the tool added or
    // removed something.
    EXPECT_EQ(pack::slot_count, int(folder_names(dir).size())) << "nothing may be written";
}

INSTANTIATE_TEST_SUITE_P(Line, Command, ::testing::ValuesIn(command_cases()),
                         [](const ::testing::TestParamInfo<command_case> &i) { return i.param.name; });

// A command line that misuses the tool, and the one line it must say about it before pointing to the help.
struct usage_case {
    const char *name;
    std::vector<std::string> args;
    std::string message;  // the whole first line
    std::string help;     // the command whose help the second line points to
};

// No placeholder is needed here, as the tool runs inside the test's folder and takes bare names.
// Some of them, such as a.dll, do not exist: the misuse has to be reported without a word about
// files that cannot be opened.
std::vector<usage_case> usage_cases()
{
    return {
        {"NoMode", {}, "drovane-pack: expected a mode (build, fit, inspect or extract), found none", "drovane-pack"},
        {"UnknownMode", {"pack"}, "drovane-pack: expected a mode (build, fit, inspect or extract), found pack",
         "drovane-pack"},
        {"UnknownToolOption", {"--fast"}, "drovane-pack: unrecognized option '--fast'", "drovane-pack"},
        {"BuildWithoutOutput", {"build", "black.bmp", "white.bmp", "idiot.wav"},
         "drovane-pack: build: expected -o PACK, found none", "drovane-pack build"},
        {"BuildWithTwoMedia", {"build", "-o", "p.dll", "black.bmp", "white.bmp"},
         "drovane-pack: build: expected 3 media files, found 2", "drovane-pack build"},
        {"BuildWithUnknownOption", {"build", "--fast", "-o", "p.dll", "black.bmp", "white.bmp", "idiot.wav"},
         "drovane-pack: build: unrecognized option '--fast'", "drovane-pack build"},
        {"OutputWithoutAName", {"build", "black.bmp", "white.bmp", "idiot.wav", "-o"},
         "drovane-pack: build: option requires an argument -- 'o'", "drovane-pack build"},
        {"HelpWithAValue", {"fit", "--help=all"}, "drovane-pack: fit: option '--help' doesn't allow an argument",
         "drovane-pack fit"},
        {"FitWithOneFile", {"fit", "-o", "p.dll", "black.bmp"},
         "drovane-pack: fit: expected two pictures and a sound, found 1 file", "drovane-pack fit"},
        {"InspectWithoutPack", {"inspect"}, "drovane-pack: inspect: expected one PACK, found 0 arguments",
         "drovane-pack inspect"},
        {"InspectWithTwoPacks", {"inspect", "a.dll", "b.dll"},
         "drovane-pack: inspect: expected one PACK, found 2 arguments", "drovane-pack inspect"},
        {"ExtractWithoutFolder", {"extract", "--force", "p.dll"},
         "drovane-pack: extract: expected PACK and DIR, found 1 argument", "drovane-pack extract"},
        {"ExtractWithUnknownShortOption", {"extract", "-x", "p.dll", "out"},
         "drovane-pack: extract: invalid option -- 'x'", "drovane-pack extract"},
    };
}

void PrintTo(const usage_case &c, std::ostream *os) { *os << c.name; }

class ToolUsage : public PackTool, public ::testing::WithParamInterface<usage_case> {};

TEST_P(ToolUsage, IsOneLineAndAPointerToTheHelp)
{
    // The two streams are kept apart here, since the test is also about which of them the message
    // goes to.
    split_result r = run_tool_split(GetParam().args, dir);

    EXPECT_EQ(failed, r.status);
    EXPECT_EQ("", r.out);
    // The comparison is for the whole text, so one more line, or the full help printed after an
    // error, would fail.
    EXPECT_EQ(GetParam().message + "\nTry '" + GetParam().help + " --help' for more information.\n", r.err);
    EXPECT_EQ(pack::slot_count, int(folder_names(dir).size())) << "nothing may be written";
}

INSTANTIATE_TEST_SUITE_P(Tool, ToolUsage, ::testing::ValuesIn(usage_cases()),
                         [](const ::testing::TestParamInfo<usage_case> &i) { return i.param.name; });

// The help tests and the completion test go through this list, so a new mode is covered by them
// once it is added here.
const char *const modes[] = {"build", "fit", "inspect", "extract"};
// The heading under which a help text lists its exit statuses. It also serves as the mark at which
// a mode's help is cut off before it is looked for in the tool's.
const std::string exit_status = "Exit status:\n";

TEST(ToolHelp, ForEachModeGoesToStandardOutput)
{
    for (const char *mode : modes)
        for (const char *option : {"--help", "-h"}) {
            split_result r = run_tool_split({mode, option});
            EXPECT_EQ(done, r.status) << mode << " " << option;
            EXPECT_EQ("", r.err) << mode << " " << option;
            // Position 0 means that the help begins with this text; a match further down or none
            // at all fails. The space after the mode keeps a longer word from passing.
            EXPECT_EQ(0u, r.out.find(std::string("Usage: drovane-pack ") + mode + " ")) << r.out;
            // The two newlines ask for an empty line above the heading.
            EXPECT_TRUE(contains(r.out, "\n\n" + exit_status)) << r.out;
            for (const char *other : modes) {
                if (other != mode) {
                    EXPECT_FALSE(contains(r.out, std::string("Usage: drovane-pack ") + other)) << r.out;
                }
            }
        }
}

TEST(ToolHelp, OfTheToolHoldsEveryModesHelpAndTheExitStatuses)
{
    for (const char *option : {"--help", "-h"}) {
        split_result all = run_tool_split({option});
        EXPECT_EQ(done, all.status);
        EXPECT_EQ("", all.err);
        EXPECT_EQ(0u, all.out.find("Usage: drovane-pack MODE ")) << all.out;
        for (const char *mode : modes) {
            // A mode's help less its exit statuses, which close the tool's help once
            std::string one = run_tool_split({mode, "--help"}).out;
            // Everything from the heading on is removed. If the heading were not there, find would
            // give npos and erase would throw, so the test fails in that case too.
            one.erase(one.find(exit_status));
            EXPECT_TRUE(contains(all.out, one)) << "expected the help of " << mode << " in:\n" << all.out;
        }
        // The text is compared with its spaces and line ends, so a change to the tool's wording
        // has to be made here as well.
        EXPECT_TRUE(contains(all.out, exit_status + " 0  done; inspect: the pack is clean\n"
                                                    " 1  an input was refused and nothing was written; inspect: the "
                                                    "pack has problems\n"
                                                    " 2  a usage error, or a file could not be read or written\n"))
            << all.out;
    }
}

TEST(ToolHelp, StatesTheSoundSlotsLength)
{
    char seconds[32];
    // The cast keeps the fraction: 50000 frames at 20000 a second are 2.5 s, where whole numbers
    // would give 2.0 s. The length is worked out from the fixtures' constants, so the help cannot
    // go on naming an old one.
    std::snprintf(seconds, sizeof seconds, "%.1f s", double(fixtures::sound_frames) / fixtures::sound_rate);
    std::string help = run_tool_split({"fit", "--help"}).out;
    EXPECT_TRUE(contains(help, std::string("fills the slot's ") + seconds + ":")) << help;
    EXPECT_TRUE(contains(help, std::string("where the sound's ") + seconds + " start")) << help;
}

TEST(ToolHelp, VersionGoesToStandardOutput)
{
    for (const char *option : {"--version", "-V"}) {
        split_result r = run_tool_split({option});
        EXPECT_EQ(done, r.status);
        EXPECT_EQ(std::string("drovane-pack ") + DROVANE_VERSION + "\n", r.out);
        EXPECT_EQ("", r.err);
    }
}

// One way a pack can be wrong, and the problem line inspect must print for it.
struct finding {
    const char *name;
    // Works on a whole pack, prefix included, so offsets into a slot need the slot's own offset
    // added.
    std::function<void(bytes &)> spoil;
    int status;
    // Each entry is looked for by itself, so their order in the output is not checked. A leading
    // newline ties an entry to the start of a line.
    std::vector<std::string> lines;
};

std::vector<finding> findings()
{
    using namespace media;
    const std::size_t end = pack::pack_length;
    const std::string prefix = std::to_string(pack::prefix_length);
    // This has to stay a reference into slots. A lambda below captures it by reference and runs
    // after findings() has returned, when a local copy would be gone.
    const pack::slot &sound = slots[pack::sound];
    // A cut at 100 falls inside the prefix, so the prefix is cut and all three slots are missing,
    // which makes the 4 problems. One byte less at the end touches the last slot only. The cases
    // with 5 bytes and 1 byte too many are both there because the wording changes between "bytes"
    // and "byte".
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
        {"OneBytePastTheEnd", [](bytes &p) { p.push_back(0); }, refused,
         {": 1 byte past the end of the layout at " + std::to_string(end) + "\n", "\n1 problem\n"}},
        {"MediaShifted",
         [](bytes &p) {  // a first picture 10 bytes short moves everything after it
             // The gap opens 2000 bytes into the first picture, behind its headers and palette, so
             // that picture still has a valid header. The two later media now start 10 bytes
             // before their slots, and inspect finds other bytes where "BM" and "RIFF" should be.
             p.erase(p.begin() + pack::prefix_length + 2000, p.begin() + pack::prefix_length + 2010);
             // Ten zero bytes at the end bring back the full length, so that the shift is not
             // reported as a cut.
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
    // The pack is put together here and not by the tool, so inspect is tested without relying on
    // build. Its blank prefix has no MZ header, and the first case shows that such a pack is clean
    // all the same.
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

// The bash completion, sourced on its own as bash-completion would, in a folder of a few files.
class ToolCompletion : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_folder();
        // mkdir takes its arguments in order, so files exists by the time files/sub is made. The
        // folder lies one level below dir to keep complete.sh, which is written to dir, out of the
        // file names offered.
        ASSERT_EQ(0, run_shell("mkdir '" + dir + "/files' '" + dir + "/files/sub'").status);
        // The name with a dash shows whether a reply is treated as an option or as a file.
        for (const char *name : {"a.png", "b.wav", "-odd.wav"})
            fixtures::write_file(dir + "/files/" + name, {'x'});
    }
    void TearDown() override { remove_folder(dir); }

    // Its replies when `words` are typed, the cursor at the end of the last.
    std::set<std::string> complete(const std::vector<std::string> &words) const
    {
        // The script sets the variables that bash fills in during completion, calls the function
        // and prints its replies one to a line. The words are put in single quotes as they are, so
        // none of them may contain one.
        std::string script = "source '" DROVANE_COMPLETION "' || exit 1\nCOMP_WORDS=(";
        for (const std::string &w : words)
            script += " '" + w + "'";
        // COMP_CWORD counts from 0, so for "drovane-pack" and an empty word it is 1. The count of
        // replies is tested first because printf with no arguments would still print an empty
        // line, which would be read as an empty reply. With no replies the script therefore ends
        // with a non-zero status, and the status is not checked.
        script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                  "\n_drovane_pack\n((${#COMPREPLY[@]})) && printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        fixtures::write_file(dir + "/complete.sh", bytes(script.begin(), script.end()));
        // Error messages are joined to the output, so one from the completion would turn up as a
        // reply and fail the comparison.
        run_result r = run_shell("cd '" + dir + "/files' && bash ../complete.sh");
        std::set<std::string> replies;
        std::istringstream lines(r.output);
        // A set holds the replies, so neither their order nor repeats count.
        for (std::string line; std::getline(lines, line);)
            replies.insert(line);
        return replies;
    }

    std::string dir;
};

struct completion_case {
    const char *name;
    std::vector<std::string> words;
    std::set<std::string> replies;
};

std::vector<completion_case> completion_cases()
{
    // An empty last word means the cursor stands after a space. "=" is a word of its own because
    // bash splits words there when completing, so --fit=con arrives as three words. An empty set
    // of replies means that nothing may be offered, as for a colour or an unknown mode. For
    // extract's second argument the folder alone is expected, since a file cannot be extracted
    // into.
    return {
        {"Modes", {"drovane-pack", ""}, {"build", "fit", "inspect", "extract", "--help", "--version"}},
        {"ModeBegun", {"drovane-pack", "in"}, {"inspect"}},
        {"BuildOptions", {"drovane-pack", "build", "--"}, {"--output=", "--prefix=", "--help"}},
        {"FitOptions", {"drovane-pack", "fit", "-"},
         {"--output=", "--prefix=", "--fit=", "--background=", "--start=", "--quiet", "--help"}},
        {"InspectOptions", {"drovane-pack", "inspect", "--"}, {"--help"}},
        {"ExtractOptions", {"drovane-pack", "extract", "--f"}, {"--force"}},
        {"FitValues", {"drovane-pack", "fit", "--fit", ""}, {"cover", "contain"}},
        {"FitValueAfterEquals", {"drovane-pack", "fit", "--fit", "=", "con"}, {"contain"}},
        {"NoGuessAtAColour", {"drovane-pack", "fit", "--background", ""}, {}},
        {"Files", {"drovane-pack", "fit", "-o", "p.dll", "a.png", ""}, {"a.png", "b.wav", "-odd.wav", "sub"}},
        {"OutputFile", {"drovane-pack", "build", "--output", "b"}, {"b.wav"}},
        {"OutputFileAfterEquals", {"drovane-pack", "build", "--output", "=", "a"}, {"a.png"}},
        {"FileAfterTheOptionsEnd", {"drovane-pack", "build", "--", "-"}, {"-odd.wav"}},
        {"ExtractPack", {"drovane-pack", "extract", "--force", ""}, {"a.png", "b.wav", "-odd.wav", "sub"}},
        {"ExtractFolder", {"drovane-pack", "extract", "--force", "a.png", ""}, {"sub"}},
        {"UnknownMode", {"drovane-pack", "pack", ""}, {}},
    };
}

void PrintTo(const completion_case &c, std::ostream *os) { *os << c.name; }

class ToolCompletes : public ToolCompletion, public ::testing::WithParamInterface<completion_case> {};

TEST_P(ToolCompletes, WhatFitsTheCursor)
{
    EXPECT_EQ(GetParam().replies, complete(GetParam().words));
}

INSTANTIATE_TEST_SUITE_P(Tool, ToolCompletes, ::testing::ValuesIn(completion_cases()),
                         [](const ::testing::TestParamInfo<completion_case> &i) { return i.param.name; });

TEST_F(ToolCompletion, OffersTheOptionsEachModesHelpLists)
{
    for (const char *mode : modes) {
        std::set<std::string> offered;
        // An option that takes a value is offered with its equals sign, which the help text is not
        // searched for: "--output=" is cut to "--output". Without the sign find gives npos and
        // substr keeps the whole word.
        for (std::string option : complete({"drovane-pack", mode, "--"}))
            offered.insert(option.substr(0, option.find('=')));
        std::set<std::string> listed;
        std::string help = run_tool_split({mode, "--help"}).out;
        // Each round starts at the next "--" and reads small letters up to the first other
        // character, so "--output=PACK" gives "--output". An option with a second dash in its name
        // would be cut short there, and a bare "--" in the help would count as an option. If the
        // text ends in a name, end is npos, substr takes the rest and the next search finds
        // nothing.
        for (std::size_t at = 0; (at = help.find("--", at)) != std::string::npos;) {
            std::size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz", at + 2);
            listed.insert(help.substr(at, end - at));
            at = end;
        }
        // Equal sets work both ways: an option missing from the completion fails, and so does one
        // offered that the help does not mention.
        EXPECT_EQ(listed, offered) << mode;
    }
}

}  // namespace
