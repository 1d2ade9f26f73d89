// A sandbox for tests that run real programs: a temporary folder, a
// key-file prefix of its own, the environment of the programs it starts
// (without any product setting that it does not set itself), their output
// files and exit values within a bound, and the removal of the key files
// and System V objects that they leave behind.
#ifndef ZEB_TESTS_SUPPORT_SANDBOX_H_
#define ZEB_TESTS_SUPPORT_SANDBOX_H_

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/settings/settings.h"
#include "tests/support/ipc_objects.h"
#include "testkit/temp_folder.h"
#include "tests/support/key_file_id.h"
#include "tests/support/line_process.h"
#include "tests/support/product_settings.h"
#include "testkit/wait_until.h"

// True when the semaphore set id is the one that the programs of a key
// file (written at written) made: one of its semaphores was last operated
// on by one of owners (a lock taken, a notify marked or waited on), or,
// never operated on, it was made no earlier than the file.
inline bool IsOwnSet(int id, time_t written, const std::set<pid_t>& owners) {
  semid_ds data;
  if (semctl(id, 0, IPC_STAT, &data) != 0) return false;
  bool operated = false;
  for (unsigned long n = 0; n < data.sem_nsems; ++n) {
    const pid_t last = semctl(id, static_cast<int>(n), GETPID);
    if (owners.count(last) != 0) return true;
    operated = operated || last != 0;
  }
  return !operated && data.sem_ctime >= written;
}

// The object that the key file at path keys, if it is the file's own: of
// the kind that the file's name gives (".sem." semaphore sets, ".shm"
// segments), under the key of the file as it is now with the programs'
// project id keyFileId, made by the process that the file names (a
// segment) or by it or one of others (a semaphore set, IsOwnSet). A key
// holds only 16 bits of the file's inode, so an object under the same key
// may be another program's: one of the other kind, one that kept the
// file's program from making its own, or one made under a removed file
// whose inode this file took over.
inline std::optional<CreatedObject> KeyedObject(const std::string& path, int keyFileId,
                                                std::set<pid_t> others = {}) {
  const std::string name = path.substr(path.rfind('/') + 1);
  const bool segment = name.find(".shm") != std::string::npos;
  if (!segment && name.find(".sem.") == std::string::npos) return std::nullopt;
  // The programs' key files are regular files, never read through a link.
  struct stat file;
  if (lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return std::nullopt;
  // As ftok forms it; the programs use no key below 1 (an id with its top
  // bit set).
  const key_t key = static_cast<key_t>((file.st_ino & 0xffff) | ((file.st_dev & 0xff) << 16) |
                                       ((keyFileId & 0xffu) << 24));
  if (key < 1) return std::nullopt;
  const std::string named = ReadFile(path);
  int id = -1;
  if (!segment) {
    if (const pid_t maker = atoi(named.c_str()); maker > 0) others.insert(maker);
    if (id = semget(key, 0, 0); id >= 0 && !IsOwnSet(id, file.st_mtime, others)) id = -1;
  } else if (id = shmget(key, 0, 0); id >= 0) {
    shmid_ds data;
    // The file names its creator first: "PID START BOOT".
    if (shmctl(id, IPC_STAT, &data) != 0 ||
        named.substr(0, named.find_first_of(" \n")) != std::to_string(data.shm_cpid))
      id = -1;
  }
  // The file must still be the one whose key was looked up.
  struct stat now;
  if (id < 0 || lstat(path.c_str(), &now) != 0 || now.st_ino != file.st_ino) return std::nullopt;
  return CreatedObject{segment, id, key};
}

// Removes the key files of prefix and the objects that are theirs, keyed
// with the project id keyFileId.
inline void RemoveKeyFilesOf(const std::string& prefix, int keyFileId) {
  for (const std::string& file : KeyFilesOf(prefix)) {
    if (std::optional<CreatedObject> object = KeyedObject(file, keyFileId)) object->Remove();
    unlink(file.c_str());
  }
}

class Sandbox {
 public:
  // prefixStem starts the key-file prefix.
  explicit Sandbox(const std::string& prefixStem) : prefix_(NewKeyFilePrefix(prefixStem, "_")) {}

  // Ends programs still running and removes what they left.
  ~Sandbox() {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    NoteObjects();
    for (const CreatedObject& object : noted_)
      if (object.Exists()) object.Remove();
    RemoveKeyFilesOf(prefix_, KeyFileId());
  }

  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const TempFolder& folder() const { return folder_; }
  const std::string& prefix() const { return prefix_; }

  // The following starts run as this user (uid 0: the test's own).
  void RunAs(uid_t uid, gid_t gid) {
    uid_ = uid;
    gid_ = gid;
  }

  // The working folder of the following starts; empty: the test's own.
  void WorkIn(const std::string& folder) { workFolder_ = folder; }

  // Environment of the following starts; an empty value unsets the variable.
  void Set(const std::string& name, const std::string& value) { settings_[name] = value; }

  // A key takes only 16 bits of its file's inode: programs of other tests
  // and other runs, whose key files are in /tmp too, may have objects under
  // the same low bits. A project id that the sandbox holds while it lives
  // (ZEB_KEYFILEID, KeyFileIdClaim) keeps its programs' keys apart from
  // theirs.
  void KeyWithAnIdOfItsOwn() {
    if (!keyFileIdClaim_)
      keyFileIdClaim_ =
          std::make_unique<KeyFileIdClaim>(kFirstSandboxKeyFileId, kLastSandboxKeyFileId);
    Set("ZEB_KEYFILEID", std::to_string(keyFileIdClaim_->id()));
  }

  // The project id of the programs' keys, as they read ZEB_KEYFILEID.
  int KeyFileId() const {
    const auto id = settings_.find("ZEB_KEYFILEID");
    return static_cast<int>(
        ReadSetting(*FindSetting("ZEB_KEYFILEID"), id != settings_.end() ? id->second.c_str() : nullptr).value);
  }

  // The environment of the programs: the test's own without the product
  // settings, then the sandbox's settings.
  std::vector<std::string> Environment() const {
    return ChildEnvironment(settings_,
                            [](const std::string& name) { return IsProductSetting(name); });
  }

  // A name of this sandbox's own that starts with stem: for a program that
  // clients look for by name among all processes, so that those of other
  // tests and other runs are never found.
  std::string OwnName(const std::string& stem) const { return stem + "_" + prefix_; }

  // Starts program with args; its standard input comes from the file input
  // (empty: the test's own), its standard output and error go to a file
  // that Output(pid) reads.
  pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
              const std::string& input) {
    std::vector<std::string> environment = Environment();
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    for (std::string& item : environment) envp.push_back(item.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string output = folder_ / ("run" + std::to_string(++runs_) + ".out");
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(127);
      if (!input.empty()) {
        int in = open(input.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(127);
      }
      if (uid_ != 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
        _exit(127);
      if (!workFolder_.empty() && chdir(workFolder_.c_str()) != 0) _exit(127);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    outputs_[pid] = output;
    commands_[pid] = CommandLine(argvText);
    running_.insert(pid);
    return pid;
  }

  // True once pid has ended (waitpid with options); its exit value, or 128 +
  // the signal that ended it, is then kept.
  bool Reap(pid_t pid, int options) {
    if (exits_.count(pid) != 0) return true;
    int status = 0;
    if (waitpid(pid, &status, options) != pid) return false;
    running_.erase(pid);
    exits_[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  // The exit value of pid, or 128 + the signal that ended it; a program
  // still running after kProgramLimit is taken for hung (WaitAtMost).
  int Wait(pid_t pid) { return WaitAtMost(pid, kProgramLimit); }

  // As Wait, for at most limit; then pid is killed, the test fails naming
  // the program and what it printed, and -1 is returned.
  int WaitAtMost(pid_t pid, std::chrono::seconds limit) {
    if (!WaitUntil([&] { return Reap(pid, WNOHANG); }, limit)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      running_.erase(pid);
      ADD_FAILURE() << commands_[pid] << " (process " << pid << ") still ran after "
                    << limit.count() << " s and was killed; it printed:\n"
                    << Output(pid);
      return -1;
    }
    return exits_.at(pid);
  }

  // True while pid runs.
  bool Running(pid_t pid) { return !Reap(pid, WNOHANG); }

  std::string Output(pid_t pid) const { return ReadFile(outputs_.at(pid)); }

  // The key files of the sandbox's prefix under /tmp.
  std::vector<std::string> KeyFiles() const { return KeyFilesOf(prefix_); }

  // Notes the semaphore sets and segments that the key files existing now
  // key (KeyedObject, with the programs that the sandbox started as the
  // sets' possible makers), by id and key: an id is not soon given to
  // another object once removed. The end removes the noted objects still
  // there, also those whose key files the programs removed.
  void NoteObjects() {
    std::set<pid_t> started;
    for (const auto& [pid, output] : outputs_) started.insert(pid);
    for (const std::string& file : KeyFiles())
      if (std::optional<CreatedObject> object = KeyedObject(file, KeyFileId(), started))
        Note(*object);
  }
  size_t NotedObjects() const { return noted_.size(); }

  // The noted semaphore sets that still exist.
  std::vector<int> SemaphoreSetsLeft() const {
    std::vector<int> left;
    for (const CreatedObject& object : noted_)
      if (!object.segment && object.Exists()) left.push_back(object.id);
    return left;
  }

  // Empty when no key file of the prefix and no noted object is left; else
  // what is left.
  std::string Leftovers() const {
    std::string left;
    for (const std::string& file : KeyFiles()) left += "key file " + file + "\n";
    for (const CreatedObject& object : noted_)
      if (object.Exists()) left += object.Name() + "\n";
    return left;
  }

 private:
  TempFolder folder_;
  std::string prefix_;
  std::map<std::string, std::string> settings_;
  std::map<pid_t, std::string> outputs_;
  std::map<pid_t, std::string> commands_;
  std::set<pid_t> running_;
  std::map<pid_t, int> exits_;
  void Note(const CreatedObject& object) {
    for (const CreatedObject& known : noted_)
      if (known.segment == object.segment && known.id == object.id) return;
    noted_.push_back(object);
  }

  std::vector<CreatedObject> noted_;
  // Held until the end has removed what the programs left under the id.
  std::unique_ptr<KeyFileIdClaim> keyFileIdClaim_;
  int runs_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string workFolder_;
};

#endif  // ZEB_TESTS_SUPPORT_SANDBOX_H_
