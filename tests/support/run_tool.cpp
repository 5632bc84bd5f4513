// Running the built pack tool and the shell from tests, and a scratch folder per test.
#include "run_tool.h"

#include "process.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <stdexcept>

namespace {

// Generous: the slowest run, a fit of large pictures, takes seconds, and the machine may be busy.
const int run_timeout_ms = 300000;
const char tool_mark[] = "{tool}";

}  // namespace

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string expand(std::string s, const std::string &dir)
{
    for (std::size_t at = 0; (at = s.find('@', at)) != std::string::npos; at += dir.size())
        s.replace(at, 1, dir);
    for (std::size_t at; (at = s.find(tool_mark)) != std::string::npos;)
        s.replace(at, std::strlen(tool_mark), DROVANE_PACK_TOOL);
    return s;
}

run_result run_shell(const std::string &command)
{
    run_output r = run("/bin/sh", {"-c", command}, run_timeout_ms, {}, "", true);
    return {r.status, r.out};
}

run_result run_tool(const std::vector<std::string> &args)
{
    run_output r = run(DROVANE_PACK_TOOL, args, run_timeout_ms, {}, "", true);
    return {r.status, r.out};
}

run_result run_tool_held(const std::vector<std::string> &args, long address_space_kib, int cpu_seconds)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer maps terabytes of shadow memory as the tool starts, which no limit on address space
    // admits: a sanitized tool, built like these tests, is held to as much resident memory by the sanitizer.
    std::string hold = "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=" +
                       std::to_string(address_space_kib / 1024) + "\" && ";
#else
    std::string hold = "ulimit -v " + std::to_string(address_space_kib) + " && ";
#endif
    std::string command = hold + "ulimit -t " + std::to_string(cpu_seconds) + " && exec timeout " +
                          std::to_string(4 * cpu_seconds) + " " + quote(DROVANE_PACK_TOOL);
    for (const std::string &a : args)
        command += " " + quote(a);
    return run_shell(command);
}

split_result run_tool_split(const std::vector<std::string> &args, const std::string &folder)
{
    run_output r = run(DROVANE_PACK_TOOL, args, run_timeout_ms, {}, folder);
    return {r.status, r.out, r.err};
}

std::string make_folder()
{
    std::string name = (std::filesystem::temp_directory_path() / "drovane-pack-test.XXXXXX").string();
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot make a scratch folder");
    return name;
}

void remove_folder(const std::string &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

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
