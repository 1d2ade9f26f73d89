// The factory of the sampling contexts, which the managed elements install
// when the agent loads.
#include "tables/zeb_sample.h"

#include <atomic>

namespace {

std::atomic<zeb_SampleFactory> factory{nullptr};

}  // namespace

void zeb_SetSampleFactory(zeb_SampleFactory replacement) { factory = replacement; }

std::unique_ptr<zeb_Sample> zeb_NewSample() {
  zeb_SampleFactory make = factory.load();
  return make != nullptr ? make() : nullptr;
}
