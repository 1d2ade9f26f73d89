// Another program's System V object planted under the key of a key file of
// ours, for tests of what our programs leave alone.
#ifndef ZEB_TESTS_SYSV_PLANTED_OBJECT_H_
#define ZEB_TESTS_SYSV_PLANTED_OBJECT_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/sysv/zeb_key.h"

// Writes text into a key file of ours at path and plants the object under
// its key (project id id): make(key) makes it, or fails with EEXIST when an
// object of another run holds that key, and then the next file is tried,
// another inode (the files tried stay until the end, so that none gives
// its inode to the next). Returns the object's id, with the key in *key;
// -1 when no file's key was free.
inline int PlantUnderKeyFile(const std::string& path, const std::string& text, int id,
                             const std::function<int(int32_t key)>& make, int32_t* key) {
  std::vector<std::string> tried;
  int object = -1;
  for (int attempt = 0; object < 0 && attempt < 16; ++attempt) {
    const std::string candidate = path + ".try" + std::to_string(attempt);
    std::ofstream(candidate) << text;
    struct stat file;
    if (stat(candidate.c_str(), &file) != 0) break;
    *key = KeyOfFile(file, id);
    object = make(*key);
    if (object < 0 || rename(candidate.c_str(), path.c_str()) != 0) tried.push_back(candidate);
  }
  for (const std::string& file : tried) unlink(file.c_str());
  return object;
}

#endif  // ZEB_TESTS_SYSV_PLANTED_OBJECT_H_
