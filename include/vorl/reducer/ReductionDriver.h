//===- ReductionDriver.h - One whole reduction of a module ------*- C++ -*-===//
//
// The driver runs a reduction from start to end: it checks the test on the
// input (the preflight), runs the pipeline in rounds until a round finds
// nothing smaller, and keeps the best module: the simplest text (isSimpler:
// fewest bytes, then byte order) that the test found interesting, or the
// input; after each round, the module the passes left if it is interesting
// and no larger. Every test goes through one
// TestRunner (cache, parallel jobs) attached to the module's context, so the
// reduction passes of the pipeline share it.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_REDUCTIONDRIVER_H
#define VORL_REDUCER_REDUCTIONDRIVER_H

#include "vorl/reducer/Minimality.h"
#include "vorl/reducer/TestRunner.h"

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/support/LogicalResult.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorl {

class OpPassManager;
class Pass;

/// One stage of a reduction pipeline: a pass and its options (name, value).
struct PipelineStage {
  const char *pass;
  std::vector<std::pair<const char *, const char *>> options;
};

/// Inputs that print in at least this many bytes get the default pipeline
/// for big modules.
inline constexpr size_t bigInputBytes = size_t(256) << 10;
/// The default pipeline for an input printed in `inputBytes` bytes: each
/// round of a reduction runs these stages.
ArrayRef<PipelineStage> getDefaultPipeline(size_t inputBytes = 0);
/// `stages` as pipeline text on the module: builtin.module(a,b{k=v},...).
/// The default pipeline is built from this text.
std::string printPipeline(ArrayRef<PipelineStage> stages);

struct ReductionOptions {
  std::string testProgram;
  std::vector<std::string> testArgs;
  /// The input's path: each test gets the candidate under its file name.
  std::string inputName;
  /// Exit status 0 means interesting and anything else not (as other
  /// reducers' tests are written), instead of the reverse.
  bool zeroIsInteresting = false;
  /// Pipeline text to run instead of the default pipeline. Reduction passes
  /// in it that name no test get the test above.
  std::string pipeline;
  /// Rounds at most; 0 runs until a round makes nothing smaller.
  unsigned maxRounds = 0;
  unsigned jobs = 1;
  bool cache = true;
  /// Seconds a test may run (0: no limit).
  unsigned testTimeout = 0;
  /// With no testTimeout: once the preflight has passed, a test may run
  /// max(10 times the input's test wall time, 10 s).
  bool deriveTimeout = false;
  bool showTestErrors = false;
  std::string saveTempsDir;
  /// Decides in the process instead of running the program (see
  /// TestRunnerOptions::inProcessTest).
  std::function<int(StringRef candidate)> inProcessTest;
  /// How and where tests start: here, by default.
  TestLauncher launcher;
};

/// Told what a reduction does, on the thread that runs it.
class ReductionObserver {
public:
  virtual ~ReductionObserver();
  /// A pass of round `round` (0 for the preflight) starts.
  virtual void passStarted(StringRef pass, unsigned round) { (void)pass, (void)round; }
  /// The pass that passStarted just named (never the preflight), for a
  /// closer look: its options, say.
  virtual void passDetails(Pass &pass) { (void)pass; }
  /// A test answered (in the order a one-job run would answer).
  virtual void testFinished(const TestReport &report) { (void)report; }
  /// `text` is the new best module; `previousBytes` was the old best's size.
  virtual void newBest(StringRef text, size_t previousBytes, StringRef pass) {
    (void)text, (void)previousBytes, (void)pass;
  }
  /// newBest() with the text as the driver keeps it, for an observer that
  /// keeps it too (the session, for its signal handlers): no copy.
  virtual void newBestShared(const std::shared_ptr<const std::string> &text, size_t previousBytes, StringRef pass) {
    newBest(*text, previousBytes, pass);
  }
};

enum class ReductionStatus {
  Reduced,          ///< done; the best module is the result
  NotInteresting,   ///< the test does not find the input interesting
  TimedOutOnInput,  ///< the test timed out on the input
  TestFailed,       ///< a test could not be run; getError() says why
  PipelineFailed,   ///< a pass failed (its diagnostics say why)
};

struct ReductionSummary {
  size_t inputBytes = 0, bestBytes = 0;
  unsigned rounds = 0;
  TestRunnerStatistics tests;
  std::chrono::microseconds wallTime{0};
  /// The tests' time limit in force at the end (given or derived; 0: none).
  std::chrono::milliseconds testTimeout{0};
};

class ReductionDriver {
public:
  ReductionDriver(VORLContext &context, ReductionOptions options, ReductionObserver *observer = nullptr);
  ~ReductionDriver();

  /// Checks the pipeline text before anything is tested; false with the
  /// parser's message in `error`.
  LogicalResult checkPipeline(std::string &error);

  /// Reduces `module` in place. The best module so far is getBest() at any
  /// time, also after a failure. `text`, if given, is `module` as it prints
  /// (the caller's, shared: the module is not printed again).
  ReductionStatus run(ModuleOp module, std::shared_ptr<const std::string> text = nullptr);

  /// Checks, instead of reducing, whether `module` is 1-minimal: the
  /// preflight, then every single-op removal and structural reduction through
  /// the same runner. `status` is Reduced when the check ran.
  MinimalityReport checkMinimal(ModuleOp module, ReductionStatus &status);

  const std::string &getBest() const { return *best; }
  /// Why the run failed ("" when it did not, or when diagnostics said it).
  const std::string &getError() const { return error; }
  /// The preflight found an empty module interesting too.
  bool emptyModuleIsInteresting() const { return emptyInteresting; }
  ReductionSummary getSummary() const;
  /// How long a test may run now (0: no limit).
  std::chrono::milliseconds getTestTimeout() const;

  /// Builds the pipeline that the driver runs (the default one, or the
  /// options' text, with the test filled in) into `pm`. Whichever it is,
  /// the guesses come from its passes: the same pipeline as text behaves
  /// as the default one does.
  LogicalResult buildPipeline(OpPassManager &pm, std::string &error) const;
  /// The options of a runner for this driver's test, with its time limit.
  TestRunnerOptions runnerOptions() const;

  /// The best result's final check, after run(): it is tested once more (a
  /// test that answers wrongly now and then can make a result it no longer
  /// finds interesting), and whether it still is interesting is returned;
  /// false with `error` set if the test could not be run. With jobs to
  /// spare that test ran ahead, on the run's runner, as soon as the result
  /// was the best (and counts in getSummary()); else it runs now, on a
  /// runner of its own, and `ranAlone` says so.
  bool retestBest(std::string &error, bool &ranAlone);

private:
  class Watcher;

  VORLContext &context;
  ReductionOptions options;
  ReductionObserver *observer;
  std::unique_ptr<Watcher> watcher;
  /// Makes the runner and runs the preflight on the printed `module`,
  /// meanwhile testing what the first pass of `pipeline` (if any) asks.
  ReductionStatus startRun(ModuleOp module, OpPassManager *pipeline, std::shared_ptr<const std::string> text = nullptr);
  /// The runner for a pass's test: the run's, or one of the run's settings
  /// for another program or other arguments (made on first use).
  TestRunner &runnerFor(StringRef program, ArrayRef<std::string> args);
  /// Hands each reduction pass in `pm` the runner for its test.
  void handOverRunners(OpPassManager &pm);
  /// The first failure of any runner, or "".
  std::string runnerFailure() const;

  std::unique_ptr<TestRunner> runner;
  /// The runners of the passes' other tests, with their program (resolved)
  /// and arguments.
  struct OtherTest {
    std::string program;
    std::vector<std::string> args;
    std::unique_ptr<TestRunner> runner;
  };
  std::vector<OtherTest> otherTests;
  /// The best module's text, shared with the observers that keep it.
  std::shared_ptr<const std::string> best = std::make_shared<const std::string>();
  std::string error, pass = "preflight";
  size_t inputBytes = 0;
  unsigned rounds = 0;
  bool emptyInteresting = false;
  std::chrono::steady_clock::time_point start;
};

} // namespace vorl

#endif // VORL_REDUCER_REDUCTIONDRIVER_H
