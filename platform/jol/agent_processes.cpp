// Agent processes as /proc shows them, and the places their settings give.
#include "platform/jol/agent_processes.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/jol/jol_settings.h"
#include "platform/jol/proc_file.h"

namespace jol {
namespace {

// The NUL-separated items of text.
std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> items;
  for (size_t at = 0; at < text.size();) {
    // An empty item between two NULs is kept, so it counts as an argument; a last item without its
    // NUL is kept too.
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    items.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

// True for a command line that runs the program as the agent.
bool RunsAsAgent(const std::vector<std::string>& args) {
  // An empty list fails, so a process that shows no command line is no agent.
  return args.size() == 1 || (args.size() == 2 && strcasecmp(args[1].c_str(), "fast") == 0);
}

}  // namespace

std::string ProcessView::Program() const {
  if (args.empty()) return "";
  const std::string& path = args[0];
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> ProcessView::Setting(AnySetting setting) const {
  const std::string_view name = setting.spec->name;
  for (size_t at = 0; at < environment.size();) {
    size_t end = environment.find('\0', at);
    if (end == std::string::npos) end = environment.size();
    const std::string_view item(environment.data() + at, end - at);
    // The '=' right after the name keeps JOL_RUN from matching "JOL_RUN_DIR=x"; the size test
    // makes that index valid.
    if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=') {
      const std::string value(item.substr(name.size() + 1));
      // The first item of that name decides: when GivenSetting does not take its value, the search
      // ends with nothing.
      if (GivenSetting(*setting.spec, value.c_str()) == nullptr) return std::nullopt;
      return value;
    }
    at = end + 1;
  }
  return std::nullopt;
}

bool ProcessView::SharesSetting(AnySetting setting) const {
  const std::optional<std::string> theirs = Setting(setting);
  return SameSettingValue(*setting.spec, theirs ? theirs->c_str() : nullptr, SettingText(setting));
}

std::string ProcessView::Absolute(const std::string& path) const {
  // Joining drops the folder when path is absolute: from "/a/b", "../c" gives "/a/c" while "/x"
  // stays "/x".
  return (std::filesystem::path(folder) / path).lexically_normal().string();
}

ProcessView ThisProcess() {
  ProcessView self;
  self.pid = getpid();
  // With a null buffer getcwd allocates the string, which is freed here. If it fails, folder stays
  // empty.
  if (char* folder = getcwd(nullptr, 0)) {
    self.folder = folder;
    free(folder);
  }
  return self;
}

bool ReadProcess(pid_t pid, ProcessView* view) {
  const std::string process = "/proc/" + std::to_string(pid);
  char folder[PATH_MAX];
  // readlink writes no terminating NUL, so the length it returns bounds the text. It fails for a
  // process that has ended or that this user may not inspect, and view is then left untouched.
  const ssize_t length = readlink((process + "/cwd").c_str(), folder, sizeof folder - 1);
  if (length <= 0) return false;
  view->pid = pid;
  view->folder.assign(folder, static_cast<size_t>(length));
  // A folder removed while the process works in it reads "PATH (deleted)".
  constexpr std::string_view kRemoved = " (deleted)";
  if (view->folder.ends_with(kRemoved)) view->folder.resize(view->folder.size() - kRemoved.size());
  view->args = Items(ReadWhole(process + "/cmdline"));
  view->environment = ReadWhole(process + "/environ");
  // A process that has ended but is not yet reaped reads as an empty command line and is refused.
  return !view->args.empty();
}

std::vector<ProcessView> AgentProcesses(const std::function<bool(const std::string&)>& wanted) {
  std::vector<ProcessView> found;
  // The unique_ptr closes the directory on every way out, and does not call closedir on null.
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (proc == nullptr) return found;
  const uid_t user = geteuid();
  while (const dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    // /proc also holds names such as "self" and "net"; only a name that is a positive number
    // throughout is a process.
    if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == getpid()) continue;
    struct stat owner;
    const std::string process = std::string("/proc/") + entry->d_name;
    // The process may end at any moment, so a failed stat just skips it.
    if (stat(process.c_str(), &owner) != 0 || (user != 0 && owner.st_uid != user)) continue;
    // The command line first: it is the cheap test that most processes fail.
    ProcessView view;
    view.args = Items(ReadWhole(process + "/cmdline"));
    if (!RunsAsAgent(view.args) || !wanted(view.Program())) continue;
    // ReadProcess reads the command line afresh. The process may have ended or started another
    // program since the first look, so the agent test is repeated on what goes into the list.
    if (ReadProcess(static_cast<pid_t>(pid), &view) && RunsAsAgent(view.args))
      found.push_back(std::move(view));
  }
  return found;
}

// Leaves a relative folder relative. ListensOn needs this form, because the kernel's table shows a
// path as it was bound, not as SocketPathOf makes it.
std::string BoundSocketPathOf(const ProcessView& process, std::string_view program) {
  const std::optional<std::string> runDir = process.Setting("JOL_RUN_DIR");
  const std::optional<std::string> home = process.Setting("BRUMEL_VESK_HOME");
  const std::string folder = RunFolderFrom(runDir ? runDir->c_str() : nullptr,
                                           home ? home->c_str() : nullptr);
  return folder + "/" + std::string(program) + ".sock";
}

std::string SocketPathOf(const ProcessView& process, std::string_view program) {
  return process.Absolute(BoundSocketPathOf(process, program));
}

bool ListensOn(pid_t pid, const std::string& boundPath) {
  // The kernel's table of Unix sockets: "Num RefCount Protocol Flags Type
  // St Inode Path", with the flag 0x10000 on a socket that listens.
  constexpr unsigned long kListening = 0x10000;
  // Several sockets can show one path, for example when the file was removed and bound again. All
  // their inodes are gathered, and the descriptors of pid then tell whether one is its own.
  std::vector<std::string> sockets;
  std::istringstream table(ReadWhole("/proc/net/unix"));
  for (std::string line; std::getline(table, line);) {
    unsigned long flags = 0, inode = 0;
    int pathAt = 0;
    // The count is 2 because neither skipped fields nor %n add to it. The heading line fails at
    // "RefCount", which is no hex number. The blank before %n moves pathAt to the first character
    // of the path.
    if (sscanf(line.c_str(), "%*s %*x %*x %lx %*x %*x %lu %n", &flags, &inode, &pathAt) == 2 &&
        pathAt > 0 && (flags & kListening) != 0 && line.substr(static_cast<size_t>(pathAt)) == boundPath)
      sockets.push_back("socket:[" + std::to_string(inode) + "]");
  }
  if (sockets.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(fds.c_str()), closedir);
  if (folder == nullptr) return false;
  while (const dirent* entry = readdir(folder.get())) {
    // "socket:[" with the longest 64-bit inode and "]" takes 29 bytes, so a target cut off at 64
    // could not have matched anyway.
    char target[64];
    const ssize_t length = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target);
    if (length > 0 && std::find(sockets.begin(), sockets.end(),
                                std::string(target, static_cast<size_t>(length))) != sockets.end())
      return true;
  }
  return false;
}

std::string ComparablePlace(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  // If /run/a links to /srv/b, "/run/a/x.sock" becomes "/srv/b/x.sock" even while x.sock does not
  // exist. When links cannot be resolved, the path is only tidied as text.
  const std::filesystem::path place = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal().string() : place.string();
}

}  // namespace jol
