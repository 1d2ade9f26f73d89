// The flat-file back end against libldap on the same LDIF files. Loading
// files of 10k and 100k entries (parents first, ten values each, some folded
// and base64 lines) through FFConnection::connect is compared with a loop of
// libldap's ldif_read_record and ldap_parse_ldif_record that keeps every
// parsed record: time, peak memory, and the growth from 10k to 100k; the
// bare ldif_read_record loop is shown for reference. Each load runs in a
// fresh process of its own, which reports its time and its peak memory above
// what it had before; each figure is the median time of three such runs
// (the largest peak). Then, in this process: a selective subtree search over
// 100k entries against the same filter evaluated on a plain list of the same
// entries, a read by DN at 100k entries against 1k, and match on values of
// 100 KB and 1 MB, and on a value of "a a a ..." (and "aaa ...") against a
// pattern a tenth as long ("a?a? ...", a letter every 10 or 100 characters
// among '?'), from 20 KB to 200 KB, beside the standard Boyer-Moore search;
// then patterns whose letters stand at random places among '?', whose runs
// grow in number with them, beside the growth of those runs. The last line
// is the load time ratio at 100k entries.
//
// Usage: ldifload [entries of the large file]
//        ldifload --match    (the match rows alone; the last line is the
//                             largest growth of the rows that repeat a unit)
// Build it in a release build; the sanitizers distort the figures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <ldap.h>
#include <ldif.h>

#include "bench/bench_options.h"
#include "diragent/dirlib/base64.h"
#include "diragent/dirlib/filter.h"
#include "diragent/dirlib/flat_file_connection.h"
#include "diragent/dirlib/ldif_reader.h"
#include "diragent/dirlib/wildcard_match.h"
#include "testkit/interrupt_cleanup.h"
#include "testkit/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using wytds::DException;
using wytds::FFConnection;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The unit of person i among entries people.
int Unit(int i, int entries) { return i / (entries / 100); }

long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// o=bench, 100 organisational units, and the people of each unit after it,
// as a directory dump lists them; each person has ten values, its
// description folded, its photo in base64.
std::string MakeFile(const std::filesystem::path& dir, int entries) {
  std::string file = (dir / ("bench" + std::to_string(entries) + ".ldif")).string();
  FILE* f = std::fopen(file.c_str(), "w");
  std::fprintf(f, "version: 1\n\ndn: o=bench\nobjectclass: organization\no: bench\n\n");
  std::string photo = wytds::base64_encode(std::string(60, '\x01') + "photo");
  for (int i = 0; i < entries; ++i) {
    if (i % (entries / 100) == 0) {
      std::fprintf(f, "dn: ou=u%d,o=bench\nobjectclass: organizationalUnit\nou: u%d\n\n", Unit(i, entries),
                   Unit(i, entries));
    }
    std::fprintf(f,
                 "dn: cn=p%d,ou=u%d,o=bench\nobjectclass: person\nobjectclass: inetOrgPerson\ncn: p%d\n"
                 "sn: Surname%d\ngivenName: Given%d\nmail: p%d@example.org\ntelephoneNumber: +1 555 %07d\n"
                 "description: A person of the benchmark directory, number %d, with a description long enough\n"
                 "  to be folded onto a continuation line by the writer of the file.\n"
                 "employeeNumber: %d\njpegPhoto:: %s\n\n",
                 i, Unit(i, entries), i, i, i, i, i, i, i, photo.c_str());
  }
  std::fclose(f);
  return file;
}

struct Load {
  double seconds;
  long peakKb;  // above what the process had before the load
};

// Runs the named loader on file in a fresh process.
Load MeasureOnce(const char* loader, const std::string& file) {
  int report[2];
  if (pipe(report) != 0) std::exit(1);
  pid_t child = fork();
  if (child == 0) {
    dup2(report[1], 3);
    execl("/proc/self/exe", "ldifload", "--load", loader, file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(report[1]);
  const CleanUpOnInterrupt end([child] { EndChild(child); });
  Load load{};
  if (read(report[0], &load, sizeof load) != sizeof load) {
    std::fprintf(stderr, "loader %s failed\n", loader);
    std::exit(1);
  }
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return load;
}

// The median time of three fresh processes, and the largest peak among them.
Load Measure(const char* loader, const std::string& file) {
  std::vector<Load> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(MeasureOnce(loader, file));
  std::sort(runs.begin(), runs.end(), [](const Load& a, const Load& b) { return a.seconds < b.seconds; });
  long peakKb = 0;
  for (const Load& run : runs) peakKb = std::max(peakKb, run.peakKb);
  return {runs[1].seconds, peakKb};
}

// The connection stays loaded: what is measured is the load, as the
// libldap loop's records stay too.
void LoadFlatFile(const std::string& file) {
  static FFConnection c;
  DException* x = nullptr;
  if (!c.connect(("FILE:///" + file).c_str(), 0, &x)) {
    std::fprintf(stderr, "connect: %s\n", x->getInfoSMsg());
    std::exit(1);
  }
}

// libldap's own reader; keep says whether every parsed record is kept.
void LoadLibldap(const std::string& file, bool parse) {
  LDIFFP* fp = ldif_open(file.c_str(), "r");
  std::vector<LDIFRecord*> kept;
  unsigned long line = 0;
  char* buffer = nullptr;
  int size = 0;
  while (ldif_read_record(fp, &line, &buffer, &size) > 0) {
    if (!parse) continue;
    berval text{std::strlen(buffer), buffer};
    auto* record = new LDIFRecord{};
    if (ldap_parse_ldif_record(&text, line, record, "ldifload", LDIF_DEFAULT_ADD | LDIF_NO_CONTROLS) != 0) {
      std::exit(1);
    }
    kept.push_back(record);
  }
  ber_memfree(buffer);
  ldif_close(fp);
}

int RunLoader(const char* loader, const std::string& file) {
  long before = PeakKb();
  auto start = Clock::now();
  if (std::strcmp(loader, "flat") == 0) {
    LoadFlatFile(file);
  } else {
    LoadLibldap(file, std::strcmp(loader, "keep") == 0);
  }
  Load load{Seconds(start), PeakKb() - before};
  _exit(write(3, &load, sizeof load) == sizeof load ? 0 : 1);
}

// Median of five runs of f, in seconds.
double Time(const std::function<void()>& f) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    f();
    runs.push_back(Seconds(start));
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

void Loads(const std::string& small, const std::string& large, int smallCount, int largeCount, double& ratio) {
  std::printf("%-8s %-34s %10s %12s\n", "entries", "loader", "seconds", "peak MB");
  Load flat[2], keep[2], bare[2];
  const std::string files[2] = {small, large};
  const int counts[2] = {smallCount, largeCount};
  for (int k = 0; k < 2; ++k) {
    flat[k] = Measure("flat", files[k]);
    keep[k] = Measure("keep", files[k]);
    bare[k] = Measure("bare", files[k]);
    std::printf("%-8d %-34s %10.3f %12.1f\n", counts[k], "FFConnection::connect", flat[k].seconds, flat[k].peakKb / 1024.0);
    std::printf("%-8d %-34s %10.3f %12.1f\n", counts[k], "libldap read+parse, keeping records", keep[k].seconds,
                keep[k].peakKb / 1024.0);
    std::printf("%-8d %-34s %10.3f %12.1f\n", counts[k], "libldap ldif_read_record only", bare[k].seconds,
                bare[k].peakKb / 1024.0);
  }
  std::printf("file of %d entries: %.1f MB\n", largeCount, std::filesystem::file_size(large) / 1048576.0);
  std::printf("load time ratio at %d (target within 2): %.2f\n", largeCount, flat[1].seconds / keep[1].seconds);
  std::printf("peak memory ratio at %d (target within 2): %.2f\n", largeCount,
              static_cast<double>(flat[1].peakKb) / static_cast<double>(keep[1].peakKb));
  std::printf("growth time(%d) / (%d x time(%d)) (target under 1.3): %.2f\n", largeCount, largeCount / smallCount,
              smallCount, flat[1].seconds / (largeCount / smallCount * flat[0].seconds));
  ratio = flat[1].seconds / keep[1].seconds;
}

void Searches(const std::string& large, int largeCount, const std::string& thousand) {
  FFConnection c;
  DException* x = nullptr;
  c.connect(("FILE:///" + large).c_str(), 0, &x);
  const char* filter = "(&(objectclass=person)(sn=Surname1234*))";
  size_t found = 0;
  double tree = Time([&] {
    std::unique_ptr<wytds::SearchResults> r = c.search("o=bench", wytds::SCOPE_SUBTREE, filter, nullptr, false, &x);
    found = r ? static_cast<size_t>(r->size()) : 0;
  });
  // The same entries in a plain list, the same filter, the same copies out.
  std::vector<std::unique_ptr<wytds::DEntry>> list;
  FILE* f = std::fopen(large.c_str(), "r");
  wytds::LdifReader reader(f);
  while (auto e = reader.readEntry()) list.push_back(std::move(e));
  std::fclose(f);
  std::unique_ptr<wytds::DFilter> parsed = wytds::DFilter::unparseFilter(filter);
  double plain = Time([&] {
    wytds::SearchResults results;
    for (auto& e : list) {
      if (parsed->evalEntry(e.get())) results.addEntry(wytds::FFNode::genEntry(e.get(), nullptr, false));
    }
  });
  std::printf("subtree search over %d entries, %zu found: %.4f s, plain list %.4f s, ratio (target within 1.5) %.2f\n",
              largeCount, found, tree, plain, tree / plain);

  FFConnection few;
  few.connect(("FILE:///" + thousand).c_str(), 0, &x);
  constexpr int kReads = 20000;
  auto reads = [&](FFConnection& on, int count) {
    return Time([&] {
      for (int i = 0; i < kReads; ++i) {
        int n = (i * 7919) % count;
        std::string dn = "cn=p" + std::to_string(n) + ",ou=u" + std::to_string(Unit(n, count)) + ",o=bench";
        on.read(dn.c_str(), &x);
      }
    });
  };
  double big = reads(c, largeCount);
  double small = reads(few, 1000);
  std::printf("read by DN: %.2f us at %d entries, %.2f us at 1000, ratio (target within 2) %.2f\n",
              big / kReads * 1e6, largeCount, small / kReads * 1e6, big / small);
}

// The least seconds per call of each of small and large, over 100 rounds of
// calls that last at least 2 ms, the two taking turns: on a shared machine
// the least time is the one that other work disturbed least, short rounds
// are often left alone, and taking turns lets both meet the same
// disturbances.
std::pair<double, double> LeastPerCall(const std::function<void()>& small, const std::function<void()>& large) {
  auto calibrate = [](const std::function<void()>& f) {
    int calls = 1;
    for (auto start = Clock::now(); Seconds(start) < 0.002; calls *= 2) {
      for (int i = 0; i < calls; ++i) f();
    }
    return calls;
  };
  const int smallCalls = calibrate(small), largeCalls = calibrate(large);
  double least[2] = {1e9, 1e9};
  for (int round = 0; round < 100; ++round) {
    for (int k = 0; k < 2; ++k) {
      const std::function<void()>& f = k == 0 ? small : large;
      const int calls = k == 0 ? smallCalls : largeCalls;
      auto start = Clock::now();
      for (int i = 0; i < calls; ++i) f();
      least[k] = std::min(least[k], Seconds(start) / calls);
    }
  }
  return {least[0], least[1]};
}

// A value of size bytes ("a a a ..." by default), and a pattern a tenth as
// long that matches nowhere: "a a ... a b" with prefix before it (a '*', a
// '?', or nothing) and suffix after it, or another unit than "a " repeated
// before the "b". A matcher that compares the pattern again at each word
// pays the value's length times the pattern's; so does one that counts, at
// each start, the runs of letters and of '?' that hold from it, on
// "a?a?..." and on a letter every 10 or 100 characters.
struct WordsCase {
  WordsCase(size_t size, const std::string& prefix, const std::string& valueUnit = "a ",
            const std::string& patternUnit = "a ", const std::string& suffix = "") {
    while (value.size() < size) value += valueUnit;
    std::string words;
    while (words.size() + patternUnit.size() < size / 10) words += patternUnit;
    pattern = prefix + words + "b" + suffix;
  }
  void match() const {
    if (wytds::match(value.c_str(), pattern.c_str()) != 0) std::exit(1);
  }
  // A bare library loop: the standard Boyer-Moore-Horspool search for the
  // pattern's text, its table built at each call as match builds its own.
  void search() const {
    std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
    if (std::search(value.begin(), value.end(), searcher) != value.end()) std::exit(1);
  }
  std::string value, pattern;
};

// "*", a tenth of size characters (or length) each an "a" with a chance of
// one in every and a '?' otherwise, and "b*", on "aaa ...": its runs of
// letters and '?' stand at irregular places, and grow in number with the
// pattern.
WordsCase Scattered(size_t size, unsigned every, size_t length = 0) {
  WordsCase scattered(size, "*", "a", "?", "*");
  if (length != 0) {
    scattered.pattern.assign(length + 3, '?');
    scattered.pattern.front() = '*';
    scattered.pattern.replace(length + 1, 2, "b*");
  }
  std::mt19937 random(47);
  for (size_t i = 1; i + 2 < scattered.pattern.size(); ++i) {
    if (random() % every == 0) scattered.pattern[i] = 'a';
  }
  return scattered;
}

// The runs of letters and of '?' in pattern, '*' left out.
size_t Runs(const std::string& pattern) {
  size_t runs = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') continue;
    runs += i == 0 || pattern[i - 1] == '*' || (pattern[i] == '?') != (pattern[i - 1] == '?');
  }
  return runs;
}

// The most that the time of a row "at random" may grow, as a share of ten
// times the growth of its runs (docs/benchmarks.md states it).
constexpr double kIrregularGrowthShare = 1.5;

struct MatchGrowth {
  double linear;     // the largest growth of the rows that grow linearly
  double irregular;  // the largest growth of a row "at random" / (10 x its runs' growth)
};

// Returns the growth of match's time from a 20 KB value with a 2 KB pattern
// to a 200 KB value with a 20 KB pattern, the largest of the rows whose
// pattern repeats a unit or is longer than the value, and the largest share
// of the rows "at random".
MatchGrowth Matches() {
  auto timeMatch = [](size_t size) {
    std::string value;
    while (value.size() < size) value += "word" + std::to_string(value.size() % 97) + " ";
    value.resize(size);
    return Time([&] {
      for (int i = 0; i < 5; ++i) wytds::match(value.c_str(), "*word9 word1*zz*");
    });
  };
  double small = timeMatch(100 * 1024);
  double large = timeMatch(1024 * 1024);
  std::printf("match: %.4f s on 100 KB, %.4f s on 1 MB, ratio (about 10 when linear) %.2f\n", small, large,
              large / small);

  std::printf("%-40s %14s %14s %8s\n", "match of \"a a ...\" against", "20 KB / 2 KB", "200 KB / 20 KB", "growth");
  double worst = 0;
  // Prints a row; returns its growth.
  auto row = [&](const char* name, const WordsCase& small, const WordsCase& large, bool bySearch) {
    auto [at20, at200] = bySearch ? LeastPerCall([&] { small.search(); }, [&] { large.search(); })
                                  : LeastPerCall([&] { small.match(); }, [&] { large.match(); });
    std::printf("%-40s %11.3f ms %11.3f ms %8.1f\n", name, at20 * 1e3, at200 * 1e3, at200 / at20);
    return at200 / at20;
  };
  auto counted = [&](const char* name, const WordsCase& small, const WordsCase& large) {
    worst = std::max(worst, row(name, small, large, false));
  };
  const struct {
    const char* name;
    const char* prefix;
  } rows[] = {{"\"a a ... a b\"", ""}, {"\"*a a ... a b\"", "*"}, {"\"? a a ... a b\"", "? "}};
  for (const auto& r : rows) counted(r.name, WordsCase(20 * 1024, r.prefix), WordsCase(200 * 1024, r.prefix));
  counted("\"a?a? ... a?b\" on \"aaa ...\"", WordsCase(20 * 1024, "", "a", "a?"),
          WordsCase(200 * 1024, "", "a", "a?"));
  // A letter and a run of gap '?', repeated, between '*'s, on gap letters
  // and a "b": "*a?????????a?????????...b*" on "aaaaaaaaabaaaaaaaaab...".
  for (int gap : {9, 99}) {
    char name[64];
    std::snprintf(name, sizeof name, "\"*(a %d ?) ... b*\" on \"(a^%d b) ...\"", gap, gap);
    const std::string valueUnit(gap, 'a'), patternUnit(gap, '?');
    counted(name, WordsCase(20 * 1024, "*", valueUnit + "b", "a" + patternUnit, "*"),
            WordsCase(200 * 1024, "*", valueUnit + "b", "a" + patternUnit, "*"));
  }
  row("std::search of \"a a ... a b\"", WordsCase(20 * 1024, ""), WordsCase(200 * 1024, ""), true);
  // A pattern longer than the value matches nowhere, found without
  // preparing the pattern: linear however its runs stand.
  counted("the same, 1 a in 300, longer than the value", Scattered(20 * 1024, 300, 22 * 1024),
          Scattered(200 * 1024, 300, 220 * 1024));
  // Not counted in the largest: a pattern that brings more runs at
  // irregular places as it grows costs more per character, until the
  // correlation costs less.
  double irregular = 0;
  for (unsigned every : {30u, 100u, 300u}) {
    char name[64];
    std::snprintf(name, sizeof name, "\"*a or ? at random ...b*\", 1 a in %u", every);
    const WordsCase small = Scattered(20 * 1024, every), large = Scattered(200 * 1024, every);
    const double growth = row(name, small, large, false);
    const double runs = static_cast<double>(Runs(large.pattern)) / static_cast<double>(Runs(small.pattern));
    const double share = growth / (10 * std::max(1.0, runs));
    std::printf("%-40s %14zu %14zu %8.1f (growth / 10 x this: %.2f)\n", "  its runs of letters and '?'",
                Runs(small.pattern), Runs(large.pattern), runs, share);
    irregular = std::max(irregular, share);
  }
  return {worst, irregular};
}

// Prints whether the rows "at random" keep within their stated growth, and
// the largest growth of the others; 1 when the statement does not hold.
int ReportMatches(const MatchGrowth& growth) {
  const bool holds = growth.irregular <= kIrregularGrowthShare;
  std::printf("rows at random: time growth / (10 x runs' growth), the largest %.2f, stated at most %.1f: %s\n",
              growth.irregular, kIrregularGrowthShare, holds ? "holds" : "DOES NOT HOLD");
  std::printf("match growth from 20 KB / 2 KB to 200 KB / 20 KB, the largest (10 when linear): %.1f\n",
              growth.linear);
  return holds ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // "--load LOADER FILE" is the measured child's command line.
  if (argc == 4 && std::strcmp(argv[1], "--load") == 0) return RunLoader(argv[2], argv[3]);
  BenchArguments arguments(argc, argv,
                           "[--match | entries of the large file, 1000 to 10000000, default 100000]",
                           "Loading LDIF files with the flat-file back end against libldap's LDIF "
                           "reader; --match: the wildcard matcher's rows alone.");
  if (arguments.Flag("--match")) {
    arguments.End();
    return ReportMatches(Matches());
  }
  // The file's people are spread over 100 units, and the small file holds a
  // tenth of the large one's.
  const int largeCount =
      static_cast<int>(arguments.Number("entries of the large file", 100000, 1000, 10000000));
  arguments.End();
  int smallCount = largeCount / 10;
  const TempFolder temp("/tmp", "ldifload");
  if (temp.path().empty()) return 1;
  const std::filesystem::path dir = temp.path();
  std::string small = MakeFile(dir, smallCount);
  std::string large = MakeFile(dir, largeCount);
  std::string thousand = MakeFile(dir, 1000);
  double ratio = 0;
  Loads(small, large, smallCount, largeCount, ratio);
  Searches(large, largeCount, thousand);
  const int matched = ReportMatches(Matches());
  std::printf("load time ratio FFConnection / libldap keeping records at %d entries: %.2f\n", largeCount, ratio);
  return matched;
}
