// CacheItem: the reference-counted holder of one event record read from a
// data queue, and the hooks through which the data-queue reader obtains it.
//
// A dispatcher hands an item to its consumers inside a bracket:
//   BeginAddUsers(item);   // the dispatcher holds the first reference
//   ... consumers; one that keeps the record calls IncrementUsers(item) ...
//   EndAddUsers(item);     // drops the dispatcher's reference
// A holder gives its reference up with DecrementUsers; whoever drops the last
// reference frees the item and finds its pointer null. The count is atomic:
// no lock is held across a bracket, so a consumer may take its element's
// lock while another thread releases a record of that element.
#ifndef ZEB_AGENT_CACHE_ITEM_H_
#define ZEB_AGENT_CACHE_ITEM_H_

#include <cstdint>

#include "foundation/dataqueue/zeb_single_user_item.h"
#include "foundation/base/zeb_users.h"

class CacheItem : public SingleUserItem {
 public:
  CacheItem() = default;
  ~CacheItem() override = default;

  // Traces the record's fields and "users = %d".
  void Print() const override;

  uint32_t Users() const { return users.Count(); }

 private:
  friend void BeginAddUsers(CacheItem*& item);
  friend void IncrementUsers(CacheItem*& item);
  friend void EndAddUsers(CacheItem*& item);
  friend void DecrementUsers(CacheItem*& item);

  ZebUsers users;
};

// Opens the hand-out bracket: the count becomes 1, the dispatcher's own.
void BeginAddUsers(CacheItem*& item);
// One more holder; only while the holder itself keeps a reference (a
// consumer inside the bracket, or a holder passing the record on).
void IncrementUsers(CacheItem*& item);
// Closes the bracket: drops the dispatcher's reference; when nobody else took
// one the item is freed and item is null. When somebody did, records of its
// type are marked as kept (MarkRecordTypeKept).
void EndAddUsers(CacheItem*& item);
// Drops one reference; the last one frees the item and nulls item. A drop
// with no reference left is reported (ZEBRC_FAILED_LOGIC) and ignored.
void DecrementUsers(CacheItem*& item);

#endif  // ZEB_AGENT_CACHE_ITEM_H_
