// The log store's named steps as the programs pass them: no effect. Alone
// in its file, so that a test program's own zebuStep takes its place.
#include "auditlog/zebu_steps.h"

void zebuStep(const char*) {}
