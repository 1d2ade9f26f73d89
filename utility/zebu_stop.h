// The STOP signal between running instances of the audit-log utility. The
// instances meet in one System V semaphore set whose key comes from a key
// file: semaphore 0 is the sum of the STOP events raised, semaphore 1
// counts the instances that have joined (with undo, so that a killed
// instance leaves the count), and semaphore 2 serialises joining and
// leaving. The last instance to leave removes the set and the key file, so
// that the end of one instance never stops another; an instance that joins
// while no other is counted clears a STOP left by a killed one. A joining
// instance holds the key file (a shared flock) until it is counted, and the
// last one out removes nothing while a joiner holds it.
#ifndef ZEB_UTILITY_ZEBU_STOP_H_
#define ZEB_UTILITY_ZEBU_STOP_H_

#include <sys/types.h>

#include <string>

// The key file, "/tmp/.veskQIM.sem" unless ZEBU_STOP_KEYFILE names
// another; the ftok project id is 'R' unless ZEBU_STOP_PROJECT gives
// another (tests give each run a key of its own).
extern std::string g_szKeyFile;
extern key_t g_key;  // -1 when the key file could not be written
extern int g_iSem;   // the joined set, -1 before joining and after leaving

// The event code of a STOP request.
inline constexpr int ZEBU_EVENT_STOP = 2;

// Writes the key file ("pid:key" in hexadecimal) and returns the key, also
// kept in g_key. The file is made with mode 0600; a link, a file that is not
// regular or one of another user is not written, and the key is then -1.
key_t uniqueKey();

// Removes the key file when it is still the one the key came from.
void removeKey();

// Creates or joins the set under g_key and counts this instance in: 1, or
// 0 with errno set (g_iSem stays -1).
unsigned long joinStopSet();

// Counts this instance out of the set it joined; the last one out removes
// the set and the key file.
void leaveStopSet();

// Adds code to semaphore 0: 1, or 0 after message 2014 "setEvent:semop".
unsigned long setEvent(int code);

// True when a STOP was raised, or when the set cannot be read.
bool stopRequested();

#endif  // ZEB_UTILITY_ZEBU_STOP_H_
