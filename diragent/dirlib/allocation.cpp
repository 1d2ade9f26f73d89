// Allocation that ends the process when memory runs out, the numbers that
// stand for release rules, and texts in that storage.
#include "diragent/dirlib/allocation.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace wytds {

// A zero size asks for one byte, because malloc(0) may return null and that would be taken for
// exhausted memory.
void* check_malloc(unsigned long size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) {
    std::fputs("directory library: out of memory\n", stderr);
    std::exit(1);
  }
  return p;
}

void* check_realloc(void* p, unsigned long size) {
  // With size 0 realloc could free p and return null, so one byte is requested instead; a null p
  // makes this a plain allocation.
  void* q = std::realloc(p, size ? size : 1);
  if (!q) {
    std::fputs("directory library: out of memory\n", stderr);
    std::exit(1);
  }
  return q;
}

void check_free(void* p) {
  if (p) std::free(p);
}

namespace {

// The release rules by number; numbers are handed out under the mutex and
// read without it.
std::array<std::atomic<FreeFn>, 256> freeRules;
// Counting starts at 1 so that slot 0 stays null and free_of(0) yields the null rule.
std::atomic<unsigned> freeRulesUsed{1};
std::mutex freeRulesMutex;

int FindFreeRule(FreeFn f) {
  // Pairs with the release store in free_number: whoever sees the new count also sees the slots
  // below it, so relaxed loads suffice there.
  const unsigned used = freeRulesUsed.load(std::memory_order_acquire);
  for (unsigned k = 1; k < used; ++k) {
    if (freeRules[k].load(std::memory_order_relaxed) == f) return static_cast<int>(k);
  }
  return -1;
}

}  // namespace

std::uint8_t free_number(FreeFn f) {
  if (!f) return 0;
  int number = FindFreeRule(f);
  if (number > 0) return static_cast<std::uint8_t>(number);
  std::lock_guard<std::mutex> hold(freeRulesMutex);
  // Another thread may have added f since the unlocked search; without this second look one rule
  // could get two numbers.
  number = FindFreeRule(f);
  if (number > 0) return static_cast<std::uint8_t>(number);
  const unsigned used = freeRulesUsed.load(std::memory_order_relaxed);
  // Numbers 1 to 255 fit the returned byte; 256 would wrap to 0, the null rule.
  if (used == freeRules.size()) {
    std::fputs("directory library: too many release rules\n", stderr);
    std::exit(1);
  }
  freeRules[used].store(f, std::memory_order_relaxed);
  freeRulesUsed.store(used + 1, std::memory_order_release);
  return static_cast<std::uint8_t>(used);
}

FreeFn free_of(std::uint8_t number) { return freeRules[number].load(std::memory_order_relaxed); }

char* strcopy(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  char* copy = static_cast<char*>(check_malloc(n));
  std::memcpy(copy, s, n);
  return copy;
}

Text make_text(std::string_view s) {
  char* p = static_cast<char*>(check_malloc(s.size() + 1));
  std::memcpy(p, s.data(), s.size());
  // A string_view need not end in a null character, so one is added.
  p[s.size()] = '\0';
  return Text(p);
}

}  // namespace wytds
