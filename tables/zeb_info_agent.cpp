// The INFO agent and the source of the names it lists.
#include "tables/zeb_info_agent.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <new>

#include "foundation/base/zeb_text.h"
#include "platform/jol/uvo_identity.h"
#include "platform/jol/uvo_log.h"

namespace {

// Atomic, so a source can be installed or removed while another thread takes a sample.
std::atomic<zeb_FlowNames*> flow_names{nullptr};

}  // namespace

void zeb_SetFlowNames(zeb_FlowNames* names) { flow_names = names; }

zeb_info_agent::zeb_info_agent(RequestDetail* request, ContextInfo* context,
                               TableManager* manager)
    : zeb_info_base(request, context, manager) {
  TakeSampleConstructor();
}

zeb_info_agent::~zeb_info_agent() { TakeSampleDestructor(); }

void zeb_info_agent::TakeSampleConstructor() {
  // Drops an earlier question first, so a repeated call that finds no matching filter leaves null.
  request.reset();
  FLT1_FILTERINFO* filter = nullptr;
  while (GetFilterInfo(&filter) == 0) {
    if (filter == nullptr || filter->attribute == nullptr || filter->value == nullptr ||
        strcmp(filter->attribute, "REQUEST") != 0 || filter->oper != INTF_OPER_ASK)
      continue;
    // Allocated at the first match and overwritten by later ones, so the last filter wins; the
    // extra byte is for the NUL. If allocation fails, request stays null and TakeSample yields no
    // rows.
    if (!request) request.reset(new (std::nothrow) char[ZEB_INFO_REQUEST_MAX + 1]);
    if (request) UVO_CopyUnpad(request.get(), filter->value, ZEB_INFO_REQUEST_MAX);
  }
  ResetFilterIndex();
}

void zeb_info_agent::TakeSampleDestructor() { request.reset(); }

void zeb_info_agent::TakeSample() {
  if (request && strcasecmp(request.get(), "BusinessFlow") == 0) ReturnBusinessFlowNames();
}

void zeb_info_agent::ReturnBusinessFlowNames() {
  // Loaded once, so the null test and the call below use the same pointer.
  zeb_FlowNames* names = flow_names.load();
  if (names == nullptr) return;
  zeb_info_data_t row;
  // The row starts uninitialised, so all three columns are filled here; ListBFNames then changes
  // only response from name to name.
  CopyAndPad(row.originnode, UVO_GetOriginnode(), sizeof row.originnode, sizeof row.originnode);
  CopyAndPad(row.request, request.get(), sizeof row.request, sizeof row.request);
  memset(row.response, ' ', sizeof row.response);
  names->ListBFNames(this, &row);
}
