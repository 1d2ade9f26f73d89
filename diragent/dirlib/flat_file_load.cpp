// Loading a flat file into the entry tree: each entry is placed as it is
// read, and those read before their parent are placed after the end of the
// file in the order of the passes that the load makes over them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "diragent/dirlib/distinguished_name.h"
#include "diragent/dirlib/flat_file_connection.h"
#include "diragent/dirlib/ldif_reader.h"

namespace wytds {

namespace {

const char kNoSuchObject[] = "No such object";

// DNs compare without regard to the case of ASCII letters.
struct FoldedHash {
  size_t operator()(std::string_view dn) const { return DnIndex::hash(dn); }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const { return DnIndex::same(a, b); }
};

// The entries of a load that came before their parent, in the order read,
// each DN once.
class WaitingList {
 public:
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  bool holds(std::string_view dn) const { return !entries_.empty() && byDn_.count(dn) != 0; }
  // entry's DN has a parent and does not wait yet.
  void add(std::unique_ptr<DEntry> entry) {
    byDn_.emplace(entry->getDN(), entries_.size());
    entries_.push_back({std::move(entry), 0});
  }
  std::unique_ptr<DEntry> take(size_t k) { return std::move(entries_[k].entry); }
  // The pass that adds entry k (see passOrder); 0 when none does.
  size_t passOf(size_t k) const { return entries_[k].pass; }

  // The passes over the list add, in list order, every entry whose parent is
  // there by then, until a pass adds none. So an entry whose parent is in the
  // tree (inTree) is added by the first pass; one whose parent waits too, by
  // its parent's pass when it comes behind its parent in the list, else by
  // the next pass. Gives the indices of the entries that passes add, in the
  // order they add them (by pass, then by place in the list), and the number
  // of passes that add entries.
  template <typename InTree>
  std::vector<size_t> passOrder(InTree inTree, size_t& passes) {
    constexpr size_t kNone = static_cast<size_t>(-1);
    const size_t n = entries_.size();
    // Each waiting parent's waiting children, as linked lists in list order.
    std::vector<size_t> firstChild(n, kNone), nextSibling(n, kNone), stack;
    for (size_t k = n; k-- > 0;) {
      std::string_view parent = dn_parent(entries_[k].entry->getDN());
      auto found = byDn_.find(parent);
      if (found != byDn_.end()) {
        nextSibling[k] = firstChild[found->second];
        firstChild[found->second] = k;
      } else if (inTree(parent)) {
        entries_[k].pass = 1;
        stack.push_back(k);
      }
    }
    passes = 0;
    size_t added = 0;
    while (!stack.empty()) {
      size_t parent = stack.back();
      stack.pop_back();
      ++added;
      passes = std::max(passes, entries_[parent].pass);
      for (size_t child = firstChild[parent]; child != kNone; child = nextSibling[child]) {
        entries_[child].pass = entries_[parent].pass + (child < parent ? 1 : 0);
        stack.push_back(child);
      }
    }
    // A counting sort by pass keeps the list order within a pass.
    std::vector<size_t> start(passes + 2, 0), order(added);
    for (const Waiting& w : entries_) {
      if (w.pass) ++start[w.pass + 1];
    }
    for (size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
    for (size_t k = 0; k < n; ++k) {
      if (entries_[k].pass) order[start[entries_[k].pass]++] = k;
    }
    return order;
  }

 private:
  struct Waiting {
    std::unique_ptr<DEntry> entry;
    size_t pass;
  };
  std::vector<Waiting> entries_;
  // Views of the entries' DNs, which stay in place while the entries move.
  std::unordered_map<std::string_view, size_t, FoldedHash, FoldedEqual> byDn_;
};

}  // namespace

// The load adds each entry as it is read. Entries read before their parent
// wait for the end of the file and are then added in the order of the passes
// that the load makes over them (see PassOrder), computed in one walk.
bool FFConnection::loadFile(DException** exc) {
  auto fail = [&](int code, const std::string& reason) {
    if (exc) *exc = DException::make(code, lasting_text(reason));
    return false;
  };
  int fd = open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? true : fail(DERR_CONNECT, file_ + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail(DERR_CONNECT, file_ + ": not a regular file");
  }
  FILE* file = fdopen(fd, "r");
  if (!file) {
    close(fd);
    return fail(DERR_CONNECT, file_ + ": " + std::strerror(errno));
  }
  WaitingList waiting;
  arena_ = std::make_unique<EntryArena>();
  LdifReader reader(file, &names_, arena_.get());
  bool ok = true;
  while (ok) {
    std::unique_ptr<DEntry> entry = reader.readEntry();
    if (!entry) {
      if (reader.error()) {
        ok = fail(DERR_CONNECT, file_ + ": " + reader.error() + " at line " + std::to_string(reader.lineNumber()));
      }
      break;
    }
    count(operations_, 1);
    if (waiting.holds(entry->getDN())) continue;  // the first entry of a DN wins, even one that waits
    switch (place(entry)) {
      case Placed::kAdded:
      case Placed::kExists:  // the first entry of a DN wins
        break;
      case Placed::kNoParent:
        waiting.add(std::move(entry));
        break;
      case Placed::kInvalid:
        ok = fail(DERR_ADD, "Invalid dn");
        break;
    }
  }
  std::fclose(file);
  if (!ok || waiting.empty()) return ok;
  size_t passes = 0;
  std::vector<size_t> order = waiting.passOrder([this](std::string_view dn) { return node(dn) != nullptr; }, passes);
  for (size_t k : order) {
    count(operations_, static_cast<int>(waiting.passOf(k)));  // tried once by each pass up to its own
    std::unique_ptr<DEntry> entry = waiting.take(k);
    place(entry);  // its parent is in place and its DN is new
  }
  if (order.size() == waiting.size()) return true;
  // Every pass tried the rest, then the first of them was added once more for its failure.
  count(operations_, static_cast<int>((waiting.size() - order.size()) * (passes + 1) + 1));
  return fail(DERR_ADD, kNoSuchObject);
}

}  // namespace wytds
