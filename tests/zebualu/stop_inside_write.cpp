// A write() and pwrite() of the test builds of the platform process and of
// zebualu that can stop its writer in the middle of a record. Linked into the
// program, they take the place of the C library's for the whole process, the
// libraries it loads included (the program's own symbols come first).
//   ZEBU_TEST_STOP_INSIDE_WRITE=N  the first write of more than N bytes to a
//   regular file writes only its first N bytes, stops the process (SIGSTOP)
//   and, once it is continued, returns N: a write cut short, as a signal or a
//   network or FUSE file system cuts one, with its writer held up before it
//   writes the rest.
// Every other write goes straight to the system.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> armed{true};

// The length a write of n bytes to fd is cut to: n when it is not.
size_t Cut(int fd, size_t n) {
  static const long long stopAfter = [] {
    const char* text = getenv("ZEBU_TEST_STOP_INSIDE_WRITE");
    return text != nullptr ? atoll(text) : -1;
  }();
  struct stat st;
  if (stopAfter < 0 || n <= size_t(stopAfter) || !armed || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      armed.exchange(false) == false)
    return n;
  return size_t(stopAfter);
}

ssize_t StopAfter(ssize_t wrote, size_t cut, size_t n) {
  if (cut < n) raise(SIGSTOP);
  return wrote;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t n) {
  const size_t cut = Cut(fd, n);
  return StopAfter(syscall(SYS_write, fd, data, cut), cut, n);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
  const size_t cut = Cut(fd, n);
  return StopAfter(syscall(SYS_pwrite64, fd, data, cut, offset), cut, n);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t n, off_t offset) { return pwrite(fd, data, n, offset); }
