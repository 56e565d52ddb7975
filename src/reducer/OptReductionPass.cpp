//===- OptReductionPass.cpp - "opt-reduction-pass" -------------------------===//
//
// Runs an optimisation pipeline on a clone of the op and, if the clone is
// still interesting and prints smaller, moves the clone's body into the op.
// In every other case the op is left exactly as it was.
//
//===----------------------------------------------------------------------===//
#include "PassBases.h"

#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/support/MemoryBuffer.h"
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/SearchPlan.h"
#include "vorl/reducer/Tester.h"

using namespace vorl;

namespace {
/// `pipeline` run on a clone of `op` (null if it cannot be parsed or run;
/// the reason goes to `errors`).
Operation *runPipeline(Operation *op, StringRef pipeline, raw_ostream &errors, bool &parsed) {
  PassManager passManager(op->getName(), OpPassManager::Nesting(1));
  parsed = succeeded(parsePassPipeline(pipeline, passManager, errors));
  if (!parsed)
    return nullptr;
  Operation *clone = op->clone(Operation::CloneOptions::all());
  if (failed(passManager.run(clone))) {
    clone->destroy();
    return nullptr;
  }
  return clone;
}

/// Moves the body of `from` into `op`, in place of its own.
void takeBody(Operation *op, Operation *from) {
  if (!op->getNumRegions() || !from->getNumRegions())
    return;
  Region &body = op->getRegion(0);
  body.getBlocks().clear();
  body.getBlocks().splice(body.end(), from->getRegion(0).getBlocks());
}

/// Whether a module printed in `reduced` bytes may replace one of `original`
/// bytes; the sizes compare as signed 32-bit numbers.
bool smaller(size_t reduced, size_t original) { return int32_t(reduced) < int32_t(original); }

/// The pass as a plan of one step: the pipeline's output on the module, one
/// candidate, taken into the module if it is kept and prints smaller.
class OptPlan : public SearchPlan {
public:
  /// With `output` (owned from now on) made already, or null to make it
  /// when first asked.
  OptPlan(ModuleOp module, std::string pipeline, size_t size, Operation *output = nullptr)
      : module(module), pipeline(std::move(pipeline)), size(size), output(output) {}
  ~OptPlan() override {
    if (output)
      output->destroy();
  }

  size_t count() override {
    if (!done && !output) {
      std::string errors;
      raw_string_ostream quiet(errors);
      bool parsed;
      ScopedDiagnosticHandler silent(module->getContext(), [](Diagnostic &) { return success(); });
      // A lookahead may hand over a module that a test would refuse: the
      // pipeline runs on valid ones only, as the pass does.
      if (succeeded(verify(module.getOperation())))
        output = runPipeline(module.getOperation(), pipeline, quiet, parsed);
      done = !output;
    }
    return done ? 0 : 1;
  }
  OwningOpRef<ModuleOp> make(size_t) override {
    return OwningOpRef<ModuleOp>(cast<ModuleOp>(output->clone(Operation::CloneOptions::all())));
  }
  bool makeText(size_t, std::string &text) override { return Tester::printIfValid(output, text); }
  void advance(std::optional<size_t> kept, size_t bytes) override {
    if (kept && smaller(bytes ? bytes : getPrintedSize(output), size))
      takeBody(module.getOperation(), output);
    done = true;
  }
  std::unique_ptr<SearchPlan> copy() const override {
    OwningOpRef<ModuleOp> clone(ModuleOp(module.getOperation()->clone(Operation::CloneOptions::all())));
    auto plan = std::make_unique<OptPlan>(clone.get(), pipeline, size,
                                          output ? output->clone(Operation::CloneOptions::all()) : nullptr);
    plan->owned = std::move(clone);
    plan->done = done;
    return plan;
  }
  ModuleOp getModule() const override { return module; }

private:
  OwningOpRef<ModuleOp> owned; ///< a copy's own module
  ModuleOp module;
  std::string pipeline;
  size_t size;                  ///< the module's printed size
  Operation *output = nullptr;  ///< the pipeline's output, once made
  bool done = false;
};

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

    {
      PassManager check(op->getName(), OpPassManager::Nesting(1));
      if (failed(parsePassPipeline(pipeline, check, errs()))) {
        op->emitError() << "\nfailed to parse pass pipeline";
        return signalPassFailure();
      }
    }

    std::pair<Tester::Interestingness, size_t> original = test.isInteresting(op);
    if (original.first != Tester::Interesting) {
      op->emitError() << "\nthe original input is not interested";
      return signalPassFailure();
    }

    bool parsed;
    Operation *clone = runPipeline(op, pipeline, errs(), parsed);
    if (!clone) {
      op->emitError() << "\nfailed to run pass pipeline";
      return signalPassFailure();
    }

    if (auto module = dyn_cast<ModuleOp>(op)) {
      // The plan takes the clone; its one question looks ahead into the
      // passes that follow.
      OptPlan plan(module, pipeline, original.second, clone);
      (void)runSearchPlan(plan, test, *op->getContext(), following);
      return;
    }
    std::pair<Tester::Interestingness, size_t> reduced = test.isInteresting(clone);
    if (reduced.first == Tester::Interesting && smaller(reduced.second, original.second))
      takeBody(op, clone);
    clone->destroy();
  }

  std::unique_ptr<SearchPlan> planOn(ModuleOp module) override {
    std::string pipeline = optPass.getValue();
    if (pipeline.empty())
      return nullptr;
    return std::make_unique<OptPlan>(module, std::move(pipeline), getPrintedSize(module.getOperation()));
  }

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
