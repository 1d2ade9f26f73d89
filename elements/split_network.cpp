// Splitting a network name at its "@" signs.
#include "elements/split_network.h"

#include <strings.h>

#include <cstring>

#include "foundation/base/zeb_text.h"
#include "platform/jol/uvo_log.h"

namespace {

constexpr int kNetworkWidth = 132;
constexpr char kUnknown[] = "Unknown";

struct TransportWord {
  const char* word;
  long code;
};

constexpr TransportWord kTransports[] = {{"mqseries", ZEB_TRANSPORT_MQSERIES},
                                         {"msmq", ZEB_TRANSPORT_MSMQ},
                                         {"tib", ZEB_TRANSPORT_TIB_BEA},
                                         {"bea", ZEB_TRANSPORT_TIB_BEA}};

void Fill(char* field, long width, const char* text) {
  if (field != nullptr && width > 0)
    CopyAndPad(field, text, static_cast<unsigned long>(width), strlen(text));
}

long TransportCode(const char* word) {
  for (const TransportWord& t : kTransports)
    if (strcasecmp(word, t.word) == 0) return t.code;
  return ZEB_TRANSPORT_UNKNOWN;
}

}  // namespace

void SplitNetwork(const char* network, char* high, long highWidth, char* low, long lowWidth,
                  char* subnet, long subnetWidth, long& transport) {
  char work[kNetworkWidth + 1];
  UVO_CopyUnpad(work, network, kNetworkWidth);
  long remaining = static_cast<long>(strlen(work));
  transport = ZEB_TRANSPORT_UNKNOWN;
  // Each part ends at its "@"; the "@" signs stay counted in remaining.
  const char* parts[3] = {kUnknown, kUnknown, kUnknown};  // low, high, subnet
  char* at = strchr(work, '@');
  char* start = work;
  // A part counts only when an "@" follows it, so "a@b@c" gives low "a", high "b" and subnet
  // "Unknown". For "a@b@c@tib" remaining goes 9, 8, 7, 6, which leaves the three signs and "tib",
  // with start at the transport word.
  for (int part = 0; part < 3 && at != nullptr; ++part) {
    *at = '\0';
    parts[part] = start;
    remaining -= static_cast<long>(strlen(start));
    start = at + 1;
    // After the third part no further "@" is looked for, so the whole rest is the transport word.
    // Below 4 characters the search stops early: "a@b@@" has 3 left after "b", and its subnet
    // stays "Unknown" instead of empty.
    at = part < 2 && remaining >= 4 ? strchr(start, '@') : nullptr;
  }
  // This compares pointers, not text: a subnet that is itself spelled "Unknown" points into work
  // and still lets the transport word be read.
  if (parts[2] != kUnknown && remaining >= 3) transport = TransportCode(start);
  Fill(low, lowWidth, parts[0]);
  Fill(high, highWidth, parts[1]);
  Fill(subnet, subnetWidth, parts[2]);
}
