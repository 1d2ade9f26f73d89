// The LEVEL filter that the ETECOMPD and INFLIGHT agents keep.
#include <cstdint>
#include <cstring>

#include "tables/zeb_sampled_agent.h"

void zeb_LevelFilter::ReadFilters(qnuvo& request) {
  // Defaults are set again on each call, so binding again never keeps an earlier level.
  level = 1;
  levelOper = 1;
  FLT1_FILTERINFO* filter = nullptr;
  while (request.GetFilterInfo(&filter) == 0) {
    if (filter == nullptr || filter->attribute == nullptr || filter->value == nullptr ||
        strcmp(filter->attribute, "LEVEL") != 0)
      continue;
    int32_t value;
    // The value holds the integer's raw bytes, not digits; copying them needs no alignment.
    memcpy(&value, filter->value, sizeof value);
    levelOper = filter->oper;
    level = value;
  }
  request.ResetFilterIndex();
}
