// ContainerEntries: every entry of one container of the platform directory
// (dc=Location, dc=Startup, ...), read with one one-level search, so that a
// load finds the entries it would otherwise read one by one with get.
#ifndef ZEB_ELEMENTS_CONTAINER_ENTRIES_H_
#define ZEB_ELEMENTS_CONTAINER_ENTRIES_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/wyd/wyd_entries.h"
#include "platform/wyd/wyd_ydtl.h"

class wydDirInterface;

class ContainerEntries {
 public:
  // Reads every entry of container, a name below the platform's root such as
  // "dc=Location", in the server's order. A failed search leaves no entries
  // and returns false (the caller reads what it needs one by one).
  bool Read(wydDirInterface* directory, WYDYDTL* ctl, const char* container);
  void Clear();

  // The entry that a get of name in this container reads: the one whose DN
  // starts with the same relative name ("cn=" and the escaped name), written
  // exactly so. Null when there is none, also when the server wrote the name
  // in another form: the caller then reads it with get.
  const wydFreeForm* Find(const char* name) const;

  const std::vector<wydFreeForm>& entries() const { return entries_; }

 private:
  std::vector<wydFreeForm> entries_;
  std::unordered_map<std::string, size_t> byRdn_;
};

#endif  // ZEB_ELEMENTS_CONTAINER_ENTRIES_H_
