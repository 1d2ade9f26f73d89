// Stand-ins of the element list's timer work, until the managed-element
// registry arrives: the activity check's ageing of the references of ended
// processes and its test of the registered processes (a dead process is
// still noticed by its router, through the reader Notify that its death
// raises), and the roll-over of an element's performance interval.
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.elements.timers")

void StatBEList::AgeAnchorRef() { ZEB_ENTRY("StatBEList::AgeAnchorRef"); }

void StatBEList::TestInlineServices() { ZEB_ENTRY("StatBEList::TestInlineServices"); }

void StatBEItem::ResetPerfCurrent() { ZEB_ENTRY("StatBEItem::ResetPerfCurrent"); }
