// ElementSample: the sampling context of one table request. It attaches one
// StatRef to every element the request selects (the subnodes it names, or
// every element the ORIGINNODE filter allows when it names none) and joins
// the agent's sample list, so that elements made later join it too. At each
// sample it has every attached StatRef produce its rows, which the producers
// hand to the request (the table agent itself).
//
// Lock order: the element list, the sample list (GInfo.pSampleList), the
// sample's StatRef list, an element's item lock.
#ifndef ZEB_ELEMENTS_ELEMENT_SAMPLE_H_
#define ZEB_ELEMENTS_ELEMENT_SAMPLE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/base/zeb_list.h"
#include "foundation/base/zeb_locked_list.h"
#include "tables/zeb_sample.h"

class StatBEItem;
class StatRef;
class qnuvo;

class ElementSample : public zeb_Sample {
 public:
  ElementSample() = default;
  // Leaves the sample list; resetSubnodes has released the StatRefs.
  ~ElementSample() override;
  ElementSample(const ElementSample&) = delete;
  ElementSample& operator=(const ElementSample&) = delete;

  void setSubnodes(qnuvo* request, SampleValues kind) override;
  int getSubnodeData() override;
  void resetSubnodes() override;
  int SubnodeCount() const override { return subnodeCount_; }

  // 1 when the request names no subnode: element rows then show every
  // element, also one that is not online.
  int IsNodeRequest() const { return subnodeCount_ == 0 ? 1 : 0; }
  // 1 for a request of a situation whose name begins with "UADVISOR": it
  // leaves the processes' end-to-end and in-flight collection alone.
  int IsUadvisor() const { return uadvisor_; }
  uint32_t Intervalized() const { return intervalized_; }
  SampleValues Kind() const { return kind_; }
  // The table object of the request, which receives the rows.
  qnuvo* Request() const { return request_; }
  // The request's ORIGINNODE and BUSFLOW filters (operator ==, trailing
  // blanks removed); null when there is none.
  const char* OriginNode() const { return hasOriginNode_ ? originNode_ : nullptr; }
  const char* FlowFilter() const { return hasFlowFilter_ ? flowFilter_.c_str() : nullptr; }

  // Attaches a newly made element to this sample when it selects it; the
  // caller holds the sample list's lock.
  void JoinNewElement(StatBEItem* element);

  void Print() const;

  GenericItem listLink;  // on the "GlobalInfo zeb_Sample list"

 private:
  static constexpr int kOriginNodeWidth = 64;  // the ORIGINNODE column
  static constexpr int kFlowWidth = 132;

  // A new StatRef at the head of the StatRef list (whose lock the caller
  // holds); null when it cannot be allocated.
  StatRef* addSubnode();
  // Attaches a new StatRef to element through SetSubnode inside an
  // exception frame; false when no StatRef could be made.
  bool Attach(StatBEItem* element);
  // 1 when the ORIGINNODE filter lets element in.
  int OriginAllows(const StatBEItem* element) const;
  void setOriginNode();
  void setFlowName();

  char originNode_[kOriginNodeWidth + 1] = {};
  int hasOriginNode_ = 0;
  std::string flowFilter_;
  int hasFlowFilter_ = 0;
  uint32_t onList_ = 0;
  uint32_t uadvisor_ = 0;
  int subnodeCount_ = -1;
  uint32_t intervalized_ = 0;
  SampleValues kind_ = SampleMsgSize;
  std::unique_ptr<LockedList> statRefs_;
  qnuvo* request_ = nullptr;
};

// Lets a newly made element join every bound sample that selects it. The
// caller (StatBEList::AddItem) holds the element list's lock.
void setSubnode(StatBEItem* element);

// Snapshot trace of every bound sample.
void PrintSamples();

// The factory that the agent's loader installs (zeb_SetSampleFactory).
std::unique_ptr<zeb_Sample> NewElementSample();

#endif  // ZEB_ELEMENTS_ELEMENT_SAMPLE_H_
