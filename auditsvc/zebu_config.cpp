// Reading an element's audit settings from the platform's directory.
#include "auditsvc/zebu_config.h"

#include <cstdint>
#include <cstring>

#include "foundation/base/zeb_trace.h"
#include "platform/wyd/wyd_dir.h"

// A load compares the directory's change count, the element, its kind, the medium and any fallback
// it used with those of the last complete load, and stops there when they match. Otherwise
// loadEntries reads the element's entry, checks that it names the log target the medium needs,
// reads the audit definition and copies its settings into plain fields. The log file and queue
// names stay pointers into the entry objects, so the getters rely on those objects. Entry reads
// pass through zebuDirInterface, whose error state lasts until setCurrentMethod clears it.
ZEB_TRACE_UNIT("ZEBU.config")

namespace {

constexpr char kDefaultLogFile[] = "zebuaud.log";

}  // namespace

zebuDirInterface::zebuDirInterface(WYDYDTL* ctl)
    : ctl_(ctl), directory_(ctl != nullptr ? ctl->directory : nullptr) {
  setCurrentMethod("new_zebDirInterface");
}

void zebuDirInterface::setCurrentMethod(const char* method) {
  method_ = method;
  error_ = false;
  errorCode_ = 0;
}

// The error is sticky: after one failed read, a later successful one still returns false until
// setCurrentMethod is called.
bool zebuDirInterface::CheckErrorState(bool result) {
  if (!result) {
    error_ = true;
    errorCode_ = ZEBU_DIR_CALL_FAILED;
    return false;
  }
  return !error_;
}

bool zebuDirInterface::get(const char* name, unsigned long type, wydFreeForm* entry) {
  if (directory_ == nullptr) return CheckErrorState(false);
  return CheckErrorState(directory_->get(ctl_, name, type, entry, nullptr) != 0);
}

bool zebuDirInterface::modCount(uint32_t* count) {
  // Returns without CheckErrorState, so a directory without a count does not set the error state.
  if (directory_ == nullptr || ctl_ == nullptr) return false;
  // A control block of its own, so that a directory that keeps no count is
  // not reported to the platform at every message.
  WYDEXCEPTION quiet{nullptr, 0, 0};
  WYDYDTL probe = *ctl_;
  probe.exception = &quiet;
  *count = directory_->getModCount(&probe);
  return quiet.retCode == 0;
}

zebuLdapConfiguration::zebuLdapConfiguration(WYDYDTL* ctl) : directory_(ctl) {}

bool zebuLdapConfiguration::load(const char* elementName, unsigned long kind, char medium,
                                 const char* fallback) {
  ZEB_ENTRY("zebuLdapConfiguration::load");
  const std::string fallbackName = fallback != nullptr ? fallback : "";
  uint32_t count = 0;
  const bool counted = directory_.modCount(&count);
  // Without a count nothing shows that the entries are current, so they are read again. A
  // different fallback matters only if the last load used one.
  if (counted && loaded_.valid && loaded_.count == count && loaded_.element == elementName &&
      loaded_.kind == kind && loaded_.medium == medium &&
      (!loaded_.usedFallback || loaded_.fallback == fallbackName))
    return true;
  // Cleared first because loadEntries overwrites the entries in place: a failure halfway must not
  // leave a record that a later load would match.
  loaded_.valid = false;
  bool usedFallback = false;
  if (!loadEntries(elementName, kind, medium, fallback, &usedFallback)) return false;
  // The count was taken before the reads, so a change made during them makes the next load read
  // again.
  loaded_ = Loaded{counted, count, elementName, kind, medium, usedFallback, usedFallback ? fallbackName : ""};
  return true;
}

bool zebuLdapConfiguration::loadEntries(const char* elementName, unsigned long kind, char medium,
                                        const char* fallback, bool* usedFallback) {
  wydApplication* element = nullptr;
  unsigned long type = 0;
  switch (kind) {
    case 1:
      element = &businessElement_;
      type = WYD_ENTRY_BUSINESSELEMENT;
      break;
    case 2:
      element = &bridge_;
      type = WYD_ENTRY_BRIDGE;
      break;
    case 3:
      element = &client_;
      type = WYD_ENTRY_CLIENT;
      break;
    default:
      ZEB_FLOW("Element kind %lu is not audited", kind);
      return false;
  }
  directory_.setCurrentMethod("load");
  if (!directory_.get(elementName, type, element)) {
    ZEB_FLOW("Element %s not read", elementName);
    return false;
  }
  primaryLogFile_ = element->primaryLogFile();
  primaryLogQueue_ = element->primaryLogQueue();
  if ((medium == 'f' && primaryLogFile_ == nullptr) ||
      (medium == 'q' && primaryLogQueue_ == nullptr)) {
    ZEB_FLOW("No valid Queue or Logfile ");
    return false;
  }
  const char* auditName = element->audit();
  *usedFallback = auditName == nullptr || auditName[0] == '\0';
  if (*usedFallback) auditName = fallback;
  if (auditName == nullptr) {
    ZEB_FLOW("No audit definition for %s", elementName);
    return false;
  }
  if (!directory_.get(auditName, WYD_ENTRY_AUDIT, &audit_)) {
    ZEB_FLOW("Audit definition %s not read", auditName);
    return false;
  }
  takeAuditSettings(audit_);
  return true;
}

void zebuLdapConfiguration::takeAuditSettings(const wydAudit& audit) {
  replay_ = audit.replay() != 0;
  logPuts_ = audit.logPuts() != 0;
  logGets_ = audit.logGets() != 0;
  long bytes = audit.bytesToLog();
  // Clamps where long is wider than 32 bits: 3000000000 becomes 2147483647, while -1 stays -1.
  bytesToLog_ = bytes > INT32_MAX ? INT32_MAX : bytes < INT32_MIN ? INT32_MIN : int32_t(bytes);
}

const char* zebuLdapConfiguration::getConstLogFile() const {
  return primaryLogFile_ != nullptr ? primaryLogFile_ : kDefaultLogFile;
}

bool zebuLdapConfiguration::getQueue(char* buffer, int size) const {
  // The sign is checked before the cast, which would turn -1 into 4294967295.
  return size > 0 && getString(buffer, primaryLogQueue_, static_cast<unsigned>(size));
}

bool zebuLdapConfiguration::getString(char* buffer, const char* text, unsigned size) {
  // The added one is the NUL: "ABC" fits a size of 4 but not 3.
  if (text != nullptr && strlen(text) + 1 <= size) {
    memcpy(buffer, text, strlen(text) + 1);
    return true;
  }
  memset(buffer, 0, size);
  return false;
}
