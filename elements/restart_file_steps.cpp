// The restart file's test seam, alone in its file so that a test program's
// own RestartFileStep takes its place.
#include "elements/restart_file.h"

void RestartFileStep(const char*) {}
