// Reductions of random modules under random in-process tests, for the seeded
// reduction test and the reduction fuzzer. Each run goes through the public
// driver and is checked: it ends without error, its result verifies, is
// interesting, is no larger than the input and was shown to the test, the
// module left in place verifies, and one job and several give the same
// results in the same order.
#ifndef VORL_TEST_RANDOMREDUCTION_H
#define VORL_TEST_RANDOMREDUCTION_H

#include "RandomModule.h"

#include "vorl/host/support/StringRef.h"

#include <functional>
#include <string>
#include <vector>

namespace vorl {
class VORLContext;
}

namespace vorl::testing {

/// An interestingness test: properties of the printed candidate, all of
/// which must hold. Pure and thread-safe (tests run on several workers).
struct RandomTest {
  std::string description;
  std::function<bool(StringRef)> holds;
};

/// One to three properties chosen at random among those that hold on
/// `input` (a printed module): an op kind kept (or its exact count), a call
/// with its number of results, a block argument, a branch (one naming a
/// block twice), a constant, at least so many values or ops, the parity of
/// the number of ops, something that reductions make and the input lacks
/// kept out.
RandomTest makeRandomTest(Choices &choices, const std::string &input);

/// `text` parsed in `context` and printed (what a test sees of it), or ""
/// where it does not parse and verify.
std::string canonicalText(VORLContext &context, const std::string &text);

/// The seeded reduction test's case for `seed`: a module of the extended
/// shapes (unregistered ops in two seeds of three, larger in one of seven)
/// and a random test that holds on it. `input` is "" if the module does not
/// parse.
struct SeededCase {
  std::string input;
  RandomTest test;
};
SeededCase makeSeededCase(VORLContext &context, uint64_t seed);

/// What the checks run: every reduction pass alone, and "" (the default
/// pipeline), and "check-minimal" (the minimality check, which must leave
/// its module unchanged).
const std::vector<std::string> &checkedReductions();

/// Reduces `input` (a printed module that verifies in `context`, which has
/// the reducer setup) with `reduction` (one of checkedReductions()) under
/// `test`, at one job and at `jobs`, with or without the cache, and checks
/// the result. Returns what went wrong, or "". `result`, if given, receives
/// the one-job result.
std::string checkReduction(VORLContext &context, const std::string &input, const std::string &reduction,
                           const RandomTest &test, unsigned jobs, bool cache = true, std::string *result = nullptr);

} // namespace vorl::testing

#endif // VORL_TEST_RANDOMREDUCTION_H
