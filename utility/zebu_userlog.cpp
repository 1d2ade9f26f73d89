// The copy of the utility's messages to the platform's user log.
#include "utility/zebu_messages.h"

// Seam for the toolkit's write-log call (the client toolkit's user log).
void zebuWriteUserLog(const char*) {}
