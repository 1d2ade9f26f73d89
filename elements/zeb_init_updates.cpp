// The administrative updates of an element's cost and temporary
// availability, written on the master directory server.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "elements/zeb_init.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"
#include "platform/wyd/wyd_dir.h"

// Changes one attribute of a business element's entry on the master server. UpdateCost and
// UpdateAvailability each pass a callback to UpdateOnMaster, which takes the directory lock,
// connects, binds, reads the entry, runs the callback and cleans up. A failing step is reported
// through Fail and its code travels back to the caller's result. A code of 0 means success, which
// the two public methods turn into a return value of 1.
ZEB_TRACE_UNIT("ZEB.elements.updates")

namespace {

const char* First(wydFreeForm* entry, const char* attr) {
  char** values = entry->getAttrValue(attr);
  return values != nullptr ? values[0] : nullptr;
}

bool Empty(const char* value) { return value == nullptr || *value == '\0'; }

// Reports a command result (100 to 105) with its code name and context.
int Fail(const char* function, int line, int result, unsigned long report, const char* codeName,
         const std::string& context = "") {
  // With context the detail reads as the code name, a blank and the context, such as the bind user
  // that was refused.
  std::string detail = context.empty() ? std::string(codeName) : std::string(codeName) + " " + context;
  zebError(nullptr, report, 100, 0, 0, ZEB_SEVERITY_ERROR, static_cast<unsigned long>(line),
           function, ZEB_VERSION, __FILE_NAME__, detail.c_str());
  return result;
}

// Sets attr to one value: adds the attribute when the entry has none,
// otherwise replaces its values.
bool Store(wydFreeForm* entry, const char* attr, const char* value) {
  // The value list ends with a null pointer, which marks its end because no count is passed.
  const char* values[] = {value, nullptr};
  return (entry->getAttrValue(attr) == nullptr ? entry->addAttr(attr, values)
                                               : entry->setAttrValue(attr, values)) != 0;
}

}  // namespace

// Runs change with the directory lock held, giving it the master connection and the entry just
// read. change must do its own modify and return false on failure, which becomes
// ZEBRC_CMD_MODIFY_FAILURE. notAvailableReport selects only the number and name that are reported:
// the returned code is ZEBRC_CMD_LDAP_NOTAVAIL either way.
template <typename Change>
int ZebInit::UpdateOnMaster(const char* function, const char* name, uint32_t elementType,
                            bool traceUrl, int notAvailableReport, Change change) {
  // Checked before the lock is taken, so this return has nothing to release.
  if (elementType != ZEB_ELEMENT_BUSINESS) {
    return Fail(function, __LINE__, ZEBRC_CMD_NOT_SERVER, 10000 + ZEBRC_CMD_NOT_SERVER,
                "ZEBRC_CMD_NOT_SERVER");
  }
  directoryLock.Lock();
  int result = 0;
  // Both must hold before masterUrl is used below.
  if (directory == nullptr || masterKnown == 0) {
    result = Fail(function, __LINE__, ZEBRC_CMD_LDAP_NOTAVAIL,
                  static_cast<unsigned long>(notAvailableReport),
                  notAvailableReport == 10000 + ZEBRC_CMD_LDAP_NOTAVAIL ? "ZEBRC_CMD_LDAP_NOTAVAIL"
                                                                         : "ZEBRC_FAILED_LDAPCONNECT");
    directoryLock.Unlock();
    return result;
  }
  if (traceUrl) ZEB_FLOW("Connecting to ldap %s", masterUrl);
  wydDirInterface* master = wydDirInterface::makeInterface(&ctl, 0, masterUrl);
  // The name is escaped because a comma or similar character in it would otherwise change the
  // structure of the distinguished name. A name of PAY gives "cn=PAY,dc=BusinessElement,dc=Vesk,"
  // followed by the root suffix.
  const std::string dn = "cn=" + wydDirEscape(name) + ",dc=BusinessElement,dc=Vesk," + rootSuffix;
  if (master == nullptr) {
    result = Fail(function, __LINE__, ZEBRC_CMD_MASTER_NOTAVAIL, 10000 + ZEBRC_CMD_MASTER_NOTAVAIL,
                  "ZEBRC_CMD_MASTER_NOTAVAIL", masterUrl);
  } else {
    // The trace names the bind user, never the password.
    ZEB_FLOW("Binding as %s", bindUser);
    // The steps depend on each other, so the chain stops at the first failure and reports only
    // that one. The entry at index 0 is fetched only after the search has found at least one.
    if (master->bindAs(&ctl, bindUser, bindPassword) != 1) {
      result = Fail(function, __LINE__, ZEBRC_CMD_INVALID_USER_PASSWD,
                    10000 + ZEBRC_CMD_INVALID_USER_PASSWD, "ZEBRC_CMD_INVALID_USER_PASSWD",
                    bindUser);
    } else if (master->getEntries(&ctl, dn.c_str(), 0, "objectclass=*") < 1) {
      result = Fail(function, __LINE__, ZEBRC_CMD_READ_FAILURE, 10000 + ZEBRC_CMD_READ_FAILURE,
                    "ZEBRC_CMD_READ_FAILURE");
    } else if (!change(master, master->getEntry(&ctl, 0))) {
      result = Fail(function, __LINE__, ZEBRC_CMD_MODIFY_FAILURE, 10000 + ZEBRC_CMD_MODIFY_FAILURE,
                    "ZEBRC_CMD_MODIFY_FAILURE");
    }
  }
  wydDirInterface::deleteInterface(master);
  // Success and each failure after the connection attempt meet here, so the lock is released once
  // on each of these paths.
  directoryLock.Unlock();
  return result;
}

// Writes result only on failure and leaves it untouched on success, so callers must check the
// return value first. op 1 raises the cost by one, 2 lowers it, 3 resets it to 100 and 4 sets it
// to value.
uint32_t ZebInit::UpdateCost(const char* name, uint32_t elementType, uint32_t op, uint32_t value,
                             int& result) {
  const int failed = UpdateOnMaster(
      "ZebInit::UpdateCost", name, elementType, true, 10000 + ZEBRC_CMD_LDAP_NOTAVAIL,
      [&](wydDirInterface* master, wydFreeForm* entry) {
        const char* current = First(entry, "class");
        // An entry without a cost counts as 100, so op 1 on it stores 101.
        int cost = Empty(current) ? 100 : atoi(current);
        ZEB_FLOW("Original Cost = %d", cost);
        switch (op) {
          case 1: ++cost; break;
          // A cost of 0 stays 0 instead of going negative.
          case 2: if (cost != 0) --cost; break;
          case 3: cost = 100; break;
          case 4: cost = static_cast<int>(value); break;
          // Another op keeps the cost but still writes it back, which stores 100 in an entry that
          // had none.
          default: break;
        }
        ZEB_FLOW("New Cost = %d", cost);
        // The longest int, -2147483648, needs 11 characters and a terminator, so the text is not
        // cut.
        char text[16];
        snprintf(text, sizeof text, "%d", cost);
        return Store(entry, "class", text) && master->modify(&ctl, entry) == 1;
      });
  if (failed != 0) result = failed;
  return failed == 0 ? 1 : 0;
}

uint32_t ZebInit::UpdateAvailability(const char* name, uint32_t elementType, uint32_t op,
                                     int& result) {
  const int failed = UpdateOnMaster(
      "ZebInit::UpdateAvailability", name, elementType, false, 10000 + ZEBRC_FAILED_LDAPCONNECT,
      [&](wydDirInterface* master, wydFreeForm* entry) {
        ZEB_FLOW("Object read okay");
        const char* control = First(entry, "appmgrcontrol");
        // A control value other than 1 leaves the entry alone, yet the update counts as
        // successful. A missing or empty value lets the change go on.
        if (!Empty(control) && atoi(control) != 1) return true;
        const char* temporary = First(entry, "tempavail");
        // Stays null when there is nothing to write. The callback then succeeds without a modify
        // on the server.
        const char* wanted = nullptr;
        if (Empty(temporary)) {
          if (op == 1) wanted = "1";
          if (op == 2) wanted = "0";
          if (wanted != nullptr) ZEB_FLOW("Adding tempavail = %s", wanted);
        } else {
          // Only 1 is told apart from the rest: op 1 writes "1" over another value, while op 2
          // writes "0" only over a 1. Repeating the same op therefore causes no second write.
          const int now = atoi(temporary);
          ZEB_FLOW("Original tempavail = %d", now);
          if (op == 1) {
            if (now == 1) ZEB_FLOW("Left tempavail = 1");
            else wanted = "1";
          } else if (op == 2) {
            if (now == 1) wanted = "0";
            else ZEB_FLOW("Left tempavail = 0");
          }
          if (wanted != nullptr) ZEB_FLOW("Now tempavail = %s", wanted);
        }
        // A change whose attribute cannot be set is a failed modification.
        return wanted == nullptr ||
               (Store(entry, "tempavail", wanted) && master->modify(&ctl, entry) == 1);
      });
  if (failed != 0) result = failed;
  return failed == 0 ? 1 : 0;
}
