// Fuzz target of the restart file's reader: the input is the agent's
// restart file, which the element list reads when it is made, making an
// element for each record it takes and a started process for each one that
// still runs. Any file must be read without a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/global_info.h"
#include "elements/stat_be_list.h"
#include "foundation/base/zeb_log.h"
#include "tests/fuzz/fuzz_support.h"

// The program hook of the agent's foundation.
void Print() {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    setenv("QNUVO_LOG_PATH", FuzzFolder().c_str(), 1);
    zebLogOk();
    GInfo.setupUVO();
    return true;
  }();
  (void)ready;
  const std::string path = FuzzFile("zebrst", data, size);
  snprintf(GInfo.restartFile, sizeof GInfo.restartFile, "%s", path.c_str());
  StatBEList elements;
  return 0;
}
