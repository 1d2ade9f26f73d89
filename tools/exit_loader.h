// Loading of a library that the platform finds through its exported entry
// function, as the stand-in platform processes load exits and plug-ins.
#ifndef ZEB_TOOLS_EXIT_LOADER_H_
#define ZEB_TOOLS_EXIT_LOADER_H_

#include "platform/wyd/wyd_exit.h"

// Loads the library at path (it stays loaded) and returns its exit
// definition when it has the "YDXT" eye-catcher and an entry table; else
// prints why on standard error, as program, and returns null.
const WYDEXITDEF* LoadExitDefinition(const char* program, const char* path);

#endif  // ZEB_TOOLS_EXIT_LOADER_H_
