// ExitInfo: the exit library's state in one platform process, kept in the
// user word of the platform's control block from initialisation to
// termination.
#ifndef ZEB_EXIT_EXIT_INFO_H_
#define ZEB_EXIT_EXIT_INFO_H_

#include <cstdint>

#include "exit/exit_config.h"
#include "exit/exit_tags.h"
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/process/zeb_proc.h"
#include "foundation/dataqueue/zeb_queue_records.h"
#include "platform/wyd/wyd_ydtl.h"

class InlineServiceAnchor;

class ExitInfo {
 public:
  // The registration record and the agent identity name the calling
  // process (which never equals an agent); not connected; ten free themes;
  // the configuration's defaults.
  ExitInfo();
  // Deletes the anchor and an unanswered registration.
  ~ExitInfo();
  ExitInfo(const ExitInfo&) = delete;
  ExitInfo& operator=(const ExitInfo&) = delete;

  // The ExitInfo of a control block's user word, or of the object of an
  // error report; null when it holds none.
  static ExitInfo* FromControl(const WYDYDTL* ctl);
  static ExitInfo* FromObject(void* object);

  void SetConfig(const ExitConfig& config);
  // The agent of the last registration ended it while it runs on: it may be
  // registered with again (agent names this process once more).
  void ForgetAgent() { agent = info.process; }

  // Tells a live ExitInfo from anything else at the same address.
  uint32_t eyeCatcher;
  InlineServiceInfo info;  // the registration record
  InlineServiceAnchor* anchor = nullptr;
  // A registration that its agent left unanswered for max_wait while it
  // runs on; its answer is looked for without a wait at each call.
  InlineServiceAnchor* unanswered = nullptr;
  ProcInfo agent;          // the agent of the last registration
  uint32_t connected = 0;  // 1 while the anchor is registered
  const WYDFUNCTIONS* callbacks = nullptr;
  uint32_t DqSize;
  uint32_t blocking;
  uint32_t etemessages;
  uint32_t alertsmax;
  uint32_t inflightmessages;
  uint32_t retaininterval;
  ThemeTable themes;
  // The records lost since the last count went to an agent (Version 0 while
  // there is nothing to tell).
  ZebLostRecords lost{};
};

#endif  // ZEB_EXIT_EXIT_INFO_H_
