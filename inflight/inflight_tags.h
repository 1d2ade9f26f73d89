// The tags of in-flight events and the names of message branches. A tag is
// a text of components separated by '.': the message number, then for each
// branch the hop it left its parent at and its branch number, then the
// event's hop ("5.3.7.2": hop 2 of branch 5.3.7, which left main branch 5
// at hop 3). A MessageId names one event's message and place.
#ifndef ZEB_INFLIGHT_INFLIGHT_TAGS_H_
#define ZEB_INFLIGHT_INFLIGHT_TAGS_H_

#include <cstddef>
#include <cstdint>

#include "platform/wyd/wyd_records.h"

inline constexpr size_t ZEB_TAG_SIZE = 132;
// Hop of the component "CLOSETHEME" (any case): behind every real hop.
inline constexpr uint32_t ZEB_CLOSE_THEME_HOP = 10000;
inline constexpr uint32_t ZEB_CLOSE_THEME = 23;  // event type CLOSE_THEME

// A theme id and a tag, always terminated within the tag field.
struct MessageId {
  unsigned char themeId[WYD_THEME_ID_SIZE];
  char tag[ZEB_TAG_SIZE];
};

// The MessageId of a record: its theme id and the first 131 characters of
// its tag; a tag without '.' reads as "0.1" (message 0, main branch 0).
void MakeMessageId(const WYDINFLIGHT_4* record, MessageId* id);
// The same with the theme id given and the tag of record.
void MakeMessageId(const unsigned char* themeId, const char* tag, MessageId* id);

// The decimal number before the first '.' of tag (at most size characters
// read); 0 when tag has no '.'. The tag itself is never changed.
uint32_t GetNumber(const char* tag, size_t size = ZEB_TAG_SIZE);
// The hop of a text: 0 below two characters; else its last component (the
// whole text when it has no '.') read as a decimal number, "CLOSETHEME" in
// any case counting as 10000. Compared unsigned.
uint32_t GetSuffix(const char* text, size_t size = ZEB_TAG_SIZE);
// 1 when the hop at which the branch name forks (the hop of the name
// without its last component) is below the hop of tag; 0 for a name shorter
// than two characters or without '.'.
int MatchPrefix(const char* name, const char* tag, size_t tagSize = ZEB_TAG_SIZE);
// Writes the branch name of tag (the text before its last '.'; empty when
// there is no '.' after its first character) into out of outSize bytes.
void BranchName(const char* tag, char* out, size_t outSize);
// Writes name cut before its (2 x level + 1)-th '.' (all of it when it has
// fewer) into out of outSize bytes.
void BranchPrefix(const char* name, uint32_t level, char* out, size_t outSize);
// The index by which an event orders within its hop: 0 for CLOSE_THEME.
uint32_t EventIndex(const WYDINFLIGHT_4* record);

#endif  // ZEB_INFLIGHT_INFLIGHT_TAGS_H_
