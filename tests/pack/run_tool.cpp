// Running the built pack tool, and a scratch folder per test.
#include "run_tool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <stdexcept>
#include <sys/wait.h>

// A command line is put together as one string and handed to the shell, whose exit status and
// joined output come back in a run_result. run_tool quotes the tool's path and each argument into
// that string; run_tool_held puts a memory limit and timeout(1) in front of the same string.
// Nothing is kept between calls, so a caller of make_folder has to pass the path to remove_folder
// itself.
static std::string quote(const std::string &s)
{
    // Inside single quotes nothing can be escaped, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

run_result run_shell(const std::string &command)
{
    // The redirection lands at the end of the text, so in a; b it covers only b.
    std::FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        throw std::runtime_error("cannot run " + command);
    run_result r{-1, ""};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    int status = pclose(p);
    // Only a normal exit of the shell replaces the -1 set above.
    if (status != -1 && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

static std::string tool_command(const std::vector<std::string> &args)
{
    std::string command = quote(DROVANE_PACK_TOOL);
    for (const std::string &a : args)
        command += " " + quote(a);
    return command;
}

run_result run_tool(const std::vector<std::string> &args) { return run_shell(tool_command(args)); }

run_result run_tool_held(const std::vector<std::string> &args, long address_space_kib, int seconds)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer maps terabytes of shadow memory as the tool starts, which no limit on address space
    // admits: a sanitized tool, built like these tests, is held to as much resident memory by the sanitizer.
    std::string hold = "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=" +
                       std::to_string(address_space_kib / 1024) + "\" && ";
#else
    std::string hold = "ulimit -v " + std::to_string(address_space_kib) + " && ";
#endif
    return run_shell(hold + "exec timeout " + std::to_string(seconds) + " " + tool_command(args));
}

std::string make_folder()
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char name[] = "/tmp/drovane-pack-test.XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("cannot make a scratch folder");
    return name;
}

void remove_folder(const std::string &path) { run_shell("rm -rf " + quote(path)); }

std::vector<std::string> folder_names(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (!d)
        throw std::runtime_error("cannot list " + path);
    while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}
