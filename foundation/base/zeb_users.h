// ZebUsers: the atomic holder count of an object shared by reference (a
// record holder, an in-flight context). The creator opens a bracket with
// Begin, which counts the creator's own reference; holders Add while they
// hold one; whoever Drops the last reference frees the object.
#ifndef ZEB_FOUNDATION_BASE_ZEB_USERS_H_
#define ZEB_FOUNDATION_BASE_ZEB_USERS_H_

#include <atomic>
#include <cstdint>

class ZebUsers {
 public:
  void Begin() { count_.store(1, std::memory_order_release); }
  void Add() { count_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; true when it was the last. A drop with no reference
  // left is reported (ZEBRC_FAILED_LOGIC) from function and changes nothing.
  bool Drop(const char* function);
  uint32_t Count() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> count_{0};
};

#endif  // ZEB_FOUNDATION_BASE_ZEB_USERS_H_
