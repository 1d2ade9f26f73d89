// A temporary folder for one test, removed with everything in it, and small
// file helpers.
#ifndef ZEB_TESTKIT_TEMP_FOLDER_H_
#define ZEB_TESTKIT_TEMP_FOLDER_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/zebstartup.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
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
