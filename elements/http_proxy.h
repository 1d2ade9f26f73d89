// HttpProxy: one slot of the proxy table that a directory load builds from
// this node's proxy entry and hands to the in-flight exchange
// (AlterHttpProxies, inflight/inflight_exchange.h) through the receiver
// that the exchange installs here.
#ifndef ZEB_ELEMENTS_HTTP_PROXY_H_
#define ZEB_ELEMENTS_HTTP_PROXY_H_

inline constexpr unsigned ZEB_PROXY_HOST_SIZE = 136;

struct HttpProxy {
  int Number;  // the slot's own index; -1 marks an empty slot
  int mask[4];
  int port;
  char host[ZEB_PROXY_HOST_SIZE];  // NUL-terminated; longer hosts make the value bad
};

// A new table of count slots (count > 0) filled from the proxy values
// "index;m1.m2.m3.m4 host:port"; a value that is bad or names a slot twice
// leaves its slot empty. Null when it cannot be allocated. The caller owns
// the table (delete[]).
HttpProxy* ParseHttpProxies(char* const* values, int count);

// Takes each new proxy table of count slots, and its ownership (a null
// table and 0: no proxies).
using HttpProxyReceiver = void (*)(HttpProxy* table, int count);

// Installs where directory loads hand their proxy tables; without a
// receiver a table is freed.
void SetHttpProxyReceiver(HttpProxyReceiver receiver);

#endif  // ZEB_ELEMENTS_HTTP_PROXY_H_
