// Named points inside the log store's changes of several steps (a unit
// added, a wrap, the stages of a rewrite). A test may set the hook to end
// the process at one of them and show that the logs stay consistent; the
// program never sets it.
#ifndef ZEB_AUDITLOG_ZEBU_STEPS_H_
#define ZEB_AUDITLOG_ZEBU_STEPS_H_

using zebuStepHook = void (*)(const char* step);
extern zebuStepHook g_zebuStepHook;

inline void zebuStep(const char* step) {
  if (g_zebuStepHook != nullptr) g_zebuStepHook(step);
}

#endif  // ZEB_AUDITLOG_ZEBU_STEPS_H_
