// What the agent core uses of the in-flight and end-to-end tracking: this
// agent's HTTP address list, copied into the common area for the exits.
//
// Until the tracking's consumers arrive, the end-to-end, in-flight and
// workflow consumers of AnchorRef are thin stand-ins that record what they
// receive (elements/consumer_log.h).
#ifndef ZEB_INFLIGHT_INFLIGHT_SERVICES_H_
#define ZEB_INFLIGHT_INFLIGHT_SERVICES_H_

inline constexpr unsigned ZEB_HTTP_LIST_TEXT = 133;

// This agent's HTTP address list, NUL-terminated, at most 132 characters.
extern char HttpList[ZEB_HTTP_LIST_TEXT];

#endif  // ZEB_INFLIGHT_INFLIGHT_SERVICES_H_
