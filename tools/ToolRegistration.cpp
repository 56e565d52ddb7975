//===- ToolRegistration.cpp - What the tools know about --------------------===//
#include "tools/ToolRegistration.h"
#include "vorl/dialects/Dialects.h"
#include "vorl/dialects/Reductions.h"
#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/reducer/Passes.h"

using namespace vorl;

namespace {
/// For testing --verify-each: erases the first op of every function body,
/// leaving its users without a value.
class BreakIRTestPass : public PassWrapper<BreakIRTestPass> {
public:
  StringRef getName() const override { return "BreakIRTestPass"; }
  StringRef getArgument() const override { return "test-break-ir"; }
  StringRef getDescription() const override {
    return "(for testing) erase the first op of every function body, breaking the IR";
  }
  void runOnOperation() override {
    // Collected first and erased afterwards, because erasing an op during the walk would pull it
    // out from under the traversal.
    std::vector<Operation *> firsts;
    getOperation()->walk([&](Operation *op) {
      // A declaration has no block and a block may hold no op; both are passed over, since front()
      // needs an element.
      if (op->getName().getStringRef() == "fn.def" && op->getNumRegions() && !op->getRegion(0).empty() &&
          !op->getRegion(0).front().empty())
        firsts.push_back(&op->getRegion(0).front().front());
    });
    for (Operation *op : firsts)
      op->erase();
  }
};
} // namespace

void vorl::registerToolPasses() {
  registerStandardPasses();
  registerReducerPasses();
  // Registered with the ordinary passes, so a tool can run it by its argument, test-break-ir.
  registerPass([] { return std::unique_ptr<Pass>(new BreakIRTestPass()); });
}

std::unique_ptr<VORLContext> vorl::createToolContext(bool allowUnregisteredDialects) {
  // The registry is filled before the context is built from it, so that the context starts with
  // the dialects and their reduction patterns.
  DialectRegistry registry;
  registerAllDialects(registry);
  registerReductionPatternInterfaces(registry);
  auto context = std::make_unique<VORLContext>(registry);
  context->allowUnregisteredDialects(allowUnregisteredDialects);
  return context;
}

int vorl::writeToolOutput(ModuleOp module, StringRef path, StringRef tool) {
  if (path == "-") {
    module->print(outs());
    // A write error may appear only when the buffer is emptied, so the flush has to come before
    // has_error is asked.
    outs().flush();
    return outs().has_error() ? 1 : 0;
  }
  // The module is printed inside the callback, to the stream it is handed; a failure comes back as
  // an error code and becomes a message and status 1.
  if (std::error_code ec = sys::fs::writeFileAtomically(path, [&](raw_ostream &os) { module->print(os); })) {
    errs() << tool << ": cannot write '" << path << "': " << ec.message() << '\n';
    return 1;
  }
  return 0;
}
