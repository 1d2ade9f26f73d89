// The factory of the sampling contexts, and the default context that serves
// until the managed elements install theirs: it binds every request to no
// element, so a sample yields no rows.
#include "tables/zeb_sample.h"

#include <atomic>
#include <new>

namespace {

class EmptySample : public zeb_Sample {
 public:
  void setSubnodes(qnuvo*, SampleValues) override { count_ = 0; }
  int getSubnodeData() override { return 0; }
  void resetSubnodes() override { count_ = -1; }
  int SubnodeCount() const override { return count_; }

 private:
  int count_ = -1;
};

std::unique_ptr<zeb_Sample> NewEmptySample() {
  return std::unique_ptr<zeb_Sample>(new (std::nothrow) EmptySample);
}

std::atomic<zeb_SampleFactory> factory{NewEmptySample};

}  // namespace

void zeb_SetSampleFactory(zeb_SampleFactory replacement) {
  factory = replacement != nullptr ? replacement : NewEmptySample;
}

std::unique_ptr<zeb_Sample> zeb_NewSample() { return factory.load()(); }
