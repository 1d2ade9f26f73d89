// This agent's HTTP address list. The in-flight tracking builds it at
// initialisation, before the anchor is made; the anchor copies it into the
// common area, where the exits read it.
#ifndef ZEB_AGENT_AGENT_HTTP_LIST_H_
#define ZEB_AGENT_AGENT_HTTP_LIST_H_

inline constexpr unsigned ZEB_HTTP_LIST_TEXT = 133;

// NUL-terminated, at most 132 characters.
extern char HttpList[ZEB_HTTP_LIST_TEXT];

#endif  // ZEB_AGENT_AGENT_HTTP_LIST_H_
