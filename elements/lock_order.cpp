// The debug build's check of the lock order: each thread keeps the ranks it
// holds as bits.
#include "elements/lock_order.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

namespace {

// Keeps one bit per lock rank for each thread, set before the lock is taken and cleared after its
// release. A take out of order thus aborts before the thread can block on it.
thread_local unsigned heldRanks = 0;

const char* RankName(int rank) {
  static const char* const kNames[] = {"", "element list", "sample list", "StatRef list", "Item",
                                       "Registration"};
  return rank > 0 && rank < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[rank]
                                                                               : "?";
}

}  // namespace

void LockTaking(LockRank rank) {
  const int r = static_cast<int>(rank);
  // The bits of this rank and of those above it. For rank 3 this is ~7, so a held rank 3 or 4
  // stops the take, while ranks 1 and 2 do not.
  const unsigned notBelow = ~((1u << r) - 1);
  if ((heldRanks & notBelow) != 0) {
    int held = r;
    while ((heldRanks & (1u << held)) == 0) ++held;
    fprintf(stderr, "Lock order violated: %s lock taken while the %s lock is held\n",
            RankName(r), RankName(held));
    abort();
  }
  heldRanks |= 1u << r;
}

void LockReleased(LockRank rank) { heldRanks &= ~(1u << static_cast<int>(rank)); }

#endif  // NDEBUG
