// Running programs: statuses, signals, start failures, argv[0], PATH, env.
#include "vorl/host/support/Program.h"
#include "vorl/host/support/SmallString.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <optional>
#include <unistd.h>

using namespace vorl;
using vorl::testing::readFile;
using vorl::testing::ScopedEnv;
using vorl::testing::TempDir;

namespace {
// Starts real processes through sys::ExecuteAndWait and sys::ProcessGroupChild and checks what the
// caller learns about how they ended. Many cases share one helper executable, whose path comes
// from the build as VORL_TEST_CHILD, and drive it with command words such as exit, signal, env and
// sleep. The helper reports what it saw through the file named in VORL_CHILD_OUT, so that variable
// has to be in the child's environment before the start. The process group cases run /bin/sh
// scripts instead and look in /proc to see whether leftover processes are gone.
const char *child = VORL_TEST_CHILD;

// Inherits this process's environment, redirects nothing and sets no limits. `program` is what
// gets executed; args[0] is only the name the child sees, so the two may differ.
int run(ArrayRef<StringRef> args, std::string *err = nullptr, StringRef program = child) {
  return sys::ExecuteAndWait(program, args, std::nullopt, {}, 0, 0, err);
}

// A final newline adds no empty entry, but an empty line is kept: "a\n\nb\n" gives "a", "", "b".
// The entries are copies, so `text` may be a temporary.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  StringRef rest = text;
  while (!rest.empty()) {
    auto [line, tail] = rest.split('\n');
    out.push_back(line.str());
    rest = tail;
  }
  return out;
}
} // namespace

TEST(ProgramTest, ReturnsTheExitStatus) {
  // An exit status has eight bits, so 255 is the largest a child can report.
  for (int status : {0, 1, 2, 255}) {
    std::string s = std::to_string(status);
    EXPECT_EQ(run({"child", "exit", s}), status);
  }
}

TEST(ProgramTest, ASignalDeathIs128PlusTheSignal) {
  // SIGKILL is 9 and gives 137. The result stays positive, which keeps a death by signal apart
  // from a failed start, reported as a negative number.
  for (int sig : {SIGKILL, SIGSEGV, SIGTERM}) {
    std::string s = std::to_string(sig);
    EXPECT_EQ(run({"child", "signal", s}), 128 + sig);
  }
}

TEST(ProgramTest, StartFailuresAreNegativeWithAMessage) {
  TempDir dir;
  std::string plain = dir.write("plain", "#!/bin/sh\nexit 0\n", 0644);
  // The literal is split because a hex escape takes every hex digit that follows: "\x7fELF" would
  // read the E as part of the number. The file is executable and has the ELF magic but no valid
  // header, so the kernel refuses its format.
  std::string noInterpreter = dir.write("noshebang", "\x7f" "ELFgarbage", 0755);
  // The first four programs contain a slash and are executed as given, so the system's reason is
  // expected; a directory is refused like a file without the execute bit. The last two have no
  // slash and fail in the lookup, before there is anything to execute.
  const struct {
    std::string program, inMessage;
  } cases[] = {
      {dir.file("missing"), "No such file or directory"},
      {plain, "Permission denied"},
      {dir.path(), "Permission denied"},
      {noInterpreter, "format error"},
      {"vorl-no-such-program-on-path", "cannot find program 'vorl-no-such-program-on-path'"},
      {"", "cannot find program"},
  };
  for (const auto &c : cases) {
    std::string err;
    bool failedToStart = false;
    int rc = sys::ExecuteAndWait(c.program, {c.program}, std::nullopt, {}, 0, 0, &err, &failedToStart);
    EXPECT_LT(rc, 0) << c.program;
    EXPECT_TRUE(failedToStart) << c.program;
    EXPECT_NE(err.find(c.inMessage), std::string::npos) << c.program << ": " << err;
  }
}

TEST(ProgramTest, TheChildSeesTheGivenArgumentVector) {
  TempDir dir;
  ScopedEnv out("VORL_CHILD_OUT", dir.file("argv"));
  // The helper at `child` runs although argv[0] names another path. "a b" must stay one argument
  // and the empty one must survive, which joining and splitting the vector again would break.
  ASSERT_EQ(run({"/some/name.vorl", "a b", "", "exit", "3"}), 3);
  EXPECT_EQ(lines(readFile(dir.file("argv"))),
            (std::vector<std::string>{"/some/name.vorl", "a b", "", "exit", "3"}));
}

TEST(ProgramTest, LooksUpNamesWithoutASlashOnPath) {
  TempDir dir;
  std::string script = dir.write("vorl-path-probe", "#!/bin/sh\nexit 7\n", 0755);
  dir.write("vorl-not-exec", "#!/bin/sh\nexit 8\n", 0644);
  const char *oldPath = std::getenv("PATH");
  // A directory that does not exist comes first, so the lookup has to go on past it. The old PATH
  // stays at the end because `sh` is looked up below.
  ScopedEnv path("PATH", "/nonexistent:" + dir.path() + ":" + (oldPath ? oldPath : ""));
  // argv[0] is "probe", which no directory here provides; status 7 shows that the lookup goes by
  // the program name.
  EXPECT_EQ(run({"probe"}, nullptr, "vorl-path-probe"), 7);
  auto found = sys::findProgramByName("vorl-path-probe");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, script);
  // A non-executable match is skipped, and nothing else matches.
  EXPECT_FALSE(sys::findProgramByName("vorl-not-exec"));
  EXPECT_EQ(run({"sh", "-c", "exit 4"}, nullptr, "sh"), 4);
}

TEST(ProgramTest, InheritsOrReplacesTheEnvironment) {
  TempDir dir;
  ScopedEnv out("VORL_CHILD_OUT", dir.file("env"));
  ScopedEnv marker("VORL_MARKER", "inherited value");
  ASSERT_EQ(run({"child", "env", "VORL_MARKER"}), 0);
  EXPECT_EQ(lines(readFile(dir.file("env"))).back(), "VORL_MARKER=inherited value");

  // A given environment replaces the inherited one, so the helper learns its output file only if
  // the variable is passed again. The new file name keeps the first run's output from being read
  // by mistake.
  std::string outVar = "VORL_CHILD_OUT=" + dir.file("env2");
  StringRef env[] = {outVar, "VORL_MARKER=given"};
  ASSERT_EQ(sys::ExecuteAndWait(child, {"child", "env", "VORL_MARKER", "env", "HOME"}, ArrayRef<StringRef>(env)), 0);
  auto got = lines(readFile(dir.file("env2")));
  EXPECT_EQ(got[got.size() - 2], "VORL_MARKER=given");
  // HOME was not in the given list, so finding it unset shows that the two environments are not
  // merged.
  EXPECT_EQ(got.back(), "HOME unset");
}

TEST(ProgramTest, RedirectsAndTimeLimit) {
  TempDir dir;
  std::string out = dir.file("stdout");
  // The entries stand for stdin, stdout and stderr. The empty name gives `cat` an immediate end of
  // input, without which the shell would not finish. Naming one file twice must make both streams
  // share it, or one would overwrite the other's line.
  std::optional<StringRef> redirects[] = {StringRef(""), StringRef(out), StringRef(out)};
  EXPECT_EQ(sys::ExecuteAndWait("/bin/sh", {"sh", "-c", "echo to-out; echo to-err >&2; cat"},
                                std::nullopt, redirects),
            0);
  EXPECT_EQ(readFile(out), "to-out\nto-err\n");

  std::string err;
  std::optional<sys::ProcessStatistics> stats;
  auto start = std::chrono::steady_clock::now();
  int rc = sys::ExecuteAndWait(child, {"child", "sleep", "30"}, std::nullopt, {}, 1, 0, &err,
                               nullptr, &stats);
  // The limit is 1 second and the child would sleep for 30, so 10 leaves room for a slow machine
  // and still proves that the child was stopped early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_LT(rc, 0);
  EXPECT_NE(err.find("timed out"), std::string::npos) << err;

  EXPECT_EQ(sys::ExecuteAndWait(child, {"child"}, std::nullopt, {}, 0, 0, nullptr, nullptr, &stats), 0);
  ASSERT_TRUE(stats);
  EXPECT_GT(stats->peakMemoryKiB, 0u);
}

namespace {
/// True while process `pid` runs (a zombie counts as gone).
bool alive(const std::string &pid) {
  // The line has the form "pid (name) state ...". A name may itself contain ')', so the last one
  // is searched; the state letter stands two characters after it. Without any ')' the process
  // counts as gone.
  std::string stat = readFile("/proc/" + pid + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

/// Waits up to a second for `pid` to be gone.
bool goneSoon(const std::string &pid) {
  // 100 rounds of 10 ms make the second. Polling is needed because a killed grandchild may take a
  // moment to disappear after the group's wait has returned.
  for (int i = 0; i < 100 && alive(pid); ++i)
    usleep(10000);
  return !alive(pid);
}
} // namespace

TEST(ProgramTest, AProcessGroupEndsWithEverythingItStarted) {
  TempDir work;
  std::string pidFile = work.file("pid");
  // The argument after the script becomes the shell's $0, so the pid file's path needs no quoting
  // inside the script. $! is the pid of the background sleep. In the first case the shell ends by
  // itself and only the sleep is left; in the second both still run at the deadline.
  const struct {
    const char *script; // leaves a sleep behind, then ends (or not)
    std::optional<std::chrono::milliseconds> limit;
    sys::ProcessGroupChild::Ended ended;
    int status;
  } cases[] = {
      {"sleep 30 & echo $! > \"$0\"; exit 3", std::nullopt, sys::ProcessGroupChild::Ended::Exited, 3},
      {"sleep 30 & echo $! > \"$0\"; sleep 30", std::chrono::milliseconds(300),
       sys::ProcessGroupChild::Ended::TimedOut, -1},
  };
  for (const auto &c : cases) {
    // A pid left by the previous case belongs to a process already gone and would let this case
    // pass without testing anything.
    std::remove(pidFile.c_str());
    sys::ProcessGroupChild child;
    std::string err;
    std::optional<StringRef> quiet[] = {StringRef(""), StringRef(""), StringRef("")};
    ASSERT_TRUE(child.start("/bin/sh", {"sh", "-c", c.script, pidFile}, quiet, err)) << err;
    // The deadline is a point in time, taken after the start; left unset, wait has no limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (c.limit)
      deadline = std::chrono::steady_clock::now() + *c.limit;
    int status = 0;
    EXPECT_EQ(child.wait(deadline, status), c.ended) << c.script;
    EXPECT_EQ(status, c.status) << c.script;
    EXPECT_FALSE(child.running());
    std::string pid = readFile(pidFile);
    while (!pid.empty() && pid.back() == '\n')
      pid.pop_back();
    // An empty pid names no process, so goneSoon would succeed and prove nothing.
    ASSERT_FALSE(pid.empty()) << c.script;
    EXPECT_TRUE(goneSoon(pid)) << "the group's sleep still runs: " << c.script;
  }
  // A start failure says why and leaves nothing running.
  sys::ProcessGroupChild missing;
  std::string err;
  EXPECT_FALSE(missing.start(work.file("none"), {"none"}, {}, err));
  EXPECT_NE(err.find("cannot execute"), std::string::npos) << err;
  EXPECT_FALSE(missing.running());
}

namespace {
/// Kills every group with one running, then starts another: the first must
/// die by SIGKILL and the second not be made (the process is ending, and a
/// child made now could outlive it). Exits 0 when so.
[[noreturn]] void killEveryGroupThenStartOne() {
  sys::ProcessGroupChild first, later;
  std::string err;
  std::optional<StringRef> quiet[] = {StringRef(""), StringRef(""), StringRef("")};
  // Each failing step has its own exit code, which tells them apart in the test's report. _Exit
  // skips destructors, so cleanup of `first` and `later` cannot affect the result.
  if (!first.start("/bin/sh", {"sh", "-c", "sleep 30"}, quiet, err))
    std::_Exit(10);
  sys::killAllProcessGroups();
  int status = 0;
  // A death by signal counts as Exited, with status 128 + 9 = 137.
  if (first.wait(std::nullopt, status) != sys::ProcessGroupChild::Ended::Exited || status != 128 + SIGKILL)
    std::_Exit(11);
  if (later.start("/bin/sh", {"sh", "-c", "sleep 30"}, quiet, err) || later.running())
    std::_Exit(12);
  std::_Exit(0);
}
} // namespace

// In a process of its own: the stop that killAllProcessGroups sets stays.
TEST(ProcessGroupDeathTest, KillingEveryGroupStopsRunningChildrenAndStartsNoMore) {
  // The statement runs in a child process, and the empty pattern accepts any error output.
  // GoogleTest runs suites whose names end in DeathTest before the others.
  ASSERT_EXIT(killEveryGroupThenStartOne(), ::testing::ExitedWithCode(0), "");
}
