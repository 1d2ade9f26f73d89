// Hooks that the data queue needs from its program, as the tests supply
// them: a zebError that keeps the codes reported in this process and an
// AllocItem that can be told to fail.
#ifndef ZEB_TESTS_DATAQUEUE_DQ_HOOKS_H_
#define ZEB_TESTS_DATAQUEUE_DQ_HOOKS_H_

#include <vector>

// The retCodes reported since the last call, oldest first; clears them.
std::vector<unsigned long> TakeReports();

// The next n calls of AllocItem return null.
void FailNextAllocItems(int n);

#endif  // ZEB_TESTS_DATAQUEUE_DQ_HOOKS_H_
