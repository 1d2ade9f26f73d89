// The timed waits of the programs: as long as asked. Alone in its file, so
// that a test build's own SemWaitScale takes its place.
#include "foundation/sysv/zeb_semaphore.h"

long SemWaitScale() { return 1; }
