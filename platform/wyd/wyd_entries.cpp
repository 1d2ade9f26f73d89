// The free-form entry and the typed entries' accessors.
#include "platform/wyd/wyd_entries.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/wyd/dir_dn.h"
#include "platform/wyd/dir_record.h"

namespace {

// Copies the texts before the caller changes anything, so addAttr and setAttrValue may be given an
// array that points into the entry itself. A null array counts as an empty one.
std::vector<std::string> collect(const char* const* values) {
  std::vector<std::string> out;
  for (; values != nullptr && *values != nullptr; ++values) out.emplace_back(*values);
  return out;
}

}  // namespace

// The view points into the strings of values, and a change to values can move or free their text.
// So each change to values must be followed by this call, or getAttrValue hands out stale
// pointers.
void wydFreeForm::Attribute::refreshView() {
  view.clear();
  for (std::string& value : values) view.push_back(value.data());
  view.push_back(nullptr);
}

wydFreeForm::wydFreeForm() = default;

wydFreeForm::wydFreeForm(const wydFreeForm& other) { *this = other; }

// Copies deeply: each copied attribute builds its own view, because the pointers in the other
// entry's view refer to that entry's strings. Unwritten changes come along, so the copy has the
// same ones pending.
wydFreeForm& wydFreeForm::operator=(const wydFreeForm& other) {
  if (this == &other) return *this;
  dn_ = other.dn_;
  attributes_.clear();
  for (const auto& attribute : other.attributes_) {
    auto copy = std::make_unique<Attribute>();
    copy->name = attribute->name;
    copy->values = attribute->values;
    copy->refreshView();
    attributes_.push_back(std::move(copy));
  }
  changes_ = other.changes_;
  return *this;
}

wydFreeForm::~wydFreeForm() = default;

unsigned long wydFreeForm::entryType() const { return WYD_ENTRY_FREEFORM; }

const char* wydFreeForm::getDN() const { return dn_.c_str(); }

// The parse only checks the DN; the text is kept as the caller wrote it. A malformed one leaves
// the previous DN in place.
int wydFreeForm::setDN(const char* dn) {
  DirDn parsed;
  if (dn == nullptr || !dirParseDn(dn, &parsed)) return 0;
  dn_ = dn;
  return 1;
}

const char* wydFreeForm::getName() const { return firstValue("cn"); }

// Const, yet returns an attribute that can be changed: addAttr edits through it, and getAttrValue
// needs plain char pointers from its view.
wydFreeForm::Attribute* wydFreeForm::findAttribute(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const auto& attribute : attributes_) {
    if (dirEqualNoCase(attribute->name, name)) return attribute.get();
  }
  return nullptr;
}

char** wydFreeForm::getAttrValue(const char* attr) const {
  Attribute* attribute = findAttribute(attr);
  return attribute == nullptr ? nullptr : attribute->view.data();
}

int wydFreeForm::getAttrCount(const char* attr) const {
  Attribute* attribute = findAttribute(attr);
  return attribute == nullptr ? 0 : static_cast<int>(attribute->values.size());
}

// Checks all values before changing any. With "a" held, adding "b" and "a" returns 0 and "b" is
// not added either. Names match without regard to case, but values are compared exactly, so "A"
// may join "a".
int wydFreeForm::addAttr(const char* attr, const char* const* values) {
  if (attr == nullptr || !dirValidAttributeName(attr)) return 0;
  std::vector<std::string> added = collect(values);
  if (added.empty()) return 0;
  Attribute* attribute = findAttribute(attr);
  for (size_t i = 0; i < added.size(); ++i) {
    // Looks for the value among those before it. For "x", "y", "x" the third search finds position
    // 0 rather than its end, position 2, so the call is refused.
    bool twice = std::find(added.begin(), added.begin() + i, added[i]) != added.begin() + i;
    bool held = attribute != nullptr &&
                std::find(attribute->values.begin(), attribute->values.end(), added[i]) !=
                    attribute->values.end();
    if (twice || held) return 0;
  }
  if (attribute == nullptr) {
    attributes_.push_back(std::make_unique<Attribute>());
    attribute = attributes_.back().get();
    attribute->name = attr;
  }
  attribute->values.insert(attribute->values.end(), added.begin(), added.end());
  attribute->refreshView();
  // The flag false records an addition, where setAttrValue records a replacement with true. The
  // values are moved only here, after the attribute has taken its copies.
  changes_.push_back(DirChange{false, attr, std::move(added)});
  return 1;
}

int wydFreeForm::setAttrValue(const char* attr, const char* const* values) {
  if (attr == nullptr || !dirValidAttributeName(attr)) return 0;
  std::vector<std::string> replaced = collect(values);
  auto it = std::find_if(attributes_.begin(), attributes_.end(),
                         [attr](const auto& a) { return dirEqualNoCase(a->name, attr); });
  // With no values the attribute goes, and the change is still recorded below with an empty list,
  // even when the entry held no such attribute.
  if (replaced.empty()) {
    if (it != attributes_.end()) attributes_.erase(it);
  } else {
    if (it == attributes_.end()) {
      attributes_.push_back(std::make_unique<Attribute>());
      it = attributes_.end() - 1;
      (*it)->name = attr;
    }
    (*it)->values = replaced;
    (*it)->refreshView();
  }
  changes_.push_back(DirChange{true, attr, std::move(replaced)});
  return 1;
}

const char* wydFreeForm::firstValue(const char* attr) const { return valueAt(attr, 0); }

const char* wydFreeForm::valueAt(const char* attr, unsigned long i) const {
  Attribute* attribute = findAttribute(attr);
  if (attribute == nullptr || i >= attribute->values.size()) return nullptr;
  return attribute->values[i].c_str();
}

// The whole text must be a number, apart from leading white space and trailing spaces. "12 " gives
// 12, while "12k", an empty text and a number too large for long give fallback.
long wydFreeForm::numberValue(const char* attr, long fallback) const {
  const char* text = firstValue(attr);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good value.
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE) return fallback;
  while (*end == ' ') ++end;
  return *end == '\0' ? value : fallback;
}

// Passing -1 down folds absent, malformed and negative values into one test. A stored "-5"
// therefore gives fallback, and a stored "0" gives 0.
unsigned long wydFreeForm::countValue(const char* attr, unsigned long fallback) const {
  long value = numberValue(attr, -1);
  return value < 0 ? fallback : static_cast<unsigned long>(value);
}

// Carries the entry's current values, with added and replaced ones included, but not the list of
// pending changes.
DirRecord wydFreeForm::toRecord() const {
  DirRecord record;
  record.dn = dn_;
  for (const auto& attribute : attributes_) {
    record.attributes.push_back(DirAttribute{attribute->name, attribute->values});
  }
  return record;
}

void wydFreeForm::assign(const DirRecord& record) {
  // The storage of the last read is reused: an entry read again into the
  // same object, as callers that re-read their settings do, allocates
  // nothing.
  dn_ = record.dn;
  // New slots are null until the loop fills them, and surplus attributes are destroyed. Pointers
  // handed out before this call must not be used afterwards.
  attributes_.resize(record.attributes.size());
  for (size_t i = 0; i < record.attributes.size(); ++i) {
    if (attributes_[i] == nullptr) attributes_[i] = std::make_unique<Attribute>();
    attributes_[i]->name = record.attributes[i].name;
    attributes_[i]->values = record.attributes[i].values;
    attributes_[i]->refreshView();
  }
  // Pending changes described the entry as it was before the read, so they must not be carried
  // over to the new content.
  changes_.clear();
}

const char* wydApplication::primaryLogFile() const { return firstValue("primaryLogFile"); }
const char* wydApplication::primaryLogQueue() const { return firstValue("primaryLogQueue"); }
const char* wydApplication::audit() const { return firstValue("audit"); }

const char* wydServerElement::fileInformation() const { return firstValue("fileInformation"); }
const char* wydServerElement::parameters() const { return firstValue("parameters"); }
const char* wydServerElement::environmentStyle() const { return firstValue("environmentStyle"); }
// A result of 0 does not tell an absent or malformed attribute from one that holds 0.
unsigned long wydServerElement::minInstances() const { return countValue("minInstances", 0); }
unsigned long wydServerElement::maxInstances() const { return countValue("maxInstances", 0); }
unsigned long wydServerElement::autoStart() const { return countValue("autoStart", 0); }

unsigned long wydBusinessElement::entryType() const { return WYD_ENTRY_BUSINESSELEMENT; }
unsigned long wydBridge::entryType() const { return WYD_ENTRY_BRIDGE; }

unsigned long wydClient::entryType() const { return WYD_ENTRY_CLIENT; }
const char* wydClient::inlineServices() const { return firstValue("inlineServices"); }

unsigned long wydStartup::entryType() const { return WYD_ENTRY_STARTUP; }
const char* wydStartup::machine() const { return firstValue("machine"); }
unsigned long wydStartup::numBElements() const { return getAttrCount("businessElement"); }
const char* wydStartup::getBElementName(unsigned long i) const {
  return valueAt("businessElement", i);
}
unsigned long wydStartup::numBridges() const { return getAttrCount("bridge"); }
const char* wydStartup::getBridgeName(unsigned long i) const { return valueAt("bridge", i); }

unsigned long wydLocation::entryType() const { return WYD_ENTRY_LOCATION; }
const char* wydLocation::locationData() const { return firstValue("locationData"); }
const char* wydLocation::nickname() const { return firstValue("nickname"); }

unsigned long wydAudit::entryType() const { return WYD_ENTRY_AUDIT; }
unsigned long wydAudit::audit() const { return countValue("audit", 0); }
unsigned long wydAudit::replay() const { return countValue("replay", 0); }
unsigned long wydAudit::logGets() const { return countValue("logGets", 0); }
unsigned long wydAudit::logPuts() const { return countValue("logPuts", 0); }
// Uses numberValue because the default is itself negative, and countValue would never hand back a
// stored negative number. The two node accessors below also pass negative values through.
long wydAudit::bytesToLog() const { return numberValue("bytesToLog", -1); }

unsigned long wydNode::entryType() const { return WYD_ENTRY_NODE; }
long wydNode::logSize() const { return numberValue("logSize", 1048576); }
long wydNode::logNum() const { return numberValue("logNum", 3); }
