// Two processes that create an object under the same fixed-name key file:
// the one that made the file but lost the object to the other, and an owner
// whose object is gone when a newcomer takes the file over, leave the
// winner's key file and object alone; the winner's end removes both. A
// process that finds a set in the making waits for its maker.
#include <fcntl.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <chrono>
#include <functional>
#include <memory>

#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_shm.h"
#include "testkit/wait_until.h"
#include "tests/support/thread_state.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

using FixedKeyRaceTest = SysvTest;

// Makes an object in *held; true when it is valid.
template <class Object, auto... kArgs>
bool Make(std::shared_ptr<void>* held) {
  auto object = std::make_shared<Object>(kArgs...);
  *held = object;
  unsigned long err = 0;
  return object->Valid(err) == 1;
}

// 1 when a set or a segment exists under the key of the file at path.
int HasObject(const std::string& path) {
  int32_t key = KeyOfPath(path);
  return key >= 1 && (semget(key, 0, 0) >= 0 || shmget(key, 0, 0) >= 0);
}

struct RaceCase {
  KeyTypes type;
  const char* suffix;                           // key-file name after the prefix
  bool (*win)(std::shared_ptr<void>* held);     // the winner's object
  std::function<int(int key)> create;           // the loser's creation, as its class does it
};

const RaceCase kRaceCases[] = {
    {KeyAlive, ".sem.alive", Make<Lock, KeyAlive>,
     [](int k) { return semget(k, 1, IPC_CREAT | IPC_EXCL | ZEB_IPC_MODE); }},
    {KeyArgs, ".sem.args", Make<Notify, KeyArgs, 1>,
     [](int k) { return semget(k, 2, IPC_CREAT | IPC_EXCL | ZEB_IPC_MODE); }},
    {KeyCommon, ".shm", Make<Shm, KeyCommon, 256ul>,
     [](int k) { return shmget(k, 256, IPC_CREAT | IPC_EXCL | ZEB_IPC_MODE); }},
};

// The loser makes the key file; the winner opens it, makes its object first
// and takes the file over; then the loser's creation fails and its Key goes.
TEST_F(FixedKeyRaceTest, TheLoserLeavesTheWinnersKeyFileAndObject) {
  for (const RaceCase& c : kRaceCases) {
    SCOPED_TRACE(c.suffix);
    std::string file = Stem() + c.suffix;
    Channel made, go, ready, end;
    pid_t loser = StartChild([&] {
      int result;
      {
        Key key(c.type);
        if (ReadFile(file) != KeyText(getpid())) return 2;
        made.Send();
        go.Receive();
        result = key.CreateObject(c.create) < 0 && errno == EEXIST ? 0 : 1;
      }
      return result;
    });
    ASSERT_EQ(made.Receive(), 'x');
    pid_t winner = StartChild([&] {
      std::shared_ptr<void> object;
      if (!c.win(&object)) return 1;
      ready.Send();
      end.Receive();
      return 0;
    });
    EXPECT_EQ(ready.Receive(), 'x');
    go.Send();
    EXPECT_EQ(JoinChild(loser), 0);

    EXPECT_EQ(ReadFile(file), KeyText(winner));
    EXPECT_TRUE(HasObject(file));
    end.Send();
    EXPECT_EQ(JoinChild(winner), 0);
    EXPECT_FALSE(Exists(file));
  }
}

// Two processes start at the same moment; whichever wins, its file and
// object stay after the loser has gone, until the winner ends.
TEST_F(FixedKeyRaceTest, OfTwoSimultaneousCreatorsTheWinnersFileAndObjectStay) {
  constexpr int kRounds = 20;
  std::string file = Stem() + ".sem.alive";
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Channel start, result, end;
    auto racer = [&] {
      start.Receive();
      unsigned long err = 0;
      {
        Lock lock(KeyAlive);
        if (lock.Valid(err)) {
          result.Send('w');
          end.Receive();
          return 0;
        }
      }
      result.Send('l');
      return err == EEXIST ? 0 : 1;
    };
    pid_t first = StartChild(racer);
    pid_t second = StartChild(racer);
    start.Send();
    start.Send();
    // A racer that cannot decide within a minute is stuck: it is ended,
    // and the test fails rather than wait for it.
    std::string outcome = {result.ReceiveWithin(60), result.ReceiveWithin(60)};
    const bool answered = outcome.find('\0') == std::string::npos;
    const bool oneWon = outcome == "wl" || outcome == "lw";
    EXPECT_TRUE(oneWon) << "outcome '" << (answered ? outcome : "a racer did not answer") << "'";
    if (oneWon) {
      EXPECT_TRUE(Exists(file));
      EXPECT_TRUE(HasObject(file));
    }
    if (!answered) {
      kill(first, SIGKILL);
      kill(second, SIGKILL);
    }
    // Every winner ends.
    end.Send();
    end.Send();
    const int firstEnd = JoinChild(first);
    const int secondEnd = JoinChild(second);
    if (!oneWon) break;
    EXPECT_EQ(firstEnd, 0);
    EXPECT_EQ(secondEnd, 0);
    EXPECT_FALSE(Exists(file));
  }
}

// An owner whose set is gone while a newcomer makes its own under the same
// file: the owner's end leaves the file that now names the newcomer.
TEST_F(FixedKeyRaceTest, AnOwnerLeavesTheFileANewcomerTookOver) {
  std::string file = Stem() + ".sem.alive";
  auto owner = std::make_unique<Lock>(KeyAlive);
  owner->Clean();
  Channel ready, end;
  pid_t newcomer = StartChild([&] {
    Lock lock(KeyAlive);
    unsigned long err = 0;
    if (!lock.Valid(err)) return 1;
    ready.Send();
    end.Receive();
    return 0;
  });
  ASSERT_EQ(ready.Receive(), 'x');
  owner.reset();
  EXPECT_EQ(ReadFile(file), KeyText(newcomer));
  EXPECT_TRUE(HasObject(file));
  end.Send();
  EXPECT_EQ(JoinChild(newcomer), 0);
  EXPECT_FALSE(Exists(file));
}

// The single-instance lock's set in the making: its maker holds the key
// file (its lock) from before it makes the set until it has marked it. A
// process that starts meanwhile waits for it (up to the lock's bound), then
// finds the lock made: it neither takes the set for another program's, nor
// makes the key file anew.
TEST_F(FixedKeyRaceTest, ASetInTheMakingIsWaitedFor) {
  const std::string file = Stem() + ".sem.alive";
  WriteFile(file, KeyText(getpid()));
  const int32_t key = KeyOfPath(file);
  struct stat made;
  ASSERT_EQ(stat(file.c_str(), &made), 0);
  const int held = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
  const int set = semget(key, ZEB_LOCK_SEMAPHORES + ZEB_SET_MARK_SEMAPHORES, IPC_CREAT | IPC_EXCL | 0660);
  ASSERT_GE(set, 0);
  const pid_t starting = StartChild([held] {
    close(held);  // the maker's hold is the parent's
    Lock alive(KeyAlive);
    unsigned long err = 0;
    if (alive.Valid(err)) return 1;
    return err == EEXIST ? 0 : 2;
  });
  const bool waits = WaitUntil([&] { return Napping(starting); }, std::chrono::seconds(5));
  EXPECT_TRUE(waits) << "the starting process did not wait for the set's maker";
  ASSERT_EQ(MarkPlantedSet(set, ZEB_LOCK_SEMAPHORES, SetKind::kAlive, getpid(), StartTicks(getpid()), made.st_ino), 0);
  close(held);
  EXPECT_EQ(JoinChild(starting), 0);
  EXPECT_EQ(KeyOfPath(file), key);
  EXPECT_EQ(semget(key, 0, 0), set);
  semctl(set, 0, IPC_RMID);
  unlink(file.c_str());
}

}  // namespace
