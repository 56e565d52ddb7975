//===- StructuralReductionPass.cpp - "structural-reduction" ----------------===//
//
// Walks the structural reductions of the module in pre-order and tests them
// one candidate at a time; the first one kept is applied to the module, and
// the walk goes on after it with the reductions collected afresh.
//
//===----------------------------------------------------------------------===//
#include "PassBases.h"
#include "PassGuesses.h"

#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/IRMapping.h"
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/StructuralReduction.h"
#include "vorl/reducer/Tester.h"

using namespace vorl;

namespace {
/// Guesses handed to the oracle for the step after a kept reduction.
constexpr size_t guessesPerStep = 6;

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
    ModuleOp module = start->first;
    size_t initialSize = start->second;
    size_t currentSize = initialSize;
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
      // Should reduction i be kept: the reductions of the steps after it.
      // (Only when the pass runs on the module, where every reduction counts.)
      auto guessNext = [&](size_t i) {
        if (i == reductions.size() - position)
          return; // none kept: the pass ends
        using Maker = function_ref<OwningOpRef<ModuleOp>(ModuleOp, Operation *, const StructuralAlternative &, size_t)>;
        struct Steps : GreedySteps {
          Steps(size_t at, Maker build) : at(at), build(build) {}
          size_t plan(ModuleOp module) override {
            next = collectStructuralReductions(module);
            size = getPrintedSize(module.getOperation());
            return next.size();
          }
          // The step goes on from where the kept one was.
          OwningOpRef<ModuleOp> make(ModuleOp module, size_t k) override {
            return k < at ? nullptr : build(module, next[k].first, next[k].second, size);
          }
          void keep(size_t k) override { at = k; }

          size_t at;
          Maker build;
          std::vector<std::pair<Operation *, StructuralAlternative>> next;
          size_t size = 0;
        } steps(position + i, makeCandidate);
        guessKeptChain(tester,
                       makeCandidate(module, reductions[position + i].first, reductions[position + i].second,
                                     currentSize),
                       steps, guessesPerStep);
      };
      std::optional<std::pair<size_t, size_t>> found = tester.findFirstInteresting(
          *module.getOperation()->getContext(), reductions.size() - position,
          [&](size_t i) {
            return makeCandidate(module, reductions[position + i].first, reductions[position + i].second,
                                 currentSize);
          },
          scope == module.getOperation() ? function_ref<void(size_t)>(guessNext) : function_ref<void(size_t)>());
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
};
} // namespace

CandidateSource vorl::structuralReductionGuesses(ModuleOp module) {
  struct Guesses {
    std::vector<std::pair<Operation *, StructuralAlternative>> reductions;
    size_t next = 0, size = 0;
  };
  auto guesses = std::make_shared<Guesses>();
  guesses->reductions = collectStructuralReductions(module);
  guesses->size = getPrintedSize(module.getOperation());
  return [guesses, module]() -> OwningOpRef<ModuleOp> {
    while (guesses->next < guesses->reductions.size()) {
      auto &[op, alternative] = guesses->reductions[guesses->next++];
      if (OwningOpRef<ModuleOp> candidate = makeCandidate(module, op, alternative, guesses->size))
        return candidate;
    }
    return nullptr;
  };
}

std::unique_ptr<Pass> vorl::createStructuralReductionPass() { return std::make_unique<StructuralReductionPass>(); }

std::unique_ptr<Pass> vorl::createStructuralReductionPass(StructuralReductionPassOptions options) {
  auto pass = std::make_unique<StructuralReductionPass>();
  pass->setOptions(std::move(options));
  return pass;
}
