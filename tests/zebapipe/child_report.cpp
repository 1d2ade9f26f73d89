// A program for the process-control tests: writes what it inherited from its
// starter into the file named by its first argument, then waits for a
// signal. The report has one line per open descriptor ("fd N") and the
// blocked and ignored signal sets of the process ("SigBlk: ..." and
// "SigIgn: ..." as the kernel shows them).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<int> descriptors;
  if (DIR* fds = opendir("/proc/self/fd")) {
    const int own = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = atoi(entry->d_name);
      if (fd != own) descriptors.push_back(fd);
    }
    closedir(fds);
  }
  std::string report;
  for (int fd : descriptors) report += "fd " + std::to_string(fd) + "\n";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) report += line + "\n";
  const std::string path = argv[1];
  std::ofstream(path + ".new") << report;
  rename((path + ".new").c_str(), path.c_str());
  pause();
  return 0;
}
