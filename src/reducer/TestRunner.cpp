//===- TestRunner.cpp - Cached, parallel answers for one reduction ---------===//
//
// The caller's thread prints candidates and asks; worker threads (with one
// job, the caller's thread itself) run each test through the TestCommand,
// in a folder and a process group of its own. A job's life is one Life
// value, changed only by moveTo; a done job stays in the cache with its
// verdict (its text is dropped once written). Jobs that someone waits for
// run before guesses, and guesses before idle ones, which yield their job.
//
//===----------------------------------------------------------------------===//
#include "vorl/reducer/TestRunner.h"

#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/MemoryBuffer.h"
#include "vorl/host/support/Signals.h"
#include "vorl/host/support/Program.h"

#include <xxhash.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <unistd.h>

using namespace vorl;

TestWatcher::~TestWatcher() = default;

namespace {
TestCommandOptions commandOptions(const TestRunnerOptions &options) {
  TestCommandOptions command;
  command.program = options.testProgram;
  command.args = options.testArgs;
  command.candidateName = options.candidateName;
  command.zeroIsInteresting = options.zeroIsInteresting;
  command.showTestErrors = options.showTestErrors;
  command.launcher = options.launcher;
  return command;
}

/// Time spent on guesses that is never too much: a test's time is only
/// known roughly, and guesses this cheap cost nothing that shows.
constexpr double cheapGuessesUs = 1000;

/// `d` in microseconds.
double microseconds(std::chrono::steady_clock::duration d) {
  return double(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

/// A decaying mean (0: none yet) taking in `sample`.
void decay(double &mean, double sample) {
  constexpr double weight = 0.2;
  mean = mean == 0 ? sample : mean + weight * (sample - mean);
}
} // namespace

enum class TestRunner::Life { Queued, Dropped, Running, Stopping, Stopped, Done, Answered };

struct TestRunner::StagedFile {
  StagedFile(std::string path, std::string text) : path(std::move(path)), text(std::move(text)) {}
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;
  ~StagedFile() { (void)::unlink(path.c_str()); } // if no test took it
  std::string path;
  std::string text;     ///< until written; the stager's alone once queued
  bool written = false; ///< under stageMutex, as is `error`
  std::string error;
};

struct TestRunner::Job {
  Key key;
  /// Until the worker has written it: its own file (see stage()), its own
  /// copy, or the asker's, who waits until it is written.
  StagedPtr staged;
  std::string text;
  StringRef view;
  /// Its life: Queued -> Running -> Done -> Answered, or Queued -> Dropped
  /// (out of the queue; Dropped -> Queued if it is wanted after all), or
  /// Running -> Stopping -> Stopped (stopped to free its job, or at the end:
  /// no verdict). Changed by moveTo() only.
  Life life = Life::Queued;
  Rank rank = Rank::Guess;
  bool stopped = false; ///< its test was stopped before it ended (for log.tsv)
  bool again = false;   ///< retestAhead()'s: not in the cache, no files saved
  int status = 0;
  Tester::Interestingness verdict = Tester::Uninteresting;
  bool timedOut = false;
  std::string error; ///< why it could not be run
  std::chrono::microseconds time{0};
  std::chrono::milliseconds limit{0}; ///< the time limit it ran under (0: none)
  uint64_t fileNumber = 0; ///< its files in the save-temps folder
  std::string phase;
  sys::ProcessGroupChild *child = nullptr; ///< while it runs
  /// When its program started, and when it was asked to stop to free its job.
  std::chrono::steady_clock::time_point began, stopAsked;
};

TestRunner::TestRunner(TestRunnerOptions opts, TestWatcher *watcher)
    : options(std::move(opts)), watcher(watcher), command(commandOptions(options)) {
  if (options.jobs == 0)
    options.jobs = 1;
  if (!options.saveTempsDir.empty()) {
    std::error_code ec;
    log = std::make_unique<raw_fd_ostream>(options.saveTempsDir + "/log.tsv", ec);
    if (ec)
      failure = "cannot write '" + options.saveTempsDir + "/log.tsv': " + ec.message();
    else
      *log << "answer\tfile\tpass\tverdict\tbytes\tms\tcache\n";
  }
  // With one job the asking thread runs each test itself: no hand-over.
  if (options.jobs > 1) {
    workers.reserve(options.jobs);
    // A thread that cannot start (no memory for its stack) leaves fewer
    // jobs, never an abort; with none the asking thread runs each test.
    try {
      for (unsigned i = 0; i < options.jobs; ++i)
        workers.emplace_back([this] { workerLoop(); });
    } catch (const std::system_error &) {
      options.jobs = std::max<unsigned>(1, unsigned(workers.size()));
    }
  }
}

TestRunner::~TestRunner() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    shuttingDown = true;
    idleSources.clear();
    for (JobPtr &job : queue)
      moveTo(*job, Life::Dropped);
    queue.clear();
    for (Job *job : running) {
      if (job->life == Life::Running)
        moveTo(*job, Life::Stopping);
      if (job->child)
        job->child->stop(TestCommand::stopGrace);
    }
  }
  workAvailable.notify_all();
  for (std::thread &worker : workers)
    worker.join();
  if (!stagers.empty()) {
    {
      std::lock_guard<std::mutex> lock(stageMutex);
      stagerStops = true;
    }
    stageWork.notify_all();
    for (std::thread &stager : stagers)
      stager.join();
  }
  if (!stagingFolder.empty()) {
    // The jobs' files, with it: none is tested any more.
    (void)sys::fs::removeTree(stagingFolder.c_str());
    sys::DontRemoveFileOnSignal(stagingFolder);
  }
  if (log) {
    // What was tested ahead and never asked for.
    for (const JobPtr &job : speculated)
      if (job->life == Life::Done || job->life == Life::Stopped)
        logLine(*job, 0, false);
    log->close();
  }
}

bool TestRunner::answersFor(const Tester &tester) const {
  if (tester.getTestProgram() != StringRef(options.testProgram))
    return false;
  ArrayRef<std::string> args = tester.getTestArguments();
  if (args.size() != options.testArgs.size())
    return false;
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] != options.testArgs[i])
      return false;
  return true;
}

void TestRunner::forget(const Job &job) {
  // Without the cache the map holds the first job of a text only.
  auto it = cache.find(job.key);
  if (it != cache.end() && it->second.get() == &job)
    cache.erase(it);
}

void TestRunner::moveTo(Job &job, Life next) {
  [[maybe_unused]] Life from = job.life;
  assert((from == Life::Queued && (next == Life::Running || next == Life::Dropped)) ||
         (from == Life::Dropped && (next == Life::Queued || next == Life::Dropped)) ||
         (from == Life::Running && (next == Life::Stopping || next == Life::Done)) ||
         (from == Life::Stopping && next == Life::Stopped) || (from == Life::Done && next == Life::Answered));
  job.life = next;
}

void TestRunner::demand(const JobPtr &job) {
  if (job->rank == Rank::Asked)
    return;
  job->rank = Rank::Asked;
  std::erase(speculated, job);
  if (job->life != Life::Queued)
    return;
  std::erase(queue, job);
  queue.insert(std::find_if(queue.begin(), queue.end(), [](const JobPtr &j) { return j->rank != Rank::Asked; }), job);
  workAvailable.notify_one();
}

void TestRunner::makeRoom() {
  size_t waiting = 0;
  for (const JobPtr &job : queue)
    waiting += !ranksLow(*job);
  size_t busy = 0;
  for (Job *job : running)
    busy += job->life == Life::Running;
  auto now = std::chrono::steady_clock::now();
  for (Job *job : running)
    if (ranksLow(*job) && job->life == Life::Running && busy + waiting > options.jobs && worthStopping(*job, now)) {
      // Its verdict is lost: the next question about it starts a new test.
      forget(*job);
      job->stopAsked = now;
      stop(*job);
      --busy;
    }
}

void TestRunner::stop(Job &job) {
  moveTo(job, Life::Stopping);
  if (job.child)
    job.child->stop(TestCommand::stopGrace);
}

void TestRunner::noteAsked(size_t bytes) {
  if (bytes > biggestAsked.load())
    biggestAsked.store(bytes);
}

bool TestRunner::worthStopping(const Job &job, std::chrono::steady_clock::time_point now) const {
  if (!job.child || meanStopUs == 0 || meanTestUs == 0)
    return true;
  double elapsed = microseconds(now - job.began);
  return meanTestUs - elapsed > meanStopUs;
}


bool TestRunner::addIdleGuess(std::unique_lock<std::mutex> &lock) {
  // An idle guess that takes longer to make than a test delays the answer
  // it is made while waiting for more than it may spare.
  if (!takesGuesses() || makingIdleGuess || shuttingDown || running.size() + queue.size() >= options.jobs)
    return false;
  if (meanTestUs != 0 && meanGuessUs > std::max(meanTestUs, cheapGuessesUs)) {
    refusedGuess();
    return false;
  }
  auto source = std::find_if(idleSources.rbegin(), idleSources.rend(), [](const auto &f) { return bool(f); });
  if (source == idleSources.rend())
    return false;
  // Only this thread changes the sources.
  makingIdleGuess = true;
  lock.unlock();
  auto start = std::chrono::steady_clock::now();
  std::string text;
  bool made = (*source)(text);
  Key key = made ? keyOf(text) : Key{};
  StagedPtr staged = made ? stage(key, text, &text) : nullptr;
  double us = microseconds(std::chrono::steady_clock::now() - start);
  lock.lock();
  makingIdleGuess = false;
  if (made)
    decay(meanGuessUs, us);
  if (!made) {
    *source = nullptr;
    return true; // the one before it, if any, next time round
  }
  bool fromCache;
  (void)jobFor(key, text, /*speculative=*/true, fromCache, /*viewOnly=*/false, /*idle=*/true, std::move(staged));
  return true;
}

void TestRunner::supersedeGuesses() {
  // Guesses not handed over again from now on, nor asked for, rank low.
  std::lock_guard<std::mutex> lock(mutex);
  for (const JobPtr &job : queue)
    if (job->rank == Rank::Guess)
      job->rank = Rank::Idle;
  for (Job *job : running)
    if (job->rank == Rank::Guess)
      job->rank = Rank::Idle;
}

bool TestRunner::known(const Job &job) const {
  std::lock_guard<std::mutex> lock(mutex);
  return job.life == Life::Done || job.life == Life::Answered;
}

std::optional<Tester::Interestingness> TestRunner::knownVerdict(StringRef candidate) {
  if (!options.cache)
    return std::nullopt;
  Key key = keyOf(candidate);
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(key);
  if (it == cache.end())
    return std::nullopt;
  const Job &job = *it->second;
  if ((job.life != Life::Done && job.life != Life::Answered) || !job.error.empty())
    return std::nullopt;
  return job.timedOut ? Tester::Uninteresting : job.verdict;
}

bool TestRunner::ranksLow(const Job &job) { return job.rank == Rank::Idle; }

void TestRunner::pushIdleGuesses(std::function<bool(std::string &)> next) {
  std::lock_guard<std::mutex> lock(mutex);
  idleSources.push_back(std::move(next));
}

void TestRunner::popIdleGuesses() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!idleSources.empty())
    idleSources.pop_back();
}

TestRunner::Key TestRunner::keyOf(StringRef text) {
  XXH128_hash_t hash = XXH3_128bits(text.data(), text.size());
  return Key{hash.low64, hash.high64, text.size()};
}

TestRunner::StagedPtr TestRunner::stage(const Key &key, StringRef text, std::string *owned, bool first) {
  if (text.size() < options.stageFromBytes || options.inProcessTest || options.jobs < 2)
    return nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if ((options.cache || !failure.empty()) && cache.count(key))
      return nullptr;
  }
  if (!stagingTried) {
    stagingTried = true;
    if (!command.makeStagingFolder(stagingFolder).empty()) {
      stagingFolder.clear();
    } else {
      // Writes side by side: one thread alone falls behind the asker.
      try {
        for (unsigned i = 0; i < std::clamp(options.jobs / 2, 1u, 4u); ++i)
          stagers.emplace_back([this] { stagerLoop(); });
      } catch (const std::system_error &) {
      }
      if (stagers.empty()) {
        (void)sys::fs::removeTree(stagingFolder.c_str());
        sys::DontRemoveFileOnSignal(stagingFolder);
        stagingFolder.clear();
      }
    }
  }
  if (stagingFolder.empty())
    return nullptr;
  auto file = std::make_shared<StagedFile>(stagingFolder + "/" + std::to_string(++lastStaged),
                                           owned ? std::move(*owned) : text.str());
  {
    // What waits to be written is bounded: past that, a guess waits (one
    // that a job needs now goes first).
    std::unique_lock<std::mutex> lock(stageMutex);
    size_t limit = std::min(stagedPendingBytes, std::max({biggestAsked.load(), options.stageFromBytes, size_t(1)}));
    if (!first)
      stageWritten.wait(lock, [&] { return stagedPending < limit; });
    stagedPending += file->text.size();
    if (first)
      stageQueue.emplace(stageQueue.begin() + std::ptrdiff_t(stageFirsts++), file, file->text.size());
    else
      stageQueue.emplace_back(file, file->text.size());
  }
  stageWork.notify_one();
  return file;
}

void TestRunner::stagerLoop() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    std::pair<std::weak_ptr<StagedFile>, size_t> next;
    {
      std::unique_lock<std::mutex> lock(stageMutex);
      stageWork.wait(lock, [&] { return stagerStops || !stageQueue.empty(); });
      if (stagerStops)
        return;
      next = std::move(stageQueue.front());
      stageQueue.pop_front();
      if (stageFirsts)
        --stageFirsts;
    }
    // One that no job or guess keeps any more is not written.
    std::string error;
    StagedPtr file = next.first.lock();
    if (file) {
      error = TestCommand::writeCandidate(file->path, file->text);
      std::string().swap(file->text);
    }
    {
      std::lock_guard<std::mutex> lock(stageMutex);
      stagedPending -= next.second;
      if (file) {
        file->written = true;
        file->error = std::move(error);
      }
    }
    stageWritten.notify_all();
  }
}

std::string TestRunner::waitUntilWritten(StagedFile &file) {
  std::unique_lock<std::mutex> lock(stageMutex);
  stageWritten.wait(lock, [&] { return file.written; });
  return file.error;
}

TestRunner::JobPtr TestRunner::jobFor(StringRef text, bool speculative, bool &fromCache, bool viewOnly, bool idle) {
  return jobFor(keyOf(text), text, speculative, fromCache, viewOnly, idle, nullptr);
}

TestRunner::JobPtr TestRunner::jobFor(const Key &key, StringRef text, bool speculative, bool &fromCache,
                                      bool viewOnly, bool idle, StagedPtr staged) {
  fromCache = false;
  // Without the cache, earlier verdicts still answer once the runner has
  // failed, so that a search's checks of what it already tested still hold.
  if (options.cache || !failure.empty()) {
    auto it = cache.find(key);
    if (it != cache.end()) {
      fromCache = true;
      // A guess that is now wanted is no longer one that newer guesses may
      // push out, nor an idle one that others may stop.
      if (!idle && it->second->rank == Rank::Idle)
        it->second->rank = Rank::Guess;
      if (!speculative && (it->second->life == Life::Queued || it->second->life == Life::Running))
        demand(it->second);
      return it->second;
    }
  }
  auto job = std::make_shared<Job>();
  job->key = key;
  if ((speculative || !viewOnly) && staged)
    job->staged = std::move(staged);
  else if (speculative || !viewOnly)
    job->text = text.str();
  else
    job->view = text;
  job->phase = phase;
  job->rank = idle ? Rank::Idle : Rank::Guess;
  if (!failure.empty()) {
    moveTo(*job, Life::Dropped);
    return job;
  }
  cache.emplace(key, job);
  queue.push_back(job);
  if (speculative) {
    speculated.push_back(job);
    workAvailable.notify_one();
  } else {
    demand(job);
  }
  return job;
}

bool TestRunner::takesGuesses() const { return options.jobs > 1 && options.cache && !hasFailed(); }

bool TestRunner::affordsGuess(double spentUs) const {
  std::lock_guard<std::mutex> lock(mutex);
  if (meanTestUs == 0)
    return true;
  if (spentUs + meanGuessUs <= std::max(guessWaitUs >= 0 ? guessWaitUs : meanTestUs, cheapGuessesUs))
    return true;
  refusedGuess();
  return false;
}

void TestRunner::refusedGuess() const {
  // About 40 refusals take a cost a hundred times too high down to one
  // that is tried again: a probe now and then, as guesses grow cheaper.
  meanGuessUs *= 0.9;
}

double TestRunner::expectedWaitUs(const Job &job) const {
  if (job.life == Life::Done || job.life == Life::Answered)
    return 0;
  if (job.life != Life::Running || job.began == std::chrono::steady_clock::time_point())
    return meanTestUs;
  double elapsed = microseconds(std::chrono::steady_clock::now() - job.began);
  // Tests vary: one that runs past the mean may still take a while.
  return std::max(meanTestUs - elapsed, meanTestUs / 4);
}

void TestRunner::noteGuessCost(double us) {
  std::lock_guard<std::mutex> lock(mutex);
  decay(meanGuessUs, us);
}

/// A guess from prepareGuess() that was staged.
struct TestRunner::PreparedFile {
  Key key;
  StagedPtr file;
};

void TestRunner::speculate(StringRef candidate) {
  if (!takesGuesses())
    return;
  Key key = keyOf(candidate);
  StagedPtr staged = stage(key, candidate);
  std::lock_guard<std::mutex> lock(mutex);
  speculateLocked(key, candidate, std::move(staged));
}

PreparedGuess TestRunner::prepareGuess(std::string candidate) {
  if (!takesGuesses())
    return {std::move(candidate), nullptr};
  Key key = keyOf(candidate);
  {
    // One the runner has already (queued, running or answered) is kept as
    // its key only: handing it over freshens that one.
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.count(key))
      return {std::string(), std::make_shared<PreparedFile>(PreparedFile{key, nullptr})};
  }
  StagedPtr staged = stage(key, candidate, &candidate);
  if (!staged)
    return {std::move(candidate), nullptr};
  return {std::string(), std::make_shared<PreparedFile>(PreparedFile{key, std::move(staged)})};
}

void TestRunner::speculatePrepared(PreparedGuess guess) {
  if (!guess.kept) {
    speculate(guess.text);
    return;
  }
  auto &prepared = *static_cast<PreparedFile *>(guess.kept.get());
  if (!takesGuesses())
    return;
  std::lock_guard<std::mutex> lock(mutex);
  // Kept as a key only, and gone meanwhile (pushed out): nothing to test.
  if (!prepared.file && !cache.count(prepared.key))
    return;
  speculateLocked(prepared.key, StringRef(), std::move(prepared.file));
}

void TestRunner::speculateLocked(const Key &key, StringRef candidate, StagedPtr staged) {
  bool fromCache;
  JobPtr job = jobFor(key, candidate, /*speculative=*/true, fromCache, /*viewOnly=*/false, /*idle=*/false,
                      std::move(staged));
  if (fromCache) {
    // Guessed again: as fresh as the newest.
    if (job->life == Life::Queued && job->rank != Rank::Asked) {
      std::erase(queue, job);
      queue.push_back(job);
    }
    return;
  }
  // Keep at most twice `jobs` guesses waiting: the oldest are the stalest.
  size_t waiting = 0;
  for (const JobPtr &j : queue)
    waiting += j->rank != Rank::Asked;
  for (auto it = queue.begin(); waiting > 2 * options.jobs && it != queue.end();) {
    if ((*it)->rank == Rank::Asked) {
      ++it;
      continue;
    }
    moveTo(**it, Life::Dropped);
    forget(**it);
    std::erase(speculated, *it);
    it = queue.erase(it);
    --waiting;
  }
}

Tester::Interestingness TestRunner::answer(const JobPtr &job, StringRef text, bool fromCache,
                                           function_ref<void(std::string &)> remake) {
  TestReport report;
  std::string remade;
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (job->life == Life::Dropped && failure.empty() && (!job->text.empty() || job->staged)) {
      // Dropped before it ran (a guess pushed out, or made ahead and not
      // needed then): it is wanted now after all.
      moveTo(*job, Life::Queued);
      job->rank = Rank::Guess;
      cache.emplace(job->key, job);
      queue.push_back(job);
    }
    demand(job);
    // Guesses made since the last answer are in: idle tests yield to them.
    makeRoom();
    if (workers.empty() && job->life == Life::Queued && failure.empty()) {
      std::erase(queue, job);
      execute(lock, job);
    }
    while ((job->life == Life::Queued || job->life == Life::Running) && failure.empty())
      if (!addIdleGuess(lock))
        jobDone.wait(lock);
    if ((job->life != Life::Done && job->life != Life::Answered) || !job->error.empty()) {
      if (failure.empty())
        failure = job->error;
      return Tester::Uninteresting;
    }
    std::erase(speculated, job);
    // A hit is an answer that a test gave before; the first answer of a test
    // started ahead is that test's own.
    bool hit = fromCache && job->life == Life::Answered;
    if (job->life == Life::Done) {
      moveTo(*job, Life::Answered);
      ++answeredTests;
    }
    report.number = ++nextNumber;
    report.verdict = job->timedOut ? Tester::Uninteresting : job->verdict;
    report.bytes = job->key.size;
    report.cacheHit = hit;
    report.timedOut = job->timedOut && !hit;
    report.time = hit ? std::chrono::microseconds(0) : job->time;
    if (text.empty() && job->key.size && report.verdict == Tester::Interesting && remake) {
      lock.unlock();
      remake(remade);
      lock.lock();
      text = remade;
    }
    report.text = text;
    ++stats.answers;
    if (hit) {
      ++stats.cacheHits;
    } else {
      stats.testTime += job->time;
    }
  }
  if (log)
    logLine(*job, report.number, report.cacheHit);
  if (watcher)
    watcher->testFinished(report);
  return report.verdict;
}

void TestRunner::logLine(const Job &job, uint64_t number, bool cacheHit) {
  char line[96];
  const char *verdict = job.stopped    ? "killed"
                        : job.timedOut ? "timeout"
                        : job.verdict == Tester::Interesting ? "interesting"
                                          : "uninteresting";
  std::snprintf(line, sizeof(line), "%05llu\t", (unsigned long long)job.fileNumber);
  if (number)
    *log << std::to_string(number);
  else
    *log << "-";
  *log << '\t' << line << (cacheHit ? phase : job.phase) << '\t' << verdict << '\t' << std::to_string(job.key.size)
       << '\t' << std::to_string(cacheHit ? 0 : job.time.count() / 1000) << '\t' << (cacheHit ? "hit" : "-") << '\n';
  log->flush();
}

void TestRunner::askSoon(ArrayRef<StringRef> candidates) {
  if (!takesGuesses())
    return;
  std::lock_guard<std::mutex> lock(mutex);
  for (StringRef candidate : candidates) {
    bool fromCache;
    (void)jobFor(candidate, /*speculative=*/false, fromCache);
  }
}

void TestRunner::retestAhead(StringRef text) {
  // A big best is not held in memory for later (nor copied at each new
  // one): its final check runs alone at the end.
  if (!takesGuesses() || text.size() >= options.stageFromBytes)
    return;
  std::lock_guard<std::mutex> lock(mutex);
  if (retest) {
    if (retest->life == Life::Queued) {
      moveTo(*retest, Life::Dropped);
      std::erase(queue, retest);
    } else if (retest->life == Life::Running) {
      stop(*retest);
    }
  }
  retest = std::make_shared<Job>();
  retest->key = keyOf(text);
  retest->text = text.str();
  retest->phase = phase;
  retest->rank = Rank::Idle;
  retest->again = true;
  queue.push_back(retest);
  workAvailable.notify_one();
}

std::optional<Tester::Interestingness> TestRunner::retestedVerdict(StringRef text) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!retest || !(retest->key == keyOf(text)) || !failure.empty())
    return std::nullopt;
  JobPtr job = retest;
  demand(job);
  jobDone.wait(lock, [&] {
    return job->life != Life::Queued && job->life != Life::Running && job->life != Life::Stopping;
  });
  if (job->life != Life::Done || job->stopped || !job->error.empty())
    return std::nullopt;
  moveTo(*job, Life::Answered);
  ++answeredTests;
  ++stats.answers;
  stats.testTime += job->time;
  return job->timedOut ? Tester::Uninteresting : job->verdict;
}

Tester::Interestingness TestRunner::test(StringRef text) {
  Tester::Interestingness verdict = Tester::Untested;
  evaluate(ArrayRef<StringRef>(text), MutableArrayRef<Tester::Interestingness>(&verdict, 1));
  return verdict;
}

void TestRunner::evaluate(ArrayRef<StringRef> candidates, MutableArrayRef<Tester::Interestingness> verdicts) {
  std::vector<std::pair<JobPtr, bool>> jobs;
  jobs.reserve(candidates.size());
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (StringRef candidate : candidates) {
      noteAsked(candidate.size());
      bool fromCache;
      JobPtr job = jobFor(candidate, false, fromCache, /*viewOnly=*/true);
      jobs.push_back({std::move(job), fromCache});
    }
  }
  for (size_t i = 0; i < candidates.size(); ++i)
    verdicts[i] = answer(jobs[i].first, candidates[i], jobs[i].second);
  // An answer can come early (the runner failed): no job may keep a view of
  // the candidates once this returns.
  std::unique_lock<std::mutex> lock(mutex);
  for (auto &entry : jobs) {
    const JobPtr &job = entry.first;
    if (job->view.empty())
      continue;
    if (job->life == Life::Queued) {
      moveTo(*job, Life::Dropped);
      std::erase(queue, job);
      forget(*job);
    }
    jobDone.wait(lock, [&] { return job->life != Life::Running && job->life != Life::Stopping; });
    job->view = StringRef();
  }
}

size_t TestRunner::evaluateFirst(size_t count, function_ref<bool(size_t, std::string &)> next,
                                 function_ref<void(size_t)> guessNext) {
  if (options.jobs < 2)
    return TestOracle::evaluateFirst(count, next);
  // The jobs are shared between testing ahead (for when the first one is
  // not kept) and guesses for when it is, by how often answers of this kind
  // were interesting lately.
  bool guessing = guessNext && takesGuesses();
  size_t window = options.jobs;
  // Until answers say otherwise, a pass's candidates are taken as kept more
  // often than not (early in a pass most are).
  double &keptRate = keptRates.try_emplace(phase, 0.7).first->second;
  if (guessing)
    window = std::clamp<size_t>(size_t(double(options.jobs) * (1.0 - keptRate) + 0.5), 1, options.jobs - 1);
  struct Ahead {
    size_t index;
    std::string text;
    JobPtr job;
    bool fromCache;
  };
  std::deque<Ahead> ahead;
  size_t made = 0, found = count;
  auto fill = [&] {
    // Up to `jobs` candidates made and queued ahead of the answer.
    // None once the runner has failed: each would be answered untested.
    while (made < count && ahead.size() < window && failure.empty()) {
      Ahead a{made++, {}, nullptr, false};
      if (!next(a.index, a.text))
        continue;
      Key key = keyOf(a.text);
      noteAsked(a.text.size());
      // A big one's only copy goes to its file: printed again if kept.
      StagedPtr staged = stage(key, a.text, &a.text, /*first=*/true);
      std::lock_guard<std::mutex> lock(mutex);
      a.job = jobFor(key, a.text, false, a.fromCache, /*viewOnly=*/false, /*idle=*/false, std::move(staged));
      ahead.push_back(std::move(a));
    }
  };
  fill();
  size_t guessedFor = count;
  bool guessedNone = false;
  while (!ahead.empty()) {
    // Every candidate made and jobs to spare: what comes if none is kept.
    // Each is made while the front one's answer is awaited, and only as
    // long as that is likely to take.
    auto guessWhileWaiting = [&](size_t outcome) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        guessWaitUs = expectedWaitUs(*ahead.front().job);
      }
      guessNext(outcome);
      std::lock_guard<std::mutex> lock(mutex);
      guessWaitUs = -1;
    };
    if (guessing && !guessedNone && made == count && ahead.size() < options.jobs) {
      guessedNone = true;
      guessWhileWaiting(count);
    }
    // Guesses for what follows the front one being kept, unless its answer
    // is known already: it comes at once, and guesses for an outcome that
    // is not to be would push out those that are.
    if (guessing && guessedFor != ahead.front().index && !known(*ahead.front().job)) {
      guessedFor = ahead.front().index;
      supersedeGuesses();
      guessWhileWaiting(guessedFor);
    }
    Ahead a = std::move(ahead.front());
    ahead.pop_front();
    bool kept = answer(a.job, a.text, a.fromCache, [&](std::string &text) { (void)next(a.index, text); }) ==
                Tester::Interesting;
    keptRate = 0.8 * keptRate + 0.2 * (kept ? 1.0 : 0.0);
    if (kept) {
      found = a.index;
      break;
    }
    fill();
  }
  // What was made ahead and not needed: queued ones made here are dropped;
  // the others (started, or guesses found in the cache) are guesses again,
  // that a later question may use.
  std::lock_guard<std::mutex> lock(mutex);
  for (Ahead &a : ahead) {
    Job &job = *a.job;
    if (job.life == Life::Answered || job.life == Life::Dropped)
      continue;
    // Made before the latest guesses: they rank above it.
    job.rank = guessing ? Rank::Idle : Rank::Guess;
    if (job.life == Life::Queued && !a.fromCache) {
      moveTo(job, Life::Dropped);
      std::erase(queue, a.job);
      forget(job);
      continue;
    }
    if (std::find(speculated.begin(), speculated.end(), a.job) == speculated.end())
      speculated.push_back(a.job);
  }
  return found;
}

void TestRunner::setTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(mutex);
  options.timeout = timeout;
  guessTimeout = std::chrono::milliseconds(0);
  auto shorter = [&](const Job &job) { return job.limit.count() && (!timeout.count() || job.limit < timeout); };
  for (Job *job : running)
    if (job->life == Life::Running && shorter(*job)) {
      forget(*job);
      stop(*job);
    }
  std::vector<Job *> timedOut;
  for (auto &entry : cache)
    if (entry.second->life == Life::Done && entry.second->timedOut && shorter(*entry.second))
      timedOut.push_back(entry.second.get());
  for (Job *job : timedOut)
    forget(*job);
}

void TestRunner::setGuessTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(mutex);
  guessTimeout = timeout;
}

std::chrono::milliseconds TestRunner::getTimeout() const {
  std::lock_guard<std::mutex> lock(mutex);
  return options.timeout;
}

TestRunnerStatistics TestRunner::getStatistics() const {
  std::lock_guard<std::mutex> lock(mutex);
  TestRunnerStatistics now = stats;
  now.speculativeUnused = stats.testsRun - answeredTests;
  return now;
}

void TestRunner::workerLoop() {
  // Signals go to the caller's thread: a handler there then never runs in
  // the middle of a worker's making a file (the children unblock them).
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    workAvailable.wait(lock, [&] { return shuttingDown || !queue.empty(); });
    if (shuttingDown)
      return;
    // What an answer waits for first, then the newest guess, then idle
    // guesses in order, then a final check run ahead.
    auto next = queue.begin();
    if ((*next)->rank != Rank::Asked) {
      auto guess = std::find_if(queue.rbegin(), queue.rend(), [](const JobPtr &j) { return !ranksLow(*j); });
      if (guess != queue.rend())
        next = std::prev(guess.base());
      else if (auto idle = std::find_if(queue.begin(), queue.end(), [](const JobPtr &j) { return !j->again; });
               idle != queue.end())
        next = idle;
    }
    JobPtr job = *next;
    queue.erase(next);
    execute(lock, job);
  }
}

void TestRunner::execute(std::unique_lock<std::mutex> &lock, const JobPtr &job) {
  moveTo(*job, Life::Running);
  job->fileNumber = ++nextFileNumber;
  running.push_back(job.get());
  lock.unlock();
  runJob(*job);
  lock.lock();
  std::erase(running, job.get());
  // Decaying means, for worthStopping(): of the time a stop took, and of a
  // whole test's time.
  if (job->life == Life::Stopping && job->stopAsked != std::chrono::steady_clock::time_point())
    decay(meanStopUs, microseconds(std::chrono::steady_clock::now() - job->stopAsked));
  else if (job->life == Life::Running && !job->stopped && !job->timedOut && job->error.empty())
    // At least 1 us: 0 means no test has been timed yet.
    decay(meanTestUs, std::max(1.0, double(job->time.count())));
  moveTo(*job, job->life == Life::Stopping ? Life::Stopped : Life::Done);
  job->child = nullptr;
  // Counted when the program ran (or was decided in the process).
  if (job->error.empty()) {
    ++stats.testsRun;
    stats.timedOut += job->timedOut;
  }
  jobDone.notify_all();
}

namespace {
/// Writes `text` to `path`, creating it; "" or a message.
std::string writeWhole(const std::string &path, StringRef text) {
  std::error_code ec;
  raw_fd_ostream os(path, ec);
  if (!ec) {
    os << text;
    os.close();
    ec = os.error();
  }
  return ec ? "cannot write '" + path + "': " + ec.message() : std::string();
}
} // namespace

void TestRunner::runJob(Job &job) {
  std::string owned = std::move(job.text);
  job.text = std::string();
  StringRef text = job.view.empty() ? StringRef(owned) : job.view;
  if (options.inProcessTest) {
    auto start = std::chrono::steady_clock::now();
    job.status = options.inProcessTest(text);
    job.verdict = command.verdictOf(job.status);
    job.time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    return;
  }
  TestCommand::Run how;
  if (job.staged) {
    if (std::string error = waitUntilWritten(*job.staged); !error.empty()) {
      job.error = error;
      return;
    }
    how.stagedFile = job.staged->path;
  }
  if (!options.saveTempsDir.empty() && !job.again) {
    char name[32];
    std::snprintf(name, sizeof(name), "/%05llu", (unsigned long long)job.fileNumber);
    std::string base = options.saveTempsDir + name;
    if (job.staged) {
      // Kept there too: read back (its file goes into the test's folder).
      ErrorOr<std::unique_ptr<MemoryBuffer>> file = MemoryBuffer::getFile(job.staged->path);
      if (!file) {
        job.error = "cannot read the candidate '" + job.staged->path + "': " + file.getError().message();
        return;
      }
      owned = (*file)->getBuffer().str();
      text = owned;
    }
    std::string err = writeWhole(base + ".vorl", text);
    if (!err.empty()) {
      job.error = err;
      return;
    }
    how.keptFolder = base;
    how.outputFile = base + ".out";
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    job.limit = options.timeout.count() || job.rank == Rank::Asked ? options.timeout : guessTimeout;
  }
  if (job.limit.count())
    how.deadline = std::chrono::steady_clock::now() + job.limit;
  how.running = [&](sys::ProcessGroupChild *child) {
    std::lock_guard<std::mutex> lock(mutex);
    job.child = child;
    if (child)
      job.began = std::chrono::steady_clock::now();
    if (child && (shuttingDown || job.life == Life::Stopping))
      child->stop(TestCommand::stopGrace);
  };
  TestOutcome outcome = command.run(text, how);
  job.time = outcome.time;
  job.error = outcome.error;
  job.timedOut = outcome.timedOut;
  job.status = outcome.status;
  job.verdict = outcome.verdict;
  {
    // Stopped because the run ends or the job is not wanted: no verdict of
    // the test's.
    std::lock_guard<std::mutex> lock(mutex);
    job.stopped = outcome.stopped || shuttingDown || job.life == Life::Stopping;
  }
}
