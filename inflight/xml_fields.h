// The field table of the in-flight XML document: which element carries
// which field of the in-flight record, of its receiving context and of its
// workflow block, from which record version on, and the readers and
// writers of the three kinds of value.
#ifndef ZEB_INFLIGHT_XML_FIELDS_H_
#define ZEB_INFLIGHT_XML_FIELDS_H_

#include <cstddef>
#include <cstdint>

#include "inflight/extra_inflight.h"
#include "inflight/xml_string.h"
#include "inflight/xml_tree.h"
#include "platform/wyd/wyd_records.h"

// Reads the value of the first child of parent named elementName into
// field; the fourth argument is not used.
typedef int (*ZebFieldReader)(ZebElement* parent, const char* elementName, void* field, void*);
// Appends the element line of field to out; the second argument is not used.
typedef int (*ZebFieldWriter)(ZebString* out, void*, const char* elementName, const void* field);

// The record a row's field lies in.
enum ZebFieldRecord : uint32_t {
  ZEB_FIELD_FLAG = 0,      // the workflow flag word of the call
  ZEB_FIELD_INFLIGHT = 1,  // the in-flight record
  ZEB_FIELD_CONTEXT = 2,   // the ExtraInflight context
  ZEB_FIELD_WORKFLOW = 3,  // the workflow header
  ZEB_FIELD_ROUTE = 4,     // the current route
};

// Members of the context that travel; a context row's place is one of them.
enum ZebContextField : size_t { ZEB_CONTEXT_NODE, ZEB_CONTEXT_ELEMENT, ZEB_CONTEXT_ENV };

struct ZebField {
  const char* name;
  ZebFieldReader reader;
  ZebFieldWriter writer;
  uint32_t record;      // ZebFieldRecord
  size_t place;         // byte offset in the record, or a ZebContextField
  uint32_t minVersion;  // the record version from which the row is read
};

// The 36 rows in document order and an all-zero row.
inline constexpr size_t ZEB_FIELD_ROWS = 36;
extern const ZebField g_zebFields[ZEB_FIELD_ROWS + 1];

// Rows of the table by their role.
inline constexpr size_t ZEB_ROW_VERSION = 0;
inline constexpr size_t ZEB_ROW_FLAG = 1;
inline constexpr size_t ZEB_ROW_FIRST_RECORD = 2;   // rows 2-23: record and context
inline constexpr size_t ZEB_ROW_FIRST_HEADER = 24;  // rows 24-25: workflow header
inline constexpr size_t ZEB_ROW_FIRST_ROUTE = 26;   // rows 26-35: each route

// The address of a row's field.
void* zebGetFieldPtr(const ZebField* row, WYDINFLIGHT_4* record, ExtraInflight* context,
                     WYDWFLOW_5* header, WYDWROUTE_4* route, uint32_t* flag);

// Values: numbers are unsigned 32-bit decimals; texts at most 132
// characters of a 133-byte field, Latin-1 in the record and UTF-8 in the
// document; ids 24 bytes as 48 hexadecimal digits.
int zebSetLong(ZebString* out, void*, const char* elementName, const void* field);
int zebSetName(ZebString* out, void*, const char* elementName, const void* field);
int zebSetId(ZebString* out, void*, const char* elementName, const void* field);
int zebGetLong(ZebElement* parent, const char* elementName, void* field, void*);
int zebGetMilliseconds(ZebElement* parent, const char* elementName, void* field, void*);
int zebGetName(ZebElement* parent, const char* elementName, void* field, void*);
int zebGetId(ZebElement* parent, const char* elementName, void* field, void*);

// Writes the element lines of a record, its context and, when workflow is
// not null, its workflow block with routeCount routes.
int zebSetFields(ZebString* out, void*, WYDINFLIGHT_4* record, ExtraInflight* context,
                 WYDWFLOW_5* workflow);

// Reads the children of ifElement into record and context, and into a new
// workflow block (null when the document carries none; freed with
// delete[] of its bytes). 0 when the route count is over routeLimit or
// the block cannot be allocated.
int zebGetFields(ZebElement* ifElement, void*, WYDINFLIGHT_4* record, ExtraInflight* context,
                 WYDWFLOW_5*& workflow, uint32_t routeLimit);

// The longest element line a row can give (for a route row, of the route
// routeIndex); the longest text escapes each of its characters into 5 bytes.
size_t zebLongestLine(const ZebField* row, uint32_t routeIndex);

#endif  // ZEB_INFLIGHT_XML_FIELDS_H_
