//===- Tester.cpp - Does a module still show the behaviour? ----------------===//
#include "reducer/Tester.h"

#include "host/ir/AsmPrinter.h"
#include "host/ir/Diagnostics.h"
#include "host/ir/Operation.h"
#include "host/support/ErrorHandling.h"
#include "host/support/FileSystem.h"
#include "host/support/Program.h"
#include "host/support/SmallString.h"
#include "host/support/Twine.h"
#include "host/support/raw_ostream.h"

#include <string>

using namespace vorl;

namespace {
/// Collects the printed candidate through a buffer (the printer's fast
/// paths need one), appending to a string kept for the next candidate.
class TextBuffer : public raw_ostream {
public:
  explicit TextBuffer(std::string &out) : out(out) {}
  ~TextBuffer() override { flush(); }

protected:
  void writeImpl(const char *ptr, size_t size) override { out.append(ptr, size); }
  uint64_t currentPos() const override { return out.size(); }
  size_t preferredBufferSize() const override { return 64 * 1024; }

private:
  std::string &out;
};
} // namespace

std::pair<Tester::Interestingness, size_t> Tester::isInteresting(Operation *op) const {
  // Verified and printed in one walk, into memory: a candidate that does not
  // verify makes no file. The buffer is kept for the next candidate.
  static thread_local std::string text;
  text.clear();
  TextBuffer printed(text);
  {
    // A candidate that does not verify is simply not interesting: keep the
    // verifier's diagnostics from flooding the terminal.
    ScopedDiagnosticHandler quiet(op->getContext(), [](Diagnostic &) { return success(); });
    if (failed(verifyAndPrint(op, printed)))
      return {Uninteresting, 0};
  }
  printed.flush();

  int fd = -1;
  SmallString<128> path;
  if (std::error_code ec = sys::fs::createTemporaryFile("vorl-reduce", "vorl", fd, path))
    report_fatal_error(Twine("Error making unique filename: ") + ec.message(), true);

  ToolOutputFile out(path.str(), fd);
  out.os() << text;
  out.os().close();
  if (out.os().has_error())
    report_fatal_error(Twine("Error emitting the IR to file '") + path.str(), true);
  size_t size = size_t(out.os().tell());
  Interestingness verdict = isInteresting(path.str());
  return {verdict, size};
}

Tester::Interestingness Tester::isInteresting(StringRef testCase) const {
  SmallVector<StringRef, 8> args;
  args.push_back(testCase);
  for (const std::string &arg : testArguments)
    args.push_back(arg);
  args.push_back(testCase);

  std::string errMsg;
  int result = sys::ExecuteAndWait(testProgram, args, /*env=*/std::nullopt, /*redirects=*/{},
                                   /*secondsToWait=*/0, /*memoryLimit=*/0, &errMsg);
  if (result < 0)
    report_fatal_error(Twine("Error running interestingness test: ") + errMsg, false);
  return result ? Interesting : Uninteresting;
}
