// The agent's globals as the benchmarks of its elements and tables need
// them: a temporary folder with a copy of the example directory (the
// directory client's LDIF file) and the framework log, the element
// registry's sampling contexts and the directory client loaded from that
// copy. Made once at the start of a benchmark; removed at its end, or when
// SIGINT or SIGTERM ends it.
#ifndef ZEB_BENCH_BENCH_AGENT_H_
#define ZEB_BENCH_BENCH_AGENT_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "agent/global_info.h"
#include "elements/element_sample.h"
#include "elements/zeb_init.h"
#include "foundation/base/zeb_log.h"
#include "tables/zeb_sample.h"
#include "testkit/interrupt_cleanup.h"

class BenchAgent {
 public:
  // name names the temporary folder; ZEB_SOURCE_DIR is the source tree.
  explicit BenchAgent(const std::string& name)
      : folder_(std::filesystem::temp_directory_path() / (name + "." + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(ZEB_SOURCE_DIR "/examples/directory.ldif", folder_ / "directory.ldif");
    setenv("WYDDIRURL", ("FILE://" + (folder_ / "directory.ldif").string()).c_str(), 1);
    setenv("QNUVO_LOG_PATH", folder_.c_str(), 1);
    setenv("JOL_HOSTNAME", "examplenode", 1);
    zebLogOk();
    GInfo.setGlobalVariables();
    GInfo.setupUVO();
    zeb_SetSampleFactory(NewElementSample);
    GInfo.pZebInit = new ZebInit("EXAMPLENODE", &GInfo.checkTime, &GInfo.ctime, &GInfo.csize,
                                 &GInfo.persist, &GInfo.max, &GInfo.dq_size);
  }
  ~BenchAgent() {
    delete GInfo.pZebInit;
    GInfo.pZebInit = nullptr;
    RemoveFolder();
  }
  BenchAgent(const BenchAgent&) = delete;
  BenchAgent& operator=(const BenchAgent&) = delete;

 private:
  void RemoveFolder() const {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  CleanUpOnInterrupt remove_{[this] { RemoveFolder(); }};
};

#endif  // ZEB_BENCH_BENCH_AGENT_H_
