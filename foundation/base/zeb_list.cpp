// Intrusive doubly linked lists.
#include "foundation/base/zeb_list.h"

#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"

// Links and unlinks items embedded in their owners' objects, keeping each list's head, tail and
// count in step with the items' own pointers. An item's list_ pointer is the mark of membership:
// both ways of linking refuse an item that has it set, and removal clears it so that the item can
// be linked again. The destructor relies on the same mark to unlink an item that is still on a
// list.
ZEB_TRACE_UNIT("ZEB.list")

void* GenericList::First() const {
  return first_ != nullptr ? first_->container_ : nullptr;
}

void* GenericList::Last() const {
  return last_ != nullptr ? last_->container_ : nullptr;
}

GenericItem::GenericItem(GenericList* list, int append, void* container) {
  AddToList(list, append, container);
}

GenericItem::~GenericItem() {
  // The list must still exist at this point, as its name, ends and count are used.
  if (list_ != nullptr) {
    ZEB_FLOW("Item still on %s, removing", list_->Name());
    RemoveFromList();
  }
}

int GenericItem::AddToList(GenericList* list, int append, void* container) {
  ZEB_ENTRY("GenericItem::AddToList");
  // Tested before any pointer changes, since relinking would leave the old neighbours pointing
  // here. The new container is ignored too.
  if (list_ == list) {
    ZEB_FLOW("Item already on list %s", list->Name());
    return 1;
  }
  if (list_ != nullptr) {
    ZEB_FLOW("Item already on list %s, cannot put on %s", list_->Name(), list->Name());
    return 1;
  }
  list_ = list;
  container_ = container;
  if (append) {
    ZEB_FLOW("Appending to %s", list->Name());
    prev_ = list->last_;
    next_ = nullptr;
    // An empty list has no tail to link from, so the item becomes its head as well.
    if (list->last_ != nullptr) {
      list->last_->next_ = this;
    } else {
      list->first_ = this;
    }
    list->last_ = this;
  } else {
    ZEB_FLOW("Inserting on %s", list->Name());
    next_ = list->first_;
    prev_ = nullptr;
    if (list->first_ != nullptr) {
      list->first_->prev_ = this;
    } else {
      list->last_ = this;
    }
    list->first_ = this;
  }
  ++list->count_;
  return 1;
}

int GenericItem::InsertInList(GenericItem* at, int before, void* container) {
  ZEB_ENTRY("GenericItem::InsertInList");
  GenericList* list = at->list_;
  if (list_ != nullptr) {
    if (list_ == list) {
      ZEB_FLOW("Item already on list %s", list_->Name());
    } else {
      ZEB_FLOW("Item already on list %s, cannot put on %s", list_->Name(),
               list != nullptr ? list->Name() : "(none)");
    }
    return 1;
  }
  // An unlisted item inserted at itself also ends here.
  if (list == nullptr) {
    ZEB_FLOW("Item to insert after/before not on list");
    return 1;
  }
  list_ = list;
  container_ = container;
  if (before) {
    ZEB_FLOW("Inserting before item on %s", list->Name());
    prev_ = at->prev_;
    next_ = at;
    // To put B between A and C, A is reached through C's prev_, so that pointer is overwritten
    // last.
    if (at->prev_ != nullptr) {
      at->prev_->next_ = this;
    } else {
      list->first_ = this;
    }
    at->prev_ = this;
  } else {
    ZEB_FLOW("Inserting after item on %s", list->Name());
    prev_ = at;
    next_ = at->next_;
    if (at->next_ != nullptr) {
      at->next_->prev_ = this;
    } else {
      list->last_ = this;
    }
    at->next_ = this;
  }
  ++list->count_;
  return 1;
}

int GenericItem::RemoveFromList() {
  ZEB_ENTRY("GenericItem::RemoveFromList");
  if (list_ == nullptr) {
    ZEB_ERROR("GenericItem::RemoveFromList", ZEBRC_FAILED_NOTONLIST, 0,
              ZEB_SEVERITY_ERROR);
    return 1;
  }
  ZEB_FLOW("Removing from %s", list_->Name());
  // Each neighbour, or the list's end where there is none, takes over this item's pointer;
  // removing a sole item leaves both ends null.
  if (next_ != nullptr) {
    next_->prev_ = prev_;
  } else {
    list_->last_ = prev_;
  }
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    list_->first_ = next_;
  }
  --list_->count_;
  list_ = nullptr;
  next_ = nullptr;
  prev_ = nullptr;
  return 1;
}

void* GenericItem::ListContainer() const {
  if (list_ == nullptr) {
    ZEB_FLOW("Item is not on a list");
    return nullptr;
  }
  ZEB_FLOW("Returning container of %s", list_->Name());
  return list_->container_;
}
