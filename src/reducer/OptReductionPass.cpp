//===- OptReductionPass.cpp - "opt-reduction-pass" -------------------------===//
//
// Runs an optimisation pipeline on a clone of the op and, if the clone is
// still interesting and prints smaller, moves the clone's body into the op.
// In every other case the op is left exactly as it was.
//
//===----------------------------------------------------------------------===//
#include "PassBases.h"

#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/support/MemoryBuffer.h"
#include "vorl/reducer/Tester.h"

using namespace vorl;

namespace {
class OptReductionPass : public impl::OptReductionPassBase<OptReductionPass> {
public:
  OptReductionPass() = default;
  OptReductionPass(const OptReductionPass &source) : Base(source) {}
  ~OptReductionPass() override = default;

  void runOnOperation() override {
    Operation *op = getOperation();
    Tester test = makeTester();

    std::string pipeline = optPass.getValue();
    if (pipeline.empty() && !optPassFile.getValue().empty()) {
      auto buffer = MemoryBuffer::getFile(optPassFile.getValue(), /*isText=*/false,
                                          /*requiresNullTerminator=*/true, /*isVolatile=*/false, std::nullopt);
      if (!buffer) {
        op->emitError() << "Could not open pass pipeline file: " << optPassFile.getValue() << " ("
                        << buffer.getError().message() << ")";
        return signalPassFailure();
      }
      pipeline = (*buffer)->getBuffer().trim(" \t\n\v\f\r").str();
    }

    PassManager passManager(op->getName(), OpPassManager::Nesting(1));
    if (failed(parsePassPipeline(pipeline, passManager, errs()))) {
      op->emitError() << "\nfailed to parse pass pipeline";
      return signalPassFailure();
    }

    std::pair<Tester::Interestingness, size_t> original = test.isInteresting(op);
    if (original.first != Tester::Interesting) {
      op->emitError() << "\nthe original input is not interested";
      return signalPassFailure();
    }

    Operation *clone = op->clone(Operation::CloneOptions::all());
    if (failed(passManager.run(clone))) {
      op->emitError() << "\nfailed to run pass pipeline";
      clone->destroy();
      return signalPassFailure();
    }

    std::pair<Tester::Interestingness, size_t> reduced = test.isInteresting(clone);
    // The sizes compare as signed 32-bit numbers.
    if (reduced.first == Tester::Interesting && int32_t(reduced.second) < int32_t(original.second) &&
        op->getNumRegions() && clone->getNumRegions()) {
      Region &body = op->getRegion(0);
      body.getBlocks().clear();
      body.getBlocks().splice(body.end(), clone->getRegion(0).getBlocks());
    }
    clone->destroy();
  }

  std::function<OwningOpRef<ModuleOp>()> candidatesOn(ModuleOp module) override {
    // One candidate: the pipeline's output on the module as it is.
    auto output = std::make_shared<OwningOpRef<ModuleOp>>();
    std::string pipeline = optPass.getValue();
    if (!pipeline.empty()) {
      auto *clone = module.getOperation()->clone(Operation::CloneOptions::all());
      PassManager passManager(clone->getName(), OpPassManager::Nesting(1));
      std::string errors;
      raw_string_ostream quiet(errors);
      if (succeeded(parsePassPipeline(pipeline, passManager, quiet)) && succeeded(passManager.run(clone)))
        *output = OwningOpRef<ModuleOp>(ModuleOp(clone));
      else
        clone->destroy();
    }
    return [output] { return std::move(*output); };
  }
  bool asksOnce() const override { return true; }

  void setOptions(OptReductionPassOptions options) {
    optPass = std::move(options.optPass);
    optPassFile = std::move(options.optPassFile);
    testerName = std::move(options.test);
    testerArgs = ArrayRef<std::string>(options.testArgs);
  }
};
} // namespace

std::unique_ptr<Pass> vorl::impl::createOptReductionPass() { return std::make_unique<OptReductionPass>(); }

std::unique_ptr<Pass> vorl::impl::createOptReductionPass(OptReductionPassOptions options) {
  auto pass = std::make_unique<OptReductionPass>();
  pass->setOptions(std::move(options));
  return pass;
}

std::unique_ptr<Pass> vorl::createOptReductionPass() { return impl::createOptReductionPass(); }

std::unique_ptr<Pass> vorl::createOptReductionPass(OptReductionPassOptions options) {
  return impl::createOptReductionPass(std::move(options));
}

void vorl::registerReducerPasses() {
  registerPass([] { return createReductionTreePass(); });
  registerPass([] { return createOptReductionPass(); });
  registerPass([] { return createDeltaReductionPass(); });
  registerPass([] { return createStructuralReductionPass(); });
}
