// The in-flight XML reader's element tree and the parser callbacks that
// build it.
#include "inflight/xml_tree.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/lng/lng1.h"

// Builds a tree of elements from the parser's callbacks and looks elements up in it. The start
// callback asks the tree to admit an element, links it under the current one and makes it current;
// the data callback fills the current element, and the end callback steps back to its parent. Once
// the tree is in error the callbacks do nothing, so the first failure stops the building. Elements
// own their children, and the tree owns the root.
ZebElement::ZebElement(ZebTree* tree, ZebElement* parent, const char* name)
    : parent_(parent), name_(tree, name), data_(tree) {
  if (parent_ != nullptr) parent_->setFirstChild(this);
}

ZebElement::~ZebElement() {
  ZebElement* child = firstChild_;
  while (child != nullptr) {
    // The sibling link must be read before the delete frees it.
    ZebElement* next = child->next_;
    delete child;
    child = next;
  }
}

void ZebElement::setFirstChild(ZebElement* e) {
  if (firstChild_ == nullptr) firstChild_ = e;
}

void ZebElement::addChild(ZebElement* e) {
  e->next_ = nullptr;
  e->prev_ = lastChild_;
  if (lastChild_ != nullptr) lastChild_->next_ = e;
  lastChild_ = e;
  if (firstChild_ == nullptr) firstChild_ = e;
}

namespace {

// FNV-1a of a NUL-terminated name.
size_t HashOf(const char* name) {
  size_t hash = 14695981039346656037ull;
  for (; *name != '\0'; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 1099511628211ull;
  return hash;
}

}  // namespace

ZebElement* ZebElement::child(const char* name) {
  if (firstChild_ == nullptr) return nullptr;
  // The index is built at the first lookup and addChild does not update it, so look names up only
  // when the element's children are complete.
  if (byName_.empty()) {
    size_t count = 0;
    for (ZebElement* e = firstChild_; e != nullptr; e = e->next_) ++count;
    // A power of two lets a mask replace the modulo, and at least twice the count keeps half the
    // slots empty, so probing ends. 20 children give 64 slots.
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    byName_.assign(size, nullptr);
    // Walking in document order makes the first of several children with one name the one that is
    // found.
    for (ZebElement* e = firstChild_; e != nullptr; e = e->next_) {
      for (size_t at = HashOf(e->name_.cStr()) & (size - 1);; at = (at + 1) & (size - 1)) {
        if (byName_[at] == nullptr) {
          byName_[at] = e;
          break;
        }
        if (strcmp(byName_[at]->name_.cStr(), e->name_.cStr()) == 0) break;  // a later twin
      }
    }
  }
  const size_t mask = byName_.size() - 1;
  for (size_t at = HashOf(name) & mask; byName_[at] != nullptr; at = (at + 1) & mask)
    if (strcmp(byName_[at]->name_.cStr(), name) == 0) return byName_[at];
  return nullptr;
}

// Bound to its own tree, error_ drops a text set while the tree is already in error, so the
// earlier one stays.
ZebTree::ZebTree() : error_(nullptr) { error_.setTree(this); }

ZebTree::~ZebTree() { delete root_; }

void ZebTree::setLimits(uint32_t depth, uint32_t count) {
  maxDepth_ = depth;
  maxCount_ = count;
}

void ZebTree::pop() {
  if (current_ == nullptr) return;
  current_ = current_->parent();
  --depth_;
}

void ZebTree::setError(const char* text) {
  if (noMemory_ == 0) error_ = text;
}

const char* ZebTree::error() const {
  // A fixed text, because storing one could need the memory that ran out.
  if (noMemory_ != 0) return "Out of memory";
  return error_.size() != 0 ? error_.cStr() : nullptr;
}

// depth_ falls again in pop, but count_ does not: it limits the elements of the whole document.
bool ZebTree::admit() {
  if (depth_ + 1 > maxDepth_) {
    setError("Elements nested too deep.");
    return false;
  }
  if (count_ + 1 > maxCount_) {
    setError("Too many elements.");
    return false;
  }
  ++depth_;
  ++count_;
  return true;
}

void XMLCALL zebStartElement(void* userData, const XML_Char* name, const XML_Char** /*attributes*/) {
  ZebTree* tree = static_cast<ZebTree*>(userData);
  if (tree->inError() || !tree->admit()) return;
  ZebElement* current = tree->current();
  // Data before the first child was the white space in front of it.
  if (current != nullptr && current->firstChild() == nullptr) current->clearData();
  // The constructor already makes the element its parent's first child if there was none, so the
  // white space test above must come before it.
  ZebElement* element = new (std::nothrow) ZebElement(tree, current, name);
  if (element == nullptr) {
    tree->setNoMemoryError();
    return;
  }
  if (current != nullptr) {
    current->addChild(element);
    tree->setCurrent(element);
  } else if (tree->root() == nullptr) {
    tree->setRoot(element);
  } else {
    delete element;  // a second root cannot come from a well-formed text
  }
}

void XMLCALL zebEndElement(void* userData, const XML_Char* /*name*/) {
  ZebTree* tree = static_cast<ZebTree*>(userData);
  // A refused start tag has put the tree in error, so its end tag does not pop an element that was
  // not added.
  if (!tree->inError()) tree->pop();
}

void XMLCALL zebElementData(void* userData, const XML_Char* characters, int count) {
  ZebTree* tree = static_cast<ZebTree*>(userData);
  ZebElement* current = tree->current();
  // Text after a first child is ignored; an element with children keeps no data.
  if (tree->inError() || current == nullptr || current->firstChild() != nullptr || count <= 0)
    return;
  char latin1[ZEB_ELEMENT_DATA_LIMIT + 1];
  // The parser may deliver one element's text in several calls, so the room is what earlier pieces
  // left.
  int room = static_cast<int>(ZEB_ELEMENT_DATA_LIMIT - current->data().size());
  int status = LNG1_OK;
  int n = LNG1_TranslateString(LNG1_CP_LATIN1, latin1, room, LNG1_CP_UTF8, characters, count,
                               &status, 0, nullptr);
  if (n < 0) {
    char text[ZEB_ELEMENT_DATA_LIMIT + 1];
    snprintf(text, sizeof text, "'%s': Elements' data are too long to fit internal buffer.",
             current->name().cStr());
    tree->setError(text);
    return;
  }
  current->setData(latin1, static_cast<uint32_t>(n));
}

// Searches depth first through first, its later siblings and their descendants. The climb ends at
// first's parent, so that parent's own siblings are not searched.
ZebElement* zebFindElement(ZebElement* first, const char* name) {
  const ZebElement* top = first != nullptr ? first->parent() : nullptr;
  for (ZebElement* e = first; e != nullptr;) {
    if (strcmp(e->name().cStr(), name) == 0) return e;
    if (e->firstChild() != nullptr) {
      e = e->firstChild();
      continue;
    }
    while (e != nullptr && e->nextSibling() == nullptr) {
      e = e->parent();
      if (e == top) return nullptr;
    }
    if (e != nullptr) e = e->nextSibling();
  }
  return nullptr;
}
