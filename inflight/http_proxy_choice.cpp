// Proxy choice by the masks of the proxy table.
#include "inflight/http_proxy_choice.h"

#include "foundation/base/zeb_trace.h"

// Splits the host-order address into four octets and walks the table in order. The result points
// into the caller's table, so it is valid only as long as the table is.
ZEB_TRACE_UNIT("ZEB.inflight.proxy")

const HttpProxy* ChooseProxy(const HttpProxy* table, int count, uint32_t address) {
  if (table == nullptr || count <= 0) {
    ZEB_FLOW("No proxies defined");
    return nullptr;
  }
  const int octet[4] = {int(address >> 24), int(address >> 16 & 0xFF), int(address >> 8 & 0xFF),
                        int(address & 0xFF)};
  for (int i = 0; i < count; ++i) {
    const HttpProxy& slot = table[i];
    if (slot.Number == -1) {
      ZEB_FLOW("Proxy entry %d - skipping", i);
      continue;
    }
    ZEB_FLOW("Proxy entry %d - %d.%d.%d.%d %d.%d.%d.%d", i, slot.mask[0], slot.mask[1], slot.mask[2],
             slot.mask[3], octet[0], octet[1], octet[2], octet[3]);
    bool match = true;
    // A test for shared bits, not a subnet comparison: mask octet 1 against address octet 4 fails,
    // since 1 & 4 is 0.
    for (int k = 0; k < 4; ++k) match = match && (slot.mask[k] & octet[k]) != 0;
    if (match) return &slot;
    ZEB_FLOW("Proxy entry %d - no match", i);
  }
  ZEB_FLOW("No proxy's mask matches destination");
  return nullptr;
}
