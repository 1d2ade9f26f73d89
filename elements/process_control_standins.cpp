// Stand-ins of process control and the restart file until they are built:
// no process is started, no file is read or written. A dead process is
// still noticed by its router, through the reader Notify that its death
// raises.
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.elements.control")

int StatBEItem::StartSubnode(int&) {
  ZEB_FLOW("No start for %s: process control is not available", name);
  return 0;
}

void StatBEList::FindActive() { ZEB_ENTRY("StatBEList::FindActive"); }

void StatBEList::TestInlineServices() { ZEB_ENTRY("StatBEList::TestInlineServices"); }

void StatBEList::AddInlineService(ProcInfo*, const char*, uint32_t) {
  ZEB_ENTRY("StatBEList::AddInlineService");
}
