// The utility's configuration: defaults, the node entry of this host, the
// echo of the settings and the optional configuration file.
#include "utility/zebu_config.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_queue_unit.h"
#include "platform/settings/home_folder.h"
#include "platform/settings/settings.h"
#include "platform/wyd/wyd_dir.h"
#include "platform/wyd/wyd_entries.h"
#include "platform/wyd/wyd_ydtl.h"

// Nothing is read here: the path only counts once loadFromINI is called. Without BRUMEL_VESK_HOME
// the name is relative, so the file is sought in the current directory.
zebuConfiguration::zebuConfiguration() {
  iniPath = SettingText("BRUMEL_VESK_HOME") != nullptr ? HomeFolder(HomeFolderKind::kBin) + "/zebuaud.ini"
                                                      : "zebuaud.ini";
}

// Each failing step shows message 2043 and returns at once. The members are assigned only after
// the node entry has been read, so a failed call changes none of them.
unsigned long zebuConfiguration::loadFromDir() {
  // The control block points to this local exception block, so both are good only for the
  // directory read made within this call.
  WYDEXCEPTION exception{&DirIntExceptionHandler, 0, 0};
  WYDYDTL control{};
  control.exception = &exception;
  if (CLogQ::m_pDirInt == nullptr) {
    const char* url = SettingText("WYDDIRURL");
    // The joined string is a temporary that lives until the end of the whole displayMsg statement,
    // so the pointer from c_str() stays valid during the call.
    displayMsg(2043, url != nullptr && *url != '\0'
                         ? ("Directory connection unavailable: the directory that WYDDIRURL=" +
                            std::string(url) + " names cannot be read")
                               .c_str()
                         : "Directory connection unavailable: set WYDDIRURL to the platform "
                           "directory, FILE:///path/of/directory.ldif or ldap://host:port");
    return 0;
  }
  const char* node = SettingText("WYDNODENAME");
  if (node == nullptr) {
    displayMsg(2043, "Variable WYDNODENAME not defined");
    return 0;
  }
  std::unique_ptr<wydNode> entry(new (std::nothrow) wydNode);
  if (!entry) {
    displayMsg(2043, "Unable to create wydNode object");
    return 0;
  }
  if (!CLogQ::m_pDirInt->get(&control, node, WYD_ENTRY_NODE, entry.get())) {
    displayMsg(2043, "Error reading Node stanza");
    return 0;
  }
  // The range is checked in the wider type before the cast. A size below kSmallestLogSize or above
  // INT32_MAX gives the default size, not the nearest limit.
  const long size = entry->logSize();
  logsize = size < kSmallestLogSize || size > INT32_MAX ? kDefaultLogSize : static_cast<int32_t>(size);
  lognum = static_cast<int32_t>(entry->logNum());
  // Only the first value counts. A missing or empty value and "linear" give 0; other text,
  // "Linear" included, gives 1 because the comparison heeds case.
  char** values = entry->getAttrValue("logging");
  const char* kind = values != nullptr ? values[0] : nullptr;
  logging = kind != nullptr && *kind != '\0' && strcmp(kind, "linear") != 0 ? 1 : 0;
  return 1;
}

// The number of logs is shown only when logging is not 0; the size is shown in both cases.
void zebuConfiguration::echoConfig() const {
  char number[24];
  if (logging != 0) {
    snprintf(number, sizeof number, "%ld", static_cast<long>(lognum));
    displayMsg(1020, number);
  } else {
    displayMsg(1019);
  }
  snprintf(number, sizeof number, "%ld", static_cast<long>(logsize));
  displayMsg(1021, number);
}

// Settings are assigned line by line, so a later line for the same key wins and keys that are
// absent keep their values.
unsigned long zebuConfiguration::loadFromINI() {
  if (iniPath.empty()) return 0;
  FILE* file = fopen(iniPath.c_str(), "re");
  if (file == nullptr) return 0;
  char line[258];
  // A line longer than 257 characters arrives in pieces, and each piece is then handled as a line
  // of its own.
  while (fgets(line, sizeof line, file) != nullptr) {
    std::unique_ptr<char[]> text(CreateStrCopy(line));
    if (!text || text[0] == '\0') continue;
    char* equals = strchr(text.get(), '=');
    const char* value = equals != nullptr ? equals + 1 : "";
    // Ending the text at the "=" leaves the key in front of it, while value still points behind it
    // into the same buffer. Blanks before the "=" stay in the key, so "logsize =5" is reported as
    // unknown.
    if (equals != nullptr) *equals = '\0';
    std::string key = text.get();
    for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (equals != nullptr && (key == "replay" || key == "loggets" || key == "logputs")) {
      const int32_t yes = static_cast<int32_t>(isYes(value));
      (key == "replay" ? replay : key == "loggets" ? loggets : logputs) = yes;
    } else if (equals != nullptr && (key == "nbytes" || key == "logsize" || key == "lognum")) {
      // strtol skips leading blanks, stops at the first character that is no digit and gives 0
      // when there is no number: "64k" becomes 64.
      const int32_t number = static_cast<int32_t>(strtol(value, nullptr, 10));
      (key == "nbytes" ? nbytes : key == "logsize" ? logsize : lognum) = number;
    } else if (equals != nullptr && key == "logging") {
      // Only the first character decides, in either case: "Circular" and "c" give 1, anything else
      // 0.
      logging = value[0] == 'C' || value[0] == 'c' ? 1 : 0;
    } else {
      // Also a line without "=": it is named and passed over.
      printf("\nWarning:  Ignoring unknown configuration parameter \"%s\".\n", text.get());
    }
  }
  fclose(file);
  return 1;
}

// Looks at the first character only, so " Y" with a leading blank counts as no.
unsigned long zebuConfiguration::isYes(const char* text) {
  return text != nullptr && (text[0] == 'Y' || text[0] == 'y') ? 1 : 0;
}

// A null text gives an empty copy; null is returned only when the memory cannot be had.
char* zebuConfiguration::CreateStrCopy(const char* text) {
  const size_t length = text != nullptr ? strlen(text) : 0;
  char* copy = new (std::nothrow) char[length + 1];
  if (copy == nullptr) return nullptr;
  memcpy(copy, text != nullptr ? text : "", length + 1);
  size_t end = length;
  while (end > 0 && (copy[end - 1] == ' ' || copy[end - 1] == '\n' || copy[end - 1] == '\r')) --end;
  copy[end] = '\0';
  return copy;
}

unsigned long zebuConfiguration::getString(char* buffer, const char* text, unsigned size) {
  if (text != nullptr && size >= strlen(text) + 1) {
    memcpy(buffer, text, strlen(text) + 1);
    return 1;
  }
  memset(buffer, 0, size);
  return 0;
}

// Hands back 0 whatever the error; the failure reaches loadFromDir through the result of its get
// call. Null texts are printed as empty ones, since printf must not be given null for %s.
unsigned long zebuConfiguration::DirIntExceptionHandler(unsigned long rc, unsigned long opType,
                                                        unsigned long reason, unsigned long, unsigned long,
                                                        unsigned long line, const char* function,
                                                        const char* version, const char* file,
                                                        const char* errString) {
  auto text = [](const char* value) { return value != nullptr ? value : ""; };
  displayMsg(2044);
  if (rc == 83) {
    printf("-- LDAP search failed for:  %s.\n", text(errString));
  } else if (rc == 123) {
    printf("-- LDIF search failed for:  %s.\n", text(errString));
  } else {
    printf("-- RetCode==%lu, OpType==%lu, Reason==%lu\n", rc, opType, reason);
    printf("-- Function==%s, Line==%lu\n", text(function), line);
    printf("-- Version==%s, File==%s\n", text(version), text(file));
    printf("-- ErrString==%s\n", text(errString));
  }
  return 0;
}
