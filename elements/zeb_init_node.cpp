// This node's directory entry: the settings it may override, and the HTTP
// proxy table it names.
#include <string.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "elements/http_proxy.h"
#include "elements/zeb_init.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"
#include "platform/wyd/wyd_dir.h"

// Applies the overrides in this node's directory entry to the running settings, then loads the
// proxy table which that entry names. GetAllNodes calls GetThisNode for the matching entry, and
// that leaves the table's name in httpProxyName. GetHttpConfig reads that name later, so it must
// run after the node load. It parses the values into a table and gives that to the registered
// receiver.
ZEB_TRACE_UNIT("ZEB.elements.node")

namespace {

constexpr uint32_t kIntMax = 2147483647;

const char* First(wydFreeForm* entry, const char* attr) {
  char** values = entry->getAttrValue(attr);
  return values != nullptr ? values[0] : nullptr;
}

// Reads a decimal number at *text, moving past it; false without digits.
bool ReadNumber(const char** text, long* value) {
  char* end = nullptr;
  *value = strtol(*text, &end, 10);
  // strtol leaves end at the start when it finds no digits. It also accepts leading blanks and a
  // sign, so callers check the range themselves.
  if (end == *text) return false;
  *text = end;
  return true;
}

// Fills slot from the rest of a value after "index;": the mask, blanks, the
// host and the port. False (with the reason traced) when malformed.
bool ParseProxyRest(const char* text, HttpProxy* slot) {
  for (int octet = 0; octet < 4; ++octet) {
    long value = 0;
    const char delimiter = octet < 3 ? '.' : ' ';
    if (!ReadNumber(&text, &value) || value < 0 || value > 255 || *text != delimiter) {
      ZEB_FLOW("Bad format detected parsing mask");
      return false;
    }
    slot->mask[octet] = static_cast<int>(value);
    ++text;
  }
  while (*text == ' ') ++text;
  const char* colon = strchr(text, ':');
  if (colon == nullptr) {
    ZEB_FLOW("Bad format detected parsing port");
    return false;
  }
  const size_t hostLength = static_cast<size_t>(colon - text);
  // A host as long as the field is refused too, since the terminator needs the last character.
  if (hostLength == 0 || hostLength >= sizeof slot->host) {
    ZEB_FLOW("Bad format detected parsing host");
    return false;
  }
  memcpy(slot->host, text, hostLength);
  slot->host[hostLength] = '\0';
  // atol stops at the first character that is not a digit, and text without digits gives port 0,
  // which passes the range check.
  const long port = atol(colon + 1);
  if (port < 0 || port > 65535) {
    ZEB_FLOW("Bad format detected parsing port");
    return false;
  }
  slot->port = static_cast<int>(port);
  return true;
}

// Atomic because the receiver may be set on one thread while GetHttpConfig reads it on another.
std::atomic<HttpProxyReceiver> proxyReceiver{nullptr};

}  // namespace

void SetHttpProxyReceiver(HttpProxyReceiver receiver) { proxyReceiver = receiver; }

HttpProxy* ParseHttpProxies(char* const* values, int count) {
  HttpProxy* table = new (std::nothrow) HttpProxy[count];
  if (table == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) table[i] = HttpProxy{-1, {}, 0, {}};
  for (int v = 0; v < count && values[v] != nullptr; ++v) {
    const char* text = values[v];
    while (*text == ' ') ++text;
    const char* semicolon = strchr(text, ';');
    if (semicolon == nullptr) {
      ZEB_FLOW("Bad format detected parsing index (do delimiter)");
      table[0].Number = -1;
      continue;
    }
    long index = 0;
    const char* digits = text;
    // The number must reach exactly to the semicolon, so "1 ;" is refused. The bound on index
    // keeps the slot inside the table.
    if (!ReadNumber(&digits, &index) || digits != semicolon || index < 0 || index >= count) {
      ZEB_FLOW("Bad format detected parsing index");
      continue;
    }
    HttpProxy& slot = table[index];
    // A repeated index marks the slot unused again, so neither of the two values counts.
    if (slot.Number != -1) {
      ZEB_FLOW("Bad format detected parsing index");
      slot.Number = -1;
      continue;
    }
    slot.Number = static_cast<int>(index);
    if (!ParseProxyRest(semicolon + 1, &slot)) {
      // Parsing may have filled part of the slot before it failed. Readers must go by Number, not
      // by the mask or host.
      slot.Number = -1;
      continue;
    }
    ZEB_FLOW("Number = %d", slot.Number);
    ZEB_FLOW("Mask = %d.%d.%d.%d", slot.mask[0], slot.mask[1], slot.mask[2], slot.mask[3]);
    ZEB_FLOW("Host = %s", slot.host);
    ZEB_FLOW("Port = %d", slot.port);
  }
  return table;
}

void ZebInit::ApplyNodeSetting(wydFreeForm* node, const char* attribute,
                               std::atomic<uint32_t>* setting, uint32_t only, uint32_t minimum,
                               uint32_t maximum, uint32_t fallback, uint32_t factor) {
  // Only a setting that still holds this default may be overridden. The comparison uses the
  // stored, scaled number, while minimum, maximum and fallback are in the directory's units: a
  // transfersz of "50" is checked against 5 to 100 and stored as 50 * 1024 = 51200.
  if (setting->load() != only) return;
  const char* value = First(node, attribute);
  if (value == nullptr || *value == '\0') {
    ZEB_FLOW("%s Def Value = %d", attribute, static_cast<int>(fallback));
    ZEB_FLOW("No value so defaulting");
    setting->store(fallback * factor);
    return;
  }
  ZEB_FLOW("%s = %s", attribute, value);
  long long n = strtoll(value, nullptr, 10);
  // -1 asks for the maximum, so a transfersz of "-1" becomes 100 and is stored as 102400.
  if (n == -1) n = maximum;
  // The comparison is made in long long, so a negative such as -5 stays negative and fails the
  // minimum. Text without digits reads as 0, which fails for maxappl but passes for ctime.
  if (n < minimum || n > maximum) {
    ZEB_FLOW("%s Min Value = %d", attribute, static_cast<int>(minimum));
    ZEB_FLOW("%s Max Value = %d", attribute, static_cast<int>(maximum));
    ZEB_FLOW("%s Def Value = %d", attribute, static_cast<int>(fallback));
    ZEB_FLOW("Value %lld out of range so defaulting", n);
    ZEB_ERROR("ZebInit::GetThisNode", ZEBRC_FAILED_CONFIG, 0, ZEB_SEVERITY_WARNING);
    setting->store(fallback * factor);
    return;
  }
  ZEB_FLOW("%s Value = %d", attribute, static_cast<int>(n));
  setting->store(static_cast<uint32_t>(n) * factor);
}

uint32_t ZebInit::GetThisNode(wydFreeForm* node) {
  ZEB_ENTRY("ZebInit::GetThisNode");
  // These three settings are taken from the directory on the first load only; later loads leave
  // them as they are.
  if (firstLoad != 0) {
    firstLoad = 0;
    ApplyNodeSetting(node, "maxappl", maxappl, 10, 1, kIntMax, 10, 1);
    ApplyNodeSetting(node, "transfersz", transfersz, 20 * 1024, 5, 100, 20, 1024);
    ApplyNodeSetting(node, "checktime", checkTime, 300, 60, 3600, 300, 1);
  }
  const char* proxy = First(node, "httpproxy");
  // A name that does not fit is dropped rather than cut, since a cut name could match a different
  // entry.
  if (proxy == nullptr || strlen(proxy) >= sizeof httpProxyName) {
    if (proxy != nullptr) ZEB_FLOW("httpproxy value too long: no proxies");
    httpProxyName[0] = '\0';
  } else {
    snprintf(httpProxyName, sizeof httpProxyName, "%s", proxy);
  }
  // Tried on each load, but once a load has stored a value other than the default, later loads
  // leave it alone.
  ApplyNodeSetting(node, "ctime", ctime, 300, 0, kIntMax, 300, 1);
  ApplyNodeSetting(node, "csize", csize, 65535, 0, kIntMax, 65535, 1);
  const char* persistValue = First(node, "persist");
  // The entry can only turn persist on: a value of 1 is never read again or reset here.
  if (persist->load() == 0 && persistValue != nullptr)
    persist->store(strcasecmp(persistValue, "yes") == 0 ? 1 : 0);
  return 1;
}

uint32_t ZebInit::GetHttpConfig() {
  ZEB_ENTRY("ZebInit::GetHttpConfig");
  HttpProxy* table = nullptr;
  int count = 0;
  const char* entryName =
      httpProxyName[0] != '\0' ? Prefix(httpProxyName, ",dc=HttpProxy") : nullptr;
  if (entryName != nullptr) {
    const int found = directory->getEntriesFromBase(&ctl, entryName, 0, "objectclass=*");
    wydFreeForm* entry = found > 0 ? directory->getEntry(&ctl, 0) : nullptr;
    if (entry == nullptr) {
      ZEB_FLOW("No HttpProxy record matching %s was found", httpProxyName);
    } else if ((count = entry->getAttrCount("proxy")) == 0) {
      ZEB_FLOW("No proxy attributes found");
    } else if ((table = ParseHttpProxies(entry->getAttrValue("proxy"), count)) == nullptr) {
      ZEB_FLOW("Failed to allocate the proxy table");
      // Keeps the count in step with the null table, so the receiver is not told of slots that do
      // not exist.
      count = 0;
    }
  }
  // Read once, so that the test and the call use the same receiver. It is called even without
  // proxies, with null and 0, and must release any table it gets, because nothing here does so
  // afterwards.
  HttpProxyReceiver receiver = proxyReceiver;
  if (receiver != nullptr)
    receiver(table, count);
  else
    delete[] table;
  return 1;
}
