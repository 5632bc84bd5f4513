// Running the built pack tool and the shell from tests, and a scratch folder per test.
#ifndef DROVANE_TESTS_RUN_TOOL_H
#define DROVANE_TESTS_RUN_TOOL_H

#include "status.h"

#include <string>
#include <vector>

// The tool's exit statuses, as its own header states them.
constexpr int done = tool::ok;
using tool::failed;
using tool::refused;
// timeout(1)'s status when the command it ran was still running: how a held or limited run says the tool hung.
constexpr int hung = 124;

struct run_result {
    int status;          // the exit status, or -1 when it did not exit normally or did not end in time
    std::string output;  // standard output and standard error, interleaved
};

// Runs drovane-pack with these arguments.
run_result run_tool(const std::vector<std::string> &args);

// Runs drovane-pack held to `address_space_kib` of address space (the shell's ulimit -v, setrlimit's RLIMIT_AS;
// built with AddressSanitizer, to as much resident memory) and to `cpu_seconds` of processor time (ulimit -t),
// which a busy machine does not eat into; a tool that waits instead is ended after four times as long on the
// clock, with the status `hung`. Either way, a tool that regresses on a costly input fails its test
// instead of eating the machine.
run_result run_tool_held(const std::vector<std::string> &args, long address_space_kib, int cpu_seconds);

struct split_result {
    int status;       // as run_result's
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs drovane-pack with these arguments, keeping what it writes to each stream apart; `folder`, when given,
// is where it runs.
split_result run_tool_split(const std::vector<std::string> &args, const std::string &folder = "");

// Runs any command line through the shell, e.g. `file`.
run_result run_shell(const std::string &command);

// s in single quotes for the shell, whatever it holds.
std::string quote(const std::string &s);

// s with every "@" replaced by dir and every "{tool}" by the built drovane-pack's path: how the tables of cases
// name the test's folder and the tool.
std::string expand(std::string s, const std::string &dir);

// A fresh empty folder; remove_folder takes it away with everything in it.
std::string make_folder();
void remove_folder(const std::string &path);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string &path);

#endif
