// The flat file's entry tree: lookup, search, copies and saving.
#include "diragent/dirlib/entry_tree.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "diragent/dirlib/byte_string.h"
#include "diragent/dirlib/distinguished_name.h"
#include "diragent/dirlib/ldif_writer.h"

namespace wytds {

namespace {

// Holds the entries of a flat file as nodes that own their entry and their children, and answers
// lookups, searches and saves from them. findNode descends by comparing DN endings; search picks
// nodes by scope and passes each match through genEntry, so results receive copies and never the
// tree's own entries. The copy overloads call one another from entry to attribute set, list and
// cell, and a cell that holds an object leads back to the overload for it, so nesting is followed
// to any depth.
char* TextOf(const std::string& s) { return strcopy(s.c_str()); }

}  // namespace

FFNode* FFNode::findNode(const char* dn) {
  if (!dn) return nullptr;
  if (!*dn) return this;
  // The root skips the DN test and goes straight to its children; the empty DN, the only one it
  // may hold, was answered above.
  if (parent_) {
    const char* own = entry_ && entry_->getDN() ? entry_->getDN() : "";
    size_t ownLength = std::strlen(own);
    size_t length = std::strlen(dn);
    if (strcasecmp(own, dn) == 0) return this;
    // The length test must come first, or the offset would fall before the text. With own "o=x"
    // and dn "cn=a,o=x" the text from offset 5 is compared. The ending only rules subtrees out; a
    // node is returned on full equality alone.
    if (ownLength >= length || strcasecmp(dn + length - ownLength, own) != 0) return nullptr;
  }
  for (const auto& child : children_) {
    if (FFNode* found = child->findNode(dn)) return found;
  }
  return nullptr;
}

// Works on the text of dn only, so dn itself needs no node here.
FFNode* FFNode::findParent(const char* dn) {
  const char* parent = dn_parent(dn);
  return parent ? findNode(parent) : nullptr;
}

// The returned pointer stays good while more children are added: the vector may move its
// unique_ptrs, but not the nodes they own.
FFNode* FFNode::add(std::unique_ptr<DEntry> entry) {
  children_.push_back(std::make_unique<FFNode>(this, std::move(entry)));
  return children_.back().get();
}

bool FFNode::remove() {
  if (!parent_) return false;
  auto& siblings = parent_->children_;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    // After the erase this object is gone and the iterator is invalid, so the method must return
    // without touching a member or going on with the loop.
    if (it->get() == this) {
      siblings.erase(it);  // deletes this node
      return true;
    }
  }
  return false;
}

void FFNode::search(int scope, const DFilter* filter, DList* attrs, bool attrsOnly, SearchResults* results) {
  switch (scope) {
    case SCOPE_BASE:
      // The filter sees the stored entry before attrs reduces it, so it can test attributes that
      // the caller did not ask for.
      if (entry_ && (!filter || filter->evalEntry(entry_.get()))) {
        // An entry that satisfies the filter but lacks a requested attribute comes back null and
        // is left out without an error.
        if (std::unique_ptr<DEntry> found = genEntry(entry_.get(), attrs, attrsOnly)) {
          results->addEntry(std::move(found));
        }
      }
      break;
    case SCOPE_ONELEVEL:
      for (const auto& child : children_) child->search(SCOPE_BASE, filter, attrs, attrsOnly, results);
      break;
    case SCOPE_SUBTREE:
      // A node without an entry adds nothing here, yet its children are still visited.
      search(SCOPE_BASE, filter, attrs, attrsOnly, results);
      for (const auto& child : children_) child->search(SCOPE_SUBTREE, filter, attrs, attrsOnly, results);
      break;
  }
}

std::unique_ptr<DEntry> FFNode::genEntry(DEntry* entry, DList* attrs, bool attrsOnly) {
  if (!entry) return nullptr;
  std::unique_ptr<DEntry> result;
  if (!attrs || attrs->size() == 0) {
    result = copy(entry);
  } else {
    result = std::make_unique<DEntry>(strcopy(entry->getDN()));
    result->setFreeDN(check_free);
    for (DListItem* item = attrs->getHead(); item; item = item->getNext()) {
      Attribute* attribute = entry->getAttribute(static_cast<const char*>(item->getValue()));
      if (!attribute) return nullptr;
      std::unique_ptr<Attribute> copied = copy(attribute);
      // On success the entry owns the attribute, hence the release; when refused, copied deletes
      // it.
      if (result->addAttribute(copied.get())) copied.release();  // a name asked twice is taken once
    }
  }
  if (attrsOnly) {
    // Only the copy loses its values; the tree's entry keeps them.
    for (Attribute* a = result->getFirstAttribute(); a; a = result->getNextAttribute()) a->setValues(nullptr);
  }
  return result;
}

bool FFNode::writeEntry(FILE* file, DException** exc) const {
  if (exc) *exc = nullptr;
  return !entry_ || write_ldif_entry(file, entry_.get(), exc);
}

bool FFNode::save(FILE* file, DException** exc) const {
  if (!writeEntry(file, exc)) return false;
  for (const auto& child : children_) {
    // Must stop at once: writing another node would reset *exc and lose the failure.
    if (!child->save(file, exc)) return false;
  }
  return true;
}

std::unique_ptr<DEntry> FFNode::copy(const DEntry* entry) {
  if (!entry) return nullptr;
  auto result = std::make_unique<DEntry>(strcopy(entry->getDN()), copy(entry->getAttributeSet()));
  result->setFreeDN(check_free);
  return result;
}

std::unique_ptr<AttributeSet> FFNode::copy(const AttributeSet* set) {
  if (!set) return nullptr;
  auto result = std::make_unique<AttributeSet>();
  result->setValues(copy(set->getAttributes()));
  return result;
}

std::unique_ptr<DList> FFNode::copy(const DList* list) {
  if (!list) return nullptr;
  auto result = std::make_unique<DList>();
  for (const DListItem* item = list->getHead(); item; item = item->getNext()) result->append(copy(item).release());
  return result;
}

std::unique_ptr<DListItem> FFNode::copy(const DListItem* item) {
  if (!item) return nullptr;
  // The cell starts with the source's type and no value, and stays so when the source has none.
  auto cell = std::make_unique<DListItem>(nullptr, item->getType(), nullptr);
  const void* v = item->getValue();
  if (!v) return cell;
  switch (item->getType()) {
    case DT_BOOL:
      cell->setItem(strcopy(*static_cast<const std::int32_t*>(v) ? "TRUE" : "FALSE"), DT_STRING, check_free);
      break;
    case DT_INT:
    // Both types are read as 32-bit numbers; the cell's type changes to DT_STRING along with the
    // value, so -5 becomes the text "-5".
    case DT_LONG:
      cell->setItem(TextOf(std::to_string(*static_cast<const std::int32_t*>(v))), DT_STRING, check_free);
      break;
    case DT_STRING:
      cell->setItem(strcopy(static_cast<const char*>(v)), DT_STRING, check_free);
      break;
    case DT_BINARY:
      cell->setItem(copy_binary(static_cast<const Dbinary*>(v)), DT_BINARY, free_binary);
      break;
    case DT_ATTRIBUTE:
      cell->setItem(copy(static_cast<const Attribute*>(v)).release(), DT_ATTRIBUTE, kOwnedObject);
      break;
    case DT_MODIFICATION:
      cell->setItem(copy(static_cast<const Modification*>(v)).release(), DT_MODIFICATION, kOwnedObject);
      break;
    case DT_ENTRY:
      cell->setItem(copy(static_cast<const DEntry*>(v)).release(), DT_ENTRY, kOwnedObject);
      break;
    case DT_EXCEPTION: {
      auto* x = static_cast<const DException*>(v);
      // The two texts are shared, not copied, because exceptions never release them.
      cell->setItem(new DException(x->getInfoMsg(), x->getErrorCode(), x->getInfoSMsg()), DT_EXCEPTION,
                    kOwnedObject);
      break;
    }
  }
  return cell;
}

std::unique_ptr<Attribute> FFNode::copy(const Attribute* attribute) {
  if (!attribute) return nullptr;
  auto result = std::make_unique<Attribute>(strcopy(attribute->getName()), check_free);
  result->setValues(copy(attribute->getValues()));
  return result;
}

std::unique_ptr<Modification> FFNode::copy(const Modification* modification) {
  if (!modification) return nullptr;
  return std::make_unique<Modification>(modification->getOp(), copy(modification->getAttribute()));
}

}  // namespace wytds
