// The DN index: linear probing, kept at most three quarters full; a deletion
// moves the later slots of its run back into the hole.
#include "diragent/dirlib/dn_index.h"

namespace wytds {

namespace {

std::string_view DnOf(const FFNode* node) { return node->getEntry()->getDN(); }

// DNs are UTF-8: case is folded for ASCII letters only, whatever the locale.
unsigned char Fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
}

// same() for a DN kept as NUL-terminated text.
bool SameText(const char* text, std::string_view dn) {
  for (char c : dn) {
    if (*text == '\0' || (*text != c && Fold(*text) != Fold(c))) return false;
    ++text;
  }
  return *text == '\0';
}

}  // namespace

bool DnIndex::same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k] && Fold(a[k]) != Fold(b[k])) return false;
  }
  return true;
}

// FNV-1a over the folded DN.
std::size_t DnIndex::hash(std::string_view dn) {
  std::size_t h = 14695981039346656037ull;
  for (char c : dn) h = (h ^ Fold(c)) * 1099511628211ull;
  return h ^ h >> 32;
}

void DnIndex::grow(std::size_t capacity) {
  std::vector<Slot> old(capacity, Slot{});
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.node) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].node) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

std::size_t DnIndex::slotOf(std::string_view dn, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (!slot.node) return at;
    if (slot.hash == hash) {
      __builtin_prefetch(slot.node);  // almost surely the one: fetched while the DNs compare
      if (SameText(slot.dn, dn)) return at;
    }
  }
}

bool DnIndex::insert(FFNode* node) {
  if ((size_ + 1) * 4 > slots_.size() * 3) grow(slots_.empty() ? 16 : slots_.size() * 2);
  const std::string_view dn = DnOf(node);
  const std::size_t code = hash(dn);
  Slot& slot = slots_[slotOf(dn, code)];
  if (slot.node) return false;
  slot = Slot{code, dn.data(), node};
  ++size_;
  return true;
}

FFNode* DnIndex::find(std::string_view dn) const {
  return slots_.empty() ? nullptr : slots_[slotOf(dn, hash(dn))].node;
}

void DnIndex::erase(const FFNode* node) {
  if (slots_.empty()) return;
  const std::string_view dn = DnOf(node);
  std::size_t at = slotOf(dn, hash(dn));
  if (slots_[at].node != node) return;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t next = (at + 1) & mask; slots_[next].node; next = (next + 1) & mask) {
    const std::size_t home = slots_[next].hash & mask;
    if (((next - home) & mask) >= ((next - at) & mask)) {
      slots_[at] = slots_[next];
      at = next;
    }
  }
  slots_[at] = Slot{};
  --size_;
}

void DnIndex::clear() {
  slots_.clear();
  size_ = 0;
}

}  // namespace wytds
