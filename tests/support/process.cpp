// Running programs from tests; see process.h.
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

const std::chrono::milliseconds poll_interval(10);

// A file with no name, for a child's output: nothing is left behind whatever becomes of the test.
int anonymous_file()
{
    // Close-on-exec keeps this descriptor out of started programs. They get the file through dup2
    // copies, which do not inherit the flag.
    int fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(std::string("expected a temporary file for a child's output, found ") +
                                 std::strerror(errno));
    return fd;
}

// Reads by explicit offset from 0, since the child shares the descriptor's file position and
// leaves it at the end of its output.
std::string read_back(int fd)
{
    std::string all;
    char chunk[4096];
    ssize_t got;
    for (off_t at = 0; (got = pread(fd, chunk, sizeof chunk, at)) > 0; at += got)
        all.append(chunk, std::size_t(got));
    return all;
}

}  // namespace

// A variable in env replaces the inherited one, and an empty value removes it. A negative stream
// leaves the child with the parent's. Returns -1 if the fork fails; a failure after it, such as a
// missing program, appears only as exit status 127.
pid_t spawn(const std::string &program, const std::vector<std::string> &args, const env_changes &env,
            const std::string &dir, child_streams streams)
{
    // Everything the child needs is made before the fork: between fork and exec only plain system calls are safe
    std::vector<std::string> entries;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        if (!env.count(entry.substr(0, entry.find('='))))
            entries.push_back(entry);
    }
    for (const auto &[name, value] : env)
        if (!value.empty())
            entries.push_back(name + "=" + value);
    // Pointers are taken only once entries is complete, because growing the vector could move the
    // strings and leave them dangling. The same holds for words and argv.
    std::vector<char *> envp;
    for (std::string &entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        if ((streams.out >= 0 && dup2(streams.out, STDOUT_FILENO) < 0) ||
            (streams.err >= 0 && dup2(streams.err, STDERR_FILENO) < 0))
            _exit(127);
        // The guard spares descriptors 0 to 2, which the program still needs. When both streams
        // are one file, the second close merely fails.
        for (int fd : {streams.out, streams.err})
            if (fd > STDERR_FILENO)
                close(fd);
        // The directory changes first, so a relative program path is resolved against dir. execve
        // does not search PATH.
        if (dir.empty() || chdir(dir.c_str()) == 0)
            execve(program.c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(127);
    }
    return pid;
}

bool wait_for_exit(pid_t pid, int timeout_ms, int &status)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Polling before looking at the clock means even a timeout of 0 notices a child that has
        // already ended. status is meaningful only when the result is true.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(poll_interval);
    }
}

// Gives the exit code, or -1 for a child that was ended by a signal or ran out of time.
int finish(pid_t pid, int timeout_ms)
{
    int status = 0;
    if (wait_for_exit(pid, timeout_ms, status))
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Only a child still unreaped is killed: a pid already reaped may name another process by now
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        // Waits without a limit, since SIGKILL cannot be caught, and reaps the child so no zombie
        // remains.
        waitpid(pid, nullptr, 0);
    }
    return -1;
}

bool ended(pid_t pid)
{
    int status;
    // This reaps an ended child and discards its status, so a later finish on the same pid returns
    // -1. Repeated calls stay true, because waitpid then fails with a nonzero result.
    return waitpid(pid, &status, WNOHANG) != 0;
}

run_output run(const std::string &program, const std::vector<std::string> &args, int timeout_ms,
               const env_changes &env, const std::string &dir, bool merged)
{
    int out = anonymous_file();
    // Merged streams share one file and one position, so their output stays in the order it was
    // written.
    int err = merged ? out : anonymous_file();
    pid_t pid = spawn(program, args, env, dir, {out, err});
    if (pid < 0) {
        close(out);
        if (err != out)
            close(err);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
    }
    // Braced initialisers are evaluated left to right, so the output is read only after finish has
    // returned.
    run_output r{finish(pid, timeout_ms), read_back(out), merged ? "" : read_back(err)};
    close(out);
    if (err != out)
        close(err);
    return r;
}

// Expects the raw value from wait_for_exit, not the result of finish: on Linux, 256 gives "exit
// status 1" and 9 gives "signal 9".
std::string describe_status(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}
