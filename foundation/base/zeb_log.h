// The agents' operator log: messages to the framework log, queued in order
// until the program declares the framework log usable.
#ifndef ZEB_FOUNDATION_BASE_ZEB_LOG_H_
#define ZEB_FOUNDATION_BASE_ZEB_LOG_H_

// Framework message ids of errors and of information: "ZEBYDERR" and
// "ZEBYDINF" (platform agent, the default) or "ZEBYTERR" and "ZEBYTINF"
// (directory agent). Set once at start-up, before other threads run.
extern const char* LogError;
extern const char* LogInfo;

// Longest text and detail that a queued message keeps.
inline constexpr unsigned ZEB_LOG_TEXT_MAX = 999;
// Most messages the queue holds; further ones go to standard error.
inline constexpr unsigned ZEB_LOG_QUEUE_MAX = 1000;

// Writes a message (isError 1 for an error, 0 for information) to the
// framework log once zebLogOk has been called; before that it is queued, its
// texts cut to ZEB_LOG_TEXT_MAX characters. A message that the framework log
// refuses, that finds the queue full, or that is still queued when the
// program ends goes to standard error instead.
void zebLog(int isError, const char* text, const char* detail);

// Logs the message as zebLog does, and tells it at once on standard error
// as "PROGRAM: text": for what the user who starts the agent must learn
// then, with its fix (a refused setting, a directory without this host, a
// server that cannot listen).
void zebLogAndTell(int isError, const char* text, const char* detail);

// Declares the framework log usable and writes the queued messages to it in
// their order, before any message logged later.
void zebLogOk();

#endif  // ZEB_FOUNDATION_BASE_ZEB_LOG_H_
