// The service core of the audit plug-ins: the anchor and the message calls.
#include "auditsvc/zebu_service.h"

#include <cstring>
#include <new>

#include "auditsvc/zebu_record.h"
#include "foundation/base/zeb_trace.h"

// Ties a service object to the platform's control block and turns each message call into at most
// one record. Initialize hangs an anchor on the control block, through which the static getters
// find the service and the element's name and kind in later calls. OutBound and InBound both run
// Audit, which differs only in the record class and passes the finished record to the virtual
// LogWrite. Initialize has to succeed before the first message call, since it makes the
// configuration that Audit loads.
ZEB_TRACE_UNIT("ZEBU.service")

namespace {

zebuServiceAnchor* AnchorOf(WYDYDTL* ctl) {
  return ctl != nullptr ? static_cast<zebuServiceAnchor*>(ctl->anchor) : nullptr;
}

// A text field's content up to its terminator or its width.
std::string FieldText(const char* field, size_t width) {
  // A name that fills the whole field has no terminator, so the search stops at the width.
  return std::string(field, strnlen(field, width));
}

// The message's fallback audit name: the workflow's audit name, else the
// route block's text; empty when neither is given.
std::string FallbackAuditName(const WYDWFLOW_5* workflow, const WYDSERVINFO_1* info) {
  std::string name;
  if (workflow != nullptr) name = FieldText(workflow->AuditName, sizeof workflow->AuditName);
  if (name.empty() && info != nullptr) name = FieldText(info->auditName, sizeof info->auditName);
  return name;
}

// Loads the settings, builds the record and writes it.
template <class Record, class Detail>
bool Audit(zebuInlineService* service, zebuLdapConfiguration* config, WYDYDTL* ctl,
           Detail* detail, char medium, WYDSERVACT_2* action) {
  if (detail == nullptr) return false;
  const std::string element = zebuInlineService::getElementName(ctl);
  const std::string fallback = FallbackAuditName(detail->workflow, detail->info);
  if (!config->load(element.c_str(), zebuInlineService::getElementType(ctl), medium,
                    fallback.empty() ? nullptr : fallback.c_str()))
    return false;
  Record record(*config);
  switch (record.populateData(ctl, detail, action, service)) {
    case zebuPopulate::kNothing:
      // Logging nothing because of the settings counts as success; only a real failure gives
      // false.
      return true;
    case zebuPopulate::kFailed:
      return false;
    case zebuPopulate::kRecord:
      break;
  }
  // formatRecord makes the buffer that LogWrite reads, so it goes first, and nothing is written
  // when it fails.
  return record.formatRecord(*detail->message) && service->LogWrite(ctl, record);
}

}  // namespace

bool zebuInlineService::Initialize(WYDYDTL* ctl, WYDCONFIG_4* config) {
  ZEB_ENTRY("zebuInlineService::Initialize");
  if (ctl == nullptr || ctl->functions == nullptr || config == nullptr ||
      config->appDef == nullptr)
    return false;
  config_.reset(new (std::nothrow) zebuLdapConfiguration(ctl));
  if (!config_) return false;
  void* block = nullptr;
  if (ctl->functions->allocate(ctl->handle, 0, sizeof(zebuServiceAnchor), &block) != 1 ||
      block == nullptr)
    return false;
  auto* anchor = static_cast<zebuServiceAnchor*>(block);
  memset(anchor, 0, sizeof *anchor);
  memcpy(anchor->elementName, config->appDef->name, sizeof anchor->elementName);
  memcpy(anchor->settings, config->settings, sizeof anchor->settings);
  anchor->flags = 0;
  anchor->flags |= 2;
  anchor->elementKind = config->elementType;
  static const uint32_t kCodes[4][2] = {{0, 0}, {3, 2}, {5, 6}, {1, 4}};
  // A kind above 3 takes the codes of row 0, while elementKind keeps the value as given: kind 2
  // gives 5 and 6, kind 7 gives 0 and 0.
  const uint32_t kind = config->elementType <= 3 ? config->elementType : 0;
  anchor->kindCode1 = kCodes[kind][0];
  anchor->kindCode2 = kCodes[kind][1];
  // The anchor does not own the service, which must live for as long as GetILS may hand it out.
  anchor->service = this;
  anchor->appDef = *config->appDef;
  // Set last, so a failed Initialize leaves the control block's anchor word as it was.
  ctl->anchor = anchor;
  return true;
}

bool zebuInlineService::Terminate(WYDYDTL* ctl) {
  ZEB_ENTRY("zebuInlineService::Terminate");
  // Comes before the release, so that a writer's LogClose can still reach the anchor through the
  // control block.
  LogClose(ctl);
  ctl->functions->release(ctl->handle, reinterpret_cast<uintptr_t>(ctl->anchor));
  ctl->anchor = nullptr;
  return true;
}

bool zebuInlineService::OutBound(WYDYDTL* ctl, WYDSERVPUTDTL_5* detail, char medium,
                                 WYDSERVACT_2* action) {
  ZEB_ENTRY("zebuInlineService::OutBound");
  return Audit<zebuPutLogRecord>(this, config_.get(), ctl, detail, medium, action);
}

bool zebuInlineService::InBound(WYDYDTL* ctl, WYDSERVGETDTL_5* detail, char medium,
                                WYDSERVACT_2* action) {
  ZEB_ENTRY("zebuInlineService::InBound");
  return Audit<zebuGetLogRecord>(this, config_.get(), ctl, detail, medium, action);
}

zebuInlineService* zebuInlineService::GetILS(WYDYDTL* ctl) {
  zebuServiceAnchor* anchor = AnchorOf(ctl);
  return anchor != nullptr ? anchor->service : nullptr;
}

uint32_t zebuInlineService::getElementType(WYDYDTL* ctl) {
  zebuServiceAnchor* anchor = AnchorOf(ctl);
  return anchor != nullptr ? anchor->elementKind : 0;
}

std::string zebuInlineService::getElementName(WYDYDTL* ctl) {
  zebuServiceAnchor* anchor = AnchorOf(ctl);
  return anchor != nullptr ? FieldText(anchor->elementName, sizeof anchor->elementName) : "";
}

void zebuInlineService::getAppDef(void* destination, WYDYDTL* ctl) {
  zebuServiceAnchor* anchor = AnchorOf(ctl);
  // Without an anchor the destination stays untouched; in a new record that leaves the zeros its
  // detail was initialised with.
  if (anchor != nullptr) memcpy(destination, &anchor->appDef, sizeof anchor->appDef);
}
