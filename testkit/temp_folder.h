// A temporary folder for one test or benchmark, removed with everything in
// it, also when SIGINT or SIGTERM ends the program; and small file helpers.
#ifndef ZEB_TESTKIT_TEMP_FOLDER_H_
#define ZEB_TESTKIT_TEMP_FOLDER_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "testkit/interrupt_cleanup.h"

class TempFolder {
 public:
  TempFolder() : TempFolder("/tmp", "zebstartup") {}
  // A new folder PARENT/NAME.XXXXXX; path() is empty when it cannot be made.
  TempFolder(const std::string& parent, const std::string& name)
      : path_(Make(parent + "/" + name + ".XXXXXX")) {}
  ~TempFolder() { Remove(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  static std::string Make(std::string pattern) {
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  void Remove() const {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  const std::string path_;
  CleanUpOnInterrupt remove_{[this] { Remove(); }};
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat file;
  return lstat(path.c_str(), &file) == 0 ? file.st_mode : 0;
}

#endif  // ZEB_TESTKIT_TEMP_FOLDER_H_
