// The platform's end-to-end, performance and in-flight event records and
// its workflow block, as handed to the exit library and carried in the data
// queues (host byte order). Text fields hold NUL-terminated texts within
// their width, as the platform fills them; readers must not rely on the
// terminator.
#ifndef ZEB_PLATFORM_WYD_WYD_RECORDS_H_
#define ZEB_PLATFORM_WYD_WYD_RECORDS_H_

#include <cstddef>
#include <cstdint>

inline constexpr size_t WYD_TEXT_SIZE = 133;
inline constexpr size_t WYD_THEME_ID_SIZE = 24;

// End-to-end detail record: a 172-byte header, then Count events of 1020
// bytes.
struct WYDETEDTL_5 {
  uint32_t Version;
  unsigned char ThemeId[WYD_THEME_ID_SIZE];
  uint32_t reserved1;
  uint32_t Count;
  char Service[WYD_TEXT_SIZE];
  char reserved2[3];
  unsigned char Events[1][1020];
};
static_assert(sizeof(WYDETEDTL_5) == 1192);
static_assert(offsetof(WYDETEDTL_5, ThemeId) == 4);
static_assert(offsetof(WYDETEDTL_5, Count) == 32);
static_assert(offsetof(WYDETEDTL_5, Service) == 36);
static_assert(offsetof(WYDETEDTL_5, Events) == 172);

// One event of an end-to-end detail record, 1020 bytes.
struct WYDETEEVENT_5 {
  uint32_t Type;          // in-flight event type
  uint32_t TS;            // event time: seconds
  uint32_t TM;            // event time: milliseconds
  uint32_t ML;            // message length
  uint32_t MF;            // message format
  char Node[64];          // node name
  char Component[WYD_TEXT_SIZE];
  char Element[WYD_TEXT_SIZE];
  char FormatName[WYD_TEXT_SIZE];
  char reserved1[1];
  uint32_t Environment;   // platform environment code
  char Tag[WYD_TEXT_SIZE];
  char BusinessService[WYD_TEXT_SIZE];
  char BusinessFlow[WYD_TEXT_SIZE];
  char Operation[WYD_TEXT_SIZE];
};
static_assert(sizeof(WYDETEEVENT_5) == 1020);
static_assert(offsetof(WYDETEEVENT_5, TS) == 4);
static_assert(offsetof(WYDETEEVENT_5, ML) == 12);
static_assert(offsetof(WYDETEEVENT_5, MF) == 16);
static_assert(offsetof(WYDETEEVENT_5, Node) == 20);
static_assert(offsetof(WYDETEEVENT_5, Component) == 84);
static_assert(offsetof(WYDETEEVENT_5, Element) == 217);
static_assert(offsetof(WYDETEEVENT_5, FormatName) == 350);
static_assert(offsetof(WYDETEEVENT_5, Environment) == 484);
static_assert(offsetof(WYDETEEVENT_5, Tag) == 488);
static_assert(offsetof(WYDETEEVENT_5, BusinessService) == 621);
static_assert(offsetof(WYDETEEVENT_5, BusinessFlow) == 754);
static_assert(offsetof(WYDETEEVENT_5, Operation) == 887);

// Performance record: a 168-byte header, then Count events of 560 bytes.
struct WYDPERFDTL_4 {
  uint32_t Version;
  unsigned char ThemeId[WYD_THEME_ID_SIZE];
  uint32_t Count;
  char Service[WYD_TEXT_SIZE];
  char reserved[3];
  unsigned char Events[1][560];
};
static_assert(sizeof(WYDPERFDTL_4) == 728);
static_assert(offsetof(WYDPERFDTL_4, ThemeId) == 4);
static_assert(offsetof(WYDPERFDTL_4, Count) == 28);
static_assert(offsetof(WYDPERFDTL_4, Service) == 32);
static_assert(offsetof(WYDPERFDTL_4, Events) == 168);

// One event of a performance record, 560 bytes.
struct WYDPERFEVENT_4 {
  uint32_t Kind;       // event kind
  uint32_t Flags;      // 1 request, 2 response, 4 notification
  uint32_t TS;         // event time: seconds
  uint32_t TM;         // event time: milliseconds
  uint32_t reserved1;
  uint32_t ApplSize;   // application data size
  uint32_t MsgSize;    // whole message size
  char reserved2[266];
  char BusinessService[WYD_TEXT_SIZE];
  char BusinessFlow[WYD_TEXT_SIZE];
};
static_assert(sizeof(WYDPERFEVENT_4) == sizeof(WYDPERFDTL_4::Events[0]));
static_assert(offsetof(WYDPERFEVENT_4, Flags) == 4);
static_assert(offsetof(WYDPERFEVENT_4, TS) == 8);
static_assert(offsetof(WYDPERFEVENT_4, TM) == 12);
static_assert(offsetof(WYDPERFEVENT_4, ApplSize) == 20);
static_assert(offsetof(WYDPERFEVENT_4, MsgSize) == 24);
static_assert(offsetof(WYDPERFEVENT_4, BusinessService) == 294);
static_assert(offsetof(WYDPERFEVENT_4, BusinessFlow) == 427);

// In-flight event record, 1532 bytes.
struct WYDINFLIGHT_4 {
  uint32_t V;                         // version
  unsigned char TI[WYD_THEME_ID_SIZE];  // theme id
  uint32_t ET;                        // event type
  uint32_t I;                         // index of the event within its hop
  uint32_t TS;                        // event time: seconds
  uint32_t TM;                        // event time: milliseconds
  uint32_t ML;                        // message length
  uint32_t MF;                        // message format
  char S[WYD_TEXT_SIZE];              // service
  char C[WYD_TEXT_SIZE];              // component
  char Q[WYD_TEXT_SIZE];              // queue name
  char Catcher[WYD_TEXT_SIZE];        // return address: HTTP address list
  char Tag[WYD_TEXT_SIZE];            // tag
  char FN[WYD_TEXT_SIZE];             // format name
  char reserved1[2];
  uint32_t IS;                        // client start time: seconds
  uint32_t IM;                        // client start time: milliseconds
  char CN[WYD_TEXT_SIZE];             // client name
  char MN[WYD_TEXT_SIZE];             // message name
  char CBS[WYD_TEXT_SIZE];            // current business service
  char CBF[WYD_TEXT_SIZE];            // current business flow
  char CON[WYD_TEXT_SIZE];            // current operation
  char reserved2[7];
};
static_assert(sizeof(WYDINFLIGHT_4) == 1532);
static_assert(offsetof(WYDINFLIGHT_4, TI) == 4);
static_assert(offsetof(WYDINFLIGHT_4, ET) == 28);
static_assert(offsetof(WYDINFLIGHT_4, I) == 32);
static_assert(offsetof(WYDINFLIGHT_4, TS) == 36);
static_assert(offsetof(WYDINFLIGHT_4, TM) == 40);
static_assert(offsetof(WYDINFLIGHT_4, ML) == 44);
static_assert(offsetof(WYDINFLIGHT_4, MF) == 48);
static_assert(offsetof(WYDINFLIGHT_4, S) == 52);
static_assert(offsetof(WYDINFLIGHT_4, C) == 185);
static_assert(offsetof(WYDINFLIGHT_4, Q) == 318);
static_assert(offsetof(WYDINFLIGHT_4, Catcher) == 451);
static_assert(offsetof(WYDINFLIGHT_4, Tag) == 584);
static_assert(offsetof(WYDINFLIGHT_4, FN) == 717);
static_assert(offsetof(WYDINFLIGHT_4, IS) == 852);
static_assert(offsetof(WYDINFLIGHT_4, IM) == 856);
static_assert(offsetof(WYDINFLIGHT_4, CN) == 860);
static_assert(offsetof(WYDINFLIGHT_4, MN) == 993);
static_assert(offsetof(WYDINFLIGHT_4, CBS) == 1126);
static_assert(offsetof(WYDINFLIGHT_4, CBF) == 1259);
static_assert(offsetof(WYDINFLIGHT_4, CON) == 1392);

// One route of a workflow block, 944 bytes.
struct WYDWROUTE_4 {
  uint32_t SCRRT;               // route type
  char SCRTQ[WYD_TEXT_SIZE];    // target queue
  char SCRTE[WYD_TEXT_SIZE];    // target element
  char SCRTC[WYD_TEXT_SIZE];    // target component
  char reserved1[1];
  uint32_t SCRRF;               // route flags
  uint32_t SCRNV;               // node version
  char SCRTP[WYD_TEXT_SIZE];    // target code page
  char SCRBS[WYD_TEXT_SIZE];    // business service
  char SCRBF[WYD_TEXT_SIZE];    // business flow
  char SCRON[WYD_TEXT_SIZE];    // operation
};
static_assert(sizeof(WYDWROUTE_4) == 944);
static_assert(offsetof(WYDWROUTE_4, SCRTQ) == 4);
static_assert(offsetof(WYDWROUTE_4, SCRTE) == 137);
static_assert(offsetof(WYDWROUTE_4, SCRTC) == 270);
static_assert(offsetof(WYDWROUTE_4, SCRRF) == 404);
static_assert(offsetof(WYDWROUTE_4, SCRNV) == 408);
static_assert(offsetof(WYDWROUTE_4, SCRTP) == 412);
static_assert(offsetof(WYDWROUTE_4, SCRBS) == 545);
static_assert(offsetof(WYDWROUTE_4, SCRBF) == 678);
static_assert(offsetof(WYDWROUTE_4, SCRON) == 811);

// Header of a workflow block, 812 bytes; SCN routes follow it directly.
struct WYDWFLOW_5 {
  uint32_t SCV;                           // version
  uint32_t SCN;                           // number of routes
  uint32_t Options;
  char Service[WYD_TEXT_SIZE];
  char CurComponent[WYD_TEXT_SIZE];
  char AuditName[WYD_TEXT_SIZE];
  char BusinessService[WYD_TEXT_SIZE];
  char BusinessFlow[WYD_TEXT_SIZE];
  char Operation[WYD_TEXT_SIZE];
  char reserved1[2];
};
static_assert(sizeof(WYDWFLOW_5) == 812);
static_assert(offsetof(WYDWFLOW_5, SCN) == 4);
static_assert(offsetof(WYDWFLOW_5, Options) == 8);
static_assert(offsetof(WYDWFLOW_5, Service) == 12);
static_assert(offsetof(WYDWFLOW_5, CurComponent) == 145);
static_assert(offsetof(WYDWFLOW_5, AuditName) == 278);
static_assert(offsetof(WYDWFLOW_5, BusinessService) == 411);
static_assert(offsetof(WYDWFLOW_5, BusinessFlow) == 544);
static_assert(offsetof(WYDWFLOW_5, Operation) == 677);

// Route i of the workflow block that starts with flow.
inline const WYDWROUTE_4* wydWorkflowRoute(const WYDWFLOW_5* flow, size_t i) {
  return reinterpret_cast<const WYDWROUTE_4*>(
      reinterpret_cast<const char*>(flow) + sizeof(WYDWFLOW_5) + i * sizeof(WYDWROUTE_4));
}

#endif  // ZEB_PLATFORM_WYD_WYD_RECORDS_H_
