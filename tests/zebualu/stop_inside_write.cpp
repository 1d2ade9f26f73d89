// A write() of the test builds of the platform process and of zebualu that
// can stop its writer in the middle of a record. Linked into the program, it
// takes the place of the C library's write for the whole process, the
// libraries it loads included (the program's own symbols come first).
//   ZEBU_TEST_STOP_INSIDE_WRITE=N  the first write of more than N bytes to a
//   file open for appending writes only its first N bytes, stops the process
//   (SIGSTOP) and, once it is continued, returns N: a write cut short, as a
//   signal or a network or FUSE file system cuts one, with its writer held
//   up before it writes the rest.
// Every other write goes straight to the system.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> armed{true};

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t n) {
  static const long long stopAfter = [] {
    const char* text = getenv("ZEBU_TEST_STOP_INSIDE_WRITE");
    return text != nullptr ? atoll(text) : -1;
  }();
  const int flags = stopAfter >= 0 && n > size_t(stopAfter) && armed ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || (flags & O_APPEND) == 0 || armed.exchange(false) == false)
    return syscall(SYS_write, fd, data, n);
  const ssize_t wrote = syscall(SYS_write, fd, data, size_t(stopAfter));
  raise(SIGSTOP);
  return wrote;
}
