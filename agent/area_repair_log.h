// The operator log's count of the repairs that the agent makes to its shared
// area: any process of the agent's group can write the area, and a word that
// the agent finds changed (its own identity, a setting, a table's size or
// lists, the words of an active entry that say whose it is, the mark of one
// of its objects) is restored and counted here, one kind per word, at most
// one line a minute for each (foundation/base/zeb_loss_log.h).
#ifndef ZEB_AGENT_AREA_REPAIR_LOG_H_
#define ZEB_AGENT_AREA_REPAIR_LOG_H_

#include "foundation/base/zeb_error.h"

// Counts one repair of word (a field of the common area, or the name of a
// table whose lists were rebuilt); detail goes to the trace.
void CountAreaRepair(ZebSourcePlace where, const char* word, const char* detail);

#endif  // ZEB_AGENT_AREA_REPAIR_LOG_H_
