//===- StructuralReductionPass.cpp - "structural-reduction" ----------------===//
//
// Walks the structural reductions of the module in pre-order and tests them
// one candidate at a time; the first one kept is applied to the module, and
// the walk goes on after it with the reductions collected afresh.
//
//===----------------------------------------------------------------------===//
#include "PassBases.h"

#include "host/ir/Context.h"
#include "host/ir/Diagnostics.h"
#include "host/ir/IRMapping.h"
#include "reducer/OpRemoval.h"
#include "reducer/StructuralReduction.h"
#include "reducer/Tester.h"

using namespace vorl;

namespace {
class StructuralReductionPass
    : public impl::TestedReductionPassBase<StructuralReductionPass, impl::StructuralReductionPassInfo> {
public:
  StructuralReductionPass() = default;
  StructuralReductionPass(const StructuralReductionPass &source) : Base(source) {}
  ~StructuralReductionPass() override = default;

  void runOnOperation() override {
    Operation *topOperation = getOperation();
    while (topOperation->getBlock() && topOperation->getBlock()->getParentOp())
      topOperation = topOperation->getBlock()->getParentOp();
    ModuleOp module = dyn_cast<ModuleOp>(topOperation);
    if (!module) {
      emitError(getOperation()->getLoc(), getOperation()->getContext()) << "top-level op must be 'builtin.module'";
      return signalPassFailure();
    }
    Tester tester(testerName.getValue(), testerArgs.getValues());
    std::pair<Tester::Interestingness, size_t> initial = tester.isInteresting(module.getOperation());
    if (initial.first != Tester::Interesting) {
      InFlightDiagnostic diag = module.emitError();
      diag << "uninterested module will not be reduced";
      diag.report();
      return signalPassFailure();
    }
    size_t currentSize = initial.second;
    Operation *scope = getOperation();
    for (size_t position = 0;;) {
      std::vector<std::pair<Operation *, StructuralAlternative>> all = collectStructuralReductions(module);
      // Only reductions of ops inside the op the pass runs on.
      std::vector<std::pair<Operation *, StructuralAlternative>> reductions;
      for (auto &entry : all)
        if (scope->isAncestor(entry.first))
          reductions.push_back(entry);
      if (position >= reductions.size())
        break;
      std::optional<std::pair<size_t, size_t>> found = tester.findFirstInteresting(
          *module.getOperation()->getContext(), reductions.size() - position,
          [&](size_t i) -> OwningOpRef<ModuleOp> {
            Operation *op = reductions[position + i].first;
            const StructuralAlternative &alternative = reductions[position + i].second;
            OwningOpRef<ModuleOp> candidate = copyAndEdit(module, [&](IRMapping &mapping) {
              return applyStructuralReduction(mapping.lookup(op), alternative);
            });
            if (!candidate ||
                !isAcceptableSize(getPrintedSize(candidate.get().getOperation()), currentSize, alternative))
              return nullptr;
            return candidate;
          });
      if (!found)
        break;
      auto &[op, alternative] = reductions[position + found->first];
      (void)applyStructuralReduction(op, alternative);
      currentSize = found->second;
      // The applied reduction usually no longer applies: what was after it
      // is now at its place.
      position += found->first;
    }
  }

  void setOptions(StructuralReductionPassOptions options) {
    testerName = std::move(options.test);
    testerArgs = ArrayRef<std::string>(options.testArgs);
  }
};
} // namespace

std::unique_ptr<Pass> vorl::createStructuralReductionPass() { return std::make_unique<StructuralReductionPass>(); }

std::unique_ptr<Pass> vorl::createStructuralReductionPass(StructuralReductionPassOptions options) {
  auto pass = std::make_unique<StructuralReductionPass>();
  pass->setOptions(std::move(options));
  return pass;
}
