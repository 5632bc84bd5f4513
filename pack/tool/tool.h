// What the pack tool's modes share: their entry points and helps, usage errors, the inputs they read, and the
// one path that writes a pack.
#ifndef DROVANE_PACK_TOOL_H
#define DROVANE_PACK_TOOL_H

#include "media_format.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tool {

constexpr char program[] = "drovane-pack";

// A mode: it runs on its arguments from its own name on (argv[0] naming it as getopt's messages show it),
// returns the tool's exit status, and prints its own help.
struct mode {
    const char *name;
    int (*run)(int argc, char **argv);
    void (*help)(std::FILE *to);
};
extern const mode modes[];
extern const std::size_t mode_count;

int build_mode(int argc, char **argv);
void build_help(std::FILE *to);
int fit_mode(int argc, char **argv);
void fit_help(std::FILE *to);
int inspect_mode(int argc, char **argv);
void inspect_help(std::FILE *to);
int extract_mode(int argc, char **argv);
void extract_help(std::FILE *to);

// The options of both modes that write a pack.
void pack_options_help(std::FILE *to);

// The mode of this name, or nullptr.
const mode *find_mode(const std::string &name);

// "build, fit, inspect or extract"
std::string mode_names();

// GNU's way: with status ok, prints the help of `mode` ("build", "fit"...; nullptr for the whole tool) on
// standard output. With any other status, prints "drovane-pack: MODE: message" when there is a message, then
// the line that points to the help, on standard error. Returns status.
int usage(int status, const char *mode, const std::string &message = "");

// A file the tool reads, or a medium already in memory (`bytes`), which has no file.
struct input {
    std::string path;
    int fd = -1;
    std::uint64_t size = 0;
    struct stat st = {};
    const std::vector<unsigned char> *bytes = nullptr;
};

// Opens every input that is a file; false (reported) when one cannot be read.
bool open_inputs(std::vector<input> &inputs);
void close_inputs(std::vector<input> &inputs);

// Reads a medium from an open file, no further than `limit` bytes past `base`.
media::reader file_reader(int fd, const std::string &name, std::uint64_t base, std::uint64_t limit);

// A medium for a slot: the file `name`, or, where `bytes` is given, a medium made in memory and named for
// messages by the file it was made from.
struct medium {
    std::string name;
    const std::vector<unsigned char> *bytes = nullptr;
};

// Checks the media (and the prefix file, when `prefix_path` is not empty) and writes the pack to `out`, whole
// or not at all: build's work, which fit hands its fitted media, so that a fitted pack is checked, assembled
// and written exactly as a built one. Returns the tool's exit status.
int assemble(const std::string &out, const std::string &prefix_path, const std::vector<medium> &media);

// A path as one word to paste into a shell: a path under HOME starts with ~/, outside any quotes, and the rest is
// put in single quotes unless it holds only letters, digits and . _ / , + -
std::string shell_word(const std::string &path);

// The command line that plays `pack`, the drovane command that came with this tool (found beside it, else on PATH)
// named as the shell that ran the tool finds it; "" when there is none.
std::string play_command(const std::string &pack);

}  // namespace tool

#endif
