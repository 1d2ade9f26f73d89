// Naming, rotating and writing the diagnostics trace files.
#include "foundation/base/zeb_trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "foundation/base/zeb_trace.h"
#include "platform/jol/uvo_identity.h"
#include "platform/settings/settings.h"

// CreateLog builds both generation names on the prefix from Base(), moves the existing file aside
// and opens a fresh one, whose stream WriteToFile then fills. The prefix is fixed at first use, so
// later setting changes have no effect. Closing the stream is left to the caller.
ZEB_TRACE_UNIT("ZEB.tracefile")

namespace {

constexpr mode_t kTraceFileMode = 0640;

// Built once per process, on the first CreateLog.
const std::string& Base() {
  static const std::string base = [] {
    const char* host = UVO_GetHostname();
    if (host == nullptr || *host == '\0')
      ZEB_FLOW("Error occurred getting local hostname for log filename.");
    return LogNameBase(SettingText("QNUVO_LOG_PATH", ""), host, program_invocation_short_name);
  }();
  return base;
}

// text cut to ZEB_LOG_HOST_MAX characters, letters and digits kept, every
// other character "_", and ".".
std::string NamePart(const char* text) {
  std::string part(text, strnlen(text, ZEB_LOG_HOST_MAX));
  for (char& c : part) {
    // The cast matters: isalnum is undefined for negative char values.
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return part + ".";
}

}  // namespace

std::string LogNameBase(const char* folder, const char* host, const char* program) {
  // For example, folder "/tmp", host "a-1" and a null program give "/tmp/a_1.".
  std::string base = folder != nullptr && *folder != '\0' ? folder : "./";
  if (base.back() != '/') base += '/';
  base += host != nullptr && *host != '\0' ? NamePart(host) : "apmgrlog.";
  if (program != nullptr && *program != '\0') base += NamePart(program);
  return base;
}

FILE* CreateLog(const char* kind, std::string* nameOut) {
  ZEB_ENTRY("CreateLog");
  const std::string primary = Base() + kind + "0";
  const std::string secondary = Base() + kind + "1";
  struct stat previous;
  // lstat examines a link itself, so even a dangling link under this name is moved away and cannot
  // make the exclusive open below fail.
  if (lstat(primary.c_str(), &previous) == 0) {
    unlink(secondary.c_str());
    if (rename(primary.c_str(), secondary.c_str()) != 0) {
      ZEB_FLOW("Error %d renaming log file from %s to %s.\n", errno, primary.c_str(),
               secondary.c_str());
      return nullptr;
    }
  } else {
    ZEB_FLOW("ZEB_FOPEN r failed with %d", errno);
  }
  FILE* file = nullptr;
  int fd = open(primary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                kTraceFileMode);
  if (fd >= 0) {
    file = fdopen(fd, "w");
    // fdopen takes over the descriptor only on success.
    if (file == nullptr) close(fd);
  }
  if (file == nullptr) ZEB_FLOW("ZEB_FOPEN w failed with %d", errno);
  // The name is stored even when the open failed, but not after a failed rename.
  if (nameOut != nullptr) *nameOut = primary;
  return file;
}

void WriteToFile(void* file, char* text, unsigned length, ...) {
  if (file == nullptr) return;
  FILE* out = static_cast<FILE*>(file);
  fwrite(text, 1, length, out);
  // Testing length first keeps length - 1 from wrapping; an empty record becomes a bare newline.
  if (length == 0 || text[length - 1] != '\n') fputc('\n', out);
  fflush(out);
}
