// DElement's dump.
#include "diragent/dirlib/element.h"

#include "diragent/dirlib/dump_text.h"

namespace wytds {

// Writes the type tag between a header and an end line, the same whether compact or not.
Text DElement::ToString(int indent, bool /*compact*/) const {
  DumpText dump;
  dump << gen_header_class("DElement", indent) << gen_int_instance("type", type_, indent + 2) << gen_end_class(indent);
  return dump.done();
}

}  // namespace wytds
