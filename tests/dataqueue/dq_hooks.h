// Hooks that the data queue needs from its program, as the tests supply
// them: a zebError that keeps the codes reported in this process, an
// AllocItem that can be told to fail, and the writer's and the reader's
// named points, at which a test can act.
#ifndef ZEB_TESTS_DATAQUEUE_DQ_HOOKS_H_
#define ZEB_TESTS_DATAQUEUE_DQ_HOOKS_H_

#include <functional>
#include <vector>

// The retCodes reported since the last call, oldest first; clears them.
std::vector<unsigned long> TakeReports();

// The next n calls of AllocItem return null.
void FailNextAllocItems(int n);

// The next time a writer of this process has found room for a record and
// is about to put it into the ring, action runs first (once).
void AtWriterFoundRoom(std::function<void()> action);

// The next time a reader of this process has taken records out of the ring
// and is about to give their bytes back, action runs first (once).
void AtReaderGivesBack(std::function<void()> action);

#endif  // ZEB_TESTS_DATAQUEUE_DQ_HOOKS_H_
