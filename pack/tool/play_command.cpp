// The command line that plays a pack, as fit's last line names it: the drovane command that came with this
// drovane-pack, found beside it, by its name when that is what PATH finds, else by its path.
#include "io.h"
#include "tool.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {
namespace {

// The drovane command beside the running tool, as each layout places it: in the build folder, the launcher of its
// own folder (the program itself lies beside the tool there); installed, the same bin folder. Both from the build.
const char *const launchers_beside_tool[] = {DROVANE_BUILT_LAUNCHER, DROVANE_INSTALLED_LAUNCHER};
const char command_name[] = "drovane";

std::string real_path(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

bool is_command(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// What the shell runs for a bare `name`: the first executable of that name in PATH's folders, "" for none.
std::string on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end == start ? "." : folders.substr(start, end - start);
        if (is_command(folder + "/" + name))
            return folder + "/" + name;
        start = end + 1;
    }
    return "";
}

}  // namespace

std::string shell_word(const std::string &path)
{
    static const char safe[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/,+-";
    const char *home_env = std::getenv("HOME");
    const std::string home = home_env ? home_env : "";
    std::string rest = path, tilde;
    if (!home.empty() && home != "/" && home[0] == '/' && path.size() > home.size() + 1 &&
        path.compare(0, home.size() + 1, home + "/") == 0) {
        rest = path.substr(home.size() + 1);
        tilde = "~/";  // outside the quotes, where a shell expands it
    }
    if (!rest.empty() && rest.find_first_not_of(safe) == std::string::npos)
        return tilde + rest;
    std::string quoted = "'";
    for (char c : rest)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return tilde + quoted + "'";
}

std::string play_command(const std::string &pack)
{
    const std::string tool = real_path("/proc/self/exe");
    std::string launcher;
    for (const char *beside : launchers_beside_tool)
        if (launcher.empty() && !tool.empty() && is_command(io::folder_of(tool) + "/" + beside))
            launcher = real_path(io::folder_of(tool) + "/" + beside);
    const std::string found = on_path(command_name);
    if (launcher.empty())
        launcher = real_path(found);
    if (launcher.empty())
        return "";
    const std::string command = real_path(found) == launcher ? command_name : shell_word(launcher);
    return command + " " + shell_word(pack);
}

}  // namespace tool
