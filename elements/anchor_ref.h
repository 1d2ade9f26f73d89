// AnchorRef: how a managed element sees one registered platform process.
//
// This is a thin stand-in until the managed-element registry arrives. It has
// the registry's interface as the agent core uses it: the links to its
// UvoAnchor and to its element, the copy of the registration record and the
// four limit words, Active and Inactive, and the consumers that the cache
// thread hands records to. The consumers only record what they receive
// (ConsumerLog), so that tests can check the dispatch.
#ifndef ZEB_ELEMENTS_ANCHOR_REF_H_
#define ZEB_ELEMENTS_ANCHOR_REF_H_

#include <cstdint>

#include "foundation/zeb_common_area.h"
#include "foundation/zeb_list.h"
#include "platform/wyd/wyd_types.h"

class CacheItem;
class StatBEItem;
class UvoAnchor;

class AnchorRef {
 public:
  AnchorRef();
  // The caller holds the element's item lock when the AnchorRef has an
  // element; the AnchorRef leaves both lists.
  ~AnchorRef();
  AnchorRef(const AnchorRef&) = delete;
  AnchorRef& operator=(const AnchorRef&) = delete;

  // Finds or creates the element of the anchor's registration and links this
  // AnchorRef, newest first, into the anchor's list and the element's list.
  // 1, or 0 when no element could be had.
  int Active(UvoAnchor* anchor);
  // Unlinks it from its anchor and records the end time. 1 when the caller
  // is to delete it now (retaininterval 0), else 0: it stays on its element.
  int Inactive();

  StatBEItem* GetSubnode() const;
  // The anchor of the connected process; null once the process has gone.
  UvoAnchor* GetAnchor() const;
  void Print() const;

  // Consumers of the cache thread, each with a record of its type that is
  // long enough for its counts. Performance and alerts (managed elements):
  int UpdatePerfData(CacheItem* record);
  int UpdateErrData(CacheItem* record);
  // End-to-end, in-flight and workflow records (in-flight tracking):
  int UpdateEteData(CacheItem* record);
  int UpdateInflightData(CacheItem* record);
  void UpdateWorkflowData(CacheItem* record);

  GenericItem anchorLink;   // on the UvoAnchor's list "UvoAnchor"
  GenericItem elementLink;  // on the element's "StatBEItem Anchor List"
  InlineServiceInfo registration;
  uint32_t etemessages = 0;
  uint32_t alertsmax = 0;
  uint32_t inflightmessages = 0;
  uint32_t retaininterval = 0;  // seconds
  uint32_t terminateRequested = 0;
  WYDTIMESTAMP endTime = {0, 0};
};

#endif  // ZEB_ELEMENTS_ANCHOR_REF_H_
