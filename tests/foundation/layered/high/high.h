// A file of the higher layer that includes the lower one, as it may.
#include "layered/low/low.h"
