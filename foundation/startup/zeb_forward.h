// The forwarded-command file "zebargs": a second invocation of an agent
// program writes its command line into it and wakes the running agent, which
// reads it on its command thread. The file holds the argument count on its
// first line ("%d\n") and then one argument per line, argv[0] first.
//
// Forwarders hold an exclusive lock on the file's folder from before they
// write until the agent has taken the file, so that two of them never
// overwrite each other. The agent carries the command out, writes its result
// into the reply file beside it ("zebargs.reply") and then takes the file by
// removing it, so that no command runs twice and the forwarder, once it sees
// the file taken, finds the result waiting.
#ifndef ZEB_FOUNDATION_STARTUP_ZEB_FORWARD_H_
#define ZEB_FOUNDATION_STARTUP_ZEB_FORWARD_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/jol/agent_processes.h"
#include "platform/jol/stopped_process.h"

inline constexpr char ZEB_ARGS_FILE[] = "zebargs";
inline constexpr char ZEB_REPLY_FILE[] = "zebargs.reply";
// Most arguments (argv[0] included) that a file may hold.
inline constexpr int ZEB_ARGS_MAX_COUNT = 256;
// Longest argument that reaches the agent; longer lines are cut.
inline constexpr size_t ZEB_ARGS_MAX_LENGTH = 254;
// Longest count line that is read; the rest of a longer line is skipped.
inline constexpr size_t ZEB_ARGS_MAX_COUNT_TEXT = 19;

// The path of a file of the agent's command folder: the value of
// BRUMEL_VESK_HOME followed by "/mgmt/bin/" and name when the variable is
// set (the value is used unchanged), else "./" and name.
std::string CreatePath(const char* name);

// "" when path is a folder that this user may write, else what stands in
// the way, naming the path.
std::string WritableFolder(const std::string& path);

// The folder of CreatePath's files: "$BRUMEL_VESK_HOME/mgmt/bin", or "."
// when the variable is unset.
std::string CommandFolder();

// Makes the home's mgmt and mgmt/bin when they are missing, for the owner
// alone (0700), never the home itself, and checks that this user may write
// the command folder. Returns "" when it can take forwarded commands, else
// what stands in the way, naming the path, and what to do about it. *made
// receives the folders made, as "F and G".
std::string MakeCommandFolder(std::string* made);

// One forwarding of a command line, on the forwarder's side. Each step
// returns true, or false with a message for the user in Error().
class ArgsForwarder {
 public:
  explicit ArgsForwarder(std::string path);
  // Releases the folder's lock.
  ~ArgsForwarder();
  ArgsForwarder(const ArgsForwarder&) = delete;
  ArgsForwarder& operator=(const ArgsForwarder&) = delete;

  // Takes the folder's lock, waiting up to wait for other forwarders (and
  // less for one that has stayed stopped: it never lets go), and starts to
  // watch for the agent taking the file. Where no watch can be had (the
  // user's inotify instances all in use), WaitTaken looks at the file
  // every few milliseconds instead.
  bool Lock(std::chrono::milliseconds wait = jol::kAgentAnswerWait);
  // Writes argv to a new file of mode 0600, owned by reader (the running
  // agent's user, which root may differ from), and renames it into place.
  // Refuses more than ZEB_ARGS_MAX_COUNT arguments and arguments that hold a
  // line break (they would arrive as extra arguments).
  bool Write(int argc, char** argv, uid_t reader);
  // Waits until the agent has taken the file, asking agentRunning about once
  // a second whether the agent still runs. When it ends or does not take
  // the file in time, the file is withdrawn, so that the command does not
  // run later.
  bool WaitTaken(std::chrono::milliseconds timeout, const std::function<bool()>& agentRunning);
  // Makes WaitTaken give up, with what to do, once the agent process pid
  // has stayed stopped (Ctrl-Z, SIGSTOP, a debugger) for
  // jol::kStoppedGiveUp: it takes no command while it is stopped. When the
  // time is up instead, the message names the agent and its state.
  void WatchAgent(pid_t agent) { stopWatch_.emplace(agent); }
  // Removes the file written by Write, when it is still in place.
  void Withdraw();
  // After WaitTaken: the command's result from the reply file at replyPath,
  // which must answer the file written by Write. Only a regular file (not
  // reached through a link) owned by this user, root or agentUser and not
  // writable by others is read; it is removed once read.
  bool ReadReply(const std::string& replyPath, uid_t agentUser, int* result);

  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& what, int error);
  bool StillOurs() const;
  // Waits up to wait for a change in the folder (or, without a watch, a
  // short while); true once the file is taken.
  bool Taken(std::chrono::milliseconds wait);
  // True, with the message in error_, when the agent watched for a stop
  // has stayed stopped.
  bool AgentStayedStopped();

  std::string path_;
  std::string folder_;
  int folderFd_ = -1;
  int watchFd_ = -1;
  dev_t device_ = 0;  // the written file, to withdraw only our own
  ino_t inode_ = 0;
  bool written_ = false;
  std::string error_;
  std::optional<jol::StoppedWatch> stopWatch_;
};

// A command line read by the agent, and the identity of the file it came
// from; for a malformed file, why it was refused. The file stays open while
// the object lives, so that its inode is not given to another file before it
// has been answered and taken.
struct ArgsFile {
  ArgsFile() = default;
  ~ArgsFile();
  ArgsFile(const ArgsFile&) = delete;
  ArgsFile& operator=(const ArgsFile&) = delete;

  std::vector<std::string> args;
  dev_t device = 0;
  ino_t inode = 0;
  std::string fault;
  int held = -1;  // a descriptor of the file
};

enum class ArgsRead {
  kRead,       // args holds the command line
  kNoFile,     // nothing to read
  kRefused,    // a link, not a regular file, or a file others could have written
  kMalformed,  // the count line is not a number from 0 to ZEB_ARGS_MAX_COUNT
};

// Reads the file at path on the agent's side. Only a regular file (not
// reached through a link) owned by this user or root and not writable by
// others is read. A missing argument line reads as an empty argument. A
// malformed file has its identity in file, so that it can be taken away.
ArgsRead ReadArgsFile(const std::string& path, ArgsFile* file);

// Tells the forwarder that its file was taken: removes it when path still
// names the file that was read.
void TakeArgsFile(const std::string& path, const ArgsFile& file);

// Writes the result of the command line read from file into the reply file
// at replyPath (through a new file of mode 0600, renamed into place), for
// the forwarder that waits for it. False when it cannot be written.
bool WriteArgsReply(const std::string& replyPath, const ArgsFile& file, int result);

#endif  // ZEB_FOUNDATION_STARTUP_ZEB_FORWARD_H_
