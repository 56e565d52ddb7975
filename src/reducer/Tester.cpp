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
#include <cstring>
#include <memory>

using namespace vorl;

namespace {
/// Memory for the printed candidate, kept from one test to the next.
struct TextStorage {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
};

/// Collects the printed candidate in a TextStorage whose memory is the
/// stream's buffer, so the text is written once, where it stays.
class TextBuffer : public raw_ostream {
public:
  explicit TextBuffer(TextStorage &storage) : storage(storage) {
    makeRoom(minRoom);
    setExternalBuffer(storage.data.get(), storage.capacity);
  }
  ~TextBuffer() override { flush(); }

  /// The text so far.
  StringRef text() {
    flush();
    return StringRef(storage.data.get(), used);
  }

protected:
  void writeImpl(const char *ptr, size_t size) override {
    // The buffer's bytes are already in place; a large write that bypassed
    // the buffer is copied after them.
    if (ptr != storage.data.get() + used) {
      makeRoom(size);
      std::memcpy(storage.data.get() + used, ptr, size);
    }
    used += size;
    makeRoom(minRoom);
    setExternalBuffer(storage.data.get() + used, storage.capacity - used);
  }
  uint64_t currentPos() const override { return used; }

private:
  /// At least `n` free bytes after the text.
  void makeRoom(size_t n) {
    if (storage.capacity - used >= n)
      return;
    size_t capacity = std::max(storage.capacity * 2, used + n);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (used)
      std::memcpy(bigger.get(), storage.data.get(), used);
    storage.data = std::move(bigger);
    storage.capacity = capacity;
  }

  static constexpr size_t minRoom = 4096;
  TextStorage &storage;
  size_t used = 0;
};
} // namespace

TestOracle::~TestOracle() = default;
TestedPass::~TestedPass() = default;

TestOracle *TestOracle::get(VORLContext &context) {
  return static_cast<TestOracle *>(context.getExtension(TypeID::get<TestOracle>()));
}

void TestOracle::attach(VORLContext &context, TestOracle *oracle) {
  context.setExtension(TypeID::get<TestOracle>(), oracle);
}

ScopedTestOracle::ScopedTestOracle(VORLContext &context, TestOracle &oracle)
    : context(context), previous(TestOracle::get(context)) {
  TestOracle::attach(context, &oracle);
}

ScopedTestOracle::~ScopedTestOracle() { TestOracle::attach(context, previous); }

namespace {
/// The verdict of a run; a test that could not run ends the process.
Tester::Interestingness verdictOrEnd(const TestOutcome &outcome) {
  if (!outcome.error.empty())
    report_fatal_error(Twine("Error running interestingness test: ") + outcome.error, false);
  return outcome.verdict;
}

/// The oracle that answers for `tester` in `context`, or null.
TestOracle *oracleFor(const Tester &tester, VORLContext &context) {
  if (TestOracle *given = tester.getOracle())
    return given;
  TestOracle *oracle = TestOracle::get(context);
  return oracle && oracle->answersFor(tester) ? oracle : nullptr;
}
TestOracle *oracleFor(const Tester &tester, Operation *op) { return oracleFor(tester, *op->getContext()); }
} // namespace

TestOracle *Tester::answeringOracle(VORLContext &context) const { return oracleFor(*this, context); }

namespace {

/// `op` verified and printed into `storage`, viewed by `text`; false if it
/// does not verify.
bool printVerified(Operation *op, TextStorage &storage, StringRef &text) {
  TextBuffer printed(storage);
  ScopedDiagnosticHandler quiet(op->getContext(), [](Diagnostic &) { return success(); });
  if (failed(verifyAndPrint(op, printed)))
    return false;
  text = printed.text();
  return true;
}

/// Memory for printed candidates handed to an oracle, kept per thread.
std::vector<TextStorage> &candidateStorage(size_t count) {
  static thread_local std::vector<TextStorage> storage;
  if (storage.size() < count)
    storage.resize(count);
  return storage;
}
} // namespace

void Tester::isInteresting(ArrayRef<Operation *> ops,
                           MutableArrayRef<std::pair<Interestingness, size_t>> results) const {
  TestOracle *oracle = ops.empty() ? nullptr : oracleFor(*this, ops.front());
  if (!oracle) {
    for (size_t i = 0; i < ops.size(); ++i)
      results[i] = isInteresting(ops[i]);
    return;
  }
  std::vector<TextStorage> &storage = candidateStorage(ops.size());
  std::vector<StringRef> candidates;
  std::vector<size_t> which;
  for (size_t i = 0; i < ops.size(); ++i) {
    results[i] = {Uninteresting, 0};
    StringRef text;
    if (printVerified(ops[i], storage[i], text)) {
      candidates.push_back(text);
      which.push_back(i);
    }
  }
  std::vector<Interestingness> verdicts(candidates.size(), Untested);
  oracle->evaluate(candidates, verdicts);
  for (size_t k = 0; k < which.size(); ++k)
    results[which[k]] = {verdicts[k], candidates[k].size()};
}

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
Tester::findFirstInteresting(VORLContext &context, size_t count,
                             function_ref<OwningOpRef<ModuleOp>(size_t)> make,
                             function_ref<void(size_t)> guessNext) const {
  if (TestOracle *oracle = oracleFor(*this, context)) {
    std::vector<size_t> sizes(count, 0);
    TextStorage &storage = candidateStorage(1).front();
    size_t found = oracle->evaluateFirst(count, [&](size_t i, std::string &text) {
      OwningOpRef<ModuleOp> candidate = make(i);
      StringRef printed;
      if (!candidate || !printVerified(candidate.get().getOperation(), storage, printed))
        return false;
      text.assign(printed.data(), printed.size());
      sizes[i] = text.size();
      return true;
    }, guessNext);
    if (found < count)
      return std::make_pair(found, sizes[found]);
    return std::nullopt;
  }
  for (size_t i = 0; i < count; ++i) {
    OwningOpRef<ModuleOp> candidate = make(i);
    if (!candidate)
      continue;
    std::pair<Interestingness, size_t> result = isInteresting(candidate.get().getOperation());
    if (result.first == Interesting)
      return std::make_pair(i, result.second);
  }
  return std::nullopt;
}

std::pair<Tester::Interestingness, size_t> Tester::isInteresting(Operation *op) const {
  if (oracleFor(*this, op)) {
    std::pair<Interestingness, size_t> result;
    isInteresting(ArrayRef<Operation *>(op), MutableArrayRef<std::pair<Interestingness, size_t>>(&result, 1));
    return result;
  }
  // Verified and printed in one walk, into memory: a candidate that does not
  // verify makes no file. The buffer is kept for the next candidate.
  static thread_local TextStorage storage;
  TextBuffer printed(storage);
  {
    // A candidate that does not verify is simply not interesting: keep the
    // verifier's diagnostics from flooding the terminal.
    ScopedDiagnosticHandler quiet(op->getContext(), [](Diagnostic &) { return success(); });
    if (failed(verifyAndPrint(op, printed)))
      return {Uninteresting, 0};
  }
  StringRef text = printed.text();
  return {verdictOrEnd(TestCommand(commandOptions()).run(text, {})), text.size()};
}

TestCommandOptions Tester::commandOptions() const {
  TestCommandOptions command;
  command.program = testProgram.str();
  command.args.assign(testArguments.begin(), testArguments.end());
  return command;
}

Tester::Interestingness Tester::isInteresting(StringRef testCase) const {
  return verdictOrEnd(TestCommand(commandOptions()).runOnFile(testCase, {}));
}
