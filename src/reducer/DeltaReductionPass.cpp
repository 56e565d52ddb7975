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
#include "PassGuesses.h"
#include "RegionWalk.h"

#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/support/DenseMap.h"
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/Tester.h"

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
  /// `searched` holds the regions searched from halves already.
  DeltaReducer(ModuleOp module, const Tester &tester, size_t size, const DenseMap<Region *, bool> &searched)
      : module(module), tester(tester), currentSize(size), searched(searched) {}

  /// Where the search of `region` starts.
  SearchState initialState(Region &region) const { return {searched.contains(&region) ? ~size_t(0) : 2}; }

  /// Reduces `region`: from halves the first time, else from single ops;
  /// `rest` walks the regions after it.
  bool reduceRegion(Region &region, const RegionWalk &rest) {
    bool changed = false;
    SearchState state = initialState(region);
    for (;;) {
      size_t n;
      std::vector<std::vector<Operation *>> sets = planRemovals(region, state, n);
      if (sets.empty())
        break;
      std::optional<size_t> found = tryRemovals(region, sets, state, n, rest);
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
                                    SearchState state, size_t n, const RegionWalk &rest) {
    VORLContext &context = *module.getOperation()->getContext();
    auto makeRemoval = [](ModuleOp from, ArrayRef<Operation *> set, size_t sizeToBeat) {
      return DeltaReducer::makeRemoval(from, set, sizeToBeat);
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
        std::vector<OwningOpRef<ModuleOp>> guesses;
        for (size_t k = 0; k < next.size() && guesses.size() < 2 * guessesPerStep; ++k)
          if (OwningOpRef<ModuleOp> guess = makeRemoval(module, next[k], currentSize))
            guesses.push_back(std::move(guess));
        for (auto it = guesses.rbegin(); it != guesses.rend(); ++it)
          tester.speculate(it->get().getOperation()); // the first last: it is asked for first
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
    std::optional<std::pair<size_t, size_t>> found;
    {
      // While jobs idle: what follows if nothing more is kept (planned when
      // first asked for).
      std::shared_ptr<UnchangedPath> path;
      IdleGuesses idle(tester, context, [&] {
        if (!path)
          path = std::make_shared<UnchangedPath>(*this, region, state, rest);
        return path->next();
      });
      found = tester.findFirstInteresting(
          context, sets.size(), [&](size_t i) { return makeRemoval(module, sets[i], currentSize); }, guessNext);
    }
    if (!found)
      return std::nullopt;
    // The same edit on the module itself: it succeeded on the copy.
    (void)removeOpsWithForwarding(sets[found->first]);
    currentSize = found->second;
    return found->first;
  }

  /// A copy of `from` without `set` (ops of one region), if it prints
  /// smaller than `sizeToBeat` and keeps every symbol that is used.
  static OwningOpRef<ModuleOp> makeRemoval(ModuleOp from, ArrayRef<Operation *> set, size_t sizeToBeat) {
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
  }

  /// The removals the pass tries from one step of a region on if none is
  /// kept: the rest of that region's search, then the other regions of the
  /// walk. Made one at a time on the module as it is.
  class UnchangedPath {
  public:
    UnchangedPath(DeltaReducer &reducer, Region &region, SearchState state, RegionWalk rest)
        : reducer(reducer), region(&region), state(state), rest(std::move(rest)) {
      sets = planRemovals(region, this->state, n);
    }
    OwningOpRef<ModuleOp> next() {
      while (region) {
        if (k < sets.size()) {
          if (OwningOpRef<ModuleOp> candidate = makeRemoval(reducer.module, sets[k++], reducer.currentSize))
            return candidate;
          continue;
        }
        // Every removal of the step failed: a finer cut, or the next region.
        if (!sets.empty() && state.chunks < n) {
          state.chunks = std::min(state.chunks * 2, n);
        } else if ((region = rest.next())) {
          state = reducer.initialState(*region);
        } else {
          break;
        }
        sets = planRemovals(*region, state, n);
        k = 0;
      }
      return nullptr;
    }

  private:
    DeltaReducer &reducer;
    Region *region;
    SearchState state;
    RegionWalk rest;
    std::vector<std::vector<Operation *>> sets;
    size_t n = 0, k = 0;
  };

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
  const DenseMap<Region *, bool> &searched;
};

class DeltaReductionPass : public impl::TestedReductionPassBase<DeltaReductionPass, impl::DeltaReductionPassInfo> {
public:
  DeltaReductionPass() = default;
  DeltaReductionPass(const DeltaReductionPass &source) : Base(source) {}
  ~DeltaReductionPass() override = default;

  void runOnOperation() override {
    Tester tester = makeTester();
    std::optional<std::pair<ModuleOp, size_t>> start = startOnInterestingModule(tester);
    if (!start)
      return;
    ModuleOp module = start->first;
    size_t initialSize = start->second;

    // Regions searched from halves once; later walks only sweep single ops.
    DenseMap<Region *, bool> searched;
    DeltaReducer reducer(module, tester, initialSize, searched);
    bool changed;
    do {
      changed = false;
      RegionWalk walk(getOperation());
      while (Region *region = walk.next()) {
        changed |= reducer.reduceRegion(*region, walk);
        searched.insert(region, true);
      }
    } while (changed);
  }
};
} // namespace

CandidateSource vorl::deltaReductionGuesses(ModuleOp module) {
  RegionWalk walk(module.getOperation());
  Region *first = walk.next();
  if (!first)
    return [] { return OwningOpRef<ModuleOp>(); };
  // As a run of the pass starts: nothing searched yet.
  struct Guesses {
    Tester tester;
    DenseMap<Region *, bool> searched;
    std::optional<DeltaReducer> reducer;
    std::optional<DeltaReducer::UnchangedPath> path;
  };
  auto guesses = std::make_shared<Guesses>();
  guesses->reducer.emplace(module, guesses->tester, getPrintedSize(module.getOperation()), guesses->searched);
  guesses->path.emplace(*guesses->reducer, *first, guesses->reducer->initialState(*first), walk);
  return [guesses] { return guesses->path->next(); };
}

std::unique_ptr<Pass> vorl::createDeltaReductionPass() { return std::make_unique<DeltaReductionPass>(); }

std::unique_ptr<Pass> vorl::createDeltaReductionPass(DeltaReductionPassOptions options) {
  auto pass = std::make_unique<DeltaReductionPass>();
  pass->setOptions(std::move(options));
  return pass;
}
