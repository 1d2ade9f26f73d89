// The connection facade's directory operations over LDAP (a flat file serves
// them itself): requests built from the library's objects, the calls made
// under the mutex, and the answers converted back.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "diragent/dirlib/byte_string.h"
#include "diragent/dirlib/connection.h"
#include "diragent/dirlib/distinguished_name.h"
#include "diragent/dirlib/filter.h"
#include "diragent/dirlib/flat_file_connection.h"

namespace wytds {

// Backing storage for one LDAPMod** request. The parts point at each other: pointers into mods,
// mods into values, values into bervals. Deques are used because appending to one leaves its
// elements where they are, while a growing vector would move them and leave those addresses
// dangling. Attribute names and unconverted values are borrowed, so the entry or modification set
// must outlive the request.
struct AttrArray {
  std::deque<LDAPMod> mods;
  std::vector<LDAPMod*> pointers;  // null-terminated
  std::deque<std::vector<berval*>> values;
  std::deque<berval> bervals;
  // Buffers made while converting values, each with the function that releases it. They live until
  // the destructor because bervals point at their data.
  std::vector<std::pair<Dbinary*, FreeFn>> converted;

  ~AttrArray() {
    for (auto& [b, free] : converted) {
      if (free) free(b);
    }
  }
};

namespace {

const char kNoConnection[] = "ERROR: no open connection";
const char kInvalidValue[] = "ERROR: invalid attribute value";
const char kObjectclassFilter[] = "(objectclass=*)";

// Returns false so that a caller can fail in one statement: directly from a bool operation, as 0
// from compare, or through the comma operator with nullptr where a pointer is returned.
bool Fail(DException** exc, int code, const char* reason) {
  if (exc) *exc = DException::make(code, reason);
  return false;
}

// Only nulls the pointer. An exception still held there from an earlier call is not deleted, so
// the caller must have released it before.
void Clear(DException** exc) {
  if (exc) *exc = nullptr;
}

// One LDAP modification of attribute with operation op; false when the
// attribute has no value that can be sent (allowed for a delete).
bool AddMod(AttrArray& arrays, int op, Attribute* attribute, bool valuesNeeded) {
  std::vector<berval*>& values = arrays.values.emplace_back();
  DList* list = attribute->getValues();
  for (DListItem* v = list ? list->getHead() : nullptr; v; v = v->getNext()) {
    FreeFn free = nullptr;
    Dbinary* b = v->binaryValue(&free);
    // A value without a binary form is left out and the rest are still sent; only an attribute
    // left with none at all can fail below.
    if (!b) continue;
    if (free) arrays.converted.emplace_back(b, free);
    // A negative length is sent as 0, since ber_len_t is unsigned and would turn it into a huge
    // size.
    arrays.bervals.push_back({static_cast<ber_len_t>(b->length > 0 ? b->length : 0), static_cast<char*>(b->data)});
    values.push_back(&arrays.bervals.back());
  }
  if (values.empty() && valuesNeeded) return false;
  // The terminator must go in before data() is taken below, because a later push could reallocate
  // the vector.
  values.push_back(nullptr);
  LDAPMod& mod = arrays.mods.emplace_back();
  // LDAP_MOD_BVALUES tells libldap to read the union member mod_bvalues, with explicit lengths,
  // and not the C strings of mod_strvals.
  mod.mod_op = op | LDAP_MOD_BVALUES;
  mod.mod_type = const_cast<char*>(attribute->getName());
  // The size counts the terminator, so 1 means no values. A delete then carries a null list, which
  // in LDAP removes the whole attribute, where a delete with values removes just those.
  mod.mod_bvalues = values.size() > 1 ? values.data() : nullptr;
  arrays.pointers.push_back(&mod);
  return true;
}

// Ends the list with the null that libldap looks for and passes ownership to the caller through
// out. The returned array lies inside arrays and is valid only until freeModStruct.
LDAPMod** Finish(AttrArray* arrays, AttrArray** out, DException** exc) {
  arrays->pointers.push_back(nullptr);
  *out = arrays;
  Clear(exc);
  return arrays->pointers.data();
}

// A filter of nothing but white space: libldap sends it as an empty filter,
// which the server answers with a protocol error and by closing the
// connection that every thread shares.
bool IsBlank(const char* filter) {
  // An empty string runs no iteration and counts as blank too. The cast matters because isspace is
  // undefined for negative char values, as bytes of UTF-8 text can be.
  for (const char* c = filter; *c; ++c) {
    if (!std::isspace(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

// Whether dn lies below parent: dn ends with it at an RDN boundary.
bool IsBelow(const char* dn, const char* parent) {
  // The walk starts at the parent of dn, so a name is not below itself, and it goes on upwards, so
  // an ancestor at any depth matches, not just the direct parent.
  for (const char* p = dn_parent(dn); p; p = dn_parent(p)) {
    if (strcasecmp(p, parent) == 0) return true;
  }
  return false;
}

}  // namespace

// On failure both the result and *arrays are null and there is nothing to free. On success the
// result goes to freeModStruct together with *arrays once the call is made.
LDAPMod** DConnection::prepareAddRequest(DEntry* entry, AttrArray** arrays, DException** exc) {
  *arrays = nullptr;
  if (!connection_) return Fail(exc, DERR_ADD, kNoConnection), nullptr;
  if (!entry) return Fail(exc, DERR_ADD, "ERROR: invalid entry"), nullptr;
  if (!entry->getDN()) return Fail(exc, DERR_ADD, "ERROR: invalid DN"), nullptr;
  if (entry->size() == 0) return Fail(exc, DERR_ADD, "ERROR: invalid attribute"), nullptr;
  // Held by a unique_ptr so that an early return in the loop also frees the modifications built so
  // far; release() in the last line hands them on.
  auto built = std::make_unique<AttrArray>();
  for (Attribute* a = entry->getFirstAttribute(); a; a = entry->getNextAttribute()) {
    if (!a->getName() || !AddMod(*built, LDAP_MOD_ADD, a, true)) return Fail(exc, DERR_ADD, kInvalidValue), nullptr;
  }
  return Finish(built.release(), arrays, exc);
}

LDAPMod** DConnection::prepareModifyRequest(const char* dn, ModificationSet* mods, AttrArray** arrays,
                                            DException** exc) {
  *arrays = nullptr;
  if (!connection_) return Fail(exc, DERR_MODIFY, kNoConnection), nullptr;
  if (!dn) return Fail(exc, DERR_MODIFY, "ERROR: invalid DN"), nullptr;
  if (!mods) return Fail(exc, DERR_MODIFY, "ERROR: invalid modification set"), nullptr;
  if (mods->size() == 0) return Fail(exc, DERR_MODIFY, "ERROR: invalid attribute"), nullptr;
  auto built = std::make_unique<AttrArray>();
  // Modifications go into the request in list order, and an LDAP server applies them in that
  // order, so a delete followed by an add of the same attribute differs from the reverse.
  for (DListItem* item = mods->getValues()->getHead(); item; item = item->getNext()) {
    auto* mod = static_cast<Modification*>(item->getValue());
    Attribute* a = mod ? mod->getAttribute() : nullptr;
    if (!a || !a->getName()) return Fail(exc, DERR_MODIFY, kInvalidValue), nullptr;
    int op;
    switch (mod->getOp()) {
      case MOD_ADD: op = LDAP_MOD_ADD; break;
      case MOD_DELETE: op = LDAP_MOD_DELETE; break;
      case MOD_REPLACE: op = LDAP_MOD_REPLACE; break;
      default: return Fail(exc, DERR_MODIFY, "ERROR: invalid modification option"), nullptr;
    }
    // Only a delete may come without values. A replace with none is refused like an add, so
    // dropping an attribute has to be asked for as a delete.
    if (!AddMod(*built, op, a, op != LDAP_MOD_DELETE)) return Fail(exc, DERR_MODIFY, kInvalidValue), nullptr;
  }
  return Finish(built.release(), arrays, exc);
}

// The array is part of arrays, so deleting that one object releases the whole request; freeing
// mods as well would be a double free.
void DConnection::freeModStruct(LDAPMod** /*mods*/, AttrArray* arrays) { delete arrays; }

bool DConnection::add(DEntry* entry, DException** exc) {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->add(entry, exc);
  AttrArray* arrays = nullptr;
  LDAPMod** mods = prepareAddRequest(entry, &arrays, exc);
  if (!mods) return false;
  // The DN needs no check here, as prepareAddRequest has already refused an entry without one. The
  // call is synchronous, so the request can be freed as soon as it returns.
  int rc = wyt_ldap_add_s(connection_, const_cast<char*>(entry->getDN()), mods);
  freeModStruct(mods, arrays);
  return rc == LDAP_SUCCESS || Fail(exc, DERR_ADD, wyt_ldap_err2string(rc));
}

bool DConnection::modify(const char* dn, Modification* mod, DException** exc) {
  {
    // This hold ends with the block; the overload called below takes its own.
    Hold lock(this);
    if (FFConnection* file = flatFile()) return file->modify(dn, mod, exc);
  }
  if (!mod) return Fail(exc, DERR_MODIFY, "ERROR: invalid modification");
  ModificationSet set;
  // The set owns mod only for the length of the call. The reset below has to run before set is
  // destroyed, or the caller would be left with a freed modification.
  set.addModification(std::unique_ptr<Modification>(mod));
  bool ok = modify(dn, &set, exc);
  set.resetFreeFunction();  // mod stays with the caller
  return ok;
}

bool DConnection::modify(const char* dn, ModificationSet* mods, DException** exc) {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->modify(dn, mods, exc);
  AttrArray* arrays = nullptr;
  LDAPMod** request = prepareModifyRequest(dn, mods, &arrays, exc);
  if (!request) return false;
  int rc = wyt_ldap_modify_s(connection_, const_cast<char*>(dn), request);
  freeModStruct(request, arrays);
  return rc == LDAP_SUCCESS || Fail(exc, DERR_MODIFY, wyt_ldap_err2string(rc));
}

bool DConnection::remove(const char* dn, DException** exc) {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->remove(dn, exc);
  Clear(exc);
  if (!connection_) return Fail(exc, DERR_REMOVE, kNoConnection);
  int rc = wyt_ldap_delete_s(connection_, const_cast<char*>(dn));
  if (rc == LDAP_SUCCESS) return true;
  // A refusal because of children gets a code of its own, so that callers can tell it from other
  // failures.
  return Fail(exc, rc == LDAP_NOT_ALLOWED_ON_NONLEAF ? DERR_REMOVE_NONLEAF : DERR_REMOVE, wyt_ldap_err2string(rc));
}

// A flat file removes the children first itself, from the leaves up.
bool DConnection::removeTree(const char* dn, DException** exc) {
  Clear(exc);
  int rc;
  {
    Hold lock(this);
    if (!connection_) return Fail(exc, DERR_REMOVE, kNoConnection);
    if (FFConnection* file = flatFile()) {
      // A local exception, because a refusal for children is an expected step here and must not
      // reach the caller.
      DException* x = nullptr;
      if (file->remove(dn, &x)) return true;
      const char* reason = x && x->getInfoSMsg() ? x->getInfoSMsg() : "";
      // The flat file's refusal is recognised by its text alone, so this string must stay equal to
      // the one it reports.
      if (std::strcmp(reason, "Operation not allowed on nonleaf") != 0) {
        hand_over(x, exc);
        return false;
      }
      delete x;
      // From here on both back ends follow the same path, as if the LDAP call had given this code.
      rc = LDAP_NOT_ALLOWED_ON_NONLEAF;
    } else {
      rc = wyt_ldap_delete_s(connection_, const_cast<char*>(dn));
    }
  }
  if (rc == LDAP_SUCCESS) return true;
  if (rc != LDAP_NOT_ALLOWED_ON_NONLEAF) return Fail(exc, DERR_REMOVE, wyt_ldap_err2string(rc));
  // Scope 1 lists the direct children only; deeper levels are reached by the recursion. The mutex
  // is not held here between calls, so other threads can use the connection meanwhile.
  std::unique_ptr<SearchResults> children = search(dn, 1, kObjectclassFilter, nullptr, false, exc);
  if (!children) return false;
  // Reached when the entry was refused as a nonleaf but the search shows no child, for instance
  // because another client removed it in between. It ends in an error, not in another attempt.
  if (!children->first()) return Fail(exc, DERR_REMOVE, "ERROR: no child found");
  for (DEntry* child = children->first(); child; child = children->next()) {
    if (!removeTree(child->getDN(), exc)) return false;
  }
  Hold lock(this);
  // Checked again because the lock was given up while the children were removed, and the
  // connection may have been closed since.
  if (!connection_) return Fail(exc, DERR_REMOVE, kNoConnection);
  if (FFConnection* file = flatFile()) return file->remove(dn, exc);
  rc = wyt_ldap_delete_s(connection_, const_cast<char*>(dn));
  return rc == LDAP_SUCCESS || Fail(exc, DERR_REMOVE, wyt_ldap_err2string(rc));
}

// Asks the server about one value at a time and stops at the first that does not match. Both a
// mismatch and an error give 0; exc stays null for the mismatch. An attribute without values gives
// 1.
int DConnection::compare(const char* dn, Attribute* attr, DException** exc) {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->compare(dn, attr, exc);
  Clear(exc);
  if (!dn) return Fail(exc, DERR_COMPARE, "ERROR: invalid DN");
  if (!attr) return Fail(exc, DERR_COMPARE, "ERROR: invalid attribute");
  if (!attr->getName()) return Fail(exc, DERR_COMPARE, "ERROR: invalid attribute name");
  // The loop hands each value to libldap as a C string, so binary values have to be kept out
  // before it.
  if (!attr->hasOnlyStringValues()) return Fail(exc, DERR_COMPARE, "ERROR: only string values supported");
  if (!connection_) return Fail(exc, DERR_COMPARE, kNoConnection);
  DList* values = attr->getValues();
  for (DListItem* v = values ? values->getHead() : nullptr; v; v = v->getNext()) {
    int rc = wyt_ldap_compare_s(connection_, const_cast<char*>(dn), const_cast<char*>(attr->getName()),
                                static_cast<char*>(v->getValue()));
    if (rc == LDAP_COMPARE_TRUE) continue;
    if (rc == LDAP_COMPARE_FALSE) return 0;
    return Fail(exc, DERR_COMPARE, wyt_ldap_err2string(rc));
  }
  return 1;
}

bool DConnection::rename(const char* dn, const char* newRdn, bool deleteOldRdn, DException** exc) {
  return rename(dn, newRdn, nullptr, deleteOldRdn, exc);
}

// Over LDAP this is done in up to two steps: the RDN is changed in place, then the entry is moved
// by moveEntry if a new parent calls for it. If the second step fails, the entry keeps its new RDN
// under the old parent.
bool DConnection::rename(const char* dn, const char* newRdn, const char* newParent, bool deleteOldRdn,
                         DException** exc) {
  {
    Hold lock(this);
    if (FFConnection* file = flatFile()) return file->rename(dn, newRdn, newParent, deleteOldRdn, exc);
  }
  // False from prepareRenameRequest means either no move or an error. The local exception tells
  // the two apart even when the caller passed a null exc.
  DException* x = nullptr;
  bool move = prepareRenameRequest(dn, newRdn, newParent, deleteOldRdn, &x);
  if (x) {
    hand_over(x, exc);
    return false;
  }
  {
    Hold lock(this);
    if (!connection_) return Fail(exc, DERR_RENAME, kNoConnection);
    int rc = wyt_ldap_modrdn2_s(connection_, const_cast<char*>(dn), const_cast<char*>(newRdn), deleteOldRdn);
    if (rc != LDAP_SUCCESS) return Fail(exc, DERR_RENAME, wyt_ldap_err2string(rc));
  }
  return !move || moveEntry(dn, newRdn, newParent, exc);
}

// True when the entry must move to newParent: it is not below it already,
// and it is a leaf (611 otherwise).
bool DConnection::prepareRenameRequest(const char* dn, const char* newRdn, const char* newParent,
                                       bool /*deleteOldRdn*/, DException** exc) {
  Clear(exc);
  if (!dn) return Fail(exc, DERR_RENAME, "ERROR: invalid entry");
  if (!newRdn) return Fail(exc, DERR_RENAME, "ERROR: invalid RDN");
  {
    Hold lock(this);
    if (!connection_) return Fail(exc, DERR_RENAME, kNoConnection);
  }
  if (!newParent) return false;
  if (IsBelow(dn_normalize_case(dn).get(), dn_normalize_case(newParent).get())) return false;
  DException* x = nullptr;
  // Only the existence of a child matters, so attribute names are asked for without their values.
  std::unique_ptr<SearchResults> children = search(dn, 1, kObjectclassFilter, nullptr, true, &x);
  if (x) {
    const char* reason = x->getInfoSMsg();
    // A missing entry is not reported here but counts as having no children; the rename request
    // that follows gets the server's own answer about it.
    if (reason && std::strcmp(reason, "No such object") != 0) {
      hand_over(x, exc);
      return false;
    }
    delete x;
  }
  if (children && children->first()) return Fail(exc, DERR_MOVE, "ERROR: entry is not a leaf");
  return true;
}

// Runs after the RDN has changed, so the source is the new RDN under the old parent. For
// cn=a,ou=x,o=c with cn=b and ou=y,o=c it reads cn=b,ou=x,o=c, adds cn=b,ou=y,o=c and removes
// cn=b,ou=x,o=c. Adding comes first so that a failed add loses nothing; a failed removal leaves
// both entries.
bool DConnection::moveEntry(const char* dn, const char* newRdn, const char* newParent, DException** exc) {
  Clear(exc);
  const char* oldParent = dn_parent(dn);
  if (!oldParent) return Fail(exc, DERR_RENAME, "ERROR: invalid DN");
  std::string renamed = std::string(newRdn) + "," + oldParent;
  std::unique_ptr<DEntry> entry = read(renamed.c_str(), exc);
  if (!entry) return false;
  std::string moved = std::string(newRdn) + "," + newParent;
  entry->setDN(strcopy(moved.c_str()));
  // The DN read from the server was paired with libldap's release function; the new one comes from
  // strcopy and needs check_free.
  entry->setFreeDN(check_free);
  if (!add(entry.get(), exc)) return false;
  entry.reset();
  return remove(renamed.c_str(), exc);
}

std::unique_ptr<SearchResults> DConnection::search(const char* base, int scope, const char* filter, DList* attrs,
                                                   bool attrsOnly, DException** exc) {
  return search(base, scope, filter, attrs, attrsOnly, nullptr, exc);
}

std::unique_ptr<SearchResults> DConnection::search(const char* base, int scope, const char* filter, DList* attrs,
                                                   bool attrsOnly, SearchConstraints* constraints, DException** exc) {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->search(base, scope, filter, attrs, attrsOnly, constraints, exc);
  // Scopes -3 to -1 stand for 0 to 2 with the result thrown away: -2 becomes 1, while -4 becomes
  // -1 and is refused as out of range. Such a search returns null on success too, so only exc
  // shows whether it failed.
  bool discard = scope < 0;
  if (discard) scope += 3;
  SearchPar* par = prepareSearchRequest(base, scope, filter, attrs, attrsOnly, constraints, exc);
  if (!par) return nullptr;
  LDAPMessage* message = nullptr;
  int rc = wyt_ldap_search_s(connection_, const_cast<char*>(base), par->scope, const_cast<char*>(filter), par->attrs,
                             attrsOnly, &message);
  freeSearchPar(par);
  if (rc != LDAP_SUCCESS) {
    // A failed search can still bring a message, for example with the entries found before a size
    // limit was hit. These are dropped, not returned as a partial result.
    if (message) wyt_ldap_msgfree(message);
    Fail(exc, DERR_SEARCH, wyt_ldap_err2string(rc));
    return nullptr;
  }
  return discard ? getNULLResult(message) : getSearchResult(message);
}

SearchPar* DConnection::prepareSearchRequest(const char* base, int scope, const char* filter, DList* attrs,
                                             bool /*attrsOnly*/, SearchConstraints* constraints, DException** exc) {
  if (!connection_) return Fail(exc, DERR_SEARCH, kNoConnection), nullptr;
  if (!base) return Fail(exc, DERR_SEARCH, "ERROR: invalid DN"), nullptr;
  if (!filter || IsBlank(filter) || filter_too_deep(filter)) return Fail(exc, DERR_SEARCH, "ERROR: invalid filter"), nullptr;
  if (scope < 0 || scope > 2) return Fail(exc, DERR_SEARCH, "ERROR: invalid search option"), nullptr;
  Clear(exc);
  auto* par = new SearchPar{scope, nullptr};
  if (attrs && attrs->size() > 0) {
    // One slot more for the null terminator. Only the array is allocated; the names stay with
    // attrs, which is why freeSearchPar does not free them. Without a list attrs stays null and
    // the server returns all user attributes.
    par->attrs = new char*[static_cast<size_t>(attrs->size()) + 1];
    int n = 0;
    for (DListItem* item = attrs->getHead(); item; item = item->getNext()) {
      par->attrs[n++] = static_cast<char*>(item->getValue());
    }
    par->attrs[n] = nullptr;
  }
  // Limits given for this call replace the connection's own as a whole; with neither, both are 0,
  // which means no limit to libldap.
  SearchConstraints* limits = constraints ? constraints : constraints_.get();
  int timeLimit = limits ? limits->getTimeLimit() : 0;
  int sizeLimit = limits ? limits->getMaxResults() : 0;
  LDAP* ld = wyt_ldap_handle(connection_);
  // The limits are options of the shared handle, not arguments of the search, so both are set anew
  // each time; otherwise those of the previous search would still apply.
  ldap_set_option(ld, LDAP_OPT_TIMELIMIT, &timeLimit);
  ldap_set_option(ld, LDAP_OPT_SIZELIMIT, &sizeLimit);
  return par;
}

void DConnection::freeSearchPar(SearchPar* par) {
  if (!par) return;
  delete[] par->attrs;
  delete par;
}

// Every text, value array and cursor libldap hands out is released: the DN
// and the values with their entry and attribute, the rest here.
std::unique_ptr<SearchResults> DConnection::getSearchResult(LDAPMessage* message) {
  auto results = std::make_unique<SearchResults>();
  if (wyt_ldap_count_entries(connection_, message) <= 0) {
    results->addException(std::unique_ptr<DException>(DException::make(DERR_SEARCH, "ERROR: no such object")));
    wyt_ldap_msgfree(message);
    return results;
  }
  for (LDAPMessage* e = wyt_ldap_first_entry(connection_, message); e; e = wyt_ldap_next_entry(connection_, e)) {
    auto entry = std::make_unique<DEntry>(wyt_ldap_get_dn(connection_, e));
    entry->setFreeDN(wyt_ldap_memfree);
    BerElement* cursor = nullptr;
    for (char* name = wyt_ldap_first_attribute(connection_, e, &cursor); name;
         name = wyt_ldap_next_attribute(connection_, e, cursor)) {
      auto attribute = std::make_unique<Attribute>(strcopy(name), check_free);
      berval** values = wyt_ldap_get_values_len(connection_, e, name);
      // The name can go only now, after the values were fetched by it; the attribute holds its own
      // copy.
      wyt_ldap_memfree(name);
      for (berval** v = values; v && *v; ++v) {
        auto* b = static_cast<Dbinary*>(check_malloc(sizeof(Dbinary)));
        *b = Dbinary{static_cast<std::int32_t>((*v)->bv_len), (*v)->bv_val, nullptr};
        attribute->addValue(b, free_binary);
      }
      attribute->setBerVal(values);
      attribute->setFreeBerval(wyt_ldap_value_free_len);
      // The entry owns the attribute only if it accepted it; otherwise the unique_ptr frees it at
      // the end of the round.
      if (entry->addAttribute(attribute.get())) attribute.release();
    }
    // The 0 keeps ber_free from releasing the buffer, which belongs to message and goes with it
    // below.
    if (cursor) ber_free(cursor, 0);
    results->addEntry(std::move(entry));
  }
  wyt_ldap_msgfree(message);
  return results;
}

std::unique_ptr<SearchResults> DConnection::getNULLResult(LDAPMessage* message) {
  wyt_ldap_msgfree(message);
  return nullptr;
}

std::unique_ptr<DEntry> DConnection::read(const char* dn, DException** exc) { return read(dn, nullptr, exc); }

// A base search whose first element is taken out of the results: an entry is returned, an
// exception goes to exc with a null result.
std::unique_ptr<DEntry> DConnection::read(const char* dn, DList* attrs, DException** exc) {
  {
    Hold lock(this);
    if (FFConnection* file = flatFile()) return file->read(dn, attrs, exc);
  }
  std::unique_ptr<SearchResults> found = search(dn, 0, kObjectclassFilter, attrs, false, exc);
  DListItem* first = found && found->getValues() ? found->getValues()->getHead() : nullptr;
  if (!first) return nullptr;
  void* element = first->getValue();
  int type = first->getType();
  // Must come before the reset, which would otherwise free the element along with the results.
  first->setFree(nullptr);  // the element leaves the results
  found.reset();
  if (type == DT_ENTRY) return std::unique_ptr<DEntry>(static_cast<DEntry*>(element));
  auto* x = static_cast<DException*>(element);
  hand_over(x, exc);
  return nullptr;
}

}  // namespace wytds
