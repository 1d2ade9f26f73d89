// A write() and pwrite() of the test builds of the platform process and of
// zebualu that can stop its writer at a record. Linked into the program,
// they take the place of the C library's for the whole process, the
// libraries it loads included (the program's own symbols come first).
//   ZEBU_TEST_STOP_INSIDE_WRITE=N  the first write of more than N bytes to a
//   regular file writes only its first N bytes, stops the process (SIGSTOP)
//   and, once it is continued, returns N: a write cut short, as a signal or a
//   network or FUSE file system cuts one, with its writer held up before it
//   writes the rest.
//   ZEBU_TEST_STOP_BEFORE_WRITE=N  the first write of more than N bytes to a
//   regular file stops the process before it writes anything and, once it is
//   continued, writes it whole: a writer held up between its look at the
//   file and its write.
// Every other write goes straight to the system.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> armed{true};

long long Setting(const char* name) {
  const char* text = getenv(name);
  return text != nullptr ? atoll(text) : -1;
}

// Whether a write of n bytes to fd is the one that stops, at the bound of
// the setting read into after.
bool Stops(int fd, size_t n, long long after) {
  struct stat st;
  return after >= 0 && n > size_t(after) && armed && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
         armed.exchange(false);
}

// The length a write of n bytes to fd is cut to: n when it is not. A write
// that stops before it writes stops here.
size_t Cut(int fd, size_t n) {
  static const long long inside = Setting("ZEBU_TEST_STOP_INSIDE_WRITE");
  static const long long before = Setting("ZEBU_TEST_STOP_BEFORE_WRITE");
  if (Stops(fd, n, before)) raise(SIGSTOP);
  return Stops(fd, n, inside) ? size_t(inside) : n;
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
