//===- RunStatistics.h - What each pass of a reduction did ------*- C++ -*-===//
//
// Observers that sum a reduction up as it goes. RunStatistics counts, for
// each pass in each round, the tests, the steps kept, the bytes removed and
// the wall time, and keeps the best size after every step, against time and
// tests. ObserverList hands each event to several observers in turn.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_RUNSTATISTICS_H
#define VORL_REDUCER_RUNSTATISTICS_H

#include "vorl/reducer/ReductionDriver.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vorl {

class raw_ostream;

/// Tells each of its observers every event, in the order they were given
/// (nulls are left out), so that one may read what an earlier one gathered.
class ObserverList : public ReductionObserver {
public:
  ObserverList(std::initializer_list<ReductionObserver *> observers);
  explicit ObserverList(const std::vector<ReductionObserver *> &observers);
  void passStarted(StringRef pass, unsigned round) override;
  void passDetails(Pass &pass) override;
  void testFinished(const TestReport &report) override;
  void newBest(StringRef text, size_t previousBytes, StringRef pass) override;
  void newBestShared(const std::shared_ptr<const std::string> &text, size_t previousBytes, StringRef pass) override;

private:
  std::vector<ReductionObserver *> observers;
};

class RunStatistics : public ReductionObserver {
public:
  using Clock = std::chrono::steady_clock;

  /// One pass's work in one round (round 0 is the preflight). Tests are the
  /// answers that ran the test; answers from the cache are counted apart.
  struct Stint {
    std::string pass; ///< the pass and its options other than the test's
    unsigned round = 0;
    double start = 0, end = 0; ///< seconds since the preflight started
    uint64_t testsBefore = 0;  ///< tests of the run before this stint
    uint64_t tests = 0, cacheHits = 0, kept = 0;
    size_t bytesRemoved = 0;
  };
  /// One pass over all its rounds.
  struct PassTotals {
    std::string pass;
    unsigned rounds = 0;
    uint64_t tests = 0, cacheHits = 0, kept = 0;
    size_t bytesRemoved = 0;
    double seconds = 0;
    /// Adds `other`'s work, its rounds aside (a total line has none).
    void add(const PassTotals &other) {
      tests += other.tests, cacheHits += other.cacheHits, kept += other.kept;
      bytesRemoved += other.bytesRemoved, seconds += other.seconds;
    }
  };
  /// The best size from a moment on: the input's at 0, then each new best.
  struct SizePoint {
    double seconds = 0;
    uint64_t tests = 0; ///< tests of the run so far
    size_t bytes = 0;
  };

  void passStarted(StringRef pass, unsigned round) override;
  void passDetails(Pass &pass) override;
  void testFinished(const TestReport &report) override;
  void newBest(StringRef text, size_t previousBytes, StringRef pass) override;
  /// Ends the last stint's time now: the run is over.
  void finish();

  const std::vector<Stint> &getStints() const { return stints; }
  const std::vector<SizePoint> &getSizes() const { return sizes; }
  /// Each pass once, in the order the passes first ran.
  std::vector<PassTotals> getPassTotals() const;
  size_t getInputBytes() const { return sizes.empty() ? 0 : sizes.front().bytes; }
  size_t getBestBytes() const { return sizes.empty() ? 0 : sizes.back().bytes; }
  uint64_t getTests() const { return tests; }
  uint64_t getCacheHits() const { return cacheHits; }
  /// Seconds since the preflight started (until finish(), if called).
  double getSeconds() const;
  bool isFinished() const { return finished; }

  /// The table of getPassTotals() with a total line; every line begins
  /// with `prefix`.
  void printTable(raw_ostream &os, StringRef prefix) const;

private:
  double now() const;

  std::vector<Stint> stints;
  std::vector<SizePoint> sizes;
  uint64_t tests = 0, cacheHits = 0;
  Clock::time_point start;
  bool started = false, finished = false;
};

} // namespace vorl

#endif // VORL_REDUCER_RUNSTATISTICS_H
