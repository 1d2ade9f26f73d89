// EntryArena: memory for the entries of a loaded flat file. Objects and
// values are placed one after another in large blocks, without a heap
// header each, and the blocks go all at once with the arena, after the tree
// that holds them. ArenaObject: the base of the classes whose objects may
// live there; delete destroys an object of either kind, and releases the
// memory of a heap object only.
#ifndef ZEB_DIRAGENT_DIRLIB_ENTRY_ARENA_H_
#define ZEB_DIRAGENT_DIRLIB_ENTRY_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace wytds {

class EntryArena;

template <class T>
class ArenaObject {
 public:
  // A heap object comes from the global operator new, as usual.
  static void* operator new(std::size_t size) { return ::operator new(size); }
  // Releases the memory of a heap object whose constructor threw.
  static void operator delete(void* memory) { ::operator delete(memory); }
  void operator delete(ArenaObject* object, std::destroying_delete_t) {
    const bool inArena = object->inArena_;
    T* whole = static_cast<T*>(object);
    whole->~T();
    if (!inArena) ::operator delete(whole);
  }

 private:
  friend class EntryArena;
  bool inArena_ = false;
};

class EntryArena {
 public:
  EntryArena() = default;
  ~EntryArena();
  EntryArena(const EntryArena&) = delete;
  EntryArena& operator=(const EntryArena&) = delete;

  // size bytes aligned to align (a power of two, at most that of max_align_t).
  void* allocate(std::size_t size, std::size_t align) {
    const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(next_)) & (align - 1);
    if (pad + size > left_) return allocateInNewBlock(size);
    char* at = next_ + pad;
    next_ = at + size;
    left_ -= pad + size;
    return at;
  }
  // A copy of bytes with a NUL after them.
  char* copy(std::string_view bytes);
  // An object of an ArenaObject class made here.
  template <class T, class... Args>
  T* make(Args&&... args) {
    T* object = ::new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    static_cast<ArenaObject<T>*>(object)->inArena_ = true;
    return object;
  }

 private:
  // size bytes from a new block (the blocks are aligned as malloc aligns).
  void* allocateInNewBlock(std::size_t size);

  std::vector<void*> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t blockSize_ = 0;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_ENTRY_ARENA_H_
