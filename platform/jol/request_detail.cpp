// A request's subnodes, filters, situation and interval.
#include "platform/jol/request_detail.h"

#include <cstring>

// Stores a request's subnodes and filters; both kinds of filter end in Add, which keeps their
// bytes in a heap slot that an FLT1_FILTERINFO points into, and FilterText turns a slot back into
// text.
RequestDetail::RequestDetail(std::string application, std::string table)
    : application_(std::move(application)), table_(std::move(table)) {}

void RequestDetail::AddSubnode(std::string name) {
  subnodes_.push_back(std::move(name));
}

void RequestDetail::AddTextFilter(std::string attribute, _IntfOper oper,
                                  std::string_view text) {
  std::vector<char> value(text.begin(), text.end());
  // The terminator lets the value be read as a C string, as FilterText does.
  value.push_back('\0');
  Add(std::move(attribute), oper, std::move(value), false);
}

void RequestDetail::AddIntegerFilter(std::string attribute, _IntfOper oper,
                                     int32_t value) {
  std::vector<char> bytes(sizeof value + 1, '\0');
  memcpy(bytes.data(), &value, sizeof value);
  Add(std::move(attribute), oper, std::move(bytes), true);
}

void RequestDetail::Add(std::string attribute, _IntfOper oper,
                        std::vector<char> value, bool integer) {
  auto slot = std::make_unique<Slot>();
  slot->attribute = std::move(attribute);
  slot->value = std::move(value);
  slot->integer = integer;
  // Set after the moves, since the pointers must lead to the slot's own storage; the slot itself
  // stays put on the heap, so they remain valid when filters_ grows.
  slot->info = FLT1_FILTERINFO{oper, slot->attribute.data(), slot->value.data()};
  filters_.push_back(std::move(slot));
}

std::string RequestDetail::FilterText(int i) const {
  const Slot& slot = *filters_[i];
  const char* symbol = jol::OperatorSymbol(slot.info.oper);
  // An operator without a symbol shows as its number.
  std::string text = slot.attribute + " " +
                     (symbol ? symbol : std::to_string(slot.info.oper)) + " ";
  if (slot.integer) {
    int32_t value;
    memcpy(&value, slot.value.data(), sizeof value);
    return text + std::to_string(value);
  }
  return text + slot.value.data();
}
