// A sandbox claims only the objects that its programs made under its key
// files: its end neither reports nor removes an object of another program
// that shares a key with one of its files (one of the other kind, or a set
// that another process made and uses), nor key files of an ended process
// that had this process's id.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/sandbox.h"
#include "tests/support/text_search.h"

namespace {

// Makes a semaphore set or a segment under the key of file with the
// project id keyFileId.
CreatedObject MakeObject(bool segment, const std::string& file, int keyFileId) {
  const key_t key = ftok(file.c_str(), keyFileId);
  const int id = segment ? shmget(key, 64, IPC_CREAT | IPC_EXCL | 0600)
                         : semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
  return {segment, id, key};
}

// Takes and gives back the first semaphore of the set id in a child
// process: that process is then the last to have operated on it.
void OperateInAnotherProcess(int id) {
  const pid_t child = fork();
  if (child == 0) {
    struct sembuf takeAndGive[2] = {{0, 1, 0}, {0, -1, 0}};
    _exit(semop(id, takeAndGive, 2) == 0 ? 0 : 1);
  }
  EXPECT_EQ(WaitForChild(child, "a process that operates on a set"), 0);
}

TEST(Sandbox, ClaimsOnlyTheObjectsItsKeyFilesKey) {
  const std::string self = std::to_string(getpid());
  struct Case {
    const char* what;
    std::string suffix;  // of the key file
    std::string names;   // the process that the key file names
    bool segment;        // the kind of object under its key
    bool elsewhere;      // a set that another process operated on last
    bool claimed;
  };
  const Case cases[] = {
      {"a semaphore set of a semaphore key file", ".sem.alive", self, false, false, true},
      {"a segment made by the process its key file names", ".shm." + self + ".1", self, true,
       false, true},
      {"a segment under the key of a semaphore key file", ".sem." + self + ".2", self, true, false,
       false},
      {"a semaphore set under the key of a segment key file", ".shm", self, false, false, false},
      {"a segment made by another process than its key file names", ".shm." + self + ".3", "1",
       true, false, false},
      {"a semaphore set that another process uses", ".sem.args", self, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreatedObject object{};
    {
      Sandbox sandbox("zq");
      sandbox.KeyWithAnIdOfItsOwn();
      const std::string file = "/tmp/" + sandbox.prefix() + "_veskuvo" + c.suffix;
      std::ofstream(file) << c.names << "\n";
      object = MakeObject(c.segment, file, sandbox.KeyFileId());
      ASSERT_GE(object.id, 0);
      if (c.elsewhere) OperateInAnotherProcess(object.id);
      sandbox.NoteObjects();
      EXPECT_EQ(Contains(sandbox.Leftovers(), object.Name() + "\n"), c.claimed)
          << sandbox.Leftovers();
    }
    // The end removes what the sandbox claims, and only that.
    EXPECT_EQ(object.Exists(), !c.claimed);
    if (object.Exists()) object.Remove();
  }
}

TEST(Sandbox, PassesOverThePrefixOfAnEndedProcessWithItsId) {
  std::string stale;
  {
    Sandbox first("zq");
    // The next prefix, as an ended process with this id left it.
    const std::string prefix = first.prefix();
    const size_t number = prefix.rfind('_') + 1;
    stale = prefix.substr(0, number) + std::to_string(std::stoi(prefix.substr(number)) + 1);
  }
  const std::string file = "/tmp/" + stale + "_veskuvo.sem.alive";
  std::ofstream(file) << "1\n";
  {
    Sandbox next("zq");
    EXPECT_NE(next.prefix(), stale);
    EXPECT_EQ(next.Leftovers(), "");
  }
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
  unlink(file.c_str());
}

}  // namespace
