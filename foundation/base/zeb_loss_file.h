// The file of kept loss sums: the sums of losses that an agent has not yet
// logged, kept beside its operator log so that an agent killed before it
// logged them leaves them to the next. The file holds two slots, written in
// turn, each a fixed header (sequence number, length, hash) and the sums as
// text; the reader takes the newest sound slot, so that a write cut short
// (a full disk, a kill) never costs what the slot before it kept. Only a
// regular file of this user is read or written: anything else at the name
// is refused by name and left alone.
#ifndef ZEB_FOUNDATION_BASE_ZEB_LOSS_FILE_H_
#define ZEB_FOUNDATION_BASE_ZEB_LOSS_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// One sum: a line of the operator log still to be written.
struct ZebKeptLoss {
  unsigned long code = 0;
  std::string codeName;
  std::string source;
  uint64_t count = 0;
  std::string what;
  std::string file;
  unsigned long line = 0;
};

// The header at the start of each slot, in the host's byte order. The hash
// (FNV-1a) covers the sequence, the length and the text that follows.
struct ZebKeptSlotHeader {
  char magic[8];      // ZEB_KEPT_MAGIC
  uint64_t sequence;  // the file's writes in turn: the higher, the newer
  uint64_t length;    // bytes of text after the header
  uint64_t hash;
};
static_assert(sizeof(ZebKeptSlotHeader) == 32);
static_assert(offsetof(ZebKeptSlotHeader, sequence) == 8);
static_assert(offsetof(ZebKeptSlotHeader, length) == 16);
static_assert(offsetof(ZebKeptSlotHeader, hash) == 24);
static_assert(std::is_trivially_copyable_v<ZebKeptSlotHeader>);

inline constexpr char ZEB_KEPT_MAGIC[8] = {'Z', 'E', 'B', 'L', 'O', 'S', 'S', '1'};
// Each slot's room, header included; slot n starts at n times this.
inline constexpr size_t ZEB_KEPT_SLOT_BYTES = size_t{1} << 20;
inline constexpr int ZEB_KEPT_SLOTS = 2;
// Longest field of a sum in the file; longer ones are cut.
inline constexpr size_t ZEB_KEPT_FIELD_MAX = 256;

// The slot (header and text) that keeps sums as write sequence; empty when
// they do not fit in a slot.
std::string ZebKeptSlot(const std::vector<ZebKeptLoss>& sums, uint64_t sequence);

// What a file's newest sound slot keeps.
struct ZebKeptSet {
  int slot = -1;          // -1: no sound slot
  uint64_t sequence = 0;  // the highest sequence of the sound slots
  std::vector<ZebKeptLoss> sums;
};

// The newest sound slot of the file's bytes (its first slots' worth).
ZebKeptSet ZebNewestKeptSet(std::string_view file);

// The file at one name, held open from Open to Remove.
class ZebKeptSumsFile {
 public:
  ZebKeptSumsFile() = default;
  ~ZebKeptSumsFile();
  ZebKeptSumsFile(const ZebKeptSumsFile&) = delete;
  ZebKeptSumsFile& operator=(const ZebKeptSumsFile&) = delete;

  // Opens path, or makes it (mode 0600): "" when it is held, else why not,
  // naming path and what stands there (a link, a folder, a FIFO, a device,
  // another user's file), which is neither followed nor written.
  std::string Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // What the file keeps; the next write goes to the other slot.
  ZebKeptSet Read();

  // Writes sums into the slot that does not hold the newest sound set, or
  // empties the file when there are none: "" once they are kept, else why
  // not (the other slot is untouched).
  std::string Write(const std::vector<ZebKeptLoss>& sums);

  // Empties the file: "" or why not.
  std::string Clear();

  // Removes the file, when its name still holds it, and closes it.
  void Remove();

 private:
  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int live_ = -1;          // the slot of the newest sound set, or -1
  uint64_t sequence_ = 0;  // the newest set's sequence
  bool empty_ = false;     // the file holds no byte
};

#endif  // ZEB_FOUNDATION_BASE_ZEB_LOSS_FILE_H_
