// The agent of a sampled table: the table object of one request, which binds
// the request to the managed elements through a sampling context at
// construction and has the elements produce their rows at each TakeSample.
// The ETECOMPD and INFLIGHT agents also keep the request's LEVEL filter
// (zeb_LevelFilter) for their row builders.
#ifndef ZEB_TABLES_ZEB_SAMPLED_AGENT_H_
#define ZEB_TABLES_ZEB_SAMPLED_AGENT_H_

#include <memory>

#include "platform/jol/qnuvo.h"
#include "tables/zeb_sample.h"

// The request's LEVEL filter: its value and operator code, both 1 when the
// request has none; of several LEVEL filters the last counts.
struct zeb_LevelFilter {
  int level = 1;
  int levelOper = 1;

  // Reads the filters of request and rewinds its filter walk.
  void ReadFilters(qnuvo& request);
};

// Agents that read no filter of their own.
struct zeb_NoFilter {
  void ReadFilters(qnuvo&) {}
};

// Base is the table's zeb_<table>_base, kind its sample kind; Filter reads
// what the agent keeps of the request before the context binds it.
template <class Base, SampleValues kKind, class Filter = zeb_NoFilter>
class zeb_SampledAgent : public Base, public Filter {
 public:
  zeb_SampledAgent(RequestDetail* request, ContextInfo* context, TableManager* manager)
      : Base(request, context, manager), sample(zeb_NewSample()) {
    TakeSampleConstructor();
  }
  ~zeb_SampledAgent() override { TakeSampleDestructor(); }

  // Binds an unbound context again first; without a bound context there
  // are no rows.
  void TakeSample() override {
    if (SubnodeCount() == -1) {
      TakeSampleConstructor();
      if (SubnodeCount() == -1) return;
    }
    sample->getSubnodeData();
  }

  void TakeSampleConstructor() {
    Filter::ReadFilters(*this);
    if (sample) sample->setSubnodes(this, kKind);
  }

  void TakeSampleDestructor() {
    if (sample) sample->resetSubnodes();
  }

  // -1 while the context is unbound (or none could be made).
  int SubnodeCount() const { return sample ? sample->SubnodeCount() : -1; }

  std::unique_ptr<zeb_Sample> sample;
};

#endif  // ZEB_TABLES_ZEB_SAMPLED_AGENT_H_
