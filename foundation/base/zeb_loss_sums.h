// ZebLossSums: the sums of what is lost, by kind and source, between their
// lines in the operator log. The first loss of a kind from a source is due
// at once; those that follow within a period of that line are summed and
// due together once the period has passed (at the next loss of that kind
// and source, or at the next flush), so that a flood makes at most one line
// per kind and source a period. Its owner writes the lines that fall due
// and guards it: it is not locked.
#ifndef ZEB_FOUNDATION_BASE_ZEB_LOSS_SUMS_H_
#define ZEB_FOUNDATION_BASE_ZEB_LOSS_SUMS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// Kind orders the kinds; Note is what a line carries besides its count (the
// last loss's), none by default. Times are in any one unit of the owner's
// clock.
template <typename Kind, typename Note = std::monostate>
class ZebLossSums {
 public:
  struct Due {
    Kind kind;
    std::string source;
    uint64_t count;
    Note note;
  };

  // Sources followed at once; losses of further ones are summed under
  // otherSources, so that a flood of distinct sources cannot grow the sums.
  static constexpr size_t kMostSources = 1024;

  ZebLossSums(uint64_t period, const char* otherSources)
      : period_(period), otherSources_(otherSources) {}

  // Adds count lost of kind from source at now; appends the line due.
  void Add(const Kind& kind, const std::string& source, uint64_t count, const Note& note,
           uint64_t now, std::vector<Due>& due) {
    Key key{kind, source};
    if (sums_.size() >= kMostSources && sums_.count(key) == 0) key.second = otherSources_;
    auto [it, made] = sums_.try_emplace(key);
    Sum& sum = it->second;
    sum.unreported += count;
    sum.note = note;
    if (made || PeriodPassed(sum, now)) Take(it->first, sum, now, due);
  }

  // Calls visit(kind, source, count, note) for each sum not yet due.
  template <typename Visit>
  void ForEachUnreported(Visit visit) const {
    for (const auto& [key, sum] : sums_)
      if (sum.unreported != 0) visit(key.first, key.second, sum.unreported, sum.note);
  }

  // Appends the lines whose period has passed, or every line when final,
  // and forgets the sources that lost nothing in their last period.
  void Flush(bool final, uint64_t now, std::vector<Due>& due) {
    for (auto it = sums_.begin(); it != sums_.end();) {
      Sum& sum = it->second;
      const bool passed = PeriodPassed(sum, now);
      if (sum.unreported == 0 && passed) {
        it = sums_.erase(it);
        continue;
      }
      if (sum.unreported != 0 && (final || passed)) Take(it->first, sum, now, due);
      ++it;
    }
  }

 private:
  using Key = std::pair<Kind, std::string>;
  struct Sum {
    uint64_t reported = 0;  // when its last line fell due
    uint64_t unreported = 0;
    Note note{};
  };

  // A clock set back ends the period too: a step back never holds a sum
  // back for longer than a period.
  bool PeriodPassed(const Sum& sum, uint64_t now) const {
    return now < sum.reported || now - sum.reported >= period_;
  }

  static void Take(const Key& key, Sum& sum, uint64_t now, std::vector<Due>& due) {
    due.push_back({key.first, key.second, sum.unreported, sum.note});
    sum.unreported = 0;
    sum.reported = now;
  }

  const uint64_t period_;
  const char* const otherSources_;
  std::map<Key, Sum> sums_;
};

#endif  // ZEB_FOUNDATION_BASE_ZEB_LOSS_SUMS_H_
