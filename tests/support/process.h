// Running programs from tests: start one with its own environment, folder and output, wait for it with a
// deadline, and say how it ended. Every suite and the bench's probe run their programs through these.
#ifndef DROVANE_TESTS_PROCESS_H
#define DROVANE_TESTS_PROCESS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// Changes to the test's own environment: each name is set to its value, or removed when the value is empty.
using env_changes = std::map<std::string, std::string>;

// Where a child's standard output and error go: open descriptors, or -1 to share the test's own.
struct child_streams {
    int out = -1;
    int err = -1;
};

// Forks and runs program with args after it, in dir unless dir is empty. Returns the child's pid, or -1 with
// errno set when it cannot fork. A child that cannot change folder or run the program ends with status 127.
pid_t spawn(const std::string &program, const std::vector<std::string> &args, const env_changes &env,
            const std::string &dir = "", child_streams streams = {});

// Waits up to timeout_ms for the child to end. True once it is reaped, with its wait status; false while it still
// runs, or when it is not this process's child.
bool wait_for_exit(pid_t pid, int timeout_ms, int &status);

// Waits up to timeout_ms for the child to end, and kills it if it has not by then. Returns its exit status, or -1
// when it was killed, did not exit normally or was no unreaped child of this process.
int finish(pid_t pid, int timeout_ms);

// Whether the child has ended, reaping it if so; true for a pid that is not this process's child.
bool ended(pid_t pid);

// How a child ended, for people: "exit status 1", "signal 9".
std::string describe_status(int status);

// What a run left: its exit status (as finish gives it) and what it wrote.
struct run_output {
    int status;
    std::string out;  // its standard output, or both streams interleaved when they were merged
    std::string err;  // its standard error, when kept apart
};

// Runs program with args, as spawn does, and waits up to timeout_ms for it (then kills it), keeping what it writes:
// its standard output and error apart, or with `merged` both in `out` in the order written. Throws when it
// cannot start the program.
run_output run(const std::string &program, const std::vector<std::string> &args, int timeout_ms,
               const env_changes &env = {}, const std::string &dir = "", bool merged = false);

// Whether text holds needle anywhere.
inline bool contains(const std::string &text, const std::string &needle)
{
    return text.find(needle) != std::string::npos;
}

#endif
