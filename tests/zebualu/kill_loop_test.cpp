// Kill loops: plug-in writers of one audit log killed (kill -9) again and
// again while they append, with nothing between them and the kernel (no
// shim, no stop). Four writers are sent two records each; at a random
// moment the writer that holds the log's lock (as the kernel's table of
// locks names it; else one picked at random) is killed, the others answer
// theirs, and a new writer takes the killed one's place. Every record
// carries a tag of its own. In one loop every record has one shape (one
// data and tag length, so that any two share a header); in the other each
// writer's records have shapes of their own. At the end the log holds every
// record that a writer acknowledged, once and whole, and no record that
// nobody wrote, and zebualu PRINT reads it all.
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <set>

#include "auditfile/audit_record.h"
#include "tests/auditsvc/step_process.h"
#include "tests/zebualu/zebualu_fixture.h"

namespace zebutest {
namespace {

using steps::Millis;
using steps::StepProcess;

constexpr int kWriters = 4;
constexpr int kRecordsPerRound = 2;  // sent to each writer before each kill
constexpr steps::Millis kAnswer{60000};

// The pid of the process that holds the flock of the file with inode ino,
// as /proc/locks names it; -1 when none does.
pid_t LockHolder(ino_t ino) {
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(ino);
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string id, kind, advisory, mode, pid, device;
    if (!(words >> id >> kind >> advisory >> mode >> pid >> device) || kind != "FLOCK") continue;
    if (device.size() > inode.size() && device.compare(device.size() - inode.size(), inode.size(), inode) == 0)
      return pid_t(std::stol(pid));
  }
  return -1;
}

// What the loop sent and what came of it.
struct Book {
  std::map<std::string, uint32_t> sent;  // tag: data length
  std::set<std::string> acknowledged;
  std::vector<std::string> refusals;
};

// One writer's process and the tags it was sent and has not answered.
struct Writer {
  std::unique_ptr<StepProcess> process;
  std::deque<std::string> waiting;

  // Takes an answer for the oldest record sent.
  void Answered(const std::string& line, Book* book) {
    if (waiting.empty()) return;
    if (line == "inbound 1") {
      book->acknowledged.insert(waiting.front());
    } else {
      book->refusals.push_back(waiting.front() + ": " + line);
    }
    waiting.pop_front();
  }
};

// A log read record by record from its first byte.
struct LogReading {
  size_t records = 0;
  std::map<std::string, int> times;  // tag: whole records of the writers
  std::vector<std::string> unwritten;  // what nobody wrote
};

// The length of the record at `at` when it is one the writers were sent,
// whole: its tag is one sent with its data length, and its data holds the
// platform's pattern (byte i is i * 7 + 3); 0 otherwise.
uint64_t SentRecordAt(const Bytes& log, size_t at, const Book& book, std::string* tag) {
  if (log.size() - at < 36) return 0;
  const uint32_t type = auditfix::WordAt(log, at), detail = auditfix::WordAt(log, at + 24),
                 data = auditfix::WordAt(log, at + 28), tagLength = auditfix::WordAt(log, at + 32);
  if (type != LOG_TYPE_GET && type != LOG_TYPE_PUT) return 0;
  const uint64_t length = 36 + uint64_t(detail) + data + tagLength;
  if (length > log.size() - at) return 0;
  tag->assign(log.begin() + long(at + length - tagLength), log.begin() + long(at + length));
  const auto sent = book.sent.find(*tag);
  if (sent == book.sent.end() || sent->second != data) return 0;
  for (uint32_t i = 0; i < data; ++i)
    if (log[at + 36 + detail + i] != static_cast<unsigned char>(i * 7 + 3)) return 0;
  return length;
}

// Reads the log from its first byte: the records sent, and between them
// what nobody wrote (up to the next offset where a record sent lies whole).
LogReading ReadLog(const Bytes& log, const Book& book) {
  LogReading reading;
  std::string tag;
  for (size_t at = 0; at < log.size();) {
    if (const uint64_t length = SentRecordAt(log, at, book, &tag)) {
      ++reading.times[tag];
      ++reading.records;
      at += length;
      continue;
    }
    size_t next = at + 1;
    while (next < log.size() && SentRecordAt(log, next, book, &tag) == 0) ++next;
    reading.unwritten.push_back(std::to_string(next - at) + " bytes at offset " + std::to_string(at));
    at = next;
  }
  return reading;
}

class KillLoop : public ZebualuTest {
 protected:
  // Runs kills rounds; shape(writer, n) gives the data length of a writer's
  // record n, tag(writer, n) its tag.
  void Run(const char* name, int kills, const std::function<uint32_t(int, int)>& shape,
           const std::function<std::string(int, int)>& tag) {
    const auto started = std::chrono::steady_clock::now();
    const std::string log = Path("eb.log");
    AuditElement(log);
    Book book;
    std::vector<Writer> writers(kWriters);
    for (Writer& writer : writers) writer.process = StartWriter();
    std::mt19937 random(4242);
    int sent = 0, holders = 0;
    for (int round = 0; round < kills; ++round) {
      for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kRecordsPerRound; ++i, ++sent) {
          const std::string t = tag(w, sent);
          book.sent[t] = shape(w, sent);
          writers[size_t(w)].waiting.push_back(t);
          writers[size_t(w)].process->Send("inbound data " + std::to_string(book.sent[t]) + " tag " + t +
                                           " persistence 1 format 2");
        }
      }
      const size_t victim = Victim(writers, log, random, &holders);
      kill(writers[victim].process->pid(), SIGKILL);
      for (size_t w = 0; w < writers.size(); ++w) {
        Writer& writer = writers[w];
        if (w == victim) {
          // What it answered before it ended was acknowledged.
          std::istringstream lines(writer.process->ReadToEnd(kAnswer).value_or(""));
          for (std::string line; std::getline(lines, line);)
            if (line.rfind("inbound ", 0) == 0) writer.Answered(line, &book);
          writer.waiting.clear();
          writer.process->Wait(kAnswer);
          writer.process = StartWriter();
          continue;
        }
        while (!writer.waiting.empty()) {
          const std::optional<std::string> line = writer.process->Reply(kAnswer);
          ASSERT_TRUE(line) << "writer " << writer.process->pid() << " did not answer";
          writer.Answered(*line, &book);
        }
      }
    }
    for (Writer& writer : writers) EXPECT_EQ(writer.process->Wait(kAnswer), 0);
    // A last writer settles the end: it cuts back what a killed one left.
    book.sent["last"] = 10;
    auto last = StartWriter();
    EXPECT_EQ(last->Call("inbound data 10 tag last persistence 1 format 2", kAnswer), "inbound 1");
    book.acknowledged.insert("last");
    EXPECT_EQ(last->Wait(kAnswer), 0);

    const LogReading reading = ReadLog(FileBytes(log), book);
    std::vector<std::string> lost, twice;
    for (const std::string& t : book.acknowledged)
      if (reading.times.count(t) == 0) lost.push_back(t);
    for (const auto& [t, times] : reading.times)
      if (times > 1) twice.push_back(t);
    const std::string printed = RunOk("PRINT PFILE(eb.log) COUNT\n");
    std::ostringstream said;
    said << name << ": " << kills << " kills (" << holders << " of the lock's holder), " << book.acknowledged.size()
         << " of " << book.sent.size() << " records acknowledged, " << lost.size() << " acknowledged records lost, "
         << reading.unwritten.size() << " records nobody wrote, " << twice.size() << " records twice, "
         << book.refusals.size() << " refused, in " << std::fixed << std::setprecision(1)
         << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s";
    std::cout << said.str() << "\n";
    EXPECT_TRUE(lost.empty()) << said.str() << "; lost: " << ::testing::PrintToString(lost);
    EXPECT_TRUE(reading.unwritten.empty()) << said.str() << ": " << ::testing::PrintToString(reading.unwritten);
    EXPECT_TRUE(twice.empty()) << said.str() << "; twice: " << ::testing::PrintToString(twice);
    EXPECT_TRUE(book.refusals.empty()) << said.str() << ": " << ::testing::PrintToString(book.refusals);
    EXPECT_TRUE(Contains(printed, "PRINT record count: " + std::to_string(reading.records) + ".")) << printed;
    EXPECT_FALSE(Contains(printed, "ZEBU2033")) << printed;
  }

 private:
  // The writer to kill: the one that holds the log's lock at the first to
  // fourth time (at random) that one is seen holding it, looking for 20 ms
  // at most; else one picked at random.
  static size_t Victim(const std::vector<Writer>& writers, const std::string& log, std::mt19937& random,
                       int* holders) {
    struct stat st {};
    int sightings = int(random() % 4);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (stat(log.c_str(), &st) == 0 && std::chrono::steady_clock::now() < until) {
      const pid_t holder = LockHolder(st.st_ino);
      for (size_t w = 0; w < writers.size(); ++w) {
        if (writers[w].process->pid() == holder && sightings-- == 0) {
          ++*holders;
          return w;
        }
      }
    }
    return random() % writers.size();
  }

  // A plug-in writer of element EB.
  std::unique_ptr<StepProcess> StartWriter() {
    auto writer = std::make_unique<StepProcess>(std::vector<std::string>{INLINE_PROCESS_PATH, ZEBUILSF_PATH},
                                                ChildEnvironment(settings_),
                                                Path("writer" + std::to_string(++started_) + ".err"));
    writer->Reply(kAnswer);  // the library's line
    EXPECT_EQ(writer->Reply(kAnswer).value_or("").rfind("ready", 0), 0u);
    EXPECT_EQ(writer->Call("element business EB", kAnswer), "element");
    EXPECT_EQ(writer->Call("initialize", kAnswer), "initialize 1");
    return writer;
  }

  int started_ = 0;
};

// Records of 32 KiB of data, every tag of 9 bytes.
TEST_F(KillLoop, WritersOfOneShapeKilledLoseNoAcknowledgedRecord) {
  char tag[16];
  Run("one shape", 150, [](int, int) { return uint32_t(32768); },
      [&](int writer, int n) {
        snprintf(tag, sizeof tag, "w%d-%06d", writer, n);
        return std::string(tag);
      });
}

// Each writer's records of 2 to 64 KiB of data, tags of their own lengths.
TEST_F(KillLoop, WritersOfMixedShapesKilledLoseNoAcknowledgedRecord) {
  Run("mixed shapes", 150, [](int writer, int n) { return uint32_t(2048 * (1 + (writer * 7 + n * 3) % 32) + writer); },
      [](int writer, int n) { return "m" + std::to_string(writer) + "-" + std::to_string(n); });
}

}  // namespace
}  // namespace zebutest
