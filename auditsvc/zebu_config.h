// The audit settings of the element a plug-in serves, read from the
// platform's directory before every audited message: whether inbound and
// outbound messages are logged, whether outbound ones are kept for replay,
// how many message bytes are logged, and the element's primary log file or
// queue. zebuDirInterface wraps the platform's directory interface with an
// error state. While the directory's change count stays the same, a load
// for the same element answers from the entries read before: the directory
// would give the same.
#ifndef ZEB_AUDITSVC_ZEBU_CONFIG_H_
#define ZEB_AUDITSVC_ZEBU_CONFIG_H_

#include <cstdint>
#include <string>

#include "platform/wyd/wyd_entries.h"
#include "platform/wyd/wyd_ydtl.h"

class zebuDirInterface {
 public:
  explicit zebuDirInterface(WYDYDTL* ctl);

  // Reads an entry of a type by name; false after a failed read.
  bool get(const char* name, unsigned long type, wydFreeForm* entry);

  // The directory's change count, which changes whenever the directory
  // does; false when the directory cannot tell (nothing is reported to the
  // platform's handler then).
  bool modCount(uint32_t* count);

  // Names the method under way and clears the error state.
  void setCurrentMethod(const char* method);

  bool failed() const { return error_; }
  uint32_t errorCode() const { return errorCode_; }

 private:
  bool CheckErrorState(bool result);

  WYDYDTL* ctl_;
  wydDirInterface* directory_;
  const char* method_ = "";
  bool error_ = false;
  uint32_t errorCode_ = 0;
};

// Error code after a directory call that failed.
inline constexpr uint32_t ZEBU_DIR_CALL_FAILED = 10001;

class zebuLdapConfiguration {
 public:
  explicit zebuLdapConfiguration(WYDYDTL* ctl);
  zebuLdapConfiguration(const zebuLdapConfiguration&) = delete;
  zebuLdapConfiguration& operator=(const zebuLdapConfiguration&) = delete;

  // Reads the entry of the element (kind 1 business element, 2 bridge,
  // 3 client) and its audit definition, named by the entry or else by
  // fallback (may be null). medium 'f' needs a primary log file, 'q' a
  // primary log queue. Settings of an earlier load stay when this fails.
  bool load(const char* elementName, unsigned long kind, char medium, const char* fallback);

  // The loaded log file name, or "zebuaud.log" when none was loaded.
  const char* getConstLogFile() const;
  // Copies the loaded queue name into buffer; no default.
  bool getQueue(char* buffer, int size) const;
  // Copies text with its NUL when it fits size bytes; else zero-fills the
  // buffer and returns false.
  static bool getString(char* buffer, const char* text, unsigned size);

  int32_t bytesToLog() const { return bytesToLog_; }
  bool replay() const { return replay_; }
  bool logPuts() const { return logPuts_; }
  bool logGets() const { return logGets_; }

 private:
  void takeAuditSettings(const wydAudit& audit);
  bool loadEntries(const char* elementName, unsigned long kind, char medium, const char* fallback,
                   bool* usedFallback);

  // What the last load read whole, at which change count of the directory.
  struct Loaded {
    bool valid = false;
    uint32_t count = 0;
    std::string element;
    unsigned long kind = 0;
    char medium = 0;
    bool usedFallback = false;
    std::string fallback;  // when the element named no audit definition
  };

  int32_t bytesToLog_ = -1;
  bool replay_ = true;
  bool logPuts_ = true;
  bool logGets_ = true;
  wydClient client_;
  wydBridge bridge_;
  wydBusinessElement businessElement_;
  wydAudit audit_;
  const char* primaryLogQueue_ = nullptr;  // points into an entry above
  const char* primaryLogFile_ = nullptr;
  zebuDirInterface directory_;
  Loaded loaded_;
};

#endif  // ZEB_AUDITSVC_ZEBU_CONFIG_H_
