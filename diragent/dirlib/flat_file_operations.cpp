// The flat-file connection's directory operations on the entry tree: add,
// remove, modify, compare, rename, search and read.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diragent/dirlib/byte_string.h"
#include "diragent/dirlib/distinguished_name.h"
#include "diragent/dirlib/flat_file_connection.h"
#include "diragent/dirlib/ldif_writer.h"

namespace wytds {

namespace {

const char kNoSuchObject[] = "No such object";
const char kAlreadyExists[] = "Already exists";
const char kNoSuchAttribute[] = "No such attribute";
const char kNonLeaf[] = "Operation not allowed on nonleaf";
const char kOperationsError[] = "Operations error";
const char kInvalidDn[] = "ERROR: invalid DN";
// A name the file could not hold; refused at once rather than failing the
// write-back, which would lose every change.
const char kBadName[] = "Undefined attribute type";

// Returns false so that callers can report and leave in one statement; compare turns it into 0. A
// null exc drops the reason.
bool Fail(DException** exc, int code, const char* reason) {
  if (exc) *exc = DException::make(code, reason);
  return false;
}

// Expects a canonical DN, since it compares the whole text and ignores nothing but case.
bool IsMonitor(const char* dn) { return strcasecmp(dn, "cn=monitor") == 0; }

// Two values are equal when their texts are, without regard to case; values
// without a text form compare as bytes.
bool SameValue(const DListItem* a, const DListItem* b) {
  // A text form may be a fresh buffer, which then comes with its free function; a null function
  // means there is nothing to release.
  FreeFn freeA = nullptr, freeB = nullptr;
  char* textA = a->stringValue(&freeA);
  char* textB = b->stringValue(&freeB);
  bool same;
  if (textA && textB) {
    same = strcasecmp(textA, textB) == 0;
  } else {
    // Reached when at least one side has no text, so a text value can also be compared with a
    // binary one by its bytes.
    FreeFn binA = nullptr, binB = nullptr;
    Dbinary* x = a->binaryValue(&binA);
    Dbinary* y = b->binaryValue(&binB);
    // A side without data is unequal to everything, even to another side without data.
    same = x && y && x->data && y->data && bincmp(x->data, x->length, y->data, y->length) == 0;
    if (binA) binA(x);
    if (binB) binB(y);
  }
  if (freeA) freeA(textA);
  if (freeB) freeB(textB);
  return same;
}

// Whether attribute holds a value equal to value; the values' cursor then
// rests on it.
bool FindValue(Attribute* attribute, const DListItem* value) {
  DList* values = attribute->getValues();
  // Walks with getFirstItem and getNextItem, which move the list's own cursor, because the callers
  // follow a hit with removeIt. A walk with getHead and getNext would leave the cursor elsewhere.
  for (DListItem* v = values ? values->getFirstItem() : nullptr; v; v = values->getNextItem()) {
    if (SameValue(v, value)) return true;
  }
  return false;
}

void AppendCopy(Attribute* attribute, const DListItem* value) {
  // An attribute may have no list yet. The cell is copied so that the attribute shares nothing
  // with the caller's value, and the list takes over the released copy.
  if (!attribute->getValues()) attribute->setValues(std::make_unique<DList>());
  attribute->getValues()->append(FFNode::copy(value).release());
}

// A text value as a cell, for the values of an RDN.
std::unique_ptr<DListItem> TextCell(const std::string& text) {
  return std::make_unique<DListItem>(strcopy(text.c_str()), DT_STRING, check_free);
}

bool WritableNames(DEntry* entry) {
  for (Attribute* a = entry->getFirstAttribute(); a; a = entry->getNextAttribute()) {
    if (!a->getName() || !is_ldif_name(a->getName())) return false;
  }
  return true;
}

// Applies one modification to set; false with the reason on failure.
bool Apply(AttributeSet& set, const Modification* mod, const char** reason) {
  Attribute* change = mod->getAttribute();
  *reason = kNoSuchAttribute;
  // A change without an attribute or a name fails with the default reason set above.
  if (!change || !change->getName()) return false;
  if (!is_ldif_name(change->getName())) {
    *reason = kBadName;
    return false;
  }
  Attribute* held = set.getAttribute(change->getName());
  DList* values = change->getValues();
  bool hasValues = values && values->size() > 0;
  switch (mod->getOp()) {
    case MOD_ADD:
      if (!hasValues) return true;  // an attribute without values does not exist
      // The change belongs to the caller's modification, so the set gets a copy of its own.
      if (!held) return set.add(FFNode::copy(change).release());
      for (DListItem* v = values->getHead(); v; v = v->getNext()) AppendCopy(held, v);
      return true;
    case MOD_DELETE:
      if (!held) return false;
      // A delete without values means the whole attribute.
      if (!hasValues) return set.remove(change->getName());
      for (DListItem* v = values->getHead(); v; v = v->getNext()) {
        // Deleting a and x from an attribute holding a and b removes a before failing on x. That
        // does no harm because modify passes a working copy and discards it on failure.
        if (!FindValue(held, v)) return false;
        held->getValues()->removeIt();
      }
      // Keeps the rule that an attribute without values does not exist.
      if (held->size() == 0) set.remove(change->getName());
      return true;
    case MOD_REPLACE:
      // Replace works on an attribute that is already held and needs new values; it neither
      // creates an attribute nor empties one.
      if (!hasValues || !held) return false;
      held->setValues(FFNode::copy(values));
      return true;
  }
  return true;  // other options are skipped
}

// Gives the RDN values to the entry's attributes: with deleteOldRdn each old
// value leaves its attribute, which goes when empty; each new value joins its
// attribute unless an equal value is there.
void MoveRdnValues(AttributeSet& set, const std::vector<Ava>& oldRdn, const std::vector<Ava>& newRdn,
                   bool deleteOldRdn) {
  // Old values go before new ones come, because values match without regard to case. Renaming
  // cn=App1 to cn=app1 removes App1 and then adds app1; in the other order the removal could
  // strike the new value.
  if (deleteOldRdn) {
    for (const Ava& ava : oldRdn) {
      Attribute* held = set.getAttribute(ava.type.c_str());
      std::unique_ptr<DListItem> value = TextCell(ava.value);
      if (held && FindValue(held, value.get())) {
        held->getValues()->removeIt();
        if (held->size() == 0) set.remove(ava.type.c_str());
      }
    }
  }
  for (const Ava& ava : newRdn) {
    std::unique_ptr<DListItem> value = TextCell(ava.value);
    Attribute* held = set.getAttribute(ava.type.c_str());
    if (!held) {
      held = new Attribute(strcopy(ava.type.c_str()), check_free);
      set.add(held);
    }
    // When the old RDN value is kept and differs just in case, it counts as present and the
    // attribute keeps the old spelling.
    if (!FindValue(held, value.get())) AppendCopy(held, value.get());
  }
}

// An entry loaded from the file lies in one stretch of the arena from its DN
// on (about 1.6 KB for ten short values): fetching the stretch at once lets
// the cache misses of a copy overlap instead of following one another.
void Prefetch(const DEntry* entry) {
  // 32 lines of 64 bytes cover 2048 bytes, enough for the 1.6 KB named above. A prefetch is a hint
  // and does not fault, so running past the end of a shorter entry is harmless.
  constexpr std::uintptr_t kLine = 64;
  constexpr int kLines = 32;
  const auto from = reinterpret_cast<std::uintptr_t>(entry->getDN());
  if (from == 0) return;
  for (int k = 0; k < kLines; ++k) __builtin_prefetch(reinterpret_cast<const void*>(from + k * kLine));
}

}  // namespace

bool FFConnection::add(DEntry* entry, DException** exc) {
  count(operations_, 1);
  if (exc) *exc = nullptr;
  if (!entry) return Fail(exc, DERR_ADD, "ERROR: invalid entry");
  if (!entry->getDN()) return Fail(exc, DERR_ADD, kInvalidDn);
  // Nothing is loaded without a root, and place would dereference it.
  if (!root_) return Fail(exc, DERR_ADD, kNoSuchObject);
  // Checked before copying, so a refused entry costs no copy and leaves the tree as it was.
  if (!WritableNames(entry)) return Fail(exc, DERR_ADD, kBadName);
  // The caller keeps its entry; place may take the copy.
  std::unique_ptr<DEntry> copy = FFNode::copy(entry);
  // The tree and the index work with canonical DNs, so the spelling given by the caller is
  // replaced before place sees it.
  copy->setDN(dn_normalize(entry->getDN()).release());
  switch (place(copy)) {
    case Placed::kAdded:
      markChanged();
      return true;
    case Placed::kExists:
      return Fail(exc, DERR_ADD, kAlreadyExists);
    case Placed::kNoParent:
      return Fail(exc, DERR_ADD, kNoSuchObject);
    case Placed::kInvalid:
      break;
  }
  return Fail(exc, DERR_ADD, "Invalid dn");
}

bool FFConnection::remove(const char* dn, DException** exc) {
  count(operations_, 1);
  if (exc) *exc = nullptr;
  if (!dn) return Fail(exc, DERR_REMOVE, kInvalidDn);
  Text canonical = dn_normalize(dn);
  FFNode* found = entryNode(canonical.get());
  if (!found) return Fail(exc, DERR_REMOVE, kNoSuchObject);
  // The root is exempt because forget clears its entry but keeps the node, so its children stay
  // attached.
  if (found->hasChildren() && found != root_.get()) return Fail(exc, DERR_REMOVE, kNonLeaf);
  forget(found);
  markChanged();
  return true;
}

bool FFConnection::modify(const char* dn, Modification* mod, DException** exc) {
  if (!mod) {
    // The other overload is not reached on this path, so the operation is counted here; otherwise
    // that overload counts it, once in all.
    count(operations_, 1);
    return Fail(exc, DERR_MODIFY, "ERROR: invalid modification");
  }
  ModificationSet set;
  // The set becomes the owner of mod for the length of the call, so that both forms share one
  // implementation.
  set.addModification(std::unique_ptr<Modification>(mod));
  bool ok = modify(dn, &set, exc);
  // Has to run on failure as well, which is why the outcome is saved first: the set would
  // otherwise free mod when it goes out of scope.
  set.resetFreeFunction();  // mod stays with the caller
  return ok;
}

bool FFConnection::modify(const char* dn, ModificationSet* mods, DException** exc) {
  count(operations_, 1);
  if (exc) *exc = nullptr;
  if (!mods) return Fail(exc, DERR_MODIFY, "ERROR: invalid modification");
  if (!dn) return Fail(exc, DERR_MODIFY, kInvalidDn);
  Text canonical = dn_normalize(dn);
  FFNode* found = entryNode(canonical.get());
  if (!found) return Fail(exc, DERR_MODIFY, kNoSuchObject);
  // The modifications are applied to a copy that replaces the entry's attributes after the last
  // one has succeeded. If the third of three fails, the first two leave no trace.
  std::unique_ptr<AttributeSet> work = FFNode::copy(found->getEntry()->getAttributeSet());
  if (!work) work = std::make_unique<AttributeSet>();
  DList* list = mods->getValues();
  for (DListItem* item = list ? list->getHead() : nullptr; item; item = item->getNext()) {
    const char* reason = nullptr;
    if (!Apply(*work, static_cast<const Modification*>(item->getValue()), &reason)) {
      return Fail(exc, DERR_MODIFY, reason);
    }
  }
  found->getEntry()->setValues(std::move(work));
  markChanged();
  return true;
}

// Returns 1 when the entry holds every given value, else 0. A failure also gives 0, so a caller
// tells it from a mismatch by exc.
int FFConnection::compare(const char* dn, Attribute* attr, DException** exc) {
  count(operations_, 1);
  if (exc) *exc = nullptr;
  if (!dn) return Fail(exc, DERR_COMPARE, kInvalidDn);
  if (!attr) return Fail(exc, DERR_COMPARE, "ERROR: invalid attribute");
  if (!attr->getName()) return Fail(exc, DERR_COMPARE, "ERROR: invalid attribute name");
  Text canonical = dn_normalize(dn);
  FFNode* found = entryNode(canonical.get());
  if (!found) return Fail(exc, DERR_COMPARE, kNoSuchObject);
  Attribute* held = found->getEntry()->getAttribute(attr->getName());
  if (!held) return Fail(exc, DERR_COMPARE, kNoSuchAttribute);
  DList* values = attr->getValues();
  for (DListItem* v = values ? values->getHead() : nullptr; v; v = v->getNext()) {
    // Further values in the entry do not matter: against a and b, asking for b gives 1 and asking
    // for b and c gives 0. An attribute without values gives 1.
    if (!FindValue(held, v)) return 0;
  }
  return 1;
}

bool FFConnection::rename(const char* dn, const char* newRdn, bool deleteOldRdn, DException** exc) {
  return rename(dn, newRdn, nullptr, deleteOldRdn, exc);
}

// DNs are cut by the DN rules. The new RDN must be one RDN, and only a leaf
// is renamed: the DNs below an entry would otherwise no longer end with it.
bool FFConnection::rename(const char* dn, const char* newRdn, const char* newParent, bool deleteOldRdn,
                          DException** exc) {
  count(operations_, 1);
  if (exc) *exc = nullptr;
  if (!dn) return Fail(exc, DERR_RENAME, kInvalidDn);
  Text canonical = dn_normalize(dn);
  // An empty DN names the root, which has no RDN to change.
  if (!*canonical) return Fail(exc, DERR_RENAME, kOperationsError);
  Text rdn = newRdn ? dn_normalize(newRdn) : nullptr;
  std::vector<Ava> newAvas;
  // The first RDN must span the whole text: for cn=a,o=b its length is 4 of 8, so the text is
  // refused. A null newRdn ends here too.
  if (!rdn || dn_rdn_length(rdn.get()) != std::strlen(rdn.get()) || !rdn_avas(rdn.get(), newAvas)) {
    return Fail(exc, DERR_RENAME, "ERROR: invalid RDN");
  }
  for (const Ava& ava : newAvas) {
    if (!is_ldif_name(ava.type)) return Fail(exc, DERR_RENAME, kBadName);
  }
  // Null keeps the present parent, while an empty text names the root as the new one.
  Text parentDn = newParent ? dn_normalize(newParent) : nullptr;
  FFNode* parent = nullptr;
  // Looks up with node rather than entryNode, so the root serves as a parent even when it holds no
  // entry.
  if (parentDn && !(parent = node(parentDn.get()))) return Fail(exc, DERR_RENAME, kNoSuchObject);
  FFNode* found = entryNode(canonical.get());
  if (!found || found == root_.get()) return Fail(exc, DERR_RENAME, kNoSuchObject);
  if (found->hasChildren()) return Fail(exc, DERR_RENAME, kNonLeaf);
  const char* oldParent = dn_parent(canonical.get());
  std::string target = rdn.get();
  const char* under = parentDn ? parentDn.get() : oldParent;
  // For cn=a,o=x and the new RDN cn=b this gives cn=b,o=x; with an empty newParent it stays cn=b.
  if (under && *under) target = target + "," + under;
  FFNode* clash = entryNode(target);
  // Meeting the entry itself is allowed, so a rename that changes just the case of its DN goes
  // through.
  if (clash && clash != found) return Fail(exc, DERR_RENAME, kAlreadyExists);
  std::vector<Ava> oldAvas;
  std::string_view oldRdn(canonical.get(), dn_rdn_length(canonical.get()));
  if (!rdn_avas(oldRdn, oldAvas)) return Fail(exc, DERR_RENAME, kOperationsError);

  // The checks are done and the new attributes are prepared on a copy, so no failure is returned
  // once the index and the node are touched.
  std::unique_ptr<AttributeSet> work = FFNode::copy(found->getEntry()->getAttributeSet());
  if (!work) work = std::make_unique<AttributeSet>();
  MoveRdnValues(*work, oldAvas, newAvas, deleteOldRdn);
  if (!parent) parent = found->getParent();
  // Erased while the node still carries its old DN; the next statement takes the entry, and the DN
  // with it.
  index_.erase(found);
  std::unique_ptr<DEntry> entry = found->takeEntry();
  entry->setValues(std::move(work));
  entry->setDN(strcopy(target.c_str()));
  // The new DN is an allocated copy, whereas the DN of a loaded entry lies in the arena, so the
  // matching free function is set with it.
  entry->setFreeDN(check_free);
  // Under the same parent the node is reused and keeps its place in the tree; it is just indexed
  // again under the new DN.
  if (parent == found->getParent()) {
    found->setEntry(std::move(entry));
    index_.insert(found);
  } else {
    if (found == lastParent_) lastParent_ = nullptr;
    found->remove();
    index_.insert(parent->add(std::move(entry)));
  }
  markChanged();
  return true;
}

std::unique_ptr<SearchResults> FFConnection::search(const char* base, int scope, const char* filter, DList* attrs,
                                                    bool attrsOnly, DException** exc) {
  return search(base, scope, filter, attrs, attrsOnly, nullptr, exc);
}

std::unique_ptr<SearchResults> FFConnection::search(const char* base, int scope, const char* filter, DList* attrs,
                                                    bool attrsOnly, SearchConstraints* /*constraints*/,
                                                    DException** exc) {
  count(operations_, 1);
  if (exc) *exc = nullptr;
  auto fail = [exc](const char* reason) -> std::unique_ptr<SearchResults> {
    Fail(exc, DERR_SEARCH, reason);
    return nullptr;
  };
  if (!base) return fail(kInvalidDn);
  if (!filter) return fail("ERROR: invalid filter");
  if (scope < SCOPE_BASE || scope > SCOPE_SUBTREE) return fail("ERROR: invalid search option");
  Text canonical = dn_normalize(base);
  // The monitor entry is not in the tree. It is returned whatever the scope, filter and attributes
  // are, and is not added to entriesSent_.
  if (IsMonitor(canonical.get())) {
    auto results = std::make_unique<SearchResults>();
    results->addEntry(genMonitorEntry());
    return results;
  }
  // The base may be the root without an entry, so a search from the empty DN works on any loaded
  // tree.
  FFNode* start = node(canonical.get());
  if (!start) return fail(kNoSuchObject);
  // The parser wants an outer pair of parentheses, so a bare cn=app* becomes (cn=app*).
  std::string text = filter[0] == '(' ? filter : std::string("(") + filter + ")";
  std::unique_ptr<DFilter> parsed = DFilter::unparseFilter(text.c_str());
  if (!parsed) return fail("ERROR: invalid filter");
  auto results = std::make_unique<SearchResults>();
  start->search(scope, parsed.get(), attrs, attrsOnly, results.get());
  // A search that matches nothing is reported like a missing base, so the results returned below
  // hold at least one entry.
  if (results->size() == 0) return fail(kNoSuchObject);
  count(entriesSent_, results->size());
  return results;
}

std::unique_ptr<DEntry> FFConnection::read(const char* dn, DException** exc) { return read(dn, nullptr, exc); }

std::unique_ptr<DEntry> FFConnection::read(const char* dn, DList* attrs, DException** exc) {
  count(operations_, 1);
  if (exc) *exc = nullptr;
  if (!dn) {
    Fail(exc, DERR_SEARCH, kInvalidDn);
    return nullptr;
  }
  Text canonical = dn_normalize(dn);
  // The generated entry is returned whole: attrs is not applied to it.
  if (IsMonitor(canonical.get())) return genMonitorEntry();
  FFNode* found = entryNode(canonical.get());
  if (!found) {
    Fail(exc, DERR_SEARCH, kNoSuchObject);
    return nullptr;
  }
  Prefetch(found->getEntry());
  // Builds a separate entry for the caller from the stored one, limited by attrs. Null is reported
  // as a missing attribute, since the entry itself was found.
  std::unique_ptr<DEntry> entry = FFNode::genEntry(found->getEntry(), attrs, false);
  if (!entry) {
    Fail(exc, DERR_SEARCH, kNoSuchAttribute);
    return nullptr;
  }
  // Counted after the last failure exit, so a read that fails adds nothing.
  count(entriesSent_, 1);
  return entry;
}

}  // namespace wytds
