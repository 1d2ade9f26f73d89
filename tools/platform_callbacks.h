// The platform's function table of the stand-in platform processes: the
// directory search, read and release slots served from the toolkit
// stand-in's directory; allocate and release of blocks; the error slot
// printing each report on standard output; the storage-queue slots served by
// the toolkit's queues under the process's own client; the unused slots
// failing loudly.
#ifndef ZEB_TOOLS_PLATFORM_CALLBACKS_H_
#define ZEB_TOOLS_PLATFORM_CALLBACKS_H_

#include "platform/wyd/wyd_ydtl.h"

// Opens the configured directory (WYDDIRURL) for the directory slots; without
// one every search finds nothing. Returns the function table.
const WYDFUNCTIONS* PlatformFunctions();

// The toolkit client under which the storage-queue slots work (0: none, so
// they fail). Its unit of work is that of the messages the process handles.
void PlatformUseClient(uint32_t client);

#endif  // ZEB_TOOLS_PLATFORM_CALLBACKS_H_
