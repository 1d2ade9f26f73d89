// InflightDetailItem: the display item of one shown hop of a message path,
// between the cached events (inflight_cache.h) and the rows of INFLIGHT,
// ETECOMPD and ETECOMPS. The display walk keeps one working item per path,
// formats each hop into it (FormatData) and keeps a copy of it as a row;
// previousElapsed, accumulatedApplTime, branch and depth carry from one hop
// of a path to the next.
#ifndef ZEB_INFLIGHT_INFLIGHT_DETAIL_H_
#define ZEB_INFLIGHT_INFLIGHT_DETAIL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/base/zeb_list.h"
#include "platform/wyd/wyd_records.h"
#include "platform/wyd/wyd_types.h"
#include "tables/zeb_sample.h"

class ZEBINFLIGHT;
struct InlineServiceInfo;

// Row kinds: the base kinds, and what the first path and a pending route add.
inline constexpr uint32_t ZEB_ROW_CLIENT_SEND = 1;
inline constexpr uint32_t ZEB_ROW_HOP = 2;
inline constexpr uint32_t ZEB_ROW_CLIENT_RECEIPT = 3;
inline constexpr uint32_t ZEB_ROW_FIRST_PATH = 10;
inline constexpr uint32_t ZEB_ROW_PENDING = 100;

inline constexpr size_t ZEB_COMMENTARY_COUNT = 30;
// The labels of the hops' operations, indexed by commentary.
extern const char* const Commentary[ZEB_COMMENTARY_COUNT];

// The component of the client application's own events.
inline constexpr char ZEB_CLIENT_COMPONENT[] = "$$Client";

// The route of a route row: a workflow block and how many of its routes
// its holder covers.
struct WorkflowRoute {
  const WYDWFLOW_5* block = nullptr;
  uint32_t routes = 0;
  uint32_t index = 0;
};

// What one display item shows: the values that its rows are built from.
struct DisplayValues {
  uint32_t depth = 0;
  uint32_t rowType = 0;
  uint32_t commentary = 0;
  uint32_t env = 0;
  char node[64] = {};
  char element[WYD_TEXT_SIZE] = {};
  char component[WYD_TEXT_SIZE] = {};
  char businessService[WYD_TEXT_SIZE] = {};
  char businessFlow[WYD_TEXT_SIZE] = {};
  char operation[WYD_TEXT_SIZE] = {};
  char queue[WYD_TEXT_SIZE] = {};
  char branch[WYD_TEXT_SIZE] = {};
  char messageName[WYD_TEXT_SIZE] = {};
  unsigned char themeId[WYD_THEME_ID_SIZE] = {};
  WYDTIMESTAMP receivedTime = {0, 0};
  WYDTIMESTAMP sentTime = {0, 0};
  uint32_t bytesReceived = 0;
  uint32_t bytesSent = 0;
  WYDTIMESTAMP applTime = {0, 0};
  WYDTIMESTAMP elapsed = {0, 0};
  WYDTIMESTAMP start = {0, 0};
  WYDTIMESTAMP previousElapsed = {0, 0};
  WYDTIMESTAMP transit = {0, 0};
  WYDTIMESTAMP accumulatedApplTime = {0, 0};
  uint32_t responseType = 0;
  char formatName[WYD_TEXT_SIZE] = {};
  uint32_t elapsedRunning = 0;

  // An open hop's elapsed time moves on to now.
  void RecalcElapsedTime(const WYDTIMESTAMP* now);
};

class InflightDetailItem : public DisplayValues {
 public:
  InflightDetailItem() = default;
  // A copy of every field of other, on no list.
  explicit InflightDetailItem(const InflightDetailItem* other);
  ~InflightDetailItem();
  InflightDetailItem& operator=(const InflightDetailItem&) = delete;

  // Takes every field of other but the list link.
  void Take(const InflightDetailItem& other);
  // Fills the item for one hop: first opened it (null for a route row of
  // route), second closed it, next follows it; client is the path's first
  // event and never null.
  void FormatData(const ZEBINFLIGHT* client, const WorkflowRoute& route, const ZEBINFLIGHT* first,
                  const ZEBINFLIGHT* second, const ZEBINFLIGHT* next, const InlineServiceInfo* info, int firstPath,
                  const WYDTIMESTAMP* now, uint32_t itemDepth, SampleValues kind);
  void Print() const;

  GenericItem link;  // on its message's "Inflight Detail List"

 private:
  // 1 when the last FormatData left its next event to a later hop.
  uint32_t leavesNext = 0;
};

// Copies the text of a record field of size bytes (terminated or not) into
// a text field of N bytes, cut to fit with its terminator.
template <size_t N>
void CopyText(char (&to)[N], const char* from, size_t size = WYD_TEXT_SIZE) {
  size_t length = strnlen(from, size < N ? size : N - 1);
  memcpy(to, from, length);
  to[length] = '\0';
}

// 1 when the text of a record field equals text.
int FieldIs(const char* field, const char* text, size_t size = WYD_TEXT_SIZE);

#endif  // ZEB_INFLIGHT_INFLIGHT_DETAIL_H_
