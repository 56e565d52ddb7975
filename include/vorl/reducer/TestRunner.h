//===- TestRunner.h - Cached, parallel answers for one reduction -*- C++ -*-===//
//
// A TestRunner is the TestOracle of one reduction run: it remembers the
// verdict of every candidate it has tested (keyed on a 128-bit hash of the
// printed bytes and their size), runs up to `jobs` tests at once in process
// groups of their own, and tells its watcher about each answer in the order
// the answers were asked for, so that what is reported does not depend on
// the number of jobs.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_TESTRUNNER_H
#define VORL_REDUCER_TESTRUNNER_H

#include "vorl/reducer/TestCommand.h"
#include "vorl/reducer/TestOracle.h"

#include "vorl/host/support/raw_ostream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vorl {

struct TestRunnerOptions {
  std::string testProgram;
  std::vector<std::string> testArgs;
  /// The candidate's file name in each test's folder (the input's name).
  std::string candidateName;
  /// Exit status 0 means interesting, anything else not.
  bool zeroIsInteresting = false;
  /// Tests run at once; with more than one, the runner also tests ahead.
  unsigned jobs = 1;
  /// Remember verdicts: a candidate printed exactly as an earlier one is not
  /// tested again.
  bool cache = true;
  /// A test that runs longer is killed with its group: not interesting.
  std::chrono::milliseconds timeout{0};
  /// The tests' standard error goes to ours; otherwise to /dev/null.
  bool showTestErrors = false;
  /// If not empty: every tested candidate is kept there as NNNNN.vorl (with
  /// the test's output as NNNNN.out, and the folder it ran in, with what it
  /// left there, as NNNNN/) and described by a line of log.tsv.
  std::string saveTempsDir;
  /// If set, decides in the worker instead of running the program (in no
  /// folder): given the candidate, returns what its exit status would be. For tests, and for
  /// hosts whose test lives in the process.
  std::function<int(StringRef candidate)> inProcessTest;
  /// How and where tests start (see TestCommandOptions).
  TestLauncher launcher;
  /// A candidate of at least this many bytes that the runner keeps until
  /// its test starts (a guess, one made ahead) is written at once to a file
  /// of the runner's, which the test's folder then takes over: the process
  /// keeps no copy of it.
  size_t stageFromBytes = 64 * 1024;
};

/// One answer, as the watcher is told it.
struct TestReport {
  uint64_t number = 0; ///< 1, 2, ... in the order answers were asked for
  Tester::Interestingness verdict = Tester::Untested;
  size_t bytes = 0;
  std::chrono::microseconds time{0}; ///< the test's wall time (0 for a cache hit)
  bool cacheHit = false;
  bool timedOut = false;
  /// The candidate; valid during the call. Empty for an uninteresting
  /// answer to a big candidate made ahead (see stageFromBytes), whose only
  /// copy went to its file.
  StringRef text;
};

/// Told about every answer, on the thread that asked, in the order asked.
class TestWatcher {
public:
  virtual ~TestWatcher();
  virtual void testFinished(const TestReport &report) = 0;
};

/// What the runner has done so far.
struct TestRunnerStatistics {
  uint64_t answers = 0;           ///< answers given (tests + cache hits)
  uint64_t testsRun = 0;          ///< programs run to the end or killed
  uint64_t cacheHits = 0;         ///< answers from an earlier test
  uint64_t timedOut = 0;          ///< tests killed at the time limit (run ahead or not)
  uint64_t speculativeUnused = 0; ///< tests started ahead that no answer used
  std::chrono::microseconds testTime{0}; ///< wall time of the answers' tests
};

class TestRunner : public TestOracle {
public:
  explicit TestRunner(TestRunnerOptions options, TestWatcher *watcher = nullptr);
  /// Stops and reaps every test still running and removes their files.
  ~TestRunner() override;
  TestRunner(const TestRunner &) = delete;
  TestRunner &operator=(const TestRunner &) = delete;

  bool answersFor(const Tester &tester) const override;
  void evaluate(ArrayRef<StringRef> candidates, MutableArrayRef<Tester::Interestingness> verdicts) override;
  size_t evaluateFirst(size_t count, function_ref<bool(size_t, std::string &)> next,
                       function_ref<void(size_t)> guessNext = {}) override;
  void speculate(StringRef candidate) override;
  /// A big guess is written to its file at once (see stageFromBytes).
  PreparedGuess prepareGuess(std::string candidate) override;
  void speculatePrepared(PreparedGuess guess) override;
  bool takesGuesses() const override;
  /// While what was spent plus what a guess usually takes to make is less
  /// than the wait for the answer the guesses are made for: the rest of the
  /// test being waited on (evaluateFirst), else a test's usual time (the
  /// tests' decaying mean).
  bool affordsGuess(double spentUs) const override;
  void noteGuessCost(double us) override;
  void pushIdleGuesses(std::function<bool(std::string &)> next) override;
  void popIdleGuesses() override;
  void supersedeGuesses() override;
  std::optional<Tester::Interestingness> knownVerdict(StringRef candidate) override;

  /// One test of `text` through the runner, as evaluate() would answer it.
  Tester::Interestingness test(StringRef text);

  /// Starts the tests of `candidates`, which the caller asks for next
  /// (evaluate()), ahead of every guess: guesses handed meanwhile do not
  /// take their jobs. Nothing happens unless the runner takes guesses.
  void askSoon(ArrayRef<StringRef> candidates);

  /// While jobs would idle: `text` tested once more (not answered from the
  /// cache, its verdict kept apart and its files not saved), for
  /// retestedVerdict() to give, as a result's final check. A newer one
  /// replaces it. Nothing happens unless the runner takes guesses and
  /// `text` is shorter than stageFromBytes.
  void retestAhead(StringRef text);
  /// The verdict of retestAhead(`text`)'s test, waited for if it is still
  /// queued or running (and counted as a test used); nothing if there is
  /// none for `text`, it was stopped, or a test could not be run.
  std::optional<Tester::Interestingness> retestedVerdict(StringRef text);

  /// Once a test could not be run, every later answer is an earlier verdict
  /// or "not interesting" without a test, so that a search drains quickly;
  /// the reason is kept here ("" while all is well).
  const std::string &getFailure() const { return failure; }
  bool hasFailed() const override { return !failure.empty(); }

  /// Tests started from now on may run this long (0: no limit). Guesses
  /// that ran under a shorter guess limit (see setGuessTimeout) and timed
  /// out are forgotten, and those still running under one are stopped:
  /// their verdicts would not be this limit's.
  void setTimeout(std::chrono::milliseconds timeout);
  /// While there is no time limit, guesses may run this long (0: as long as
  /// the limit): one still to be derived is at least this.
  void setGuessTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds getTimeout() const;

  /// Names the pass that the next tests belong to (for log.tsv).
  void setPhase(std::string phase) { this->phase = std::move(phase); }

  TestRunnerStatistics getStatistics() const;
  const TestRunnerOptions &getOptions() const { return options; }

  /// The test's program and arguments: the program the tester runs.
  Tester makeTester() { return Tester(options.testProgram, options.testArgs, this); }

private:
  struct Key {
    uint64_t low = 0, high = 0;
    size_t size = 0;
    bool operator==(const Key &) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key &k) const { return size_t(k.low ^ (k.high * 0x9E3779B97F4A7C15ull)); }
  };
  struct Job;
  using JobPtr = std::shared_ptr<Job>;
  enum class Life;
  /// How much a job's answer is wanted: asked for; a guess handed over since
  /// the last supersedeGuesses(); or an idle (or superseded) guess, whose
  /// test yields its job to any other.
  enum class Rank { Asked, Guess, Idle };
  /// The one way a job's life changes (checked against the allowed steps).
  static void moveTo(Job &job, Life next);

  static Key keyOf(StringRef text);
  /// Takes `job` out of the map, if it is the one there.
  void forget(const Job &job);
  /// Marks `job` as waited for: a queued one moves ahead of the guesses.
  void demand(const JobPtr &job);
  /// The job that answers `text`: a remembered or running one, or a new one
  /// queued (ahead of speculation unless `speculative`). With `viewOnly` a
  /// new job views `text`, which the caller keeps until the job has run;
  /// with `idle` it is an idle guess.
  /// A candidate's file in the staging folder (see stage()).
  struct StagedFile;
  using StagedPtr = std::shared_ptr<StagedFile>;
  struct PreparedFile;
  JobPtr jobFor(StringRef text, bool speculative, bool &fromCache, bool viewOnly = false, bool idle = false);
  /// The same for a candidate of key `key`; a new job that keeps its
  /// candidate takes `staged` if not null (`text` may then be empty), else
  /// a copy of `text`.
  JobPtr jobFor(const Key &key, StringRef text, bool speculative, bool &fromCache, bool viewOnly, bool idle,
                StagedPtr staged);
  /// speculate() of the candidate of key `key`, the lock held.
  void speculateLocked(const Key &key, StringRef text, StagedPtr staged);
  /// For a job to be made that keeps the candidate `text` of key `key`,
  /// unless one answers it already: a file in the staging folder that the
  /// stager thread writes it to, taking `*owned` (else a copy of `text`)
  /// and freeing it once written (`first`: before those queued, for a
  /// candidate asked for); null if it stays in memory. Called without the
  /// lock, on the asking thread.
  StagedPtr stage(const Key &key, StringRef text, std::string *owned = nullptr, bool first = false);
  void stagerLoop();
  /// Waits until `file` is written; "" or why it could not be.
  std::string waitUntilWritten(StagedFile &file);
  /// Whether `job`'s verdict is in (it answers at once).
  bool known(const Job &job) const;
  /// An idle guess, or one superseded and not handed over again since.
  static bool ranksLow(const Job &job);
  /// Stops idle guesses' tests while jobs that rank higher wait for a worker.
  void makeRoom();
  /// While jobs idle: one more idle guess queued; false if none was made.
  bool addIdleGuess(std::unique_lock<std::mutex> &lock);
  /// Waits for `job`, then reports it as the next answer.
  /// The answer for `job`, reported with `text`; if that is empty and the
  /// answer is interesting, `remake` prints the candidate again into its
  /// argument for the report.
  Tester::Interestingness answer(const JobPtr &job, StringRef text, bool fromCache,
                                 function_ref<void(std::string &)> remake = {});
  void workerLoop();
  /// Runs `job` (taken from the queue) on this thread, `lock` released meanwhile.
  void execute(std::unique_lock<std::mutex> &lock, const JobPtr &job);
  void runJob(Job &job);
  void logLine(const Job &job, uint64_t number, bool cacheHit);

  TestRunnerOptions options;
  TestWatcher *watcher;
  TestCommand command;
  std::string phase = "preflight";
  std::string failure;

  mutable std::mutex mutex;
  std::condition_variable workAvailable, jobDone;
  std::deque<JobPtr> queue;
  std::unordered_map<Key, JobPtr, KeyHash> cache;
  std::vector<JobPtr> speculated; ///< started ahead, not yet asked for
  std::vector<Job *> running;     ///< in a worker now
  JobPtr retest;                  ///< retestAhead()'s, if any
  std::vector<std::function<bool(std::string &)>> idleSources; ///< empty when used up
  bool makingIdleGuess = false;
  std::vector<std::thread> workers;
  bool shuttingDown = false;
  uint64_t nextNumber = 0, nextFileNumber = 0;
  /// Where stage() writes (made at its first use, with the stager thread;
  /// "" before, or when either could not be made), and its files' last
  /// number.
  std::string stagingFolder;
  bool stagingTried = false;
  uint64_t lastStaged = 0;
  /// The stager's queue (files that no one keeps any more are skipped).
  std::mutex stageMutex;
  std::condition_variable stageWork, stageWritten;
  std::deque<std::pair<std::weak_ptr<StagedFile>, size_t>> stageQueue; ///< and their sizes
  /// Where the stageQueue's files that a job needs now end (they go first,
  /// in the order asked).
  size_t stageFirsts = 0;
  /// The bytes queued to be written, and the most that guesses may add to,
  /// also no more than the biggest candidate asked for so far (each is held
  /// in memory until written: at 64 MiB a reduction of a 27 MB module
  /// peaked 2.2-2.5x a parse and print of it, at 8 MiB 1.6-1.7x).
  size_t stagedPending = 0;
  std::atomic<size_t> biggestAsked{0};
  static constexpr size_t stagedPendingBytes = 8 << 20;
  bool stagerStops = false;
  std::vector<std::thread> stagers;
  /// How often answers in evaluateFirst were interesting lately (decaying),
  /// per phase: passes differ a lot.
  std::unordered_map<std::string, double> keptRates;
  TestRunnerStatistics stats;
  /// Tests whose verdict has given an answer: the others ran ahead unused.
  uint64_t answeredTests = 0;
  std::unique_ptr<raw_fd_ostream> log;
  std::chrono::milliseconds guessTimeout{0};
  /// Decaying means of a test's time to its verdict and of the time a test
  /// stopped to free its job takes to end (0: none seen yet). A test that
  /// would likely end sooner than a stop is left to end (a launcher's stop
  /// can take seconds, and the job is not free until it has ended).
  double meanTestUs = 0, meanStopUs = 0;
  /// Decaying mean of the time a guess takes to make (noteGuessCost(), and
  /// the idle guesses made here). Each guess refused for its cost lowers it
  /// a little, so that one is tried again once the module has shrunk.
  mutable double meanGuessUs = 0;
  /// A guess was refused for its cost (see meanGuessUs).
  void refusedGuess() const;
  /// While evaluateFirst hands guesses: how long its answer is still likely
  /// to take (negative: not handing any).
  double guessWaitUs = -1;
  /// How long `job`'s answer is likely to take still.
  double expectedWaitUs(const Job &job) const;
  bool worthStopping(const Job &job, std::chrono::steady_clock::time_point now) const;
  /// Stops `job`'s test (running) to free its job.
  void stop(Job &job);
  /// A candidate of `bytes` was asked for (see biggestAsked).
  void noteAsked(size_t bytes);
};

} // namespace vorl

#endif // VORL_REDUCER_TESTRUNNER_H
