// Linked into every test executable: the test process starts without the
// product settings of the shell or the job that ran it, before any test
// reads one or passes it on to a program it starts.
#include "tests/support/product_settings.h"

namespace {

struct ClearedAtStart {
  ClearedAtStart() { ClearProductSettings(); }
} clearedAtStart;

}  // namespace
