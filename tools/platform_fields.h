// Named field values of the in-flight and end-to-end records that the
// stand-in platform process reports: a table per record layout maps a name
// to the field it sets, so that a script can write
//
//   inflight 5 tag 7.1 time 1000.5 component Quotes client ORDERCLIENT start 1699.25
//
// Values: a text (at most the field's width less its terminator), a number
// (as ScriptNumber reads it), a time "SECONDS[.FRACTION]" (the fraction in
// decimal, at most three digits: 1000.5 is 1000 s 500 ms), or a theme id in
// hexadecimal (at most 24 bytes, the rest zero).
#ifndef ZEB_TOOLS_PLATFORM_FIELDS_H_
#define ZEB_TOOLS_PLATFORM_FIELDS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/wyd/wyd_types.h"

enum class FieldKind { kText, kNumber, kTime, kTheme };

struct NamedField {
  const char* name;
  FieldKind kind;
  size_t offset;
  size_t size;  // bytes of a text or theme id
};

struct FieldTable {
  const NamedField* fields;
  size_t count;
};

// WYDINFLIGHT_4: theme, index, time, length, format (MF), service, component,
// queue, formatname, tag, client, start, message, busservice, busflow,
// operation.
extern const FieldTable kInflightFields;
// The header of WYDETEDTL_5: theme, service.
extern const FieldTable kEteFields;
// One WYDETEEVENT_5: type, time, length, format, node, component, element,
// formatname, environment, tag, busservice, busflow, operation.
extern const FieldTable kEteEventFields;

// Sets the field called name of record (laid out as table says) to value;
// false when the table has no such name. A bad value ends the script.
bool SetNamedField(const FieldTable& table, void* record, const std::string& name,
                   const std::string& value);

// A time as the scripts write it, and back ("%u.%03u").
WYDTIMESTAMP ScriptTime(const std::string& word);
std::string TimeText(const WYDTIMESTAMP& time);

// A cleared workflow block whose routes target the components of the
// comma-separated list, in order.
std::vector<unsigned char> TargetsWorkflow(const std::string& list);

#endif  // ZEB_TOOLS_PLATFORM_FIELDS_H_
