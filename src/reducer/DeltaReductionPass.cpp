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
/// Where a region's search stands: how many chunks its ops are cut into
/// (as many as there are ops: one op at a time), and for single ops, where
/// the sweep starts.
struct SearchState {
  size_t chunks;
  size_t start = 0;
};

/// The removals one step tries on `region` in `state` (which it bounds by
/// the number `n` of removable ops); none when nothing is removable.
std::vector<std::vector<Operation *>> planRemovals(Region &region, SearchState &state, size_t &n) {
  std::vector<std::vector<Operation *>> sets;
  std::vector<Operation *> ops = collectRemovableOps(region);
  n = ops.size();
  if (ops.empty())
    return sets;
  state.chunks = std::min(state.chunks, n);
  if (state.chunks == n) {
    // One op at a time, from where the last success was, around once.
    state.start %= n;
    for (size_t k = 0; k < n; ++k)
      sets.push_back({ops[(state.start + k) % n]});
    return sets;
  }
  for (size_t c = 0; c < state.chunks; ++c)
    sets.emplace_back(ops.begin() + ptrdiff_t(c * n / state.chunks), ops.begin() + ptrdiff_t((c + 1) * n / state.chunks));
  // Complements: keep one chunk, remove the rest (with two chunks they are
  // the removals themselves).
  if (state.chunks > 2)
    for (size_t c = 0; c < state.chunks; ++c) {
      std::vector<Operation *> rest;
      for (size_t d = 0; d < state.chunks; ++d)
        if (d != c)
          rest.insert(rest.end(), sets[d].begin(), sets[d].end());
      sets.push_back(std::move(rest));
    }
  return sets;
}

/// The state after removal `found` of a step planned in `state` was kept;
/// `n` is how many ops were removable then.
SearchState afterKept(SearchState state, size_t found, size_t n) {
  if (state.chunks == n)
    state.start = (state.start + found) % n;
  else
    state.chunks = found < state.chunks ? std::max<size_t>(state.chunks - 1, 2) : 2;
  return state;
}

/// Guesses handed to the oracle for the step after a kept removal.
constexpr size_t guessesPerStep = 4;

class DeltaReducer {
public:
  DeltaReducer(ModuleOp module, const Tester &tester, size_t size)
      : module(module), tester(tester), currentSize(size) {}

  /// Reduces `region`; `coarse` starts from halves, else from single ops.
  bool reduceRegion(Region &region, bool coarse) {
    bool changed = false;
    SearchState state{coarse ? 2 : ~size_t(0)};
    for (;;) {
      size_t n;
      std::vector<std::vector<Operation *>> sets = planRemovals(region, state, n);
      if (sets.empty())
        break;
      std::optional<size_t> found = tryRemovals(region, sets, state, n);
      if (!found) {
        if (state.chunks == n)
          break;
        state.chunks = std::min(state.chunks * 2, n);
        continue;
      }
      changed = true;
      state = afterKept(state, *found, n);
    }
    return changed;
  }

  /// Tests the removals in order; applies the first that is kept.
  std::optional<size_t> tryRemovals(Region &region, const std::vector<std::vector<Operation *>> &sets,
                                    SearchState state, size_t n) {
    VORLContext &context = *module.getOperation()->getContext();
    auto makeRemoval = [&](ModuleOp from, ArrayRef<Operation *> set, size_t sizeToBeat) -> OwningOpRef<ModuleOp> {
      if (removalBreaksSymbolUses(set))
        return nullptr;
      OwningOpRef<ModuleOp> candidate = copyAndEdit(from, [&](IRMapping &mapping) {
        std::vector<Operation *> mapped;
        mapped.reserve(set.size());
        for (Operation *op : set)
          mapped.push_back(mapping.lookup(op));
        return removeOpsWithForwarding(mapped);
      });
      if (!candidate || getPrintedSize(candidate.get().getOperation()) >= sizeToBeat)
        return nullptr;
      return candidate;
    };
    // Should removal i be kept: the removals of the steps after it. Should
    // none be: the finer cut's removals.
    auto guessNext = [&](size_t i) {
      if (i == sets.size()) {
        if (state.chunks == n)
          return; // the sweep ends the region
        SearchState finer = state;
        finer.chunks = std::min(state.chunks * 2, n);
        size_t count;
        std::vector<std::vector<Operation *>> next = planRemovals(region, finer, count);
        for (size_t k = 0, made = 0; k < next.size() && made < 2 * guessesPerStep; ++k)
          if (OwningOpRef<ModuleOp> guess = makeRemoval(module, next[k], currentSize)) {
            tester.speculate(guess.get().getOperation());
            ++made;
          }
        return;
      }
      using Remover = function_ref<OwningOpRef<ModuleOp>(ModuleOp, ArrayRef<Operation *>, size_t)>;
      struct Steps : GreedySteps {
        Steps(DeltaReducer &reducer, Region &region, SearchState state, Remover remove)
            : reducer(reducer), region(region), state(state), remove(remove) {}
        size_t plan(ModuleOp module) override {
          sets.clear();
          if (Region *mapped = reducer.findRegion(module, region))
            sets = planRemovals(*mapped, state, count);
          size = getPrintedSize(module.getOperation());
          return sets.size();
        }
        OwningOpRef<ModuleOp> make(ModuleOp module, size_t k) override { return remove(module, sets[k], size); }
        void keep(size_t k) override { state = afterKept(state, k, count); }

        DeltaReducer &reducer;
        Region &region;
        SearchState state;
        Remover remove;
        std::vector<std::vector<Operation *>> sets;
        size_t count = 0, size = 0;
      } steps(*this, region, afterKept(state, i, n), makeRemoval);
      guessKeptChain(tester, makeRemoval(module, sets[i], currentSize), steps, guessesPerStep);
    };
    std::optional<std::pair<size_t, size_t>> found = tester.findFirstInteresting(
        context, sets.size(), [&](size_t i) { return makeRemoval(module, sets[i], currentSize); }, guessNext);
    if (!found)
      return std::nullopt;
    // The same edit on the module itself: it succeeded on the copy.
    (void)removeOpsWithForwarding(sets[found->first]);
    currentSize = found->second;
    return found->first;
  }

private:
  /// The region of `copy` at the place `region` has in the module.
  Region *findRegion(ModuleOp copy, Region &region) {
    // The path of (op index, region index) pairs from the module down.
    SmallVector<std::pair<unsigned, unsigned>, 8> path;
    for (Region *r = &region; r->getParentOp() != module.getOperation();) {
      Operation *parent = r->getParentOp();
      unsigned regionIndex = 0;
      while (&parent->getRegion(regionIndex) != r)
        ++regionIndex;
      Block *block = parent->getBlock();
      if (!block)
        return nullptr;
      Region *outer = block->getParent();
      unsigned opIndex = 0;
      bool seen = false;
      for (Region::OpIterator it(outer, false), end(outer, true); it != end; ++it, ++opIndex)
        if (&*it == parent) {
          seen = true;
          break;
        }
      if (!seen)
        return nullptr;
      path.push_back({opIndex, regionIndex});
      r = outer;
    }
    Region *r = &copy.getOperation()->getRegion(0);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      unsigned opIndex = 0;
      Operation *found = nullptr;
      for (Region::OpIterator op(r, false), end(r, true); op != end; ++op, ++opIndex)
        if (opIndex == it->first) {
          found = &*op;
          break;
        }
      if (!found || it->second >= found->getNumRegions())
        return nullptr;
      r = &found->getRegion(it->second);
    }
    return r;
  }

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
    Tester tester(testerName.getValue(), testerArgs.getValues());
    std::optional<std::pair<ModuleOp, size_t>> start = startOnInterestingModule(tester);
    if (!start)
      return;
    ModuleOp module = start->first;
    size_t initialSize = start->second;

    DeltaReducer reducer(module, tester, initialSize);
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
};
} // namespace

std::unique_ptr<Pass> vorl::createDeltaReductionPass() { return std::make_unique<DeltaReductionPass>(); }

std::unique_ptr<Pass> vorl::createDeltaReductionPass(DeltaReductionPassOptions options) {
  auto pass = std::make_unique<DeltaReductionPass>();
  pass->setOptions(std::move(options));
  return pass;
}
