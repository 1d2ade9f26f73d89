// The data queue's named points as the programs pass them: no effect.
// Alone in their file, so that a test program's own definitions take their
// place.
#include "foundation/dataqueue/zeb_dq_steps.h"

void DqWriterFoundRoom() {}
void DqReaderGivesBack() {}
