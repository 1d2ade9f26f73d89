// The utility as a toolkit client: registration of its client group, the
// check that the audit plug-ins do not record that client's own traffic,
// and the end of the shared client.
#include <errno.h>
#include <string.h>

#include <string>
#include <string_view>

#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_queue_blocks.h"
#include "auditlog/zebu_queue_unit.h"
#include "platform/wyd/wyd_dir.h"
#include "platform/wyd/wyd_entries.h"
#include "platform/wyd/wyd_ydtl.h"

namespace {

// An inline service named by a client entry, as the plug-in's own name:
// blanks around it, a path and the library form (libzebuilsf.so) taken off.
std::string PluginName(std::string item) {
  const size_t first = item.find_first_not_of(' ');
  const size_t last = item.find_last_not_of(' ');
  item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
  const size_t slash = item.rfind('/');
  if (slash != std::string::npos) item = item.substr(slash + 1);
  if (item.compare(0, 3, "lib") == 0) item = item.substr(3);
  const size_t so = item.find(".so");
  if (so != std::string::npos) item = item.substr(0, so);
  return item;
}

// True when an item of the list names one of the audit plug-ins: the item
// is the plug-in's name or the start of it. Empty items name nothing.
bool NamesAuditPlugin(const char* list) {
  std::string rest = list != nullptr ? list : "";
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string item = PluginName(rest.substr(0, comma));
    if (!item.empty()) {
      for (const char* plugin : {"zebuilsr", "zebuilsf"})
        if (std::string_view(plugin).starts_with(item)) return true;
    }
    if (comma == std::string::npos) return false;
    rest = rest.substr(comma + 1);
  }
}

bool Set(const char* text) { return text != nullptr && *text != '\0'; }

}  // namespace

uint32_t CLogQ::initClient(const char* clientGroup, wydDirInterface** dirOut) {
  const char* group = clientGroup != nullptr ? clientGroup : "";
  if (strlen(group) > ZEBU_MAX_APPLICATION_NAME) {
    displayMsg(2014, "CLogQ::initClient: Initialize Client", strerror(ENAMETOOLONG));
    return 0;
  }
  WYDAPPDEF_2 appdef = zebuAppDef(group);
  uint32_t handle = 0;
  wydDirInterface* directory = nullptr;
  if (!wydSPIInitialize(&appdef, 3, &handle, dirOut != nullptr ? &directory : nullptr, 0)) {
    char text[ZEBU_ERROR_TEXT_SIZE];
    displayMsg(2015, "CLogQ::initClient: Initialize Client", zebuFormatError(text, nullptr), "", group);
    return 0;
  }
  displayMsg(1004, "CLIENT", group);
  if (dirOut == nullptr) return handle;
  *dirOut = directory;
  if (directory == nullptr) return handle;

  static WYDEXCEPTION exception{&UlogDirIntExceptionHandler, 0, 0};
  WYDYDTL control{};
  control.exception = &exception;
  // Entries that are not there are no error: most groups have none.
  wydClient client;
  if (!directory->exists(&control, group, WYD_ENTRY_CLIENT) ||
      !directory->get(&control, group, WYD_ENTRY_CLIENT, &client))
    return handle;
  if (!NamesAuditPlugin(client.inlineServices())) return handle;
  if ((!Set(client.primaryLogFile()) && !Set(client.primaryLogQueue())) || !Set(client.audit())) return handle;
  wydAudit audit;
  if (!directory->exists(&control, client.audit(), WYD_ENTRY_AUDIT) ||
      !directory->get(&control, client.audit(), WYD_ENTRY_AUDIT, &audit))
    return handle;
  if (audit.audit() || audit.replay() || audit.logGets() || audit.logPuts()) {
    displayMsg(2051, group, group);
    wydTerminate(&handle);
    return 0;
  }
  return handle;
}

unsigned long CLogQ::termWydDflt() {
  if (m_hWydDflt == 0) return 1;
  if (wydTerminate(&m_hWydDflt)) {
    displayMsg(1008, "CLIENT", clientName());
    m_hWydDflt = 0;
    return 1;
  }
  char text[ZEBU_ERROR_TEXT_SIZE];
  displayMsg(2015, "CLogQ::termWydDflt: Terminate Client", zebuFormatError(text, nullptr), "", "wydTerminate");
  return 0;
}
