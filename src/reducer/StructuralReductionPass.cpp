//===- StructuralReductionPass.cpp - "structural-reduction" ----------------===//
//
// Walks the structural reductions of the module in pre-order and tests them
// one candidate at a time; the first one kept is applied to the module, and
// the walk goes on after it with the reductions collected afresh. Written as
// a SearchPlan: runSearchPlan looks ahead.
//
//===----------------------------------------------------------------------===//
#include "PassBases.h"

#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/IRMapping.h"
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/SearchPlan.h"
#include "vorl/reducer/StructuralReduction.h"
#include "vorl/reducer/Tester.h"

using namespace vorl;

namespace {
/// A copy of `from` with `alternative` applied to (the copy of) `op`, if it
/// may replace a module of `sizeToBeat` bytes.
OwningOpRef<ModuleOp> makeCandidate(ModuleOp from, Operation *op, const StructuralAlternative &alternative,
                                    size_t sizeToBeat) {
  OwningOpRef<ModuleOp> candidate =
      copyAndEdit(from, [&](IRMapping &mapping) { return applyStructuralReduction(mapping.lookup(op), alternative); });
  if (!candidate || !isAcceptableSize(getPrintedSize(candidate.get().getOperation()), sizeToBeat, alternative))
    return nullptr;
  return candidate;
}

/// The search as a plan: a step tries the reductions (of ops inside
/// `scope`) from `position` on; after a kept one they are collected afresh
/// and the walk goes on at its place, since what was after it is now there.
class StructuralPlan : public SearchPlan {
public:
  StructuralPlan(ModuleOp module, Operation *scope, size_t size) : module(module), scope(scope), currentSize(size) {}

  size_t count() override {
    if (done)
      return 0;
    reductions.clear();
    for (auto &entry : collectStructuralReductions(module))
      if (scope->isAncestor(entry.first))
        reductions.push_back(entry);
    if (position >= reductions.size())
      return 0;
    return reductions.size() - position;
  }

  OwningOpRef<ModuleOp> make(size_t i) override {
    auto &[op, alternative] = reductions[position + i];
    return makeCandidate(module, op, alternative, currentSize);
  }

  void advance(std::optional<size_t> kept, size_t bytes) override {
    if (!kept) {
      done = true;
      return;
    }
    auto &[op, alternative] = reductions[position + *kept];
    (void)applyStructuralReduction(op, alternative);
    currentSize = bytes ? bytes : getPrintedSize(module.getOperation());
    position += *kept;
  }

  std::unique_ptr<SearchPlan> copy() const override {
    IRMapping mapping;
    OwningOpRef<ModuleOp> clone(ModuleOp(module.getOperation()->clone(mapping, Operation::CloneOptions::all())));
    auto plan = std::make_unique<StructuralPlan>(clone.get(), mapping.lookup(scope), currentSize);
    plan->owned = std::move(clone);
    plan->position = position;
    plan->done = done;
    plan->reductions = reductions;
    for (auto &entry : plan->reductions)
      entry.first = mapping.lookup(entry.first);
    return plan;
  }
  ModuleOp getModule() const override { return module; }

private:
  OwningOpRef<ModuleOp> owned; ///< a copy's own module
  ModuleOp module;
  Operation *scope;
  size_t currentSize, position = 0;
  bool done = false;
  std::vector<std::pair<Operation *, StructuralAlternative>> reductions; ///< collected by count()
};

class StructuralReductionPass
    : public impl::TestedReductionPassBase<StructuralReductionPass, impl::StructuralReductionPassInfo> {
public:
  StructuralReductionPass() = default;
  StructuralReductionPass(const StructuralReductionPass &source) : Base(source) {}
  ~StructuralReductionPass() override = default;

  void runOnOperation() override {
    Tester tester = makeTester();
    std::optional<std::pair<ModuleOp, size_t>> start = startOnInterestingModule(tester);
    if (!start)
      return;
    StructuralPlan plan(start->first, getOperation(), start->second);
    (void)runSearchPlan(plan, tester, *getOperation()->getContext(), following);
  }

  std::unique_ptr<SearchPlan> planOn(ModuleOp module) override {
    return std::make_unique<StructuralPlan>(module, module.getOperation(), getPrintedSize(module.getOperation()));
  }
};
} // namespace

std::unique_ptr<Pass> vorl::createStructuralReductionPass() { return std::make_unique<StructuralReductionPass>(); }

std::unique_ptr<Pass> vorl::createStructuralReductionPass(StructuralReductionPassOptions options) {
  auto pass = std::make_unique<StructuralReductionPass>();
  pass->setOptions(std::move(options));
  return pass;
}
