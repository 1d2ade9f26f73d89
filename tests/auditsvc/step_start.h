// The append-step harness's records and starting logs: the records that the
// writers and the test write (each role with a tag of its own, all tags of
// one length; in most states each role with a data length of its own too,
// so that even the first part of a record tells whose it is, and in the
// states of one shape every record with the data length of the record under
// test, so that any two share a header), the log a starting state begins
// with, its end hint, and the book of what a pair wrote, what the writers
// acknowledged and when.
#ifndef ZEB_TESTS_AUDITSVC_STEP_START_H_
#define ZEB_TESTS_AUDITSVC_STEP_START_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <string>

#include "tests/auditsvc/audit_fixture.h"
#include "tests/auditsvc/step_walk.h"

namespace steps {

// Data lengths by role. Records the test writes itself come from element
// EARLIER; the writers' from the worker's element.
constexpr uint32_t kStartData = 100, kWarmData = 20, kOtherData = 30, kSecondData = 40, kWorkerData = 50, kNewData = 60,
                   kRenamedData = 70, kInnerData = 80, kDeadData = 3000, kTestData = 10;

// A record as zebuilsf of element writes it for LineOf(tag, data) (the
// message's persistence and format set, as PRINT wants them).
inline Bytes RecordOf(const std::string& element, const std::string& tag, uint32_t data, bool put = false) {
  const Message message = put ? Put(data, tag, "") : Get(data, tag);
  Bytes record = ExpectedRecord(message, Expect{1, element, 1, -1, data, false});
  PutWord(&record, rec::kHeader + rec::kMsg + 16, 1);
  PutWord(&record, rec::kHeader + rec::kMsg + 20, 2);
  return record;
}

inline std::string LineOf(const std::string& tag, uint32_t data) {
  return MessageLine(Get(data, tag), "persistence 1 format 2");
}

inline Bytes Front(const Bytes& bytes, size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + long(std::min(n, bytes.size())));
}

inline void Append(Bytes* to, const Bytes& bytes) { to->insert(to->end(), bytes.begin(), bytes.end()); }

inline Bytes ReadBytes(const std::string& path, bool* exists = nullptr) {
  struct stat st;
  if (exists != nullptr) *exists = stat(path.c_str(), &st) == 0;
  return FileBytes(path);
}

// The bytes of a file open as fd (one whose name is gone).
inline Bytes ReadOpen(int fd) {
  Bytes bytes;
  std::vector<unsigned char> buffer(65536);
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
    if (n <= 0) return bytes;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    at += n;
  }
}

// Appends as another program would: O_APPEND, no lock.
inline bool AppendTo(const std::string& path, const Bytes& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  close(fd);
  return done;
}

// The end hint as this system's writers leave it: the last record's start
// and end.
inline Bytes HintValue(uint64_t lastStart, uint64_t end) {
  Bytes value(16);
  memcpy(value.data(), &lastStart, 8);
  memcpy(value.data() + 8, &end, 8);
  return value;
}

inline bool SetHint(const std::string& path, const Bytes& value) {
  return setxattr(path.c_str(), "user.zebu.end", value.data(), value.size(), 0) == 0;
}

// A record whose message is itself a whole audit record (as a forwarded
// one may be), then filler bytes; *innerAt: where the inner record starts.
inline Bytes CarrierRecord(size_t filler, size_t* innerAt, size_t* innerLength) {
  const Bytes inner = RecordOf("INNER", "INNER", kInnerData);
  const uint32_t data = uint32_t(inner.size() + filler);
  Bytes carrier = RecordOf("EARLIER", "CARRIER", data);
  *innerAt = rec::kHeader + rec::kGetDetail;
  *innerLength = inner.size();
  std::copy(inner.begin(), inner.end(), carrier.begin() + long(*innerAt));
  std::fill(carrier.begin() + long(*innerAt + inner.size()), carrier.begin() + long(*innerAt + data), 'f');
  return carrier;
}

// What a pair wrote, and which of its records were acknowledged (the new
// writer's apart), in the order of the pair's events: each acknowledgement
// and the adversary's action take the next number.
struct PairBook {
  Written written;
  std::map<std::string, unsigned> acknowledged;  // tag: when
  unsigned events = 0;
  unsigned acted = UINT32_MAX;  // when the adversary acted (UINT32_MAX: not yet)

  void Record(const std::string& tag, const Bytes& bytes, bool acknowledge) {
    written.records[tag] = bytes;
    if (acknowledge) Acknowledge(tag);
  }
  // The first acknowledgement of a record counts; one decided before the
  // action (its writer had made its last look) counts as made before it.
  void Acknowledge(const std::string& tag, bool decidedBeforeAction = false) {
    acknowledged.emplace(tag, decidedBeforeAction && acted != UINT32_MAX ? acted - 1 : ++events);
  }
  void Act() { acted = ++events; }
  bool AcknowledgedBeforeAction(const std::string& tag) const {
    const auto ack = acknowledged.find(tag);
    return ack != acknowledged.end() && ack->second < acted;
  }
};

// Where a log starts from.
struct StartState {
  const char* name;
  enum Tail { kNoTail, kDeadRecord, kCarrierCut, kForeignText } tail;
  int records;  // whole records S0, S1, ... at the start
  enum Hint { kHintLast, kHintStale, kHintInner } hint;
  bool carrierInside;  // a whole record that holds a record, after S0
  bool ownEnd;         // the writer appends W first, so it knows its end
  bool otherAppended;  // then another writer appends O1
  uint32_t data;       // the data of X0, the record under test
  long shortWrite;     // the first write longer than this writes only this (-1: none)
  bool oneShape;       // every record (and the dead writer's) has X0's data length

  // The data length of a role's record.
  uint32_t DataOf(uint32_t own) const { return oneShape ? data : own; }
};

// Writes the log of state, with its end hint. false when the file system
// keeps no hint.
inline bool WriteStart(const StartState& state, const std::string& log, PairBook* book) {
  Bytes content;
  uint64_t lastStart = 0, firstEnd = 0, innerStart = 0, innerEnd = 0;
  for (int i = 0; i < state.records; ++i) {
    const std::string tag = "S" + std::to_string(i);
    const Bytes record = RecordOf("EARLIER", tag, state.DataOf(kStartData + uint32_t(i)));
    book->Record(tag, record, true);
    lastStart = content.size();
    Append(&content, record);
    if (i == 0) firstEnd = content.size();
    if (i == 0 && state.carrierInside) {
      size_t inner = 0, length = 0;
      const Bytes carrier = CarrierRecord(500, &inner, &length);
      book->Record("CARRIER", carrier, true);
      innerStart = content.size() + inner;
      innerEnd = innerStart + length;
      Append(&content, carrier);
    }
  }
  const uint64_t recordsEnd = content.size();
  if (state.tail == StartState::kDeadRecord) {
    const Bytes dead = state.oneShape ? RecordOf("EARLIER", "D0", state.data) : RecordOf("DEAD", "DEAD", kDeadData);
    book->written.chunks.push_back(dead);
    Append(&content, Front(dead, state.oneShape ? dead.size() / 2 : 1000));
  } else if (state.tail == StartState::kCarrierCut) {
    // Cut 200 bytes after its inner record: the record it claims to be ends
    // 500 bytes after that one, inside a record appended after it.
    size_t inner = 0, length = 0;
    const Bytes carrier = CarrierRecord(500, &inner, &length);
    book->written.chunks.push_back(carrier);
    Append(&content, Front(carrier, inner + length + 200));
  } else if (state.tail == StartState::kForeignText) {
    const std::string text(100, 'x');
    book->written.chunks.emplace_back(text.begin(), text.end());
    Append(&content, book->written.chunks.back());
  }
  WriteFile(log, std::string(content.begin(), content.end()));
  chmod(log.c_str(), 0660);
  switch (state.hint) {
    case StartState::kHintLast:
      return SetHint(log, HintValue(lastStart, recordsEnd));
    case StartState::kHintStale:
      return SetHint(log, HintValue(0, firstEnd));
    case StartState::kHintInner:
      return SetHint(log, HintValue(innerStart, innerEnd));
  }
  return false;
}

}  // namespace steps

#endif  // ZEB_TESTS_AUDITSVC_STEP_START_H_
