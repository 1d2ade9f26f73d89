// The in-flight XML document: one in-flight record, the three travelling
// fields of its receiving context and, optionally, its workflow block, as
// the text that agents exchange over HTTP, and back.
//
//   <?xml version="1.0" ?>
//   <IF>
//     <V>4</V>
//     ... one line per field, in the order of the field table ...
//   </IF>
//
// The reader refuses what a sound document never holds: a DOCTYPE (and so
// every entity declaration), elements nested deeper than 8, more elements
// than the route limit allows, an element's data over 4095 bytes, more
// routes than the route limit, a text longer than the longest document.
//
// Setting (environment): ZEBAPROUTES, the most routes a document may carry,
// 1 to 4096 (default 256); writer and reader apply it. The agent's start
// reports a value out of its bounds.
#ifndef ZEB_INFLIGHT_INFLIGHT_XML_H_
#define ZEB_INFLIGHT_INFLIGHT_XML_H_

#include <cstddef>
#include <cstdint>

#include "inflight/extra_inflight.h"
#include "platform/wyd/wyd_records.h"

// Writes the document of record, context and workflow (null for none; it
// holds the routes its header counts) into a new text (new[], NUL-terminated,
// owned by the caller) of *length characters. 1 when written; 0 when memory
// ran short or the workflow has more routes than the limit (text null and
// length 0 then).
int Inflight2XML(WYDINFLIGHT_4* record, ExtraInflight* context, WYDWFLOW_5* workflow,
                 char** text, int* length);

// Reads the document of length bytes: clears record and fills it, fills the
// context's travelling fields, and sets workflow to a new block (new[] of
// its bytes, owned by the caller) or null. 1 when read; 0 when not, with
// nothing to deliver.
int XML2Inflight(const char* text, int length, WYDINFLIGHT_4* record, ExtraInflight* context,
                 WYDWFLOW_5*& workflow);

// Frees a workflow block that XML2Inflight made.
void FreeWorkflow(WYDWFLOW_5*& workflow);

// The route limit (ZEBAPROUTES, read once).
uint32_t InflightRouteLimit();

// The length of the longest document the writer can make within the route
// limit: every text at 132 characters, each at its longest escape. A
// receiver that takes bodies up to this length refuses no sound document.
size_t InflightDocumentLimit();

#endif  // ZEB_INFLIGHT_INFLIGHT_XML_H_
