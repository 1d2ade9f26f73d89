// AnchorRef: how a managed element sees one registered platform process, the
// element registry's process link (agent/process_consumers.h).
//
// This is a thin stand-in until the managed-element registry arrives: the
// links to its UvoAnchor and to its element, the copy of the registration
// record and the four limit words, and the link's life: Active, Inactive,
// Release, and the choice of the newest connected process of a name.
#ifndef ZEB_ELEMENTS_ANCHOR_REF_H_
#define ZEB_ELEMENTS_ANCHOR_REF_H_

#include <cstdint>

#include "agent/process_consumers.h"
#include "foundation/zeb_common_area.h"
#include "foundation/zeb_list.h"
#include "platform/wyd/wyd_types.h"

class StatBEItem;
class UvoAnchor;

class AnchorRef : public ProcessLink {
 public:
  AnchorRef();
  // The caller holds the element's item lock when the AnchorRef has an
  // element; the AnchorRef leaves both lists.
  ~AnchorRef() override;
  AnchorRef(const AnchorRef&) = delete;
  AnchorRef& operator=(const AnchorRef&) = delete;

  // Finds or creates the element of the anchor's registration and links this
  // AnchorRef, newest first, into the anchor's list and the element's list.
  // 1, or 0 when no element could be had.
  int Active(UvoAnchor* anchor) override;
  // Unlinks it from its anchor and records the end time. 1 when the caller
  // is to delete it now (retaininterval 0), else 0: it stays on its element.
  int Inactive() override;
  // Deletes it under its element's item lock when drop is 1, at once when it
  // has no element; else it stays on its element.
  void Release(int drop) override;
  // Under the element's item lock, the first AnchorRef of the element's list
  // (the newest) whose process is connected under self's ObjName.
  ProcessLink* NewestConnected(UvoAnchor* self, UvoAnchor** owner) override;

  StatBEItem* GetSubnode() const;
  // The anchor of the connected process; null once the process has gone.
  UvoAnchor* GetAnchor() const;
  void Print() const override;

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

// The element registry's process-link maker.
ProcessLink* NewAnchorRef();

#endif  // ZEB_ELEMENTS_ANCHOR_REF_H_
