// Dropping a reference of an atomic holder count.
#include "foundation/base/zeb_users.h"

#include "foundation/base/zeb_error.h"

// A compare-and-swap loop tests for 0 before each subtraction, so the count cannot wrap.
bool ZebUsers::Drop(const char* function) {
  uint32_t count = count_.load(std::memory_order_relaxed);
  do {
    if (count == 0) {
      ZEB_ERROR(function, ZEBRC_FAILED_LOGIC, 0, ZEB_SEVERITY_ERROR);
      return false;
    }
  } while (!count_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                         std::memory_order_relaxed));
  // count holds the value before the swap: 1 became 0.
  return count == 1;
}
