// The platform's function table of the stand-in platform process: the
// directory search, read and release slots served from the toolkit
// stand-in's directory, the error slot printing each report on standard
// output, and every other slot failing loudly.
#ifndef ZEB_TOOLS_PLATFORM_CALLBACKS_H_
#define ZEB_TOOLS_PLATFORM_CALLBACKS_H_

#include "platform/wyd/wyd_ydtl.h"

// Opens the configured directory (WYDDIRURL) for the directory slots; without
// one every search finds nothing. Returns the function table.
const WYDFUNCTIONS* PlatformFunctions();

#endif  // ZEB_TOOLS_PLATFORM_CALLBACKS_H_
