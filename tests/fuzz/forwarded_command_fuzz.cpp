// Fuzz target of the forwarded-command file as the running agent reads it:
// the input is the file that a second invocation of the agent program left
// in the command folder. The reader takes a command line from it or refuses
// it as malformed, without a fault; what it takes is within the file's
// bounds, one argument per line, and the file can then be taken away.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "foundation/startup/zeb_forward.h"
#include "tests/fuzz/fuzz_support.h"

// The program hook of the agent's foundation.
void Print() {}

namespace {

constexpr char kTarget[] = "forwarded command";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzFile(ZEB_ARGS_FILE, data, size);
  ArgsFile file;
  switch (ReadArgsFile(path, &file)) {
    case ArgsRead::kRead:
      if (file.args.size() > ZEB_ARGS_MAX_COUNT) FuzzFault(kTarget, "more arguments than a file may hold");
      for (const std::string& arg : file.args) {
        if (arg.size() > ZEB_ARGS_MAX_LENGTH) FuzzFault(kTarget, "an argument longer than the limit");
        if (arg.find('\n') != std::string::npos) FuzzFault(kTarget, "an argument holds a line break");
      }
      if (file.held < 0) FuzzFault(kTarget, "the file read is not held open");
      break;
    case ArgsRead::kMalformed:
      if (file.fault.empty()) FuzzFault(kTarget, "a malformed file without a reason");
      break;
    case ArgsRead::kNoFile:
    case ArgsRead::kRefused:
      FuzzFault(kTarget, "the input's file is not read");
  }
  TakeArgsFile(path, file);
  struct stat left;
  if (lstat(path.c_str(), &left) == 0) FuzzFault(kTarget, "the file is not taken away");
  return 0;
}
