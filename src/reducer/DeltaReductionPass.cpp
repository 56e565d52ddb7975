//===- DeltaReductionPass.cpp - "delta-reduction" --------------------------===//
//
// For every region, outermost first (an op with regions goes as a whole
// before its insides are tried): remove sets of its top-level ops that need
// not be contiguous, halves first, then smaller chunks and their
// complements, then one op at a time, forwarding each removed op's results.
// A candidate is kept when it is interesting and prints smaller. The walk
// repeats while it changes something, so every region it leaves is
// 1-minimal: no single removable op can go.
//
//===----------------------------------------------------------------------===//
#include "PassBases.h"

#include "host/ir/Context.h"
#include "host/ir/Diagnostics.h"
#include "host/ir/IRMapping.h"
#include "host/support/DenseMap.h"
#include "reducer/OpRemoval.h"
#include "reducer/Tester.h"

#include <algorithm>
#include <optional>

using namespace vorl;

namespace {
class DeltaReducer {
public:
  DeltaReducer(ModuleOp module, const Tester &tester, size_t size)
      : module(module), tester(tester), currentSize(size) {}

  /// Reduces `region`; `coarse` starts from halves, else from single ops.
  bool reduceRegion(Region &region, bool coarse) {
    bool changed = false;
    size_t chunks = coarse ? 2 : ~size_t(0);
    size_t start = 0; // where a sweep of single ops begins
    std::vector<std::vector<Operation *>> sets;
    for (;;) {
      std::vector<Operation *> ops = collectRemovableOps(region);
      if (ops.empty())
        break;
      size_t n = ops.size();
      chunks = std::min(chunks, n);
      sets.clear();
      if (chunks == n) {
        // One op at a time, from where the last success was, around once.
        start %= n;
        for (size_t k = 0; k < n; ++k)
          sets.push_back({ops[(start + k) % n]});
        std::optional<size_t> found = tryRemovals(sets);
        if (!found)
          break;
        changed = true;
        start = (start + *found) % n;
        continue;
      }
      for (size_t c = 0; c < chunks; ++c)
        sets.emplace_back(ops.begin() + ptrdiff_t(c * n / chunks), ops.begin() + ptrdiff_t((c + 1) * n / chunks));
      // Complements: keep one chunk, remove the rest (with two chunks they
      // are the removals themselves).
      if (chunks > 2)
        for (size_t c = 0; c < chunks; ++c) {
          std::vector<Operation *> rest;
          for (size_t d = 0; d < chunks; ++d)
            if (d != c)
              rest.insert(rest.end(), sets[d].begin(), sets[d].end());
          sets.push_back(std::move(rest));
        }
      std::optional<size_t> found = tryRemovals(sets);
      if (!found) {
        chunks = std::min(chunks * 2, n);
        continue;
      }
      changed = true;
      chunks = *found < chunks ? std::max<size_t>(chunks - 1, 2) : 2;
    }
    return changed;
  }

  /// Tests the removals in order; applies the first that is kept.
  std::optional<size_t> tryRemovals(const std::vector<std::vector<Operation *>> &sets) {
    std::optional<std::pair<size_t, size_t>> found = tester.findFirstInteresting(
        *module.getOperation()->getContext(), sets.size(), [&](size_t i) -> OwningOpRef<ModuleOp> {
          if (removalBreaksSymbolUses(sets[i]))
            return nullptr;
          OwningOpRef<ModuleOp> candidate = copyAndEdit(module, [&](IRMapping &mapping) {
            std::vector<Operation *> mapped;
            mapped.reserve(sets[i].size());
            for (Operation *op : sets[i])
              mapped.push_back(mapping.lookup(op));
            return removeOpsWithForwarding(mapped);
          });
          if (!candidate || getPrintedSize(candidate.get().getOperation()) >= currentSize)
            return nullptr;
          return candidate;
        });
    if (!found)
      return std::nullopt;
    // The same edit on the module itself: it succeeded on the copy.
    (void)removeOpsWithForwarding(sets[found->first]);
    currentSize = found->second;
    return found->first;
  }

private:
  ModuleOp module;
  const Tester &tester;
  size_t currentSize;
};

class DeltaReductionPass : public impl::TestedReductionPassBase<DeltaReductionPass, impl::DeltaReductionPassInfo> {
public:
  DeltaReductionPass() = default;
  DeltaReductionPass(const DeltaReductionPass &source) : Base(source) {}
  ~DeltaReductionPass() override = default;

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

    DeltaReducer reducer(module, tester, initial.second);
    // Regions searched from halves once; later walks only sweep single ops.
    DenseMap<Region *, bool> searched;
    bool changed;
    do {
      changed = false;
      SmallVector<Operation *, 8> workList;
      workList.push_back(getOperation());
      do {
        Operation *op = workList.pop_back_val();
        for (Region &region : op->getRegions()) {
          if (region.empty())
            continue;
          bool coarse = !searched.contains(&region);
          searched.insert(&region, true);
          changed |= reducer.reduceRegion(region, coarse);
        }
        for (Region &region : op->getRegions())
          for (Operation &child : region.getOps())
            if (child.getNumRegions() != 0)
              workList.push_back(&child);
      } while (!workList.empty());
    } while (changed);
  }

  void setOptions(DeltaReductionPassOptions options) {
    testerName = std::move(options.test);
    testerArgs = ArrayRef<std::string>(options.testArgs);
  }
};
} // namespace

std::unique_ptr<Pass> vorl::createDeltaReductionPass() { return std::make_unique<DeltaReductionPass>(); }

std::unique_ptr<Pass> vorl::createDeltaReductionPass(DeltaReductionPassOptions options) {
  auto pass = std::make_unique<DeltaReductionPass>();
  pass->setOptions(std::move(options));
  return pass;
}
