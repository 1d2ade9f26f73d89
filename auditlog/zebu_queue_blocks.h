// The toolkit blocks that the queue units and the live source fill, each
// made from the program's template with the values the toolkit expects.
#ifndef ZEB_AUDITLOG_ZEBU_QUEUE_BLOCKS_H_
#define ZEB_AUDITLOG_ZEBU_QUEUE_BLOCKS_H_

#include <cstdint>

#include "platform/wyd/wyd_toolkit.h"

// Storage-queue open block "YDSQ": options, queue name and model (each cut
// at 132 characters; callers refuse longer names before).
WYDSQOPEN_2 zebuOpenBlock(uint32_t options, const char* queue, const char* model);
// Message descriptor "EBMD" version 3: the platform's defaults (-2) in
// priority to encoding, -1 at +124; no buffers.
WYDMESSAGE zebuMessageBlock();
// Get options "EBGO" version 3 with options and the wait interval.
WYDGETOPTS_3 zebuGetOptions(uint32_t options, uint32_t wait);
// Put options "EBPO" version 3: the template's cleared bit off, options on.
WYDPUTOPTS_3 zebuPutOptions(uint32_t options);
// Sync block "EBSY": 1 in the unit of work, 0 outside it.
WYDSYNC zebuSyncBlock(uint32_t uow);
// Application definition "EBAD" version 2 with a name (cut at 132).
WYDAPPDEF_2 zebuAppDef(const char* name);

#endif  // ZEB_AUDITLOG_ZEBU_QUEUE_BLOCKS_H_
