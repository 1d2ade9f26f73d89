// What the fuzz targets share: the failure of an input, and a file that
// holds an input for the readers that take a file.
#ifndef ZEB_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define ZEB_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// Ends the run: the input that is running shows a fault.
[[noreturn]] inline void FuzzFault(const char* target, const char* what) {
  fprintf(stderr, "%s: %s\n", target, what);
  abort();
}

// A private folder of this process for the files of its inputs, made at the
// first call and removed when the program ends.
inline const std::string& FuzzFolder() {
  // Never destroyed: the removal at the end needs its name.
  static const std::string& folder = *[] {
    char pattern[] = "/tmp/zebfuzz.XXXXXX";
    if (mkdtemp(pattern) == nullptr) FuzzFault("fuzz", "no temporary folder");
    atexit([] { std::filesystem::remove_all(FuzzFolder()); });
    return new std::string(pattern);
  }();
  return folder;
}

// The file name in FuzzFolder(), holding exactly data.
inline std::string FuzzFile(const char* name, const uint8_t* data, size_t size) {
  const std::string path = FuzzFolder() + "/" + name;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0)
    FuzzFault("fuzz", "cannot write the input's file");
  return path;
}

#endif  // ZEB_TESTS_FUZZ_FUZZ_SUPPORT_H_
