// What every benchmark program answers before it measures anything (and
// that a signal ending it runs its clean-ups first):
// -h and --help its usage, --version the version of the system it measures;
// and its command line, read word by word and refused, with the word and
// the usage, before any work when a word is not one that it takes.
#ifndef ZEB_BENCH_BENCH_OPTIONS_H_
#define ZEB_BENCH_BENCH_OPTIONS_H_

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testkit/interrupt_cleanup.h"
#include "zeb_version.h"

// The words of a benchmark's command line, taken in their order. A word
// that its place does not take (an unknown option, a number out of its
// bounds, a word too many, a word missing) refuses the command line: what
// is wrong, with the word, and the usage on standard error, exit value 2.
class BenchArguments {
 public:
  // Answers a first word -h, --help or --version and ends the program.
  // arguments is the usage after the program's name, what one line on what
  // the benchmark measures.
  BenchArguments(int argc, char** argv, const char* arguments, const char* what)
      : argc_(argc), argv_(argv), arguments_(arguments) {
    const char* slash = strrchr(argv[0], '/');
    program_ = slash != nullptr ? slash + 1 : argv[0];
    CleanUpOnInterrupt::OnSignals();  // Ctrl-C or SIGTERM leaves nothing behind
    if (argc < 2) return;
    if (strcmp(argv[1], "--version") == 0) {
      printf("%s %s\n", program_, ZEB_VERSION);
      exit(0);
    }
    if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
      printf("usage: %s %s\n%s\nBuild it in a release build; the sanitizers distort the figures.\n",
             program_, arguments, what);
      exit(0);
    }
  }

  // True while words are left.
  bool More() const { return next_ < argc_; }

  // True, and the word taken, when the next word is flag.
  bool Flag(const char* flag) {
    if (!More() || strcmp(argv_[next_], flag) != 0) return false;
    ++next_;
    return true;
  }

  // The next word, a whole number from least to most; fallback when no word
  // is left. name says what the number counts, for a refusal.
  long long Number(const char* name, long long fallback, long long least, long long most) {
    return More() ? Needed(name, least, most) : fallback;
  }

  // The same for a number that must be given.
  long long Needed(const char* name, long long least, long long most) {
    if (!More()) Refuse(std::string("missing arguments: ") + name);
    const char* word = argv_[next_++];
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(word, &end, 10);
    const bool digits = word[0] >= '0' && word[0] <= '9';
    if (!digits || *end != '\0' || errno != 0 || value < least || value > most) {
      if (word[0] == '-' && !(word[1] >= '0' && word[1] <= '9')) Refuse("unknown option", word);
      Refuse("not a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
                 " (" + name + ")",
             word);
    }
    return value;
  }

  // The next word as it is (a folder, say); fallback when no word is left.
  std::string Text(const char* fallback) {
    if (!More()) return fallback;
    const char* word = argv_[next_++];
    if (word[0] == '-') Refuse("unknown option", word);
    return word;
  }

  // Refuses the words left, once the benchmark has taken those it takes.
  void End() {
    if (!More()) return;
    if (argv_[next_][0] == '-') Refuse("unknown option", argv_[next_]);
    std::string rest;
    for (int k = next_; k < argc_; ++k) rest += std::string(k > next_ ? " " : "") + argv_[k];
    Refuse("too many arguments", rest);
  }

  // Refuses the command line: problem and the word, then the usage.
  [[noreturn]] void Refuse(const std::string& problem, const std::string& word = "") const {
    fprintf(stderr, "%s: %s%s%s\nusage: %s %s\n(%s --help tells more)\n", program_,
            problem.c_str(), word.empty() ? "" : ": ", word.c_str(), program_, arguments_,
            program_);
    exit(2);
  }

 private:
  int argc_;
  char** argv_;
  const char* arguments_;
  const char* program_ = "";
  int next_ = 1;
};

#endif  // ZEB_BENCH_BENCH_OPTIONS_H_
