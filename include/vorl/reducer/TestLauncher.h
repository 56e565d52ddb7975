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
  /// Each test's launcher gets this word with its folder's name appended
  /// (e.g. a step name option), after the prefix ("" : none).
  std::string nameOption;
  /// Run with the test folder's name appended when a test's launcher
  /// outlives its grace and is killed (empty: no cancel).
  std::vector<std::string> cancel;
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

/// The file the wrapper writes in the test's folder.
inline constexpr const char *testStatusFile = ".vorl-status";
/// The launcher's standard error (and the test's, which it passes on).
inline constexpr const char *launcherLogFile = ".vorl-launcher.log";
/// The first arguments that make reduceMain the wrapper or the canceller.
inline constexpr const char *recordTestStatusFlag = "--record-test-status";
inline constexpr const char *cancelTestStepFlag = "--cancel-test-step";

/// `text` split at spaces and tabs into words: no quoting, no expansion.
std::vector<std::string> splitLauncherPrefix(StringRef text);

/// Sets `launcher` up for srun steps inside the current Slurm allocation,
/// `self` (this program) being the wrapper and the canceller: the prefix,
/// steps named after their folders, the work folder (the current folder if
/// none was given) and, when `jobs` is 0, the job count from the
/// allocation's task count. "" or what is wrong and how to fix it.
std::string setUpSlurmLauncher(TestLauncher &launcher, unsigned &jobs, const std::string &self);

/// Checks that test folders can be made in `dir`: "" or why not.
std::string checkWorkDir(StringRef dir);

/// The message a failed launcher left in its standard error `log`: its
/// own and the wrapper's error lines, else the last line (at most a few
/// hundred bytes; "" if it said nothing).
std::string launcherMessage(StringRef log);

/// The wrapper: `argv` holds FOLDER PROGRAM ARGV...; runs PROGRAM with the
/// argument vector ARGV... in FOLDER (in this process group, so that the launcher's signals reach it),
/// records its exit status (128+N for signal N) in the folder, and exits
/// with that status. Without the
/// folder, or when the program cannot start, it records nothing and says
/// why on standard error.
int recordTestStatus(int argc, char **argv);

/// The canceller: `argv` holds NAME; cancels every step of the current
/// Slurm job (SLURM_JOB_ID) named NAME. 0 when the lookup worked.
int cancelTestStep(int argc, char **argv);

} // namespace vorl

#endif // VORL_REDUCER_TESTLAUNCHER_H
