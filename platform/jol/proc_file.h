// Reading a file of /proc, whose process may end while it is read.
#ifndef ZEB_PLATFORM_JOL_PROC_FILE_H_
#define ZEB_PLATFORM_JOL_PROC_FILE_H_

#include <string>

namespace jol {

// The content of the file at path; what could be read of it when the
// process ends meanwhile, "" when it cannot be opened.
std::string ReadWhole(const std::string& path);

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_PROC_FILE_H_
