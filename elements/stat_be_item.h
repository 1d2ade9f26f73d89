// StatBEItem: one managed element (business element, bridge or client) with
// the AnchorRefs of its processes.
//
// A thin stand-in until the managed-element registry arrives: the element's
// name and type, its item lock, its anchor list and connected count, and the
// shutdown walk that ends the routers of its connected processes, and the
// performance timer's work (which does nothing yet).
#ifndef ZEB_ELEMENTS_STAT_BE_ITEM_H_
#define ZEB_ELEMENTS_STAT_BE_ITEM_H_

#include <cstdint>

#include "foundation/zeb_list.h"
#include "foundation/zeb_mutex.h"

inline constexpr unsigned ZEB_ELEMENT_NAME_SIZE = 136;

class StatBEItem {
 public:
  StatBEItem(const char* name, uint32_t elementType);
  // Deletes the AnchorRefs that it still retains.
  ~StatBEItem();
  StatBEItem(const StatBEItem&) = delete;
  StatBEItem& operator=(const StatBEItem&) = delete;

  // 1 when name is this element's name.
  int Match(const char* name) const;
  // The item lock ("Item"); 1.
  int Lock();
  int Unlock();
  // Ends the router of every connected process and waits for each.
  void Terminate();
  // Work of the element's "Performance" timer: rolls the current interval
  // of its statistics over.
  void ResetPerfCurrent();
  uint32_t IsActive() const { return connected > 0; }
  void Print() const;

  GenericList anchorList;  // AnchorRefs, newest first
  GenericItem link;        // on the element list
  char name[ZEB_ELEMENT_NAME_SIZE] = {};
  char startGroup[ZEB_ELEMENT_NAME_SIZE] = {};  // name of the startup record that lists it
  uint32_t elementType;
  uint32_t connected = 0;

 private:
  ZebMutex itemLock;
};

#endif  // ZEB_ELEMENTS_STAT_BE_ITEM_H_
