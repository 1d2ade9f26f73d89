// The debug build's check of the lock order: a lock taken while a lock of
// its rank or of a later rank is held stops the process.
#include <gtest/gtest.h>

#include "elements/lock_order.h"
#include "tests/elements/element_support.h"

namespace {

class LockOrder : public ElementsTest {};

TEST_F(LockOrder, TheOrderOfTheElementsLocksIsChecked) {
#ifdef NDEBUG
  GTEST_SKIP() << "a release build checks nothing";
#else
  StatBEItem* quotes = Add("QUOTES");
  StatBEItem* orders = Add("ORDERS");
  // In order: the element list, then an item, then the registration mutex.
  {
    ElementListHold list(elements_.get());
    ElementHold item(quotes);
    RankedHold<ZebMutex> registration(*GInfo.pRegistration, LockRank::Registration);
  }
  EXPECT_DEATH(
      {
        ElementHold item(quotes);
        ElementListHold list(elements_.get());
      },
      "Lock order violated: element list lock taken while the Item lock is held");
  EXPECT_DEATH(
      {
        ElementHold first(quotes);
        ElementHold second(orders);
      },
      "Lock order violated: Item lock taken while the Item lock is held");
  EXPECT_DEATH(
      {
        ListHold samples(*GInfo.pSampleList, LockRank::SampleList);
        ElementListHold list(elements_.get());
      },
      "element list lock taken while the sample list lock is held");
#endif
}

}  // namespace
