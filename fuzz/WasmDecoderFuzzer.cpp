// Any bytes: a decode error with an offset inside the input, or a module
// whose import verifies; never a crash, a leak or a hang.
#include "vorl/dialects/Dialects.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/wasm/Import.h"

#include <cstdlib>

using namespace vorl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static VORLContext *context = [] {
    DialectRegistry registry;
    registerAllDialects(registry);
    auto *ctx = new VORLContext(registry);
    ctx->loadDialects(registry);
    ctx->getDiagEngine().registerHandler([](Diagnostic &) { return success(); });
    return ctx;
  }();
  wasm::Module module;
  wasm::DecodeError error;
  if (!wasm::decodeModule(StringRef(reinterpret_cast<const char *>(data), size), module, error)) {
    if (error.offset > size || error.message.empty())
      std::abort();
    return 0;
  }
  OwningOpRef<ModuleOp> ir = wasm::translateModule(module, context, error);
  if (!ir && error.offset <= size && !error.message.empty())
    return 0; // refused: too many locals carried through nested blocks
  if (!ir || failed(verify(ir.get())))
    std::abort(); // a valid module must import as IR that verifies
  return 0;
}
