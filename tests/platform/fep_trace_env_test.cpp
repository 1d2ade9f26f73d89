// FEP_TRACE creates active filters when the trace facility starts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fep/trc1.h"

namespace {

// Nothing in this program touches the facility before this test, so the
// variable is read when the first unit below registers.
TEST(FepTraceEnvironment, CreatesFiltersFromTheVariable) {
  setenv("FEP_TRACE", "ENVA,ENVB.x:10,:40", 1);
  TRC1_Unit all("ENVA.unit");
  TRC1_Unit dumps("ENVB.x.unit");
  TRC1_Unit other("ENVB.y.unit");
  EXPECT_EQ(all.Level(), TRC1_LEVEL_ALL);
  EXPECT_EQ(dumps.Level(), TRC1_LEVEL_DUMP);
  EXPECT_EQ(other.Level(), 0u);  // ":40" has an empty prefix and is ignored
}

}  // namespace
