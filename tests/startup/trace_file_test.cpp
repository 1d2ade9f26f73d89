// The diagnostics trace files: names, the move of the previous run's file to
// generation 1, safe creation, and the store writer. The name base is built
// once per process, so each run of CreateLog happens in a child process,
// which takes the program name it is given.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/base/zeb_trace_file.h"
#include "testkit/temp_folder.h"
#include "tests/support/line_process.h"

namespace {

// Runs CreateLog(kind) in a child named program with the folder as
// QNUVO_LOG_PATH and host "a", writes text through WriteToFile when it
// opened, and returns 1 when it opened, 0 when not.
int CreateLogInChild(const TempFolder& folder, const char* kind, const char* text,
                     const char* program = "p") {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QNUVO_LOG_PATH", folder.path().c_str(), 1);
    setenv("JOL_HOSTNAME", "a", 1);
    program_invocation_short_name = const_cast<char*>(program);
    std::string name;
    FILE* file = CreateLog(kind, &name);
    if (file == nullptr) _exit(0);
    if (name != folder / (std::string("a.") + program + "." + kind + "0")) _exit(9);
    WriteToFile(file, const_cast<char*>(text), static_cast<unsigned>(strlen(text)));
    _exit(1);
  }
  return WaitForChild(pid, std::string("CreateLog of ") + kind);
}

TEST(TraceFile, NameBaseFromFolderHostAndProgram) {
  struct Case {
    const char* folder;
    const char* host;
    const char* program;
    const char* base;
  };
  const Case cases[] = {
      {"/var/x", "node-1.lan", "zebapipe", "/var/x/node_1_lan.zebapipe."},
      {"/var/x/", "myhost", "zebadir", "/var/x/myhost.zebadir."},
      {nullptr, "myhost", "zebapipe", "./myhost.zebapipe."},
      {"", "myhost", "zebapipe", "./myhost.zebapipe."},
      {"/l", "", "zebadir", "/l/apmgrlog.zebadir."},
      {"/l", nullptr, "zebadir", "/l/apmgrlog.zebadir."},
      {"/l", "abcdefghijklmnopqrstuvwxyz0123456789", "p", "/l/abcdefghijklmnopqrstuvwxyz012345.p."},
      {"/l", "h\xe9st:1", "my agent-2", "/l/h_st_1.my_agent_2."},
      {"/l", "h", "abcdefghijklmnopqrstuvwxyz0123456789", "/l/h.abcdefghijklmnopqrstuvwxyz012345."},
      {"/l", "h", "", "/l/h."},
      {"/l", "h", nullptr, "/l/h."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LogNameBase(c.folder, c.host, c.program), c.base) << (c.host ? c.host : "(null)");
}

TEST(TraceFile, FirstRunStartsAnEmptyPrivateFile) {
  TempFolder folder;
  EXPECT_EQ(CreateLogInChild(folder, "DT", "first record"), 1);
  EXPECT_EQ(ReadFile(folder / "a.p.DT0"), "first record\n");
  EXPECT_EQ(ModeOf(folder / "a.p.DT0") & 07777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(folder / "a.p.DT1"));
}

TEST(TraceFile, NextRunMovesTheFileToGenerationOne) {
  TempFolder folder;
  WriteFile(folder / "a.p.SS1", "older\n");
  WriteFile(folder / "a.p.SS0", "old\n");
  EXPECT_EQ(CreateLogInChild(folder, "SS", "new"), 1);
  EXPECT_EQ(ReadFile(folder / "a.p.SS1"), "old\n");
  EXPECT_EQ(ReadFile(folder / "a.p.SS0"), "new\n");
}

// Two programs of one host keep their files apart: the start of one moves
// none of the other's.
TEST(TraceFile, EachProgramHasFilesOfItsOwn) {
  TempFolder folder;
  EXPECT_EQ(CreateLogInChild(folder, "SS", "platform agent", "zebapipe"), 1);
  EXPECT_EQ(CreateLogInChild(folder, "SS", "directory agent", "zebadir"), 1);
  EXPECT_EQ(ReadFile(folder / "a.zebapipe.SS0"), "platform agent\n");
  EXPECT_EQ(ReadFile(folder / "a.zebadir.SS0"), "directory agent\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "a.zebapipe.SS1"));
}

TEST(TraceFile, PlantedLinkIsMovedAsideNotWrittenThrough) {
  TempFolder folder;
  WriteFile(folder / "victim", "keep\n");
  ASSERT_EQ(symlink((folder / "victim").c_str(), (folder / "a.p.DT0").c_str()), 0);
  EXPECT_EQ(CreateLogInChild(folder, "DT", "record"), 1);
  EXPECT_EQ(ReadFile(folder / "victim"), "keep\n");
  EXPECT_TRUE(S_ISREG(ModeOf(folder / "a.p.DT0")));
  EXPECT_TRUE(S_ISLNK(ModeOf(folder / "a.p.DT1")));
}

TEST(TraceFile, FileThatCannotMoveGivesNoFile) {
  TempFolder folder;
  WriteFile(folder / "a.p.DT0", "old\n");
  std::filesystem::create_directories(folder / "a.p.DT1/inside");
  EXPECT_EQ(CreateLogInChild(folder, "DT", "record"), 0);
  EXPECT_EQ(ReadFile(folder / "a.p.DT0"), "old\n");
}

TEST(TraceFile, WriterEndsEachRecordWithOneNewline) {
  TempFolder folder;
  FILE* file = fopen((folder / "out").c_str(), "w");
  char plain[] = "plain";
  char ended[] = "ended\n";
  char empty[] = "";
  WriteToFile(file, plain, 5);
  WriteToFile(file, ended, 6);
  WriteToFile(file, empty, 0);
  WriteToFile(nullptr, plain, 5);
  EXPECT_EQ(ReadFile(folder / "out"), "plain\nended\n\n");  // flushed after each record
  fclose(file);
}

}  // namespace
