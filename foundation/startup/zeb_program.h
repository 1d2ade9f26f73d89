// The hooks that every agent program built on the foundation supplies. The
// foundation declares them and calls them; each program defines all three.
#ifndef ZEB_FOUNDATION_STARTUP_ZEB_PROGRAM_H_
#define ZEB_FOUNDATION_STARTUP_ZEB_PROGRAM_H_

// Runs the program once its service threads run, on the main thread, until
// shutdown; the result is the process's exit value.
int zeb_main(int argc, char** argv);

// Carries out a forwarded command line whose first word is none of the
// foundation's own (SHUTDOWN, ABEND, TRACE, SNAPSHOT). argv[0] is the path of
// the program that forwarded it. Runs on the command thread, one command at
// a time. The result goes back to the forwarding invocation, which reports
// it and fails when it is not 0.
int AgentCommandHandler(int argc, char** argv);

// Writes the program's state through its trace units, for a snapshot.
void Print();

#endif  // ZEB_FOUNDATION_STARTUP_ZEB_PROGRAM_H_
