// A file of the lower layer that includes the higher one: the include order
// check refuses it.
#include "layered/high/high.h"
