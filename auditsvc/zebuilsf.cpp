// zebuilsf: the audit plug-in that writes the element's primary log file.
#include <new>

#include "auditsvc/zebu_entry.h"
#include "auditsvc/zebu_service.h"

zebuInlineService* zebuNewService() { return new (std::nothrow) zebuInlineServiceFile(); }

const char zebuMedium = 'f';
