// The entry of every agent program. Called without arguments, or with the
// single word "fast", the program becomes the agent, once per host and kind
// of agent; called with -h, --help or --version it answers and ends; called
// with an unknown option it refuses it with the usage; called with any other
// arguments it forwards its command line to the running agent and ends.
#ifndef ZEB_FOUNDATION_STARTUP_ZEB_STARTUP_H_
#define ZEB_FOUNDATION_STARTUP_ZEB_STARTUP_H_

#include <string>
#include <vector>

// Exit values besides the agent's own (zeb_main's result) and 0 for a
// command handed to the running agent.
inline constexpr int ZEB_EXIT_FAILURE = 1;          // nothing was started or forwarded
inline constexpr int ZEB_EXIT_ALREADY_RUNNING = 2;  // another instance is active
inline constexpr int ZEB_EXIT_REFUSED = 3;          // the agent's command result was not 0

// What an agent program tells its users besides the foundation's own
// command words (SHUTDOWN, ABEND, TRACE, SNAPSHOT).
struct AgentProgramHelp {
  // The further commands that its agent takes, as one line of text; "" for
  // none.
  std::string commands;
  // The results with which its agent refuses a command line that it does
  // not understand: the forwarder then lists the commands.
  std::vector<int> misunderstood;
  // The options that its commands take, as getopt takes them ("a:cd..."):
  // a command line may begin with "-" and one of their letters. Any other
  // first word that begins with "-" is an unknown option, refused with the
  // usage and never forwarded.
  std::string options;
};

// The role decision, platform set-up and single-instance lock; returns the
// process's exit value. main returns it.
int distributed_main(int argc, char** argv, const AgentProgramHelp& help = {});

// 1 when the base name of path (after the last slash or backslash) begins
// with name, compared without regard to case; else 0.
int IsProgram(const char* path, const char* name);

#endif  // ZEB_FOUNDATION_STARTUP_ZEB_STARTUP_H_
