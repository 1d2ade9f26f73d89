// The platform's inline-service interface: the blocks that the platform
// passes to an inline-service plug-in's entry points, the entry table, and
// the request of the queue-open slot. These blocks pass only in memory
// between the platform and the plug-in, so they hold real pointers; the
// blocks they point to are the fixed images of wyd_blocks.h.
#ifndef ZEB_PLATFORM_WYD_WYD_SERVICE_H_
#define ZEB_PLATFORM_WYD_WYD_SERVICE_H_

#include <cstddef>
#include <cstdint>

#include "platform/wyd/wyd_blocks.h"
#include "platform/wyd/wyd_records.h"
#include "platform/wyd/wyd_toolkit.h"
#include "platform/wyd/wyd_ydtl.h"

// Configuration block of the initialise entry point.
struct WYDCONFIG_4 {
  uint32_t version;
  unsigned char settings[64];  // the platform's service settings, copied whole
  uint32_t word68;
  uint32_t elementType;        // 1 business element, 2 bridge, 3 client
  const WYDAPPDEF_2* appDef;   // the element's application definition
};

// A block of the message's route whose text at +20 names an audit
// definition.
struct WYDSERVINFO_1 {
  uint32_t words[5];
  char auditName[WYD_TEXT_SIZE];
};
static_assert(offsetof(WYDSERVINFO_1, auditName) == 20);

// Detail of an outbound message (put).
struct WYDSERVPUTDTL_5 {
  uint32_t version;
  uint32_t word4;
  WYDPUTOPTS_3* putOptions;
  WYDSERVICE_1* service;  // may be null
  WYDSYNC* sync;
  WYDMESSAGE* message;    // the descriptor with the data and tag addresses
  unsigned char themeId[WYD_THEME_ID_SIZE];
  WYDSERVINFO_1* info;    // may be null
  const WYDWFLOW_5* workflow;  // may be null
};

// Detail of an inbound message (get).
struct WYDSERVGETDTL_5 {
  uint32_t version;
  uint32_t word4;
  WYDGETOPTS_3* getOptions;
  WYDSYNC* sync;
  WYDMESSAGE* message;
  unsigned char themeId[WYD_THEME_ID_SIZE];
  WYDSERVINFO_1* info;         // may be null
  const WYDWFLOW_5* workflow;  // may be null
};

// Action block of the message calls.
struct WYDSERVACT_2 {
  uint32_t version;
  uint32_t action;
};

// The four entry points, in the order of the entry table.
struct WYDSERVFUNCS {
  uint32_t (*Initialize)(WYDYDTL* ctl, WYDCONFIG_4* config, unsigned long unused);
  uint32_t (*Terminate)(WYDYDTL* ctl, unsigned long unused);
  uint32_t (*OutBound)(WYDYDTL* ctl, WYDSERVPUTDTL_5* detail, WYDSERVACT_2* action);
  uint32_t (*InBound)(WYDYDTL* ctl, WYDSERVGETDTL_5* detail, WYDSERVACT_2* action);
};

// The words of an inline service's exit definition.
inline constexpr uint32_t WYD_SERVICE_DEFINITION[7] = {1, 2, 5, 1, 3, 6, 4};

// Request of the queue-open slot (5): the words 1 and 17, then the queue's
// name, NUL-terminated.
struct WYDQUEUEREQUEST {
  uint32_t word0;
  uint32_t word4;
  char name[WYD_TEXT_SIZE];
};
static_assert(offsetof(WYDQUEUEREQUEST, name) == 8);

#endif  // ZEB_PLATFORM_WYD_WYD_SERVICE_H_
