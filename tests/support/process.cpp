// Running programs from tests; see process.h.
#include "process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

const std::chrono::milliseconds poll_interval(10);

}  // namespace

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
        for (int fd : {streams.out, streams.err})
            if (fd > STDERR_FILENO)
                close(fd);
        if (dir.empty() || chdir(dir.c_str()) == 0)
            execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

bool wait_for_exit(pid_t pid, int timeout_ms, int &status)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(poll_interval);
    }
}

std::string describe_status(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}
