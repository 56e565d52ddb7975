// Helpers for tests on textual IR: a context with every dialect, parsing
// with the diagnostics captured, and printing to a string.
#ifndef VORL_TEST_IRTESTUTIL_H
#define VORL_TEST_IRTESTUTIL_H

#include "vorl/dialects/Dialects.h"
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/AsmPrinter.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/support/raw_ostream.h"

#include <gtest/gtest.h>

#include <string>

namespace vorl::testing {

class IRTest : public ::testing::Test {
protected:
  IRTest() {
    DialectRegistry registry;
    registerAllDialects(registry);
    context.loadDialects(registry);
    context.allowUnregisteredDialects();
  }

  /// Parses `text`; on failure records the diagnostics in `errors`.
  OwningOpRef<ModuleOp> parse(const std::string &text, bool verifyAfter = true) {
    ScopedDiagnosticHandler capture(&context);
    ParserConfig config;
    config.verifyAfterParse = verifyAfter;
    auto module = parseSourceString(text, &context, "test.vorl", config);
    errors = capture.str();
    diagnostics = capture.getDiagnostics();
    return module;
  }

  static std::string print(Operation *op, OpPrintingFlags flags = OpPrintingFlags()) {
    std::string out;
    raw_string_ostream os(out);
    op->print(os, flags);
    return out;
  }

  /// Verifies `op`, recording the diagnostics in `errors`.
  LogicalResult verifyOp(Operation *op) {
    ScopedDiagnosticHandler capture(&context);
    LogicalResult result = verify(op, true);
    errors = capture.str();
    diagnostics = capture.getDiagnostics();
    return result;
  }

  VORLContext context;
  std::string errors;
  std::vector<Diagnostic> diagnostics;
};

} // namespace vorl::testing

#endif // VORL_TEST_IRTESTUTIL_H
