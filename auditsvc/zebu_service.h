// The service core that both audit plug-ins share: the service anchor kept
// in the platform's control block, Initialize, Terminate and the message
// calls, and the two log writers (file and storage queue) behind the
// virtual LogOpen, LogWrite and LogClose.
#ifndef ZEB_AUDITSVC_ZEBU_SERVICE_H_
#define ZEB_AUDITSVC_ZEBU_SERVICE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "auditfile/audit_append.h"
#include "auditfile/audit_file_lock.h"
#include "auditsvc/zebu_config.h"
#include "auditsvc/zebu_forks.h"
#include "platform/wyd/wyd_service.h"

class zebuInlineService;
class zebuLogRecord;

// The service anchor, a block from the platform's allocate slot that the
// control block's anchor word holds from Initialize to Terminate. It only
// passes in memory, so the service's address lies beside the slot that
// stands for it.
struct zebuServiceAnchor {
  uint32_t flags;
  uint32_t elementKind;              // 1 business element, 2 bridge, 3 client
  char elementName[WYD_NAME_SIZE];   // from the application definition
  unsigned char settings[64];        // the configuration block's +4 to +67
  uint32_t kindCode1;                // 3, 5, 1 for kinds 1, 2, 3
  uint32_t kindCode2;                // 2, 6, 4 for kinds 1, 2, 3
  uint32_t unset212;
  WYDAPPDEF_2 appDef;
  uint32_t serviceSlot;              // 0
  zebuInlineService* service;
};
static_assert(offsetof(zebuServiceAnchor, elementKind) == 4);
static_assert(offsetof(zebuServiceAnchor, elementName) == 8);
static_assert(offsetof(zebuServiceAnchor, settings) == 140);
static_assert(offsetof(zebuServiceAnchor, kindCode1) == 204);
static_assert(offsetof(zebuServiceAnchor, kindCode2) == 208);
static_assert(offsetof(zebuServiceAnchor, appDef) == 216);
static_assert(offsetof(zebuServiceAnchor, serviceSlot) == 628);

class zebuInlineService {
 public:
  zebuInlineService() = default;
  virtual ~zebuInlineService() = default;
  zebuInlineService(const zebuInlineService&) = delete;
  zebuInlineService& operator=(const zebuInlineService&) = delete;

  virtual bool LogWrite(WYDYDTL* ctl, zebuLogRecord& record) = 0;
  virtual bool LogOpen(WYDYDTL* ctl) = 0;
  virtual bool LogClose(WYDYDTL* ctl) = 0;

  bool Initialize(WYDYDTL* ctl, WYDCONFIG_4* config);
  bool Terminate(WYDYDTL* ctl);
  // medium: 'f' file, 'q' queue; passed to the configuration's load.
  bool OutBound(WYDYDTL* ctl, WYDSERVPUTDTL_5* detail, char medium, WYDSERVACT_2* action);
  bool InBound(WYDYDTL* ctl, WYDSERVGETDTL_5* detail, char medium, WYDSERVACT_2* action);

  // The service of the control block's anchor, or null.
  static zebuInlineService* GetILS(WYDYDTL* ctl);
  static uint32_t getElementType(WYDYDTL* ctl);
  static std::string getElementName(WYDYDTL* ctl);
  static void getAppDef(void* destination, WYDYDTL* ctl);

  // Serialises the calls into this plug-in instance; never held in a child
  // made by fork (zebu_forks.h).
  zebuCallsLock& calls() { return calls_; }

 protected:
  std::unique_ptr<zebuLdapConfiguration> config_;

 private:
  zebuCallsLock calls_;
};

// The file writer: appends each record to the element's primary log file.
class zebuInlineServiceFile : public zebuInlineService {
 public:
  ~zebuInlineServiceFile() override;
  bool LogWrite(WYDYDTL* ctl, zebuLogRecord& record) override;
  bool LogOpen(WYDYDTL* ctl) override;
  bool LogClose(WYDYDTL* ctl) override;

 private:
  // Under the lock: one try at the append. ESTALE when the path no longer
  // names the open file (removed, replaced, renamed away): the caller opens
  // it again.
  int appendOnce(WYDYDTL* ctl, const unsigned char* data, size_t n);
  // Under the lock: whether the path still names the open file, looked at
  // when a millisecond has passed since the last look.
  bool stillAtPath();
  bool closeLog();
  // Whether the open log is a copy that this process got from the one that
  // opened it (a child, made by fork or otherwise).
  bool inherited() const;
  // Drops the inherited descriptor, closing this process's copy when no
  // fork handler did, and leaves the parent's lock and open file alone.
  void forgetLog();

  int fd_ = -1;
  bool followed_ = false;  // closed in a child made by fork (zebu_forks.h)
  uint64_t forks_ = 0;     // the generation of forks at the open
  pid_t opener_ = 0;       // the process that opened it
  std::string path_;       // the path the file was opened at
  dev_t device_ = 0;       // the open file's identity, fixed while it is open
  ino_t inode_ = 0;
  int64_t lookedAt_ = 0;   // when the path was last looked at (monotonic ns)
  AuditFileLock lock_;     // the log's lock, on the open file
  AuditAppender appender_;
};

// The queue writer: puts each record as one persistent message on the
// element's primary log queue, under the audited message's sync block.
class zebuInlineServiceVeskQueue : public zebuInlineService {
 public:
  zebuInlineServiceVeskQueue();
  bool LogWrite(WYDYDTL* ctl, zebuLogRecord& record) override;
  bool LogOpen(WYDYDTL* ctl) override;
  bool LogClose(WYDYDTL* ctl) override;

 private:
  bool open_ = false;
  uint32_t queue_ = 0;
  WYDPUTOPTS_3 putOptions_{};
  WYDMESSAGE descriptor_{};
};

#endif  // ZEB_AUDITSVC_ZEBU_SERVICE_H_
