// Everything an agent uses of the monitoring framework stand-in.
#ifndef ZEB_PLATFORM_JOL_JOL_H_
#define ZEB_PLATFORM_JOL_JOL_H_

#include "platform/jol/automation.h"
#include "platform/jol/exf1.h"
#include "platform/jol/filter.h"
#include "platform/jol/jol_codes.h"
#include "platform/jol/qnra_timer.h"
#include "platform/jol/qnuvo.h"
#include "platform/jol/request_detail.h"
#include "platform/jol/table_manager.h"
#include "platform/jol/uvo_identity.h"
#include "platform/jol/uvo_log.h"
#include "platform/jol/uvo_main.h"
#include "platform/jol/uvo_subnode.h"

#endif  // ZEB_PLATFORM_JOL_JOL_H_
