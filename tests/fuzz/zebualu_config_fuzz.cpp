// Fuzz target of the audit-log utility's configuration file: the input is
// the file "zebuaud.ini", read into the logs' settings, which the utility
// then echoes. Any file is read without a fault.
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"
#include "utility/zebu_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zebuConfiguration config;
  config.iniPath = FuzzFile("zebuaud.ini", data, size);
  if (config.loadFromINI() != 1) FuzzFault("zebualu configuration", "the input's file is not read");
  config.echoConfig();
  return 0;
}
