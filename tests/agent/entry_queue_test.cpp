// The agent's side of an entry's queue against the end of its writer: a
// writer that ended is gone also when another process has taken its pid,
// however soon; a writer that runs is not.
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "agent/entry_queue.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/process/zeb_proc.h"
#include "tests/support/process_at_pid.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

using EntryQueueTest = SysvTest;

// A writer process: it makes its Notify, as an exit does when it registers,
// sends its EventInfo and its record, and waits to be ended (killed: its
// Notify stays).
struct Writer {
  pid_t pid = -1;
  EventInfo notify{};
  ProcInfo record{nullptr};
};

Writer StartWriter() {
  int pipes[2];
  Writer writer;
  if (pipe(pipes) != 0) return writer;
  writer.pid = StartChild([&pipes] {
    auto* own = new Notify(KeyNotify, 1);
    EventInfo info;
    own->make_ref(&info);
    ProcInfo self;
    const bool sent = write(pipes[1], &info, sizeof info) == sizeof info &&
                      write(pipes[1], &self, sizeof self) == sizeof self;
    pause();
    return sent ? 0 : 1;
  });
  close(pipes[1]);
  if (read(pipes[0], &writer.notify, sizeof writer.notify) != sizeof writer.notify ||
      read(pipes[0], &writer.record, sizeof writer.record) != sizeof writer.record)
    writer.pid = -1;
  close(pipes[0]);
  return writer;
}

TEST_F(EntryQueueTest, AWriterWhosePidIsTakenAtOnceIsGone) {
  Writer writer = StartWriter();
  ASSERT_GT(writer.pid, 0);
  EXPECT_EQ(PidOf(&writer.record.id), writer.pid);
  {
    EntryQueue queue("EntryQueueTest");
    ASSERT_EQ(queue.Create(4096), 0u);
    ASSERT_EQ(queue.OpenWriter(&writer.notify), 0u);
    ProcInfo peer(writer.record);
    ASSERT_EQ(queue.MakeQueue("QUOTES", &peer, 0, 15), 0u);
    EXPECT_FALSE(queue.WriterGone());

    kill(writer.pid, SIGKILL);
    EXPECT_EQ(JoinChild(writer.pid), 128 + SIGKILL);
    ProcessAtPid impostor(writer.pid);
    ASSERT_EQ(impostor.Pid(), writer.pid) << "no process could be started at pid " << writer.pid;
    EXPECT_TRUE(queue.WriterGone());
  }
  // What the killed writer left.
  Gleen();
}

}  // namespace
