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

// A fresh empty folder; remove_folder takes it away with everything in it.
std::string make_folder();
void remove_folder(const std::string &path);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string &path);

#endif
