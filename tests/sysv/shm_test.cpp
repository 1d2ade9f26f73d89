// Shared-memory segments: one attachment per process, removal by the owner,
// growth followed by another process, leftovers under the common area's
// fixed key, and bounds of reads and writes.
#include <sys/shm.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "foundation/sysv/zeb_common_area.h"
#include "foundation/sysv/zeb_shm.h"
#include "tests/support/process_at_pid.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

using ShmTest = SysvTest;

ShmInfo InfoOf(const Shm& shm) {
  ShmInfo info;
  shm.make_ref(&info);
  return info;
}

// Attach count of the segment under key, -1 when there is none.
long Attached(int32_t key) {
  int shmid = shmget(key, 0, 0);
  struct shmid_ds ds;
  if (shmid < 0 || shmctl(shmid, IPC_STAT, &ds) != 0) return -1;
  return static_cast<long>(ds.shm_nattch);
}

TEST_F(ShmTest, AnOwnersNewSegmentIsZeroedSizedAndMode0660) {
  Shm shm(KeyShm, 1000);
  unsigned long err = 0;
  ASSERT_EQ(shm.Valid(err), 1);
  EXPECT_EQ(shm.IsInitialized(), 0);
  EXPECT_GE(shm.Size(), 1000u);
  const char* bytes = static_cast<const char*>(shm.address(0));
  EXPECT_EQ(std::count(bytes, bytes + 1000, 0), 1000);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(shmget(InfoOf(shm).key.key, 0, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
  shm.Initialized();
  EXPECT_EQ(shm.IsInitialized(), 1);
}

TEST_F(ShmTest, UsersInOneProcessShareOneAttachment) {
  auto owner = std::make_unique<Shm>(KeyShm, 100);
  ShmInfo info = InfoOf(*owner);
  auto referrer = std::make_unique<Shm>(&info);
  EXPECT_EQ(referrer->address(0), owner->address(0));
  EXPECT_EQ(referrer->IsInitialized(), 1);
  EXPECT_EQ(Attached(info.key.key), 1);
  referrer.reset();
  EXPECT_EQ(Attached(info.key.key), 1);
  strcpy(static_cast<char*>(owner->address(10)), "still usable");
  owner.reset();
  EXPECT_EQ(Attached(info.key.key), -1);
}

// Attach count of the segment shmid and whether it is marked for removal;
// -1 when it exists no more.
long AttachedById(int shmid, bool* removed = nullptr) {
  struct shmid_ds ds;
  if (shmctl(shmid, IPC_STAT, &ds) != 0) return -1;
  if (removed != nullptr) *removed = (ds.shm_perm.mode & SHM_DEST) != 0;
  return static_cast<long>(ds.shm_nattch);
}

// The owner removes its segment as it goes: no key finds it any more, and
// the kernel frees it at the last detach, also when that user crashes, so
// that nothing is left that no key file names.
TEST_F(ShmTest, AnOwnerThatGoesFirstLeavesTheSegmentToItsLastUser) {
  auto owner = std::make_unique<Shm>(KeyShm, 100);
  ShmInfo info = InfoOf(*owner);
  const int shmid = shmget(info.key.key, 0, 0);
  auto referrer = std::make_unique<Shm>(&info);
  owner.reset();
  strcpy(static_cast<char*>(referrer->address(0)), "still here");
  bool removed = false;
  EXPECT_EQ(AttachedById(shmid, &removed), 1);
  EXPECT_TRUE(removed);
  EXPECT_EQ(Attached(info.key.key), -1);
  referrer.reset();
  EXPECT_EQ(AttachedById(shmid), -1);

  owner = std::make_unique<Shm>(KeyShm, 100);
  info = InfoOf(*owner);
  const int crashedId = shmget(info.key.key, 0, 0);
  Channel attached, ownerGone;
  pid_t user = StartChild([&] {
    Shm mine(&info);
    attached.Send();
    ownerGone.Receive();
    kill(getpid(), SIGKILL);
    return 0;
  });
  ASSERT_EQ(attached.Receive(), 'x');
  owner.reset();
  EXPECT_EQ(AttachedById(crashedId), 1);
  ownerGone.Send();
  EXPECT_EQ(JoinChild(user), 128 + SIGKILL);
  EXPECT_EQ(AttachedById(crashedId), -1);
}

TEST_F(ShmTest, AttachingWithoutAnOwnerFails) {
  Shm common(KeyCommonRef, 0);
  unsigned long err = 0;
  EXPECT_EQ(common.Valid(err), 0);
  ShmInfo gone = {};
  gone.key.key = 0x65000001;
  gone.key.type = KeyShm;
  Shm stored(&gone);
  EXPECT_EQ(stored.Valid(err), 0);
  EXPECT_EQ(err, static_cast<unsigned long>(ENOENT));
}

// A key kept in shared memory may name another's segment once its own has
// gone: one without our mark, or with a mark that names another process
// than its creator, is not attached.
TEST_F(ShmTest, AStoredKeyAttachesOnlyASegmentOfOurs) {
  const std::string path = Stem() + "-planted";
  WriteFile(path, "\n");
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "a mark of another process" : "no mark");
    ShmInfo info = {};
    info.key = {KeyShm, KeyOfPath(path), 1, {}};
    pid_t maker = 0;
    const int id = PlantSegment(info.key.key, 64, marked, &maker);
    ASSERT_GE(id, 0);
    if (marked) {
      auto* bytes = static_cast<char*>(shmat(id, nullptr, 0));
      ASSERT_NE(bytes, reinterpret_cast<char*>(-1));
      SegmentMark mark;
      memcpy(&mark, bytes + 64, sizeof mark);
      ASSERT_EQ(mark.pid, maker);
      mark.pid = getpid();
      memcpy(bytes + 64, &mark, sizeof mark);
      shmdt(bytes);
    }
    Shm stored(&info);
    unsigned long err = 0;
    EXPECT_EQ(stored.Valid(err), 0);
    EXPECT_EQ(err, static_cast<unsigned long>(ENOENT));
    EXPECT_EQ(stored.NotOurs(), 1);
    EXPECT_EQ(Attached(info.key.key), 0);
    shmctl(id, IPC_RMID, nullptr);
  }
  unlink(path.c_str());
}

TEST_F(ShmTest, IsSameInfoComparesKeyAndType) {
  Shm shm(KeyShm, 100);
  ShmInfo info = InfoOf(shm);
  EXPECT_EQ(shm.isSameInfo(&info), 1);
  ShmInfo otherType = info;
  otherType.key.type = KeyCommon;
  EXPECT_EQ(shm.isSameInfo(&otherType), 0);
  ShmInfo otherKey = info;
  otherKey.key.key += 1;
  EXPECT_EQ(shm.isSameInfo(&otherKey), 0);
}

TEST_F(ShmTest, ReadsAndWritesStayInsideTheSegment) {
  Shm shm(KeyShm, 64);
  char text[8] = "abcdefg";
  unsigned long size = shm.Size();
  EXPECT_EQ(shm.shmwrite(text, size - 8, 8), 1);
  char back[8] = {0};
  EXPECT_EQ(shm.shmread(back, size - 8, 8), 1);
  EXPECT_STREQ(back, "abcdefg");
  EXPECT_EQ(shm.shmwrite(text, size - 7, 8), 0);
  EXPECT_EQ(shm.shmread(back, ULONG_MAX, 2), 0);
}

// The owner grows a segment and publishes the new one in a second segment;
// another process that attached the first notices and re-attaches.
TEST_F(ShmTest, AnotherProcessFollowsAnExpansion) {
  Shm common(KeyCommon, 4096);
  auto* slot = static_cast<ShmInfo*>(common.address(0));
  Shm* table = new Shm(KeyShm, 100);
  strcpy(static_cast<char*>(table->address(0)), "first part");
  table->make_ref(slot);
  Channel attached, expanded;
  pid_t child = StartChild([&] {
    Shm area(KeyCommonRef, 0);
    auto* published = static_cast<ShmInfo*>(area.address(0));
    auto mine = std::make_unique<Shm>(published);
    if (strcmp(static_cast<char*>(mine->address(0)), "first part") != 0) return 1;
    attached.Send();
    expanded.Receive();
    if (mine->isSameInfo(published)) return 2;
    // The old segment is still mapped here until this process lets go.
    if (strcmp(static_cast<char*>(mine->address(0)), "first part") != 0) return 3;
    mine = std::make_unique<Shm>(published);
    unsigned long err = 0;
    if (!mine->Valid(err) || mine->Size() < 200) return 4;
    if (strcmp(static_cast<char*>(mine->address(0)), "first part") != 0) return 5;
    return strcmp(static_cast<char*>(mine->address(150)), "second part") == 0 ? 0 : 6;
  });
  ASSERT_EQ(attached.Receive(), 'x');
  int32_t oldKey = slot->key.key;
  ASSERT_EQ(Expand(table, 100, 200), 1);
  strcpy(static_cast<char*>(table->address(150)), "second part");
  table->make_ref(slot);
  EXPECT_NE(slot->key.key, oldKey);
  // Removed by its owner, the old segment lives on while the child uses it.
  EXPECT_EQ(Attached(oldKey), -1);
  expanded.Send();
  EXPECT_EQ(JoinChild(child), 0);
  delete table;
}

TEST_F(ShmTest, AnExpansionTheSystemRefusesLeavesTheOldSegment) {
  Shm* table = new Shm(KeyShm, 100);
  strcpy(static_cast<char*>(table->address(0)), "kept");
  Shm* before = table;
  EXPECT_EQ(Expand(table, 100, ULONG_MAX), 0);
  EXPECT_EQ(table, before);
  EXPECT_STREQ(static_cast<char*>(table->address(0)), "kept");
  delete table;
}

TEST_F(ShmTest, ACommonAreaOfAnEndedAgentIsReplacedWhileStillAttached) {
  // An agent that was killed leaves its area, still attached by a process
  // that has not noticed yet (this one).
  Channel created;
  pid_t agent = StartChild([&] {
    Shm area(KeyCommon, 256);
    strcpy(static_cast<char*>(area.address(0)), "old agent");
    created.Send();
    pause();
    return 0;
  });
  ASSERT_EQ(created.Receive(), 'x');
  auto attached = std::make_unique<Shm>(KeyCommonRef, 0);
  ASSERT_STREQ(static_cast<char*>(attached->address(0)), "old agent");
  kill(agent, SIGKILL);
  JoinChild(agent);
  {
    Shm area(KeyCommon, 256);
    unsigned long err = 0;
    ASSERT_EQ(area.Valid(err), 1);
    EXPECT_NE(area.address(0), attached->address(0));
    EXPECT_STREQ(static_cast<char*>(area.address(0)), "");
    EXPECT_STREQ(static_cast<char*>(attached->address(0)), "old agent");
    EXPECT_EQ(ReadFile(Stem() + ".shm"), KeyText(getpid()));
  }
  // The old area went with its last user.
  attached.reset();
}

// An agent killed as soon as its area exists, before or after it has
// written its identity into it, and its pid taken at once by another
// process: the next agent replaces the area at once, under the same key
// (the area's creator is named with its start, by the area or by the key
// file, and no process of that start runs).
TEST_F(ShmTest, AKilledAgentsAreaIsReplacedWhenItsPidIsTakenAtOnce) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "the area names its agent" : "the area names no agent yet");
    Channel created;
    const pid_t agent = StartChild([&] {
      Shm area(KeyCommon, sizeof(CommonArea));
      if (named) static_cast<CommonArea*>(area.address(0))->agent_proc = ProcInfo();
      created.Send();
      pause();
      return 0;
    });
    ASSERT_EQ(created.Receive(), 'x');
    const int32_t key = KeyOfPath(Stem() + ".shm");
    const int left = shmget(key, 0, 0);
    ASSERT_GE(left, 0);
    kill(agent, SIGKILL);
    JoinChild(agent);
    ProcessAtPid impostor(agent);
    ASSERT_EQ(impostor.Pid(), agent) << "no process could be started at pid " << agent;
    {
      Shm area(KeyCommon, sizeof(CommonArea));
      unsigned long err = 0;
      ASSERT_EQ(area.Valid(err), 1) << err;
      EXPECT_EQ(KeyOfPath(Stem() + ".shm"), key);
      struct shmid_ds ds;
      EXPECT_NE(shmctl(left, IPC_STAT, &ds), 0);
    }
  }
}

// Another program's segment under the area's key (keys take 16 bits of a
// key file's inode), made by a process that runs, with a key file of ours
// that names an ended process: the agent leaves it alone and makes its area
// under a new key file.
TEST_F(ShmTest, AnotherProgramsSegmentUnderTheAreasKeyIsLeftAlone) {
  const std::string path = Stem() + ".shm";
  WriteFile(path, std::to_string(EndedPid()) + "\n");
  const int32_t key = KeyOfPath(path);
  const int foreign = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(foreign, 0);
  void* bytes = shmat(foreign, nullptr, 0);
  ASSERT_NE(bytes, reinterpret_cast<void*>(-1));
  strcpy(static_cast<char*>(bytes), "another program's");
  {
    Shm area(KeyCommon, sizeof(CommonArea));
    unsigned long err = 0;
    ASSERT_EQ(area.Valid(err), 1) << err;
    EXPECT_NE(KeyOfPath(path), key);
    EXPECT_EQ(ReadFile(path), KeyText(getpid()));
  }
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(foreign, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.__key, key);
  EXPECT_STREQ(static_cast<char*>(bytes), "another program's");
  shmdt(bytes);
  shmctl(foreign, IPC_RMID, nullptr);
}

// Another agent's area, which runs, under the area's key: made under
// another key file whose key is the same. It is no area of this key file:
// the agent leaves it alone and makes its area under a new key file, rather
// than fail.
TEST_F(ShmTest, AnotherAgentsAreaUnderTheAreasKeyIsLeftAlone) {
  const std::string path = Stem() + ".shm";
  WriteFile(path, std::to_string(EndedPid()) + "\n");
  const int32_t key = KeyOfPath(path);
  struct stat other;
  ASSERT_EQ(stat(Folder().c_str(), &other), 0);
  const int foreign = shmget(key, 64 + sizeof(SegmentMark), IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(foreign, 0);
  auto* bytes = static_cast<char*>(shmat(foreign, nullptr, 0));
  ASSERT_NE(bytes, reinterpret_cast<char*>(-1));
  const unsigned long long start = StartTicks(getpid());
  const uint64_t boot = Boot();
  const SegmentMark mark = {ZEB_SEGMENT_MARK,
                            64,
                            getpid(),
                            static_cast<uint32_t>(start),
                            static_cast<uint32_t>(start >> 32),
                            static_cast<uint32_t>(boot),
                            static_cast<uint32_t>(boot >> 32),
                            static_cast<uint32_t>(other.st_ino)};
  memcpy(bytes + 64, &mark, sizeof mark);
  strcpy(bytes, "another agent's");
  {
    Shm area(KeyCommon, sizeof(CommonArea));
    unsigned long err = 0;
    ASSERT_EQ(area.Valid(err), 1) << err;
    EXPECT_NE(KeyOfPath(path), key);
  }
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(foreign, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.__key, key);
  EXPECT_STREQ(bytes, "another agent's");
  shmdt(bytes);
  shmctl(foreign, IPC_RMID, nullptr);
}

TEST_F(ShmTest, ACommonAreaOfALiveCreatorIsNotTakenOver) {
  Shm first(KeyCommon, 256);
  strcpy(static_cast<char*>(first.address(0)), "first");
  {
    Shm second(KeyCommon, 256);
    unsigned long err = 0;
    EXPECT_EQ(second.Valid(err), 0);
    EXPECT_EQ(err, static_cast<unsigned long>(EEXIST));
  }
  EXPECT_STREQ(static_cast<char*>(first.address(0)), "first");
  EXPECT_TRUE(Exists(Stem() + ".shm"));
}

}  // namespace
