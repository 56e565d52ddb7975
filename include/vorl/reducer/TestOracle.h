//===- TestOracle.h - One answer per candidate for a whole run -*- C++ -*-===//
//
// A TestOracle answers "is this printed candidate interesting?" for every
// Tester whose module lives in a context it is attached to, instead of the
// tester running the program itself. A host attaches one to remember verdicts
// (a cache), to run several tests at once, or to watch each test; with none
// attached, a Tester runs its program on every call.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_TESTORACLE_H
#define VORL_REDUCER_TESTORACLE_H

#include "vorl/reducer/Tester.h"

#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/STLFunctionalExtras.h"
#include "vorl/host/support/StringRef.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorl {

class VORLContext;

/// A guess readied to be handed over later (TestOracle::prepareGuess()).
struct PreparedGuess {
  std::string text;               ///< the candidate, unless the oracle keeps it
  std::shared_ptr<void> kept;     ///< what the oracle keeps instead (null: `text`)
};

class TestOracle {
public:
  virtual ~TestOracle();

  /// Whether this oracle answers for `tester`'s program and arguments; a
  /// tester with another program runs it itself.
  virtual bool answersFor(const Tester &tester) const = 0;

  /// The verdicts for `candidates` (printed modules that verified), written to
  /// `verdicts` in the same order. The oracle may test them at once, but it
  /// reports them to its watchers in this order, as if one after the other.
  virtual void evaluate(ArrayRef<StringRef> candidates, MutableArrayRef<Tester::Interestingness> verdicts) = 0;

  /// Tests candidates i = 0, 1, ... count-1 in order until one is
  /// interesting and returns its index (count if none is). `next(i, text)`
  /// prints candidate i into `text`, or returns false for a candidate that is
  /// not interesting untested (it did not verify). The oracle may make and
  /// test candidates ahead of the first answer, but what it reports is what
  /// testing them one after the other would show, up to the first
  /// interesting one. The default tests one at a time through evaluate().
  /// `guessNext(outcome)`, if given, hands (through speculate()) what the
  /// caller will ask for next should the answer be `outcome`: candidate
  /// `outcome` is the first interesting one, or (`outcome` == count) none is.
  /// An oracle with jobs to spare may call it while it waits.
  virtual size_t evaluateFirst(size_t count, function_ref<bool(size_t, std::string &)> next,
                               function_ref<void(size_t)> guessNext = {});

  /// Whether speculate() and idle guesses may do anything now: callers need
  /// not make guesses otherwise.
  virtual bool takesGuesses() const { return false; }

  /// Whether the oracle can answer no more (its test could not be run): from
  /// then on every answer is "uninteresting" untested, and a search stops
  /// rather than make candidates for nothing.
  virtual bool hasFailed() const { return false; }

  /// Whether a caller that has spent `spentUs` microseconds making guesses
  /// for one outcome should make another: a guess is worth making only
  /// while making it costs less than the test it may spare (a big module
  /// with a quick test makes none). The default: always.
  virtual bool affordsGuess(double spentUs) const {
    (void)spentUs;
    return true;
  }
  /// How long making (and handing) one guess took, for affordsGuess().
  virtual void noteGuessCost(double us) { (void)us; }

  /// A candidate that a later evaluate() may ask for: the oracle may start
  /// its test now. Nothing is reported about it until it is asked for. The
  /// newest guesses are the likeliest to be asked for soon (a caller hands
  /// its likeliest last), and are tested first.
  virtual void speculate(StringRef candidate) { (void)candidate; }
  /// `candidate` readied for speculatePrepared(): an oracle may keep it
  /// elsewhere than in memory (a big one as a file), so that a caller that
  /// collects guesses before it hands them holds no copy of each.
  virtual PreparedGuess prepareGuess(std::string candidate) { return {std::move(candidate), nullptr}; }
  /// speculate() for a guess from prepareGuess().
  virtual void speculatePrepared(PreparedGuess guess) { speculate(guess.text); }

  /// The verdict the oracle already has for `candidate`, if any (no answer
  /// is given or counted): a lookahead follows the outcomes already known.
  virtual std::optional<Tester::Interestingness> knownVerdict(StringRef candidate) {
    (void)candidate;
    return std::nullopt;
  }

  /// The guesses handed over so far may no longer be needed: a search that
  /// has moved on hands again, or asks for, those that still are. The others
  /// rank as idle guesses from now on (a finished one still answers).
  virtual void supersedeGuesses() {}

  /// A source of candidates worth testing only while jobs would otherwise
  /// idle: `next(text)` prints the next one into `text`, or returns false
  /// when it has no more. The oracle calls it on the thread that waits for
  /// an answer, and may stop such a test when another one needs its job.
  /// Sources stack: the newest is asked until it has no more, then the one
  /// pushed before it.
  virtual void pushIdleGuesses(std::function<bool(std::string &)> next) { (void)next; }
  /// Removes the newest source.
  virtual void popIdleGuesses() {}

  /// The oracle attached to `context`, or null.
  static TestOracle *get(VORLContext &context);
  /// Attaches `oracle` (null detaches); the caller keeps it alive meanwhile.
  static void attach(VORLContext &context, TestOracle *oracle);
};

/// Attaches an oracle for the lifetime of the object.
class ScopedTestOracle {
public:
  ScopedTestOracle(VORLContext &context, TestOracle &oracle);
  ~ScopedTestOracle();
  ScopedTestOracle(const ScopedTestOracle &) = delete;
  ScopedTestOracle &operator=(const ScopedTestOracle &) = delete;

private:
  VORLContext &context;
  TestOracle *previous;
};

} // namespace vorl

#endif // VORL_REDUCER_TESTORACLE_H
