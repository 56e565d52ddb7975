//===- TestLauncher.h - Tests run through a launcher ------------*- C++ -*-===//
//
// A launcher is a command prefix that runs a test elsewhere: a Slurm step
// (srun inside an allocation) or another batch system's or remote shell's
// command. Its own failures (no controller, a step that cannot start, a
// folder missing on the node) must never read as the test's verdict, so
// the prefix runs a small wrapper (recordTestStatus) that runs the test in
// its folder and records its exit status there; a run without that record
// is the launcher's failure. Test folders then live where the nodes see
// them (the work folder), and a stopped test's group gets SIGTERM and a
// grace to end its step, then SIGKILL and a cancel of the step.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_TESTLAUNCHER_H
#define VORL_REDUCER_TESTLAUNCHER_H

#include "vorl/host/support/StringRef.h"

#include <chrono>
#include <string>
#include <vector>

namespace vorl {

struct TestLauncher {
  /// Words put before each test's command, run without a shell; empty:
  /// tests run here as children.
  std::vector<std::string> prefix;
  /// The wrapper the prefix runs, as `wrapper... FOLDER PROGRAM ARGV...`:
  /// a program and its first arguments (see recordTestStatus).
  std::vector<std::string> wrapper;
  /// Run as `cancelProgram JOB.STEP` when a test's step outlives its
  /// launcher's grace ("" : no cancel).
  std::string cancelProgram;
  /// Where test folders are made ("" : the temporary folder); with a
  /// launcher, one that every node shares.
  std::string workDir;
  /// Runs of a test whose launcher failed before the run fails with it.
  unsigned attempts = 3;
  std::chrono::milliseconds retryPause{1000};
  /// From SIGTERM to SIGKILL of the launcher's group: a step needs seconds
  /// to end the test on its node.
  std::chrono::milliseconds stopGrace{5000};

  bool active() const { return !prefix.empty(); }
};

/// Files the wrapper writes in the test's folder.
inline constexpr const char *testStatusFile = ".vorl-status";
inline constexpr const char *testStepFile = ".vorl-step";
/// The launcher's standard error (and the test's, which it passes on).
inline constexpr const char *launcherLogFile = ".vorl-launcher.log";
/// The first argument that makes reduceMain the wrapper.
inline constexpr const char *recordTestStatusFlag = "--record-test-status";

/// `text` split at spaces and tabs into words: no quoting, no expansion.
std::vector<std::string> splitLauncherPrefix(StringRef text);

/// Sets `launcher` up for srun steps inside the current Slurm allocation:
/// the prefix, the cancel program, the work folder (the current folder if
/// none was given) and, when `jobs` is 0, the job count from the
/// allocation's task count. "" or what is wrong and how to fix it.
std::string setUpSlurmLauncher(TestLauncher &launcher, unsigned &jobs);

/// Checks that test folders can be made in `dir`: "" or why not.
std::string checkWorkDir(StringRef dir);

/// The message a failed launcher left in its standard error `log`: its
/// own and the wrapper's error lines, else the last line (at most a few
/// hundred bytes; "" if it said nothing).
std::string launcherMessage(StringRef log);

/// The wrapper: `argv` holds FOLDER PROGRAM ARGV...; runs PROGRAM with the
/// argument vector ARGV... in FOLDER (in this process group, so that the launcher's signals reach it),
/// records the step's id (Slurm's job.step) and then the exit status (128+N
/// for signal N) in the folder, and exits with that status. Without the
/// folder, or when the program cannot start, it records nothing and says
/// why on standard error.
int recordTestStatus(int argc, char **argv);

} // namespace vorl

#endif // VORL_REDUCER_TESTLAUNCHER_H
