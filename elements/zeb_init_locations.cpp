// The directory client's node and location caches: the node load, node
// locations with their tokens, location records, and the location lookup.
#include <string.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "elements/zeb_init.h"
#include "foundation/base/zeb_setting_warning.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_trace.h"
#include "platform/settings/settings.h"
#include "platform/wyd/wyd_dir.h"

// Rebuilds two trees under locationLock: one maps a node's name to its NodeLocation, the other
// maps a location prefix to its Location record. GetAllNodes frees both, searches the node entries
// and builds a NodeLocation for each named one, whose constructor calls back through pGlobalEntry
// to cache the records of its prefixes. A lookup takes two calls: GetNodesLocation acquires the
// lock and leaves it held, and FindLocation copies the answer out and releases it. LocationHold
// pairs the two so that the lock is released once on each path.
ZEB_TRACE_UNIT("ZEB.elements.location")

namespace {

const char* First(wydFreeForm* entry, const char* attr) {
  char** values = entry->getAttrValue(attr);
  return values != nullptr ? values[0] : nullptr;
}

// The field must have room for ZEB_LOCATION_SIZE characters. Longer text is cut to fit with its
// terminator, and null becomes an empty string.
void CopyCut(char* field, const char* text) {
  snprintf(field, ZEB_LOCATION_SIZE, "%s", text != nullptr ? text : "");
}

// Says, once for each value, that WYDNODENAME names none of the nodes that
// the directory names, known; the caller holds the location lock.
void SayUnknownNode(const char* node, const std::vector<std::string>& known) {
  static std::string said;
  // When the setting is absent the name searched for is the host name, and a mismatch is then no
  // refused setting.
  if (SettingText("WYDNODENAME") == nullptr || said == node) return;
  said = node;
  std::string why = known.empty() ? "the directory names no node" : "the directory's nodes:";
  for (size_t i = 0; i < known.size(); ++i) why += (i == 0 ? " " : ", ") + known[i];
  ReportRefusedSetting("WYDNODENAME", node, "ZebInit::GetAllNodes", ZEB_HERE, why.c_str());
}

}  // namespace

// The tree orders its items by the name stored inside them, so a name must not change while its
// item is in the tree.
const char* GetNodeLocationKey(const void* item) {
  return static_cast<const NodeLocation*>(item)->name;
}
void FreeNodeLocationItem(void* item) { delete static_cast<NodeLocation*>(item); }
const char* GetLocationKey(const void* item) { return static_cast<const Location*>(item)->name; }
void FreeLocationItem(void* item) { delete static_cast<Location*>(item); }

uint32_t ZebInit::GetAllNodes() {
  ZEB_ENTRY("ZebInit::GetAllNodes");
  // Held for the whole rebuild, including the calls to GetThisNode and GetLocationRecord, so that
  // no lookup sees a freed or half-filled tree.
  locationLock.Lock();
  if (nodeLocations != nullptr) zAVLFreeTree(nodeLocations, FreeNodeLocationItem);
  if (locations != nullptr) zAVLFreeTree(locations, FreeLocationItem);
  nodeLocations = zAVLAllocTree(GetNodeLocationKey);
  locations = zAVLAllocTree(GetLocationKey);
  const char* nodeName = SettingText("WYDNODENAME", hostName);
  const int count = directory->getEntriesFromBase(&ctl, Prefix("", "dc=Node"), 1, "cn=*");
  // Only a negative count comes here. A count of 0 takes the other branch, matches nothing and is
  // reported there with an empty list of nodes.
  if (count < 0) {
    ZEB_FLOW("No Node records found");
    httpProxyName[0] = '\0';
    SayUnknownNode(nodeName, {});
  } else {
    // The entries belong to the interface until its next search, and each
    // NodeLocation reads location records: keep copies first.
    std::vector<wydFreeForm> nodes;
    for (int i = 0; i < count; ++i) {
      if (wydFreeForm* entry = directory->getEntry(&ctl, i)) nodes.push_back(*entry);
    }
    // The location records along the nodes' locations, in one search.
    if (!nodes.empty()) locationEntries.Read(directory, &ctl, "dc=Location");
    bool matched = false;
    std::vector<std::string> known;
    for (wydFreeForm& entry : nodes) {
      const char* cn = First(&entry, "cn");
      if (cn == nullptr) continue;
      known.push_back(cn);
      // The match ignores case, so "NODEA" finds an entry named "nodea". It comes before the tree
      // check so that this node's settings are applied even when the tree could not be allocated.
      if (strcasecmp(cn, nodeName) == 0) {
        matched = true;
        GetThisNode(&entry);
      }
      if (nodeLocations == nullptr) continue;
      // Constructing the node also fills the locations tree. Those records stay cached even if the
      // node itself is then refused by its tree.
      NodeLocation* node = new (std::nothrow) NodeLocation(cn, &entry);
      if (node == nullptr) {
        ZEB_FLOW("Failed to allocate node location for %s", cn);
      } else if (zAVLInsert(nodeLocations, node) != ZAVL_OK) {
        // A refused insert leaves the node with this loop, which must free it.
        delete node;
      }
    }
    if (!matched) {
      ZEB_FLOW("No Node record found matching %s", nodeName);
      // An empty proxy name makes GetHttpConfig skip its search, so a proxy table named by an
      // earlier load is not used again.
      httpProxyName[0] = '\0';
      SayUnknownNode(nodeName, known);
    }
    locationEntries.Clear();
  }
  locationLock.Unlock();
  ZEB_FLOW("Disabling cache and persistent search");
  directory->setCSize(0);
  directory->setCTime(0);
  return 1;
}

// Asks for a location record for each prefix of the node's location, shortest first: "a:b:c" leads
// to "a", "a:b" and "a:b:c". FindLocation later tries the same prefixes from the longest down.
NodeLocation::NodeLocation(const char* node, wydFreeForm* entry) {
  CopyCut(name, node);
  const char* value = First(entry, "location");
  if (value == nullptr || *value == '\0') {
    ZEB_FLOW("No location attribuate specified");
    return;
  }
  CopyCut(location, value);
  TokenizeLocation();
  ZebInit* directory = pGlobalEntry;
  for (unsigned long n = 1; directory != nullptr && n <= numTokens; ++n) {
    char* prefix = nullptr;
    ConstructName(n, &prefix);
    if (prefix == nullptr) continue;
    Location* record = new (std::nothrow) Location{};
    if (record != nullptr) {
      CopyCut(record->name, prefix);
      // A result of 0 means that the tree did not take the record, often because another node
      // shares the prefix, so it is still owned here.
      if (directory->GetLocationRecord(record) == 0) delete record;
    }
    delete[] prefix;
  }
}

NodeLocation::~NodeLocation() { FreeTokens(); }

// Splits one copy of the location in place: each colon becomes a terminator and the tokens point
// into that copy. "a:b:c" has two colons and gives three tokens, and "a::b" also gives three, the
// middle one empty.
void NodeLocation::TokenizeLocation() {
  const size_t length = strlen(location);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy == nullptr) return;
  memcpy(copy, location, length + 1);
  uint32_t count = 1;
  for (size_t i = 0; i < length; ++i) count += copy[i] == ':' ? 1 : 0;
  tokens = new (std::nothrow) char*[count];
  if (tokens == nullptr) {
    delete[] copy;
    return;
  }
  numTokens = count;
  uint32_t token = 0;
  tokens[token++] = copy;
  for (size_t i = 0; i < length; ++i) {
    if (copy[i] != ':') continue;
    copy[i] = '\0';
    tokens[token++] = copy + i + 1;
  }
}

void NodeLocation::FreeTokens() {
  // The first token is the start of the shared copy, so deleting it frees the text of all tokens.
  // Deleting the others one by one would be invalid.
  if (tokens != nullptr) delete[] tokens[0];
  delete[] tokens;
  tokens = nullptr;
  numTokens = 0;
}

// Joins the first n tokens with colons, so n = 2 on "a:b:c" gives "a:b". An n above numTokens
// gives the whole location. The caller must delete[] the result, which is null when the allocation
// fails.
void NodeLocation::ConstructName(unsigned long n, char** out) const {
  std::string joined;
  for (unsigned long i = 0; i < n && i < numTokens; ++i) {
    if (i > 0) joined += ':';
    joined += tokens[i];
  }
  char* name = new (std::nothrow) char[joined.size() + 1];
  *out = name;
  if (name != nullptr) memcpy(name, joined.c_str(), joined.size() + 1);
}

// Returns 1 only when the locations tree has taken ownership of the record. On 0 the caller still
// owns it. It uses the tree without locking, so the caller must hold the location lock.
uint32_t ZebInit::GetLocationRecord(Location* record) {
  // Nodes share the prefixes of their locations: a record read for an
  // earlier node is not read again within this load.
  if (locations == nullptr || zAVLSearch(locations, record->name) != nullptr) return 0;
  wydLocation* entry = new (std::nothrow) wydLocation;
  if (entry == nullptr) return 0;
  uint32_t cached = 0;
  if (ReadEntry(locationEntries, record->name, WYD_ENTRY_LOCATION, entry) == 1) {
    CopyCut(record->locationData, entry->locationData());
    CopyCut(record->nickname, entry->nickname());
    cached = zAVLInsert(locations, record) == ZAVL_OK ? 1 : 0;
  }
  delete entry;
  return cached;
}

// Returns with the location lock held, even when the result is null. The caller must follow with
// one call to FindLocation, which releases it.
NodeLocation* ZebInit::GetNodesLocation(const char* node) {
  locationLock.Lock();
  return node != nullptr && nodeLocations != nullptr
             ? static_cast<NodeLocation*>(zAVLSearch(nodeLocations, node))
             : nullptr;
}

void ZebInit::FindLocation(NodeLocation* node, char* location, unsigned long locationWidth,
                           char* nickname, unsigned long nicknameWidth) {
  const Location* found = nullptr;
  // Tries the most specific prefix first and stops at the first one cached: for "a:b:c" with only
  // "a" cached, the third try succeeds. A null node skips the loop and gets the defaults "0/0" and
  // "NA".
  for (uint32_t n = node != nullptr ? node->numTokens : 0; found == nullptr && n >= 1; --n) {
    char* prefix = nullptr;
    node->ConstructName(n, &prefix);
    if (prefix != nullptr && locations != nullptr)
      found = static_cast<const Location*>(zAVLSearch(locations, prefix));
    delete[] prefix;
  }
  CopyAndPad(location, found != nullptr ? found->locationData : "0/0", locationWidth,
             ZEB_LOCATION_SIZE);
  CopyAndPad(nickname, found != nullptr ? found->nickname : "NA", nicknameWidth,
             ZEB_LOCATION_SIZE);
  // The found record belongs to the tree, which a reload frees, so the lock may go only after both
  // fields are copied.
  locationLock.Unlock();
}

LocationHold::LocationHold(ZebInit* directory, const char* node)
    : directory_(directory), node_(directory->GetNodesLocation(node)), held_(true) {}

LocationHold::~LocationHold() {
  if (held_) {
    char location[1];
    char nickname[1];
    // Called only to release the lock when no lookup was made: the null node skips the search and
    // the widths are 0.
    directory_->FindLocation(nullptr, location, 0, nickname, 0);
  }
}

void LocationHold::FindLocation(char* location, unsigned long locationWidth, char* nickname,
                                unsigned long nicknameWidth) {
  if (!held_) return;
  // Cleared before the call, which releases the lock, so that neither the destructor nor a second
  // call releases it again. A second call leaves the caller's buffers untouched.
  held_ = false;
  directory_->FindLocation(node_, location, locationWidth, nickname, nicknameWidth);
}
