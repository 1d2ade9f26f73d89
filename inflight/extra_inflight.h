// ExtraInflight: what the receiving agent adds to one in-flight event (the
// environment, node and element of the inline service that received it and
// the time it was received), shared by every list that holds the event.
//
// Its reference count follows the record holder's (agent/cache_item.h): the
// creator opens a bracket, holders take references inside it, and the
// creator's reference ends with the bracket:
//   BeginAddUsers(extra);   // the creator holds the first reference
//   ... a list that keeps the event calls IncrementUsers(extra) ...
//   EndAddUsers(extra);     // freed here when no list took it
// The count is atomic, so no lock is held across a bracket. The receive
// time may be pulled back by lists of other elements while rows are built
// from it: it is read and changed under the context's own mutex.
#ifndef ZEB_INFLIGHT_EXTRA_INFLIGHT_H_
#define ZEB_INFLIGHT_EXTRA_INFLIGHT_H_

#include <cstdint>
#include <mutex>

#include "foundation/base/zeb_users.h"
#include "platform/wyd/wyd_records.h"
#include "platform/wyd/wyd_types.h"

struct InlineServiceInfo;

class ExtraInflight {
 public:
  // Received now; env, node and element empty (the XML reader or the
  // end-to-end converter fills them).
  ExtraInflight();
  // env, node and element from the registration of the inline service that
  // received the event; received at time.
  ExtraInflight(const InlineServiceInfo* info, WYDTIMESTAMP time);
  ExtraInflight(const ExtraInflight&) = delete;
  ExtraInflight& operator=(const ExtraInflight&) = delete;

  // Traces its address, users, node, element and received time.
  void Print() const;

  uint32_t Users() const { return users.Count(); }

  WYDTIMESTAMP Received() const;
  void SetReceived(const WYDTIMESTAMP& time);
  // The receive time becomes limit when it is later than limit.
  void PullReceivedBack(const WYDTIMESTAMP& limit);

  uint32_t env = 0;                   // environment code
  char node[WYD_TEXT_SIZE] = {};      // node name
  char element[WYD_TEXT_SIZE] = {};   // element name

 private:
  friend void BeginAddUsers(ExtraInflight*& extra);
  friend void IncrementUsers(ExtraInflight*& extra);
  friend void DecrementUsers(ExtraInflight*& extra);

  ZebUsers users;
  mutable std::mutex receivedLock;  // "ExtraInflight"
  WYDTIMESTAMP received = {0, 0};
};

// Opens the creator's bracket: the count becomes 1, the creator's own.
void BeginAddUsers(ExtraInflight*& extra);
// One more holder; only while the caller itself holds a reference.
void IncrementUsers(ExtraInflight*& extra);
// Closes the bracket: drops the creator's reference; when no holder took one
// the context is freed and extra is null.
void EndAddUsers(ExtraInflight*& extra);
// Drops one reference; the last one frees the context and nulls extra. A
// drop with no reference left is reported (ZEBRC_FAILED_LOGIC) and ignored.
void DecrementUsers(ExtraInflight*& extra);

#endif  // ZEB_INFLIGHT_EXTRA_INFLIGHT_H_
