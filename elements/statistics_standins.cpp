// Stand-ins of the performance statistics and the alert lists until they
// are built: the stores stay empty, so they merge, restart and produce
// nothing, and an element's performance timer has no interval to close.
#include "elements/data_performance.h"
#include "elements/err_data_list.h"
#include "elements/stat_be_item.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.elements.statistics")

PerfBSList::PerfBSList() { SetContainer(this, "PerfBSList"); }

PerfBSList::~PerfBSList() = default;

void PerfBSList::Copy(const PerfBSList*) {}

void PerfBSList::ResetDetailCurrent(const WYDTIMESTAMP*) {}

int PerfBSList::GetPerfDetail(StatRef*, AnchorRef*, WYDTIMESTAMP*) { return 0; }

void PerfBSList::Print() const { ZEB_FLOW("PerfBSList = %p, items = %u", this, NumItems()); }

DataPerformance::DataPerformance(const WYDTIMESTAMP*) {}

ErrDataList::ErrDataList() { SetContainer(this, "ErrDataList"); }

ErrDataList::~ErrDataList() = default;

int ErrDataList::GetErrData(StatRef*, InlineServiceInfo*) { return 0; }

void ErrDataList::Print() const { ZEB_FLOW("this = %p", static_cast<const void*>(this)); }

void StatBEItem::ResetPerfCurrent() { ZEB_ENTRY("StatBEItem::ResetPerfCurrent"); }
