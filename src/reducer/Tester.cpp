//===- Tester.cpp - Does a module still show the behaviour? ----------------===//
#include "reducer/Tester.h"

#include "host/ir/AsmPrinter.h"
#include "host/ir/Diagnostics.h"
#include "host/ir/Operation.h"
#include "host/ir/Verifier.h"
#include "host/support/ErrorHandling.h"
#include "host/support/FileSystem.h"
#include "host/support/Program.h"
#include "host/support/SmallString.h"
#include "host/support/Twine.h"

using namespace vorl;

std::pair<Tester::Interestingness, size_t> Tester::isInteresting(Operation *op) const {
  {
    // A candidate that does not verify is simply not interesting: keep the
    // verifier's diagnostics from flooding the terminal.
    ScopedDiagnosticHandler quiet(op->getContext(), [](Diagnostic &) { return success(); });
    if (failed(verify(op, /*verifyRecursively=*/true)))
      return {Uninteresting, 0};
  }

  int fd = -1;
  SmallString<128> path;
  if (std::error_code ec = sys::fs::createTemporaryFile("vorl-reduce", "vorl", fd, path))
    report_fatal_error(Twine("Error making unique filename: ") + ec.message(), true);

  ToolOutputFile out(path.str(), fd);
  op->print(out.os(), OpPrintingFlags());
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
