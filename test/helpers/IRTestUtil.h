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

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

/// The top-level ops of `module`, in order.
inline std::vector<Operation *> topLevelOps(ModuleOp module) {
  std::vector<Operation *> ops;
  for (Operation &op : *module.getBody())
    ops.push_back(&op);
  return ops;
}

#ifdef VORL_TEST_SOURCE_DIR
/// Every .vorl fixture and example, sorted.
inline std::vector<std::string> fixturePaths() {
  std::vector<std::string> paths;
  for (const char *dir : {VORL_TEST_SOURCE_DIR "/ir/roundtrip", VORL_TEST_SOURCE_DIR "/../examples"})
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
      if (entry.path().extension() == ".vorl")
        paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}
#endif

} // namespace vorl::testing

#endif // VORL_TEST_IRTESTUTIL_H
