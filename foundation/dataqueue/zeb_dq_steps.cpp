// The data queue writer's named point as the programs pass it: no effect.
// Alone in its file, so that a test program's own definition takes its
// place.
#include "foundation/dataqueue/zeb_dq_steps.h"

void DqWriterFoundRoom() {}
