// Intrusive doubly linked lists. The link (GenericItem) is a member of the
// object that it links and knows that object (its container); the list head
// (GenericList) knows its owner and a name for traces. Navigation returns
// containers. None of these operations locks anything: the caller holds
// whatever lock guards the list. Every operation returns 1 (callers need not
// test it); misuse is traced or reported, never followed.
//
// Walking a list of Thing objects whose link member is `link`:
//   for (auto* t = static_cast<Thing*>(list.First()); t != nullptr;
//        t = static_cast<Thing*>(t->link.Next())) ...
#ifndef ZEB_FOUNDATION_BASE_ZEB_LIST_H_
#define ZEB_FOUNDATION_BASE_ZEB_LIST_H_

class GenericItem;

class GenericList {
 public:
  GenericList() = default;
  // Destroying a list does nothing to its items: the owner removes or deletes
  // every item first.
  ~GenericList() = default;
  GenericList(const GenericList&) = delete;
  GenericList& operator=(const GenericList&) = delete;

  // Records the owning object and the list's name (the pointer is kept, so the
  // text must outlive the list).
  void SetContainer(void* container, const char* id) {
    container_ = container;
    id_ = id;
  }

  // Containers of the first and last items, null when the list is empty.
  void* First() const;
  void* Last() const;

  unsigned NumItems() const { return count_; }
  const char* Id() const { return id_; }
  void* Container() const { return container_; }

  // The list's name for traces, never null.
  const char* Name() const { return id_ != nullptr ? id_ : "(unnamed)"; }

 private:
  friend class GenericItem;
  GenericItem* first_ = nullptr;
  GenericItem* last_ = nullptr;
  void* container_ = nullptr;
  const char* id_ = nullptr;
  unsigned count_ = 0;
};

class GenericItem {
 public:
  GenericItem() = default;
  // A clear link, then AddToList(list, append, container).
  GenericItem(GenericList* list, int append, void* container);
  // An item still on a list is taken off it first.
  ~GenericItem();
  GenericItem(const GenericItem&) = delete;
  GenericItem& operator=(const GenericItem&) = delete;

  // Links this item (on no list) at the tail (append non-zero) or the head of
  // list, with the given container. An item already on a list stays where it
  // is. list must not be null.
  int AddToList(GenericList* list, int append, void* container);

  // Links this item (on no list) immediately before (before non-zero) or after
  // at, on at's list. Nothing happens when at is on no list or this item is
  // already on one.
  int InsertInList(GenericItem* at, int before, void* container);

  // Unlinks this item; its container stays. An item on no list is reported as
  // ZEBRC_FAILED_NOTONLIST and nothing changes.
  int RemoveFromList();

  // Container of the list this item is on, null when on no list.
  void* ListContainer() const;

  void* Container() const { return container_; }
  GenericList* List() const { return list_; }

  // Containers of the following and preceding items, null at the ends.
  void* Next() const { return next_ != nullptr ? next_->container_ : nullptr; }
  void* Prev() const { return prev_ != nullptr ? prev_->container_ : nullptr; }

 private:
  friend class GenericList;
  GenericList* list_ = nullptr;
  GenericItem* next_ = nullptr;
  GenericItem* prev_ = nullptr;
  void* container_ = nullptr;
};

#endif  // ZEB_FOUNDATION_BASE_ZEB_LIST_H_
