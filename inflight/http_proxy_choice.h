// The proxy through which an in-flight payload reaches an address: the
// first slot of the proxy table whose mask shares at least one bit with the
// address at each of the four octets. An address with a zero octet, or a
// mask with one, therefore never uses a proxy.
#ifndef ZEB_INFLIGHT_HTTP_PROXY_CHOICE_H_
#define ZEB_INFLIGHT_HTTP_PROXY_CHOICE_H_

#include <cstdint>

#include "elements/http_proxy.h"

// The slot of table (count slots; null: no table) for address (host order),
// or null for a direct connection. Empty slots (Number -1) are skipped.
const HttpProxy* ChooseProxy(const HttpProxy* table, int count, uint32_t address);

#endif  // ZEB_INFLIGHT_HTTP_PROXY_CHOICE_H_
