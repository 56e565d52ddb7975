//===- TestCommand.h - One run of the user's test program ------*- C++ -*-===//
//
// A TestCommand runs the test program on one candidate at a time, each run
// in a fresh working folder of its own (made exclusively, mode 0700, under
// $TMPDIR or /tmp, or in a given folder): the candidate is written there
// under a chosen file name, the program starts there in a process group of
// its own with TMPDIR naming the folder, and its argument vector is the
// candidate's absolute path, the extra arguments, and the path again. The
// folder and whatever the test left in it go when the run ends (unless it
// is to be kept), and on the signals that end the process. Concurrent runs
// share nothing. The exit status becomes the verdict here and only here.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_TESTCOMMAND_H
#define VORL_REDUCER_TESTCOMMAND_H

#include "vorl/reducer/TestLauncher.h"
#include "vorl/reducer/Tester.h"

#include "vorl/host/support/Program.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorl {

struct TestCommandOptions {
  std::string program;
  std::vector<std::string> args;
  /// The candidate's file name in its folder: the last part of this path
  /// ("", ".", ".." or "-" : "candidate.vorl").
  std::string candidateName = "candidate.vorl";
  /// Exit status 0 means interesting and anything else not (as other
  /// reducers' tests are written), instead of the reverse.
  bool zeroIsInteresting = false;
  /// The test's standard error goes to ours; otherwise to /dev/null.
  bool showTestErrors = false;
  /// How and where tests start: here by default.
  TestLauncher launcher;
};

/// How one run ended.
struct TestOutcome {
  Tester::Interestingness verdict = Tester::Uninteresting;
  int status = 0;        ///< the exit status (128+N for signal N)
  bool timedOut = false; ///< ran past the deadline (not interesting)
  bool stopped = false;  ///< stopped on request before it ended
  std::chrono::microseconds time{0};
  std::string error; ///< why it could not be run ("" if it ran)
};

class TestCommand {
public:
  explicit TestCommand(TestCommandOptions options);

  /// Where and how one run goes.
  struct Run {
    /// Make the folder as this path instead of a new one in the temporary
    /// folder, and keep it afterwards (for --save-temps).
    std::string keptFolder;
    /// The test's standard output and error go to this file ("" : not).
    std::string outputFile;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    /// Told the child once it runs and (null) once it has ended, so that
    /// another thread may stop it meanwhile.
    std::function<void(sys::ProcessGroupChild *)> running;
    /// The candidate, written ahead by writeCandidate() in a folder from
    /// makeStagingFolder(): moved into the run's folder instead of written
    /// (and back when a launcher could not run it, for the next try).
    std::string stagedFile;
  };

  /// Runs the test on `text`, written as the candidate.
  TestOutcome run(StringRef text, const Run &how) const;
  /// Runs the test on an existing file, which is passed by its absolute
  /// path and left in place (the test still runs in a folder of its own).
  TestOutcome runOnFile(StringRef path, const Run &how) const;

  /// The verdict of exit status `status` (`timedOut`: none, not interesting).
  Tester::Interestingness verdictOf(int status, bool timedOut = false) const;

  /// A new folder for candidates written ahead of their runs, in the one
  /// that test folders are made in (so that a move into a run's folder is a
  /// rename); removed on the signals that end the process. "" or a message.
  std::string makeStagingFolder(std::string &folder) const;
  /// Writes `text` as the new file `path`; "" or a message.
  static std::string writeCandidate(const std::string &path, StringRef text);

  /// The folder that test folders are made in: absolute.
  const std::string &getTemporaryFolder() const { return temporaryFolder; }
  const TestCommandOptions &getOptions() const { return options; }

  /// `program` as a test starts it: absolute (a name without a slash found
  /// on PATH); as given if it cannot be found.
  static std::string resolveProgram(StringRef program);

  /// How long a stopped test may clean up before its group is killed.
  static constexpr std::chrono::milliseconds stopGrace{500};

private:
  TestOutcome execute(StringRef text, StringRef existingFile, const Run &how) const;
  /// One try; `launcherFailed` when a launcher ran and no status was
  /// recorded (outcome.error says what it said).
  TestOutcome executeOnce(StringRef text, StringRef existingFile, const Run &how, bool &launcherFailed) const;

  TestCommandOptions options;
  std::string program; ///< absolute where it could be resolved
  std::string launcherProgram; ///< the prefix's first word, resolved
  std::string temporaryFolder;
};

} // namespace vorl

#endif // VORL_REDUCER_TESTCOMMAND_H
