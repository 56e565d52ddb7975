// Any text: a module or diagnostics. A module prints, parses back to the same
// text, verifies or fails cleanly, clones and erases.
#include "vorl/dialects/Dialects.h"
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/support/raw_ostream.h"

#include <cstdlib>

using namespace vorl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static VORLContext *context = [] {
    DialectRegistry registry;
    registerAllDialects(registry);
    auto *ctx = new VORLContext(registry);
    ctx->allowUnregisteredDialects();
    ctx->getDiagEngine().registerHandler([](Diagnostic &) { return success(); });
    return ctx;
  }();
  StringRef text(reinterpret_cast<const char *>(data), size);
  ParserConfig config;
  config.verifyAfterParse = false;
  OwningOpRef<ModuleOp> module = parseSourceString(text, context, "fuzz.vorl", config);
  if (!module)
    return 0;
  std::string first;
  raw_string_ostream os(first);
  module.get()->print(os);
  (void)verify(module.get(), true);
  OwningOpRef<ModuleOp> again = parseSourceString(first, context, "again.vorl", config);
  if (!again)
    std::abort(); // printed text must parse
  std::string second;
  raw_string_ostream os2(second);
  again.get()->print(os2);
  if (first != second)
    std::abort(); // and print the same
  Operation *copy = module.get()->clone();
  copy->erase();
  return 0;
}
