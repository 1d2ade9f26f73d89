// The platform's side of the exit interface: the exit-definition record and
// entry table that the exit hands to the platform, the records that the
// platform passes to the entry points, and the directory records of the
// platform's search and read callbacks.
//
// Records that the exit copies into a data queue, or that lie inside the
// registration record in shared memory, are fixed layouts of 4-byte words and
// character arrays. Records that only pass between the platform process and
// the exit hold real pointers: the platform is ours and 64-bit.
#ifndef ZEB_EXIT_EXIT_PLATFORM_H_
#define ZEB_EXIT_EXIT_PLATFORM_H_

#include <cstddef>
#include <cstdint>

#include "foundation/sysv/zeb_common_area.h"
#include "platform/wyd/wyd_blocks.h"  // WYD_NAME_SIZE
#include "platform/wyd/wyd_exit.h"
#include "platform/wyd/wyd_records.h"
#include "platform/wyd/wyd_smctrl.h"
#include "platform/wyd/wyd_types.h"
#include "platform/wyd/wyd_ydtl.h"

inline constexpr size_t WYD_NODE_NAME_SIZE = 64;

// The platform's element types, as in the initialisation record.
enum WYDELEMENTTYPE : uint32_t {
  WYD_ELEMENT_BUSINESS = 1,
  WYD_ELEMENT_BRIDGE = 2,
  WYD_ELEMENT_CLIENT = 3,
};

// Bits of the SM control block's EteStyle (low two bits) and InFlight words.
inline constexpr uint32_t WYD_ETE_SUMMARY = 1;
inline constexpr uint32_t WYD_ETE_COMPONENT = 2;
inline constexpr uint32_t WYD_ETE_STYLE_MASK = 3;
inline constexpr uint32_t WYD_INFLIGHT_ON = 16;

// The platform's initialisation block of a process, 1140 bytes, which the
// exit copies whole into its registration record.
using WYDINITDTL = InitDtlBlock;

// The platform's record of the object (element, bridge or client) a process
// runs for.
struct WYDOBJECT {
  uint32_t Signature;
  uint32_t Version;
  char Name[WYD_NAME_SIZE];  // blank-padded or NUL-terminated
};

// Initialisation record, second argument of the initialise entry point.
struct WYDEXITINIT {
  uint32_t Version;
  char NodeName[WYD_NODE_NAME_SIZE];
  const char* VersionText;  // the platform's version text
  uint32_t ElementType;     // WYDELEMENTTYPE
  const WYDOBJECT* Object;
  WYDINITDTL* InitDtl;
};

// The platform's error detail, handed to the alert entry point.
struct WYDERRORDTL {
  uint32_t Signature;
  uint32_t Version;
  uint32_t Severity;
  uint32_t Format;
  const char* UserText;  // NUL-terminated, or null
  uint32_t DataStatus;   // DataBuf.Status
  uint32_t DataBufLen;   // DataBuf.BufLen
  const void* Data;
  uint32_t DataLength;
};

// Tag request, second argument of the tag entry point.
struct WYDTAGREQUEST {
  uint32_t reserved;
  uint32_t Options;   // WYDSMOPT_*
  uint32_t Function;  // WYDCALLTYPE_*
  char Tag[136];
  uint32_t Index;  // theme entry number + 1, 0 when none yet
};
static_assert(sizeof(WYDTAGREQUEST) == 152);
static_assert(offsetof(WYDTAGREQUEST, Options) == 4);
static_assert(offsetof(WYDTAGREQUEST, Function) == 8);
static_assert(offsetof(WYDTAGREQUEST, Tag) == 12);
static_assert(offsetof(WYDTAGREQUEST, Index) == 148);

inline constexpr uint32_t WYDSMOPT_NONE = 0;
inline constexpr uint32_t WYDSMOPT_PEEK = 1;
inline constexpr uint32_t WYDSMOPT_CLOSETHEME = 2;

// Directory search request of the search callback (slot 8).
struct WYDDIRSEARCH {
  char Signature[4];          // "VJRQ"
  uint32_t Version;           // 1
  uint32_t Options;           // 1
  const char* StartingPoint;  // DN below the platform's root
  uint32_t SearchType;        // 0: the entry itself
  const char* SearchName;     // filter
};

// Search results, filled by the search callback.
struct WYDDIRRESULTS {
  char Signature[4];  // "VJRS"
  uint32_t Version;   // 1
  uint32_t Matches;
  uint32_t reserved;
};
static_assert(sizeof(WYDDIRRESULTS) == 16);
static_assert(offsetof(WYDDIRRESULTS, Matches) == 8);

// Item query of the read callback (slot 9), which fills a WYDDIRRECORD.
struct WYDDIRQUERY {
  char Signature[4];  // "VJIQ"
  uint32_t Version;   // 1
  uint32_t reserved;
};
static_assert(sizeof(WYDDIRQUERY) == 12);

// The entry points, in the order of the entry table. Each returns 1.
using WYDEXITINITIALIZE = uint32_t (*)(WYDYDTL* ctl, WYDEXITINIT* init, uint32_t word);
using WYDEXITTERMINATE = uint32_t (*)(WYDYDTL* ctl, uint32_t word);
using WYDEXITREPORTETE = uint32_t (*)(WYDYDTL* ctl, WYDETEDTL_5* record);
using WYDEXITREPORTINFLIGHT = uint32_t (*)(WYDYDTL* ctl, WYDINFLIGHT_4* record,
                                           WYDWFLOW_5* workflow);
using WYDEXITREPORTERROR = uint32_t (*)(WYDYDTL* ctl, WYDERRORDTL* detail);
using WYDEXITCHECKSTATUS = uint32_t (*)(WYDYDTL* ctl, WYDSMCTRL_3* control);
using WYDEXITREPORTPERFORMANCE = uint32_t (*)(WYDYDTL* ctl, WYDPERFDTL_4* record);
using WYDEXITCHECKTERM = uint32_t (*)(WYDYDTL* ctl, uint32_t* terminate);
using WYDEXITSETTAG = uint32_t (*)(WYDYDTL* ctl, WYDTAGREQUEST* request);

struct WYDEXITFUNCS {
  WYDEXITINITIALIZE Initialize;
  WYDEXITTERMINATE Terminate;
  WYDEXITREPORTETE ReportEte;
  WYDEXITREPORTINFLIGHT ReportInFlight;
  WYDEXITREPORTERROR ReportError;
  WYDEXITCHECKSTATUS CheckStatus;
  WYDEXITREPORTPERFORMANCE ReportPerformance;
  WYDEXITCHECKTERM CheckTerm;
  WYDEXITSETTAG SetTag;
};
inline constexpr uint32_t WYD_EXIT_FUNCTION_COUNT = sizeof(WYDEXITFUNCS) / sizeof(void (*)());
static_assert(WYD_EXIT_FUNCTION_COUNT == 9);

#endif  // ZEB_EXIT_EXIT_PLATFORM_H_
