// What a cell does with the library's objects that it holds (codes 6 to 9):
// destroys them through their classes' destructors and dumps them.
#include "diragent/dirlib/attribute.h"
#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/exception.h"
#include "diragent/dirlib/modification.h"
#include "diragent/dirlib/typed_list.h"

namespace wytds {

void DListItem::deleteObject(int type, void* value) {
  switch (type) {
    case DT_ATTRIBUTE: delete static_cast<Attribute*>(value); break;
    case DT_MODIFICATION: delete static_cast<Modification*>(value); break;
    case DT_ENTRY: delete static_cast<DEntry*>(value); break;
    case DT_EXCEPTION: delete static_cast<DException*>(value); break;
  }
}

Text DListItem::objectDump(int type, const void* value, int indent, bool compact) {
  if (!value) return nullptr;
  switch (type) {
    case DT_ATTRIBUTE: return static_cast<const Attribute*>(value)->ToString(indent, compact);
    case DT_MODIFICATION: return static_cast<const Modification*>(value)->ToString(indent, compact);
    case DT_ENTRY: return static_cast<const DEntry*>(value)->ToString(indent, compact);
    case DT_EXCEPTION: return static_cast<const DException*>(value)->ToString(indent, compact);
  }
  return nullptr;
}

}  // namespace wytds
