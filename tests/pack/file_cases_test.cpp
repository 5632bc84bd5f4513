// drovane-pack against the file system: outputs that are inputs or no regular files, FIFOs as inputs, a full
// disk, a replaced pack's mode and owner, and signals in the middle of a write.
#include "media_fixtures.h"
#include "process.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using fixtures::bytes;
using pack::slots;

const char hang_limit[] = "timeout 20 ";
const int signalled_timeout_ms = 60000;  // strace's held flush, then the tool's way out

// A scratch folder with the shipped media under their own names, a 4,096-byte prefix "head.bin", and the pack
// "pembrox.dll" built from them.
class FileCase : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_folder();
        for (const pack::slot &slot : slots)
            fixtures::write_file(dir + "/" + slot.file, fixtures::read_file(std::string(DROVANE_MEDIA_DIR "/") + slot.file));
        fixtures::write_file(dir + "/head.bin", bytes(pack::prefix_length, 0x5a));
        ASSERT_EQ(done, run_shell(expand("{tool} build -o @/pembrox.dll @/black.bmp @/white.bmp @/idiot.wav", dir)).status);
    }
    void TearDown() override { remove_folder(dir); }

    // The bytes of every regular file in the folder, by name.
    std::map<std::string, bytes> contents() const
    {
        std::map<std::string, bytes> all;
        for (const std::string &name : folder_names(dir))
            if (struct stat st; stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                all[name] = fixtures::read_file(dir + "/" + name);
        return all;
    }

    std::string dir;
};

// A command run against the folder: "@" stands for the folder and "{tool}" for the tool. `prepare` makes the case's
// files with the shell first; afterwards no file the folder held may have changed, and `still` must hold.
struct file_case {
    const char *name;
    std::string prepare;
    std::string command;
    int status;
    std::string message;
    std::string still;  // a shell test that must succeed afterwards; "" for none
};

void PrintTo(const file_case &c, std::ostream *os) { *os << c.name; }

const std::string media = " @/black.bmp @/white.bmp @/idiot.wav";
// A shell test: the folder holds only the files FileCase put there, no new file and no leftover folder.
const std::string only_its_own =
    "test -z \"$(ls -A @ | grep -v -x -e black.bmp -e white.bmp -e idiot.wav -e head.bin -e pembrox.dll)\"";
const std::string longest_name = std::string(251, 'p') + ".dll";

std::vector<file_case> file_cases()
{
    return {
        {"OutputIsAMedium", "", "{tool} build -o @/white.bmp" + media, failed, "found the input @/white.bmp", ""},
        {"OutputIsAHardLinkToTheSound", "ln @/idiot.wav @/alias.dll", "{tool} build -o @/alias.dll" + media, failed,
         "found the input @/idiot.wav", ""},
        {"OutputIsThePrefix", "", "{tool} build --prefix @/head.bin -o @/head.bin" + media, failed,
         "found the input @/head.bin", ""},
        {"OutputIsAFifo", "mkfifo @/fifo.dll", "{tool} build -o @/fifo.dll" + media, failed,
         "@/fifo.dll: expected a regular file or none, found a FIFO", "test -p @/fifo.dll"},
        {"OutputLinksToADevice", "ln -s /dev/null @/null.dll", "{tool} build -o @/null.dll" + media, failed,
         "found a character device", "test -L @/null.dll && test -c /dev/null"},
        {"ExtractOverAFifo", "mkdir @/out && mkfifo @/out/idiot.wav", "{tool} extract --force @/pembrox.dll @/out", failed,
         "found a FIFO", "test -p @/out/idiot.wav && test \"$(ls @/out)\" = idiot.wav"},
        {"FifoToInspect", "mkfifo @/fifo", "{tool} inspect @/fifo", failed, "@/fifo: expected a regular file, found a FIFO",
         ""},
        {"FifoAsAMedium", "mkfifo @/fifo", "{tool} build -o @/new.dll @/black.bmp @/white.bmp @/fifo", failed,
         "@/fifo: expected a regular file, found a FIFO", "test ! -e @/new.dll"},
        {"FifoAsThePrefix", "mkfifo @/fifo", "{tool} build --prefix @/fifo -o @/new.dll" + media, failed,
         "@/fifo: expected a regular file, found a FIFO", "test ! -e @/new.dll"},
        {"FifoToExtract", "mkfifo @/fifo", "{tool} extract @/fifo @/out", failed,
         "@/fifo: expected a regular file, found a FIFO", "test ! -e @/out"},
        // A file size limit stands in for a full disk: the prefix and the first picture fit, the second does not.
        {"ExtractOnAFullDisk", "", "trap '' XFSZ; ulimit -f 473; {tool} extract @/pembrox.dll @/out", failed,
         "cannot write", "test -d @/out && test -z \"$(ls -A @/out)\""},
        // Unless it is ignored, the limit ends the tool by SIGXFSZ, which leaves nothing behind either; fit's
        // temporary files would go to TMPDIR.
        {"BuildPastTheFileSizeLimit", "", "ulimit -f 473; {tool} build -o @/new.dll" + media, 128 + SIGXFSZ, "",
         only_its_own},
        {"FitPastTheFileSizeLimit", "", "ulimit -f 473; TMPDIR=@ {tool} fit -q -o @/new.dll" + media, 128 + SIGXFSZ,
         "", only_its_own},
        {"RebuildOverAPrivatePack", "chmod 600 @/pembrox.dll", "{tool} build -o @/pembrox.dll" + media, done, "",
         "test \"$(stat -c %a @/pembrox.dll)\" = 600"},
        // A name as long as a file system allows, 255 bytes: its temporary name may not be longer.
        {"OutputOfTheLongestName", "", "{tool} build -o @/" + longest_name + media, done, "",
         "test -f @/" + longest_name},
    };
}

class FileCases : public FileCase, public ::testing::WithParamInterface<file_case> {};

TEST_P(FileCases, LeaveEveryFileAsItWas)
{
    const file_case &c = GetParam();
    if (!c.prepare.empty()) {
        ASSERT_EQ(0, run_shell(expand(c.prepare, dir)).status);
    }
    std::map<std::string, bytes> before = contents();

    // The command runs in a subshell, so that a file size limit stays with it
    run_result r = run_shell(hang_limit + std::string("bash -c ") + "\"" + expand(c.command, dir) + "\"");

    EXPECT_NE(hung, r.status) << "expected the tool to end, found it waiting";
    EXPECT_EQ(c.status, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(expand(c.message, dir))) << r.output;
    std::map<std::string, bytes> after = contents();
    for (const auto &[name, data] : before)
        EXPECT_TRUE(after.count(name) && after[name] == data) << "expected " << name << " unchanged";
    for (const std::string &name : folder_names(dir))
        EXPECT_NE('.', name[0]) << "expected no temporary file left, found " << name;
    if (!c.still.empty()) {
        EXPECT_EQ(0, run_shell(expand(c.still, dir)).status) << "expected afterwards: " << expand(c.still, dir);
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, FileCases, ::testing::ValuesIn(file_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileCase, RebuildAsRootKeepsThePacksOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const uid_t owner = 4321;
    const gid_t group = 4322;
    ASSERT_EQ(0, chown((dir + "/pembrox.dll").c_str(), owner, group));

    EXPECT_EQ(done, run_shell(expand("{tool} build -o @/pembrox.dll" + media, dir)).status);

    struct stat st;
    ASSERT_EQ(0, stat((dir + "/pembrox.dll").c_str(), &st));
    EXPECT_EQ(owner, st.st_uid);
    EXPECT_EQ(group, st.st_gid);
}

// A signal that ends build, fit or extract while the temporary file is being written. strace holds the tool at
// the flush of its temporary file for a while, so that the signal always comes in the middle of the write.
// fit's temporary files would go to TMPDIR, the test's folder.
struct interruption {
    std::string name;
    std::string command;
    int signal;
    bool ignored;  // started with the signal ignored, as nohup starts a command: the tool must then finish
};

void PrintTo(const interruption &c, std::ostream *os) { *os << c.name; }

class Interrupted : public FileCase, public ::testing::WithParamInterface<interruption> {};

TEST_P(Interrupted, LeavesNoTemporaryFile)
{
    std::map<std::string, bytes> before = contents();
    const std::vector<std::string> names_before = folder_names(dir);
    // (LeakSanitizer cannot work under strace: a sanitized tool that exits normally would fail on that alone.)
    std::string command = (GetParam().ignored ? "trap '' " + std::to_string(GetParam().signal) + "; " : "") +
                          "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; " +
                          "exec strace -f -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=3000000 " +
                          expand(GetParam().command, dir);
    pid_t tracer = spawn("/bin/sh", {"-c", command}, {});
    ASSERT_GT(tracer, 0);

    // The tool is strace's one child; wait for its temporary file (fit's comes after its fitting), then signal it
    pid_t tool = 0;
    bool temporary = false;
    for (int i = 0; i < 1500 && !(tool && temporary); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
        children >> tool;
        for (const std::string &name : folder_names(dir))
            temporary |= name[0] == '.' || (name == "out" ? !folder_names(dir + "/out").empty()
                                                          : std::find(names_before.begin(), names_before.end(), name) ==
                                                                names_before.end());
    }
    ASSERT_TRUE(tool && temporary) << "expected the tool writing a temporary file";
    kill(tool, GetParam().signal);
    int status = 0;
    if (!wait_for_exit(tracer, signalled_timeout_ms, status)) {
        finish(tracer, 0);
        FAIL() << "expected the tool to end within " << signalled_timeout_ms << " ms of the signal";
    }
    if (GetParam().ignored) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == done) << "expected the ignored signal to end nothing";
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << "expected the signal to end it";
    }

    std::vector<std::string> names = folder_names(dir);
    for (const std::string &name : names) {
        EXPECT_NE('.', name[0]) << "expected no temporary file left, found " << name;
        if (name != "out") {
            EXPECT_NE(names_before.end(), std::find(names_before.begin(), names_before.end(), name))
                << "expected nothing new left, found " << name;
        }
    }
    if (std::find(names.begin(), names.end(), "out") != names.end()) {
        EXPECT_TRUE(folder_names(dir + "/out").empty()) << "expected no part extracted";
    }
    EXPECT_TRUE(before == contents()) << "expected every file as it was";
}

std::vector<interruption> interruptions()
{
    std::vector<interruption> all;
    const std::pair<const char *, int> signals[] = {{"Int", SIGINT}, {"Term", SIGTERM}, {"Hup", SIGHUP}};
    for (auto [name, signal] : signals) {
        all.push_back({std::string("Build") + name, "{tool} build -o @/pembrox.dll" + media, signal, false});
        all.push_back({std::string("Fit") + name, "env TMPDIR=@ {tool} fit -q -o @/pembrox.dll" + media, signal, false});
        all.push_back({std::string("Extract") + name, "{tool} extract @/pembrox.dll @/out", signal, false});
    }
    // Rebuilding the pack from its own media leaves it as it was: only the status tells.
    all.push_back({"BuildUnderNohup", "{tool} build -o @/pembrox.dll" + media, SIGHUP, true});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Tool, Interrupted, ::testing::ValuesIn(interruptions()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
