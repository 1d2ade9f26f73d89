// The file of kept loss sums: two slots written in turn, the newest sound
// one read.
#include "foundation/base/zeb_loss_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "foundation/base/zeb_file_owner.h"

namespace {

// Formats, checks and reads back sets of loss sums in a file of two alternating slots, and
// controls which file is used. Read picks the sound slot with the highest sequence and remembers
// it in live_; Write fills the other slot under the next sequence and moves live_ only after the
// last byte is written. Call Open first, then Read, or the first write may land on the newest set
// that an earlier run left.
constexpr size_t kHeaderBytes = sizeof(ZebKeptSlotHeader);
constexpr size_t kMostText = ZEB_KEPT_SLOT_BYTES - kHeaderBytes;
constexpr size_t kFields = 7;

// FNV-1a, continued from hash over bytes.
uint64_t Hash(uint64_t hash, const void* bytes, size_t size) {
  // Taking the running hash as an argument lets SlotHash feed in several pieces as if they were
  // one run of bytes.
  const auto* at = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ at[i]) * 1099511628211ull;
  return hash;
}

uint64_t SlotHash(uint64_t sequence, uint64_t length, std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  hash = Hash(hash, &sequence, sizeof sequence);
  hash = Hash(hash, &length, sizeof length);
  return Hash(hash, text.data(), text.size());
}

// A field without the file's separators, cut to its longest.
std::string Field(const std::string& text) {
  std::string field = text.substr(0, ZEB_KEPT_FIELD_MAX);
  // A tab or newline inside a field would shift the columns or split the row when ParseSum reads
  // it back.
  for (char& c : field)
    if (c == '\t' || c == '\n') c = ' ';
  return field;
}

// A whole decimal field.
template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, *value);
  // Requiring at to reach the end refuses trailing characters: "12x" yields 12 but stops before
  // the x.
  return error == std::errc() && at == end && !text.empty();
}

// The sum of one line of text; false when it is not one.
bool ParseSum(std::string_view row, ZebKeptLoss* sum) {
  std::string_view fields[kFields];
  size_t n = 0;
  for (size_t start = 0;;) {
    // Refuses an eighth field before it is stored past the array's end.
    if (n == kFields) return false;
    const size_t tab = row.find('\t', start);
    fields[n++] = row.substr(start, tab == std::string_view::npos ? tab : tab - start);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (n != kFields || !ParseNumber(fields[0], &sum->code) ||
      !ParseNumber(fields[3], &sum->count) || !ParseNumber(fields[6], &sum->line) ||
      sum->count == 0)
    return false;
  sum->codeName = fields[1];
  sum->source = fields[2];
  sum->what = fields[4];
  sum->file = fields[5];
  return true;
}

// The header of slot in file when the slot is sound, with its text.
bool SoundSlot(std::string_view file, int slot, ZebKeptSlotHeader* header, std::string_view* text) {
  // Slot 0 starts at byte 0, slot 1 at 1048576.
  const size_t start = static_cast<size_t>(slot) * ZEB_KEPT_SLOT_BYTES;
  if (file.size() < start + kHeaderBytes) return false;
  memcpy(header, file.data() + start, kHeaderBytes);
  // The length comes from the file, so it is held to the slot's room and to the bytes present
  // before it is used. The subtraction cannot wrap, because the size was tested above.
  if (memcmp(header->magic, ZEB_KEPT_MAGIC, sizeof header->magic) != 0 ||
      header->length > kMostText || file.size() - start - kHeaderBytes < header->length)
    return false;
  *text = file.substr(start + kHeaderBytes, header->length);
  return SlotHash(header->sequence, header->length, *text) == header->hash;
}

// Why a call on path failed, from errno.
std::string Failed(const std::string& path, const char* what) {
  // Copied first, since building the message could change errno.
  const int error = errno;
  return path + ": " + what + ": " + strerror(error);
}

}  // namespace

std::string ZebKeptSlot(const std::vector<ZebKeptLoss>& sums, uint64_t sequence) {
  // The header's room is reserved now and filled last, once the text's length and hash are known.
  std::string slot(kHeaderBytes, '\0');
  for (const ZebKeptLoss& sum : sums) {
    slot += std::to_string(sum.code) + '\t' + Field(sum.codeName) + '\t' + Field(sum.source) +
            '\t' + std::to_string(sum.count) + '\t' + Field(sum.what) + '\t' + Field(sum.file) +
            '\t' + std::to_string(sum.line) + '\n';
    if (slot.size() > ZEB_KEPT_SLOT_BYTES) return "";
  }
  ZebKeptSlotHeader header;
  memcpy(header.magic, ZEB_KEPT_MAGIC, sizeof header.magic);
  header.sequence = sequence;
  header.length = slot.size() - kHeaderBytes;
  header.hash = SlotHash(sequence, header.length, std::string_view(slot).substr(kHeaderBytes));
  memcpy(slot.data(), &header, kHeaderBytes);
  return slot;
}

ZebKeptSet ZebNewestKeptSet(std::string_view file) {
  ZebKeptSet set;
  std::string_view newest;
  for (int slot = 0; slot < ZEB_KEPT_SLOTS; ++slot) {
    ZebKeptSlotHeader header;
    std::string_view text;
    if (!SoundSlot(file, slot, &header, &text)) continue;
    // The first sound slot is taken whatever its sequence. After slot 0 with 7, slot 1 replaces it
    // with 8 but not with 6 or 7.
    if (set.slot >= 0 && header.sequence <= set.sequence) continue;
    set.slot = slot;
    set.sequence = header.sequence;
    newest = text;
  }
  for (size_t start = 0; start < newest.size();) {
    size_t end = newest.find('\n', start);
    if (end == std::string_view::npos) end = newest.size();
    ZebKeptLoss sum;
    // A row that does not parse is dropped alone; the others are still returned.
    if (ParseSum(newest.substr(start, end - start), &sum)) set.sums.push_back(std::move(sum));
    start = end + 1;
  }
  return set;
}

ZebKeptSumsFile::~ZebKeptSumsFile() {
  if (fd_ >= 0) close(fd_);
}

std::string ZebKeptSumsFile::Open(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_ = path;
  live_ = -1;
  sequence_ = 0;
  // What stands at the name is looked at before it is opened: a FIFO or a
  // device is never opened, a link never followed.
  struct stat named;
  const bool exists = lstat(path.c_str(), &named) == 0;
  if (!exists && errno != ENOENT) return Failed(path, "cannot look at it");
  if (exists) {
    std::string other = NotOwnFile(path.c_str(), named);
    if (!other.empty()) return other;
  }
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // O_EXCL makes the creation fail if something has taken the name since lstat found it free.
  const int fd = exists ? open(path.c_str(), flags) : open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return Failed(path, exists ? "cannot open it" : "cannot make it");
  // What was opened is the file looked at, or the one just made.
  struct stat held;
  std::string other = fstat(fd, &held) != 0 ? Failed(path, "cannot look at it")
                                            : NotOwnFile(path.c_str(), held);
  // Device and inode together identify a file, so a difference means that another one took the
  // name between lstat and open. A file just made has no earlier identity to compare.
  if (other.empty() && exists && (held.st_dev != named.st_dev || held.st_ino != named.st_ino))
    other = path + " was replaced as it was opened";
  if (!other.empty()) {
    close(fd);
    return other;
  }
  fd_ = fd;
  device_ = held.st_dev;
  inode_ = held.st_ino;
  empty_ = held.st_size == 0;
  return "";
}

ZebKeptSet ZebKeptSumsFile::Read() {
  std::string bytes;
  if (fd_ < 0) return {};
  char buffer[1 << 16];
  while (bytes.size() < ZEB_KEPT_SLOT_BYTES * ZEB_KEPT_SLOTS) {
    const ssize_t got = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
    // An error ends the loop as the end of the file does; the slot checks then judge whatever was
    // read.
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ZebKeptSet set = ZebNewestKeptSet(bytes);
  live_ = set.slot;
  sequence_ = set.sequence;
  return set;
}

std::string ZebKeptSumsFile::Write(const std::vector<ZebKeptLoss>& sums) {
  if (sums.empty()) return Clear();
  const std::string slot = ZebKeptSlot(sums, sequence_ + 1);
  if (slot.empty())
    return path_ + ": the sums do not fit in a slot of " + std::to_string(ZEB_KEPT_SLOT_BYTES) +
           " bytes";
  // With sequence 7 live in slot 0, the new set goes to slot 1 as 8. When slot 1 is live, or none
  // is, slot 0 is written.
  const int target = live_ == 0 ? 1 : 0;
  const off_t start = static_cast<off_t>(target) * static_cast<off_t>(ZEB_KEPT_SLOT_BYTES);
  // A short write is continued: the call after it says why it stopped.
  for (size_t done = 0; done < slot.size();) {
    const ssize_t wrote = pwrite(fd_, slot.data() + done, slot.size() - done,
                                 start + static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return Failed(path_, "cannot write it");
    if (wrote == 0) return path_ + ": cannot write it: no byte written";
    done += static_cast<size_t>(wrote);
  }
  // Reached only after a full write, so a failed one leaves live_ alone and a retry aims at the
  // same slot.
  live_ = target;
  ++sequence_;
  empty_ = false;
  return "";
}

std::string ZebKeptSumsFile::Clear() {
  if (empty_) return "";
  if (ftruncate(fd_, 0) != 0) return Failed(path_, "cannot empty it");
  // sequence_ is kept, so numbers go on rising: after 8, the next set is 9, in slot 0.
  live_ = -1;
  empty_ = true;
  return "";
}

void ZebKeptSumsFile::Remove() {
  if (fd_ < 0) return;
  struct stat named;
  // The descriptor is still open during this comparison, so the inode number cannot have passed to
  // a new file.
  if (lstat(path_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_)
    unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}
