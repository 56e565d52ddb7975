//===- Tester.cpp - Does a module still show the behaviour? ----------------===//
#include "vorl/reducer/Tester.h"
#include "vorl/reducer/TestCommand.h"
#include "vorl/reducer/TestOracle.h"
#include "vorl/reducer/Passes.h"

#include "vorl/host/ir/Context.h"

#include "vorl/host/ir/AsmPrinter.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/host/support/ErrorHandling.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/Program.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/Twine.h"
#include "vorl/host/support/raw_ostream.h"

#include <algorithm>
#include <memory>

using namespace vorl;

// Decides whether a candidate module still shows the behaviour being reduced for, by asking a
// TestOracle or by running an external test command. An operation is first verified and printed
// into memory, and its text then goes to the oracle that oracleFor picks or, without one, to a
// TestCommand built from commandOptions(). The batch and first-match forms let an oracle see many
// candidates, and fall back to single runs in a loop when there is none. Pair results hold the
// verdict and the size of the text; a candidate that fails verification gets Uninteresting and 0.
TestOracle::~TestOracle() = default;
TestedPass::~TestedPass() = default;

// The cast relies on attach() having stored a TestOracle under this same TypeID. Callers must be
// ready for null, as oracleFor is.
TestOracle *TestOracle::get(VORLContext &context) {
  return static_cast<TestOracle *>(context.getExtension(TypeID::get<TestOracle>()));
}

void TestOracle::attach(VORLContext &context, TestOracle *oracle) {
  context.setExtension(TypeID::get<TestOracle>(), oracle);
}

// The previous oracle is read in the initialiser list, before the body replaces it, so nested
// scopes restore each other in turn. Only the address of `oracle` is kept, so it must outlive the
// scope.
ScopedTestOracle::ScopedTestOracle(VORLContext &context, TestOracle &oracle)
    : context(context), previous(TestOracle::get(context)) {
  TestOracle::attach(context, &oracle);
}

ScopedTestOracle::~ScopedTestOracle() { TestOracle::attach(context, previous); }

namespace {
/// The verdict of a run; a test that could not run ends the process.
Tester::Interestingness verdictOrEnd(const TestOutcome &outcome) {
  // An error is not a verdict: treating a test that could not run as uninteresting would make a
  // reduction throw away good candidates without a word.
  if (!outcome.error.empty())
    report_fatal_error(Twine("Error running interestingness test: ") + outcome.error, false);
  return outcome.verdict;
}

/// The oracle that answers for `tester` in `context`, or null.
TestOracle *oracleFor(const Tester &tester, VORLContext &context) {
  // An oracle given to the tester itself wins without being asked answersFor(); the one in the
  // context must accept this tester. Null sends the caller to the external command.
  if (TestOracle *given = tester.getOracle())
    return given;
  TestOracle *oracle = TestOracle::get(context);
  return oracle && oracle->answersFor(tester) ? oracle : nullptr;
}
} // namespace

TestOracle *Tester::answeringOracle(VORLContext &context) const { return oracleFor(*this, context); }

bool Tester::printIfValid(Operation *op, std::string &text) {
  // A candidate that does not verify is simply not interesting: keep the
  // verifier's diagnostics from flooding the terminal.
  ScopedDiagnosticHandler quiet(op->getContext(), [](Diagnostic &) { return success(); });
  // The stream writes straight into the caller's string, which is why callers that loop clear it
  // between candidates.
  raw_string_ostream os(text);
  if (failed(verifyAndPrint(op, os)))
    return false;
  os.flush();
  return true;
}

void Tester::isInteresting(ArrayRef<Operation *> ops,
                           MutableArrayRef<std::pair<Interestingness, size_t>> results) const {
  // This return also protects ops.front() below, whose context stands for the whole batch, so the
  // operations must share one context. `results` needs at least ops.size() entries.
  if (ops.empty())
    return;
  // Sized once and not grown afterwards: `texts` holds references into these strings, and a
  // reallocation would leave them dangling.
  std::vector<std::string> printed(ops.size());
  std::vector<StringRef> texts;
  std::vector<size_t> which;
  for (size_t i = 0; i < ops.size(); ++i) {
    results[i] = {Uninteresting, 0};
    if (printIfValid(ops[i], printed[i])) {
      texts.push_back(printed[i]);
      which.push_back(i);
    }
  }
  // Only candidates that printed are sent on. If the second of three operations fails to verify,
  // `which` is {0, 2}, so answers[1] lands in results[2] and results[1] stays {Uninteresting, 0}.
  std::vector<std::pair<Interestingness, size_t>> answers(texts.size());
  isInteresting(*ops.front()->getContext(), texts, answers);
  for (size_t k = 0; k < which.size(); ++k)
    results[which[k]] = answers[k];
}

// Searches in index order, making and judging one candidate at a time, so none is made after the
// first interesting one. The guess callback is ignored here, and `count` is returned when nothing
// matched.
size_t TestOracle::evaluateFirst(size_t count, function_ref<bool(size_t, std::string &)> next,
                                 function_ref<void(size_t)>) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text.clear();
    if (!next(i, text))
      continue;
    Tester::Interestingness verdict = Tester::Untested;
    StringRef candidate = text;
    evaluate(ArrayRef<StringRef>(candidate), MutableArrayRef<Tester::Interestingness>(&verdict, 1));
    if (verdict == Tester::Interesting)
      return i;
  }
  return count;
}

std::optional<std::pair<size_t, size_t>>
Tester::findFirstInteresting(VORLContext &context, size_t count, function_ref<OwningOpRef<ModuleOp>(size_t)> make,
                             function_ref<void(size_t)> guessNext) const {
  return findFirstInteresting(
      context, count,
      [&](size_t i, std::string &text) {
        // The module lives only until it has been printed. A null module or one that fails
        // verification is skipped, but still uses up its index.
        OwningOpRef<ModuleOp> candidate = make(i);
        return candidate && printIfValid(candidate.get().getOperation(), text);
      },
      guessNext);
}

std::pair<Tester::Interestingness, size_t> Tester::isInteresting(VORLContext &context, StringRef text) const {
  // This overload and the batch one call each other: this one only when there is an oracle, the
  // batch one only when there is none. That split is what stops them from recursing without end.
  if (oracleFor(*this, context)) {
    std::pair<Interestingness, size_t> result;
    isInteresting(context, ArrayRef<StringRef>(text), MutableArrayRef<std::pair<Interestingness, size_t>>(&result, 1));
    return result;
  }
  return {verdictOrEnd(TestCommand(commandOptions()).run(text, {})), text.size()};
}

void Tester::isInteresting(VORLContext &context, ArrayRef<StringRef> texts,
                           MutableArrayRef<std::pair<Interestingness, size_t>> results) const {
  TestOracle *oracle = oracleFor(*this, context);
  if (!oracle) {
    for (size_t i = 0; i < texts.size(); ++i)
      results[i] = isInteresting(context, texts[i]);
    return;
  }
  std::vector<Interestingness> verdicts(texts.size(), Untested);
  oracle->evaluate(texts, verdicts);
  for (size_t i = 0; i < texts.size(); ++i)
    results[i] = {verdicts[i], texts[i].size()};
}

std::optional<std::pair<size_t, size_t>>
Tester::findFirstInteresting(VORLContext &context, size_t count, function_ref<bool(size_t, std::string &)> makeText,
                             function_ref<void(size_t)> guessNext) const {
  if (TestOracle *oracle = oracleFor(*this, context)) {
    // Sizes are noted by index as each text is made, because the text is no longer at hand when
    // the oracle returns the index it found.
    std::vector<size_t> sizes(count, 0);
    size_t found = oracle->evaluateFirst(count, [&](size_t i, std::string &text) {
      text.clear();
      if (!makeText(i, text))
        return false;
      sizes[i] = text.size();
      return true;
    }, guessNext);
    // An index equal to `count` means that no candidate was interesting.
    if (found < count)
      return std::make_pair(found, sizes[found]);
    return std::nullopt;
  }
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text.clear();
    if (!makeText(i, text))
      continue;
    if (isInteresting(context, text).first == Interesting)
      return std::make_pair(i, text.size());
  }
  return std::nullopt;
}

std::pair<Tester::Interestingness, size_t> Tester::isInteresting(Operation *op) const {
  // Verified and printed in one walk, into memory: a candidate that does not
  // verify makes no file.
  std::string text;
  if (!printIfValid(op, text))
    return {Uninteresting, 0};
  return isInteresting(*op->getContext(), text);
}

TestCommandOptions Tester::commandOptions() const {
  TestCommandOptions command;
  command.program = testProgram.str();
  command.args.assign(testArguments.begin(), testArguments.end());
  return command;
}

// Here `testCase` names a file, not module text. No oracle is consulted and no size is reported.
Tester::Interestingness Tester::isInteresting(StringRef testCase) const {
  return verdictOrEnd(TestCommand(commandOptions()).runOnFile(testCase, {}));
}
