//===- Tester.h - Does a module still show the behaviour? ------*- C++ -*-===//
//
// The Tester runs the user's test program on a module printed into a new
// working folder of its own (see TestCommand) and turns the exit status into
// a verdict: non-zero means interesting, zero means not. The tester holds
// two views (program path and extra arguments) and the oracle it may be
// handed; whoever makes it keeps the strings alive and unchanged while it,
// or a copy, is used.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_TESTER_H
#define VORL_REDUCER_TESTER_H

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/STLFunctionalExtras.h"
#include "vorl/host/support/StringRef.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vorl {

struct TestCommandOptions;
class TestOracle;

class Tester {
public:
  enum Interestingness : int32_t {
    Interesting = 0,   ///< the test program exited with a non-zero status
    Uninteresting = 1, ///< it exited with 0, or the module does not verify
    Untested = 2,      ///< no result yet; never returned by the tester
  };

  Tester() = default;
  /// With `oracle`, it answers every question (the driver hands a pass
  /// the one for its test); without, the one attached to the module's
  /// context does if it answers for this program and these arguments.
  Tester(StringRef testProgram, ArrayRef<std::string> testArguments, TestOracle *oracle = nullptr)
      : testProgram(testProgram), testArguments(testArguments), oracle(oracle) {}

  /// Verifies `op` (with everything nested), prints it to candidate.vorl in
  /// a new folder of its own, runs the test on it there and removes both.
  /// Returns the verdict and the number of bytes printed; a module that
  /// does not verify is (Uninteresting, 0) without running anything. A
  /// broken environment (no temporary file, a failed write, a program that
  /// cannot be run) ends the process. Verifying and printing share one walk
  /// into memory, and the file is written in one piece.
  /// With a TestOracle attached to the module's context that answers for
  /// this tester, the printed module goes to the oracle instead.
  std::pair<Interestingness, size_t> isInteresting(Operation *op) const;

  /// Tests several modules, writing one result per module to `results` in
  /// order. With a TestOracle attached to their context that answers for this
  /// tester, the ones that verify are handed to it at once (it may test them
  /// concurrently); otherwise each is tested as isInteresting(op) does.
  void isInteresting(ArrayRef<Operation *> ops, MutableArrayRef<std::pair<Interestingness, size_t>> results) const;

  /// Tests candidates made on demand, in order, until one is interesting:
  /// `make(i)` builds candidate i as a module of `context` (or
  /// returns null when there is no such candidate), which is tested and
  /// dropped. Returns the index and size of the first interesting one, or
  /// nothing. With an oracle attached, it may build and test candidates
  /// ahead (concurrently); the answer is the same as one after the other.
  /// `guessNext(outcome)` (optional) hands the oracle the candidates the
  /// caller would try next should candidate `outcome` be the first
  /// interesting one, or (`outcome` == count) should none be.
  std::optional<std::pair<size_t, size_t>>
  findFirstInteresting(VORLContext &context, size_t count, function_ref<OwningOpRef<ModuleOp>(size_t)> make,
                       function_ref<void(size_t)> guessNext = {}) const;

  /// The same questions for candidates given as their printed text, made
  /// and verified by the caller (modules of `context`): a candidate that
  /// changes a little of a big module is printed from reused pieces, not
  /// walked again here. The answers are those of the modules they print.
  std::pair<Interestingness, size_t> isInteresting(VORLContext &context, StringRef text) const;
  void isInteresting(VORLContext &context, ArrayRef<StringRef> texts,
                     MutableArrayRef<std::pair<Interestingness, size_t>> results) const;
  /// As findFirstInteresting above; `makeText(i, text)` prints candidate i
  /// into `text` (empty on entry), or returns false when there is none.
  std::optional<std::pair<size_t, size_t>>
  findFirstInteresting(VORLContext &context, size_t count, function_ref<bool(size_t, std::string &)> makeText,
                       function_ref<void(size_t)> guessNext = {}) const;

  /// Runs the test program on an existing file, which is left in place.
  /// Its argument vector is: the file, the extra arguments, the file again.
  /// Every test runs in a working folder of its own (see TestCommand).
  Interestingness isInteresting(StringRef testCase) const;

  /// Verifies `op` (with everything nested) and appends its print to
  /// `text` in the same walk, quietly; false if it does not verify (the
  /// text is then incomplete).
  static bool printIfValid(Operation *op, std::string &text);

  StringRef getTestProgram() const { return testProgram; }
  TestOracle *getOracle() const { return oracle; }
  /// The oracle that answers this tester for modules of `context`, or null.
  TestOracle *answeringOracle(VORLContext &context) const;
  ArrayRef<std::string> getTestArguments() const { return testArguments; }

private:
  TestCommandOptions commandOptions() const;

  StringRef testProgram;
  ArrayRef<std::string> testArguments;
  TestOracle *oracle = nullptr;
};

} // namespace vorl

#endif // VORL_REDUCER_TESTER_H
