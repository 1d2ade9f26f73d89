// Fuzz target of the file of kept loss sums as the next agent reads it: the
// input is the file that an agent left. The reader takes the sums of its
// newest sound slot or none, without a fault; every sum it takes counts
// something and keeps the file's separators out of its fields, and a set it
// takes, written again, reads back the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/base/zeb_loss_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr char kTarget[] = "kept loss sums";

bool HasSeparator(const std::string& field) {
  return field.find('\t') != std::string::npos || field.find('\n') != std::string::npos;
}

bool Same(const ZebKeptLoss& a, const ZebKeptLoss& b) {
  return a.code == b.code && a.codeName == b.codeName && a.source == b.source &&
         a.count == b.count && a.what == b.what && a.file == b.file && a.line == b.line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ZebKeptSet set = ZebNewestKeptSet(bytes);
  if (set.slot < 0 && !set.sums.empty()) FuzzFault(kTarget, "sums without a sound slot");
  bool fits = true;
  for (const ZebKeptLoss& sum : set.sums) {
    if (sum.count == 0) FuzzFault(kTarget, "a sum of nothing");
    for (const std::string* field : {&sum.codeName, &sum.source, &sum.what, &sum.file}) {
      if (HasSeparator(*field)) FuzzFault(kTarget, "a field holds a separator");
      fits = fits && field->size() <= ZEB_KEPT_FIELD_MAX;
    }
  }
  // Written again, a set of fields that fit reads back the same.
  if (set.slot >= 0 && fits) {
    const ZebKeptSet again = ZebNewestKeptSet(ZebKeptSlot(set.sums, set.sequence + 1));
    if (again.sums.size() != set.sums.size()) FuzzFault(kTarget, "a set written again differs");
    for (size_t i = 0; i < set.sums.size(); ++i)
      if (!Same(again.sums[i], set.sums[i])) FuzzFault(kTarget, "a sum written again differs");
  }
  // The same through the file, as the agent opens it.
  ZebKeptSumsFile file;
  if (!file.Open(FuzzFile("zebapipe.log.sums", data, size)).empty())
    FuzzFault(kTarget, "the input's file is refused");
  if (file.Read().sums.size() != set.sums.size()) FuzzFault(kTarget, "the file reads otherwise");
  return 0;
}
