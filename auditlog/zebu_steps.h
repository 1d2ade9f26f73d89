// Named points inside the log store's changes of several steps (a unit
// added, a wrap, the stages of a rewrite). The programs pass them without
// effect (zebu_steps.cpp, the library's own member). A test program that
// defines zebuStep in an object of its own replaces that one at link time
// and may end the process at a step, to show that the logs stay consistent.
#ifndef ZEB_AUDITLOG_ZEBU_STEPS_H_
#define ZEB_AUDITLOG_ZEBU_STEPS_H_

void zebuStep(const char* step);

#endif  // ZEB_AUDITLOG_ZEBU_STEPS_H_
