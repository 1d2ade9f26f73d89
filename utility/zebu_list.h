// zDblList and zDListIter: a doubly linked list of item pointers whose walk
// passes through the list head (the position before the first item and
// after the last), over std::list. The list owns its nodes; it owns its
// items only when removeAll is asked to delete them.
#ifndef ZEB_UTILITY_ZEBU_LIST_H_
#define ZEB_UTILITY_ZEBU_LIST_H_

#include <iterator>
#include <list>

template <class T>
class zDListIter;

template <class T>
class zDblList {
 public:
  zDblList() = default;
  zDblList(const zDblList&) = delete;
  zDblList& operator=(const zDblList&) = delete;
  virtual ~zDblList() = default;

  void append(T* item) { items_.push_back(item); }
  int count() const { return static_cast<int>(items_.size()); }

  // The item at 0-based position n, or null outside 0 .. count - 1.
  T* nthNode(int n) const {
    if (n < 0 || n >= count()) return nullptr;
    return *std::next(items_.begin(), n);
  }

  // Empties the list, deleting the items first when deleteData is set.
  void removeAll(bool deleteData) {
    if (deleteData)
      for (T* item : items_) delete item;
    items_.clear();
  }

  // Removes the first node that holds item (the item is not deleted): 1, or
  // 0 when no node holds it.
  int findAndRemove(const T* item) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (*it == item) {
        items_.erase(it);
        return 1;
      }
    }
    return 0;
  }

 private:
  friend class zDListIter<T>;
  std::list<T*> items_;
};

template <class T>
class zDListIter {
 public:
  explicit zDListIter(zDblList<T>& list) : list_(list), current_(list.items_.end()) {}
  virtual ~zDListIter() = default;

  void setReverse(bool reverse) { reverse_ = reverse; }

  // Advances in the walking direction: the item reached, or null at the
  // list head (the walk has ended; the next advance starts it again).
  T* operator()() {
    auto& items = list_.items_;
    if (!reverse_)
      current_ = current_ == items.end() ? items.begin() : std::next(current_);
    else
      current_ = current_ == items.begin() ? items.end() : std::prev(current_);
    return current_ == items.end() ? nullptr : *current_;
  }

  // Stands on the item at 0-based position n counted forwards from the
  // first, whatever the walking direction: 1, or 0 (and no change) outside
  // 0 .. count - 1.
  int jumpTo(int n) {
    if (n < 0 || n >= list_.count()) return 0;
    current_ = std::next(list_.items_.begin(), n);
    return 1;
  }

  // Stands on the first node that holds item, or at the list head.
  zDListIter& find(const T* item) {
    current_ = list_.items_.begin();
    while (current_ != list_.items_.end() && *current_ != item) ++current_;
    return *this;
  }

  // Removes the node the iterator stands on (not its item) and steps back
  // against the walking direction, so that the next advance reaches the node
  // that followed it. Nothing happens at the list head.
  void remove() {
    auto& items = list_.items_;
    if (current_ == items.end()) return;
    auto removed = current_;
    if (reverse_)
      current_ = std::next(removed);
    else
      current_ = removed == items.begin() ? items.end() : std::prev(removed);
    items.erase(removed);
  }

 private:
  zDblList<T>& list_;
  typename std::list<T*>::iterator current_;
  bool reverse_ = false;
};

#endif  // ZEB_UTILITY_ZEBU_LIST_H_
