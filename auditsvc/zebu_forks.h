// The log files that a process made by fork must not share with its parent.
//
// A child made by fork shares its parent's open files: one file offset, and
// one kernel lock (flock belongs to the open file), so the log's lock would
// keep neither out while both append, and a child that outlived a parent
// killed inside its append would hold the lock for as long as it lives. A
// child therefore closes its copies of the open logs' descriptors as it is
// made (a fork handler), and each writer opens its log anew, through an
// open file of its own, before the child's first record: it sees that the
// generation of forks changed.
#ifndef ZEB_AUDITSVC_ZEBU_FORKS_H_
#define ZEB_AUDITSVC_ZEBU_FORKS_H_

#include <cstdint>

// Counts the forks that made this process (0 in a process that no fork of
// an open log's holder made).
uint64_t zebuForkGeneration();

// The descriptor of an open log, closed in every child made by fork from
// now on until it is let go. false when too many are open to be followed:
// the child then keeps its copy (the writer still opens the log anew).
bool zebuFollowAcrossForks(int fd);
void zebuLetGoAcrossForks(int fd);

#endif  // ZEB_AUDITSVC_ZEBU_FORKS_H_
