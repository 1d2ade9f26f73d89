// The sampling context of a table request: binding the request to the
// elements it selects, letting elements made later join it, producing its
// rows and releasing it.
#include "elements/element_sample.h"

#include <cstring>
#include <new>

#include "agent/global_info.h"
#include "elements/lock_order.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "elements/stat_ref.h"
#include "foundation/startup/zeb_agent_state.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/exf1.h"
#include "platform/jol/qnuvo.h"
#include "platform/jol/uvo_log.h"

// setSubnodes reads the request's filters and subnode names, walks the element list and gives each
// selected element a StatRef, which the sample's statRefs_ list holds. A bound sample then goes on
// GInfo.pSampleList, through which the free function setSubnode offers it elements made later.
// getSubnodeData asks each StatRef for its rows, and resetSubnodes undoes the binding. Where the
// sample list and a StatRef list are held together, the sample list is locked first.
ZEB_TRACE_UNIT("ZEB.elements.sample")

namespace {

constexpr char kUadvisor[] = "UADVISOR";

// Kinds whose intervalized rule is the situation, not the interval.
int SituationDecides(SampleValues kind) {
  return kind == SampleEteCompS || kind == SampleEteCompD || kind == SampleAlerts ||
         kind == SampleInflight;
}

// The value of the last filter on attribute with operator ==, trailing
// blanks removed and cut to width, into out (width + 1 bytes); 0 when the
// last filter on attribute has another operator, or there is none.
int ReadEqualFilter(qnuvo* request, const char* attribute, char* out, int width) {
  int found = 0;
  FLT1_FILTERINFO* filter = nullptr;
  while (request->GetFilterInfo(&filter) == 0) {
    if (filter == nullptr || filter->attribute == nullptr ||
        strcmp(filter->attribute, attribute) != 0)
      continue;
    // Each filter on the attribute overwrites found, so the last one decides: == A followed by
    // another operator returns 0 although out still holds A. Callers must go by the result, not by
    // out.
    found = filter->oper == 1 && filter->value != nullptr;
    if (found) UVO_CopyUnpad(out, filter->value, width);
  }
  // Rewinds the request's filter cursor, so that the next search, such as BUSFLOW after
  // ORIGINNODE, sees the filters from the start.
  request->ResetFilterIndex();
  return found;
}

}  // namespace

ElementSample::~ElementSample() {
  if (statRefs_ || onList_) resetSubnodes();
}

void ElementSample::setSubnodes(qnuvo* request, SampleValues kind) {
  ZEB_ENTRY("zeb_Sample::setSubnodes");
  if (statRefs_ || onList_) resetSubnodes();
  onList_ = 0;
  uadvisor_ = 0;
  // -1 marks a sample that is not bound; the early returns below leave it so. From 0 up it counts
  // the subnode names read, with 0 meaning all elements.
  subnodeCount_ = -1;
  request_ = request;
  kind_ = kind;
  statRefs_.reset(new (std::nothrow) LockedList);
  if (!statRefs_) {
    ZEB_ERROR("zeb_Sample::setSubnodes", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
    return;
  }
  statRefs_->SetContainer(this, "zeb_Sample");
  setOriginNode();
  setFlowName();
  const char* situation = request->SituationName();
  ZEB_FLOW("Situation name = %s, Interval = %d", situation, request->Interval());
  if (TerminateInProgress) {
    ZEB_FLOW("Termination in progress, request ignored");
    return;
  }
  intervalized_ = SituationDecides(kind) ? situation[0] != '\0' : request->Interval() != 0;
  ZEB_FLOW("Data type = %s", intervalized_ ? "intervalized" : "interactive");

  // No element is made while the request is bound: an element made after
  // the walk would otherwise join neither the walk nor, since the sample is
  // not listed yet, setSubnode.
  StatBEList* elements = GInfo.pStatBEList;
  if (elements != nullptr) elements->Lock();
  StatBEItem* first = elements != nullptr ? elements->Head() : nullptr;
  {
    ListHold refs(*statRefs_, LockRank::StatRefList);
    subnodeCount_ = 0;
    // Only the first 8 characters are compared, so a situation name that merely begins with
    // UADVISOR also skips the subnode names and, with the count still 0, takes the walk over all
    // elements.
    if (strncmp(situation, kUadvisor, sizeof kUadvisor - 1) != 0) {
      for (const char* name = request->GetSubnode(); *name != '\0'; name = request->GetSubnode()) {
        ZEB_FLOW("found subnode %s", name);
        ++subnodeCount_;
        StatBEItem* element = first;
        while (element != nullptr && !element->MatchSubnode(name))
          element = static_cast<StatBEItem*>(element->link.Next());
        // A name without an element has already been counted, so a request naming one unknown
        // subnode ends with count 1 and no StatRef instead of falling into the all-elements case.
        // Its element can still join when it is made.
        if (element == nullptr) continue;
        if (!Attach(element)) {
          subnodeCount_ = -1;
          break;
        }
      }
    } else {
      uadvisor_ = 1;
    }
    // ORIGINNODE narrows the selection only here; elements chosen by name are not tested against
    // it.
    if (subnodeCount_ == 0) {
      ZEB_FLOW("No subnodes specified, must be all");
      for (StatBEItem* e = first; e != nullptr; e = static_cast<StatBEItem*>(e->link.Next()))
        if (OriginAllows(e) && !Attach(e)) subnodeCount_ = -1;
    }
  }
  if (subnodeCount_ == -1) {
    resetSubnodes();
  } else if (GInfo.pSampleList != nullptr) {
    // The hold on the StatRef list has ended by now. Taking the sample list's lock inside it would
    // reverse the order used by setSubnode and PrintSamples and could deadlock.
    ListHold samples(*GInfo.pSampleList, LockRank::SampleList);
    listLink.AddToList(GInfo.pSampleList, 0, this);
    onList_ = 1;
  }
  if (elements != nullptr) elements->Unlock();
  request->ResetGetSubnode();
}

// False only when no StatRef could be allocated. A failure of SetSubnode inside EXF1_Thread is
// just traced: the StatRef stays on the list and the binding goes on.
bool ElementSample::Attach(StatBEItem* element) {
  StatRef* statRef = addSubnode();
  if (statRef == nullptr) return false;
  if (EXF1_Thread([&] { element->SetSubnode(statRef); }) != 0)
    ZEB_FLOW("TakeSampleConstructor Thread failed");
  return true;
}

StatRef* ElementSample::addSubnode() {
  ZEB_ENTRY("zeb_Sample::addSubnode");
  auto* statRef = new (std::nothrow) StatRef;
  if (statRef != nullptr) {
    statRef->sampleLink.AddToList(statRefs_.get(), 0, statRef);
    statRef->intervalized = intervalized_;
    statRef->kind = kind_;
  }
  ZEB_EXIT_WITH(reinterpret_cast<uintptr_t>(statRef));
  return statRef;
}

int ElementSample::OriginAllows(const StatBEItem* element) const {
  return !hasOriginNode_ || element->MatchSubnode(originNode_);
}

void ElementSample::setOriginNode() {
  hasOriginNode_ = ReadEqualFilter(request_, "ORIGINNODE", originNode_, kOriginNodeWidth);
}

void ElementSample::setFlowName() {
  char flow[kFlowWidth + 1];
  hasFlowFilter_ = ReadEqualFilter(request_, "BUSFLOW", flow, kFlowWidth);
  flowFilter_ = hasFlowFilter_ ? flow : "";
}

// Applies the same choice as setSubnodes to one element. It reads names from request_, so the
// request must stay alive as long as the sample is on the sample list.
void ElementSample::JoinNewElement(StatBEItem* element) {
  if (!statRefs_) return;
  ListHold refs(*statRefs_, LockRank::StatRefList);
  bool selects = false;
  if (subnodeCount_ <= 0) {
    selects = OriginAllows(element);
  } else {
    for (const char* name = request_->GetSubnode(); *name != '\0'; name = request_->GetSubnode()) {
      ZEB_FLOW("found subnode %s\n", name);
      if (element->MatchSubnode(name)) {
        selects = true;
        break;
      }
    }
    // The search may have stopped in the middle of the names; without the rewind the next new
    // element would be compared with the remaining ones only.
    request_->ResetGetSubnode();
  }
  if (!selects) return;
  StatRef* statRef = addSubnode();
  if (statRef == nullptr) {
    ZEB_FLOW("Failed to allocate StatRef");
    return;
  }
  // A new element has no process yet: this only links the StatRef.
  element->SetSubnode(statRef);
}

void setSubnode(StatBEItem* element) {
  LockedList* samples = GInfo.pSampleList;
  if (samples == nullptr) return;
  // Held over the whole walk, so that no sample can be unlinked meanwhile: resetSubnodes needs
  // this same lock before it removes one.
  ListHold hold(*samples, LockRank::SampleList);
  for (auto* sample = static_cast<ElementSample*>(samples->First()); sample != nullptr;
       sample = static_cast<ElementSample*>(sample->listLink.Next()))
    sample->JoinNewElement(element);
}

int ElementSample::getSubnodeData() {
  ZEB_ENTRY("zeb_Sample::getSubnodeData");
  int result = 0;
  if (statRefs_) {
    const int fault = EXF1_Thread([&] {
      ListHold refs(*statRefs_, LockRank::StatRefList);
      for (auto* r = static_cast<StatRef*>(statRefs_->First()); r != nullptr;
           r = static_cast<StatRef*>(r->sampleLink.Next()))
        if (r->GetData() != 0) result = 1;
    });
    if (fault != 0) ZEB_FLOW("TakeSample Thread failed");
  }
  ZEB_EXIT_WITH(result);
  return result;
}

void ElementSample::resetSubnodes() {
  ZEB_ENTRY("zeb_Sample::resetSubnodes");
  // The sample leaves the sample list first, so that no element made
  // meanwhile attaches a StatRef to a list about to be deleted.
  const int fault = EXF1_Thread([this] {
    if (onList_) {
      ListHold samples(*GInfo.pSampleList, LockRank::SampleList);
      listLink.RemoveFromList();
      onList_ = 0;
    }
    if (statRefs_) {
      ListHold refs(*statRefs_, LockRank::StatRefList);
      // Starts again at the head each time, because the StatRef just handled is deleted and its
      // link can no longer be followed.
      while (auto* statRef = static_cast<StatRef*>(statRefs_->First())) {
        statRef->ClearSubnode();
        delete statRef;
      }
    }
  });
  if (fault != 0) ZEB_FLOW("TakeSample Destructor Thread failed");
  // After a failed walk StatRefs may remain; the list is then kept, so that another resetSubnodes
  // call can finish the release.
  if (statRefs_ && statRefs_->NumItems() == 0) statRefs_.reset();
  subnodeCount_ = -1;
}

void ElementSample::Print() const {
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("OnList = %d", static_cast<int>(onList_));
  ZEB_FLOW("DataType = %d", static_cast<int>(intervalized_));
  ZEB_FLOW("SampleType = %d", static_cast<int>(kind_));
  if (!statRefs_) return;
  ListHold refs(*statRefs_, LockRank::StatRefList);
  for (auto* r = static_cast<const StatRef*>(statRefs_->First()); r != nullptr;
       r = static_cast<const StatRef*>(r->sampleLink.Next()))
    ZEB_FLOW("StatRef = %p", static_cast<const void*>(r));
}

void PrintSamples() {
  LockedList* samples = GInfo.pSampleList;
  if (samples == nullptr) return;
  ListHold hold(*samples, LockRank::SampleList);
  for (auto* sample = static_cast<const ElementSample*>(samples->First()); sample != nullptr;
       sample = static_cast<const ElementSample*>(sample->listLink.Next()))
    sample->Print();
}

std::unique_ptr<zeb_Sample> NewElementSample() {
  return std::unique_ptr<zeb_Sample>(new (std::nothrow) ElementSample);
}
