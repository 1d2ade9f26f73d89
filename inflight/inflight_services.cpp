// Stand-ins of the in-flight tracking: the HTTP address list and the
// consumers of end-to-end, in-flight and workflow records.
#include "inflight/inflight_services.h"

#include "elements/anchor_ref.h"
#include "elements/consumer_log.h"

char HttpList[ZEB_HTTP_LIST_TEXT] = {};

int AnchorRef::UpdateEteData(CacheItem* record) {
  ConsumerLog::Add("UpdateEteData", this, record);
  return 1;
}

int AnchorRef::UpdateInflightData(CacheItem* record) {
  ConsumerLog::Add("UpdateInflightData", this, record);
  return GetSubnode() != nullptr;
}

void AnchorRef::UpdateWorkflowData(CacheItem* record) {
  ConsumerLog::Add("UpdateWorkflowData", this, record);
}
