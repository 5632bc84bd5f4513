// Running the built pack tool, and a scratch folder per test.
#ifndef DROVANE_TESTS_RUN_TOOL_H
#define DROVANE_TESTS_RUN_TOOL_H

#include <string>
#include <vector>

struct run_result {
    int status;          // the exit status, or -1 when the tool did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

// Runs drovane-pack with these arguments.
run_result run_tool(const std::vector<std::string> &args);

// Runs drovane-pack held to `address_space_kib` of address space (the shell's ulimit -v, setrlimit's RLIMIT_AS;
// built with AddressSanitizer, to as much resident memory) and to `seconds` of time, after which it is ended
// with timeout(1)'s status, 124: a tool that regresses on a costly input fails its test instead of eating the
// machine.
run_result run_tool_held(const std::vector<std::string> &args, long address_space_kib, int seconds);

// Runs any command line through the shell, e.g. `file`.
run_result run_shell(const std::string &command);

// A fresh empty folder; remove_folder takes it away with everything in it.
std::string make_folder();
void remove_folder(const std::string &path);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string &path);

#endif
