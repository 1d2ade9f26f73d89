// The maker of the end-to-end and in-flight lists.
#include "elements/inflight_data_list.h"

#include <atomic>

namespace {

std::atomic<InflightListMaker> maker{nullptr};

}  // namespace

void SetInflightListMaker(InflightListMaker replacement) { maker = replacement; }

InflightDataList* NewInflightList(SampleValues kind, AnchorRef* owner) {
  InflightListMaker make = maker.load();
  return make != nullptr ? make(kind, owner) : nullptr;
}
