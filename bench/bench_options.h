// What every benchmark program answers before it measures anything:
// -h and --help its usage, --version the version of the system it measures;
// and the usage that a refused command line gets.
#ifndef ZEB_BENCH_BENCH_OPTIONS_H_
#define ZEB_BENCH_BENCH_OPTIONS_H_

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zeb_version.h"

// The program's name and its usage after it, as AnswerBenchOptions was
// given them.
inline const char* benchProgram = "";
inline const char* benchArguments = "";

// Called first in main: answers a first argument -h, --help or --version
// and ends the program; any other command line is left to the benchmark.
// arguments is the usage after the program's name, what one line on what
// the benchmark measures.
inline void AnswerBenchOptions(int argc, char** argv, const char* arguments, const char* what) {
  const char* slash = strrchr(argv[0], '/');
  const char* program = slash != nullptr ? slash + 1 : argv[0];
  benchProgram = program;
  benchArguments = arguments;
  if (argc < 2) return;
  if (strcmp(argv[1], "--version") == 0) {
    printf("%s %s\n", program, ZEB_VERSION);
    exit(0);
  }
  if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
    printf("usage: %s %s\n%s\nBuild it in a release build; the sanitizers distort the figures.\n",
           program, arguments, what);
    exit(0);
  }
}

// For a command line that the benchmark refuses: prints its usage, as -h
// does, on standard error and returns 2, the exit value of main.
inline int RefuseBenchArguments() {
  fprintf(stderr, "usage: %s %s\n", benchProgram, benchArguments);
  return 2;
}

#endif  // ZEB_BENCH_BENCH_OPTIONS_H_
