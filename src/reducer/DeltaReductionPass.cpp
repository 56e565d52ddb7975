//===- DeltaReductionPass.cpp - "delta-reduction" --------------------------===//
//
// For every region, outermost first (an op with regions goes as a whole
// before its insides are tried): remove sets of its top-level ops that need
// not be contiguous, all of them first, then halves, smaller chunks and
// their complements, then one op at a time, forwarding each removed op's
// results.
// A candidate is kept when it is interesting and prints smaller. The walk
// repeats while it changes something, so every region it leaves is
// 1-minimal: no single removable op can go.
//
//===----------------------------------------------------------------------===//
#include "ModuleCandidates.h"
#include "PassBases.h"
#include "RegionWalk.h"

#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/ir/ModuleEdit.h"
#include "vorl/host/support/DenseMap.h"
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/SearchPlan.h"
#include "vorl/reducer/Tester.h"

#include <algorithm>
#include <cassert>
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

/// The removals of one step over `ops` (a region's removable ops): one op
/// at a time from `state.start` when there are as many chunks as ops, else
/// the `state.chunks` contiguous chunks, then, with more than two, each
/// one's complement. A set is made when asked for, so a step costs the
/// sets it tries rather than chunks times ops.
struct StepRemovals {
  std::vector<Operation *> ops;
  SearchState state{2};

  size_t size() const {
    size_t n = ops.size();
    if (!n || state.chunks == n)
      return n;
    return state.chunks > 2 ? 2 * state.chunks : state.chunks;
  }
  bool empty() const { return ops.empty(); }
  void clear() { ops.clear(); }

  std::vector<Operation *> operator[](size_t i) const {
    size_t n = ops.size();
    if (state.chunks == n)
      return {ops[(state.start + i) % n]};
    auto begin = [&](size_t c) { return ops.begin() + ptrdiff_t(c * n / state.chunks); };
    if (i < state.chunks)
      return std::vector<Operation *>(begin(i), begin(i + 1));
    size_t c = i - state.chunks; // keep chunk c, remove the rest
    std::vector<Operation *> rest(ops.begin(), begin(c));
    rest.insert(rest.end(), begin(c + 1), ops.end());
    return rest;
  }
};

/// The removals one step tries on `region` in `state` (which it bounds by
/// the number `n` of removable ops); none when nothing is removable.
StepRemovals planRemovals(Region &region, SearchState &state, size_t &n) {
  StepRemovals sets;
  sets.ops = collectRemovableOps(region);
  n = sets.ops.size();
  if (!n)
    return sets;
  state.chunks = std::min(state.chunks, n);
  if (state.chunks == n)
    state.start %= n; // one op at a time, from where the last success was, around once
  sets.state = state;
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

/// The printed size of `module` after an edit inside the top-level op of
/// `piece` (taken before the edit, when the module printed in `sizeBefore`
/// bytes), with `top` the op that holds the edit now: only that op is
/// printed if it can be, else the whole module.
size_t sizeAfterEdit(ModuleOp module, size_t sizeBefore, const std::optional<std::pair<Operation *, size_t>> &piece,
                     Operation *top) {
  std::optional<size_t> topSize = piece ? getTopLevelPrintedSize(module, top) : std::nullopt;
  size_t size = topSize ? sizeBefore - piece->second + *topSize : getPrintedSize(module.getOperation());
  assert(size == getPrintedSize(module.getOperation()) && "a piece's size says the module's wrongly");
  return size;
}

/// A copy of `from` (printed in `fromSize` bytes) without `set` (ops of one
/// region, whose removal keeps every symbol that is used), if it prints
/// smaller than `sizeToBeat`.
OwningOpRef<ModuleOp> makeRemoval(ModuleOp from, size_t fromSize, ArrayRef<Operation *> set, size_t sizeToBeat) {
  std::optional<std::pair<Operation *, size_t>> piece = getTopLevelPiece(from, set.front());
  Operation *top = nullptr;
  OwningOpRef<ModuleOp> candidate = copyAndEdit(from, [&](IRMapping &mapping) {
    std::vector<Operation *> mapped;
    mapped.reserve(set.size());
    for (Operation *op : set)
      mapped.push_back(mapping.lookup(op));
    if (piece)
      top = mapping.lookup(piece->first);
    return removeOpsWithForwarding(mapped);
  });
  if (!candidate || sizeAfterEdit(candidate.get(), fromSize, piece, top) >= sizeToBeat)
    return nullptr;
  return candidate;
}

/// The search as a plan: the regions of `scope` in walk order, each from
/// all its ops the first time (a body that does not matter goes in one
/// test; then halves; single ops once searched), a step per cut; the
/// walk repeats while a sweep changes something. A copy of a module that
/// prints by top-level op shares the module and its caches, and keeps its
/// own edits as copies of the top-level ops they change (an overlay).
class DeltaPlan : public SearchPlan {
public:
  DeltaPlan(ModuleOp module, Operation *scope, size_t size)
      : DeltaPlan(module, scope, size, std::make_shared<ModuleCandidates>(module.getOperation())) {}

  size_t count() override {
    EnteredOverlay entered(overlay.get());
    for (;;) {
      if (!region) {
        region = walk.next();
        if (!region) {
          if (!changed)
            return 0;
          // Another sweep: it ends when one changes nothing.
          changed = false;
          walk = RegionWalk(scope);
          continue;
        }
        state = {searched.contains(region) ? ~size_t(0) : 1};
      }
      sets = planRemovals(*region, state, n);
      if (!sets.empty())
        return sets.size();
      finishRegion();
    }
  }

  OwningOpRef<ModuleOp> make(size_t i) override {
    EnteredOverlay entered(overlay.get());
    std::vector<Operation *> set = removal(i);
    return set.empty() ? nullptr : makeRemoval(module, currentSize, set, currentSize);
  }

  /// As make(i) prints it, made as an edit of the module and undone: the
  /// top-level ops of the set taken out, or a copy of the one top-level op
  /// that holds them swapped in with the removal done there.
  bool makeText(size_t i, std::string &text) override {
    EnteredOverlay entered(overlay.get());
    std::vector<Operation *> setOps = removal(i);
    ArrayRef<Operation *> set = setOps;
    if (set.empty())
      return false;
    if (!candidates->hasPieces())
      return SearchPlan::makeText(i, text);
    Operation *root = module.getOperation();
    bool printed = false;
    if (Operation *top = topLevelOpOf(root, set.front()->getParentOp())) {
      IRMapping mapping;
      Operation *copy = top->clone(mapping);
      std::vector<Operation *> mapped;
      mapped.reserve(set.size());
      for (Operation *op : set)
        mapped.push_back(mapping.lookup(op));
      printed = withSwapped(top, copy, [&](TopLevelChanges changes) {
        return succeeded(removeOpsWithForwarding(mapped)) && print(changes, text);
      });
      copy->destroy();
    } else {
      ModuleEdit edit(root);
      for (Operation *op : set)
        edit.remove(op);
      printed = print(edit.changes(), text);
    }
    return printed && text.size() < currentSize;
  }

  void advance(std::optional<size_t> kept, size_t bytes) override {
    EnteredOverlay entered(overlay.get());
    // A lookahead may guess kept a removal that makes no candidate.
    std::vector<Operation *> keptOps;
    if (kept && (keptOps = removal(*kept)).empty())
      kept.reset();
    if (kept) {
      // The same edit on the module itself: it succeeded on the copy.
      if (overlay)
        ownTopOf(keptOps);
      ArrayRef<Operation *> set = keptOps;
      std::optional<std::pair<Operation *, size_t>> piece;
      std::optional<size_t> removedBytes;
      if (!bytes && !(piece = getTopLevelPiece(module, set.front())))
        removedBytes = topLevelBytes(set);
      Operation *top = topLevelOpOf(module.getOperation(), set.front()->getParentOp());
      std::vector<Operation *> removed = top ? std::vector<Operation *>() : std::vector<Operation *>(set.begin(), set.end());
      if (symbolUses && symbolUses->getRegion() == set.front()->getParentRegion())
        symbolUses->forget(set);
      else
        symbolUses.reset();
      // Their regions' addresses may come back in a copy's new ops.
      forgetSearched(set);
      if (overlay && !top) {
        // The shared module's ops are taken out of the overlay's, not erased
        // (printing by top-level op, they have no results to forward).
        for (Operation *op : set)
          overlay->remove(op);
      } else {
        (void)removeOpsWithForwarding(set);
      }
      Operation *edited[] = {top};
      if (!overlay)
        candidates->commit({ArrayRef<Operation *>(edited, top ? 1 : 0), removed});
      if (bytes)
        currentSize = bytes;
      else if (removedBytes)
        currentSize -= *removedBytes;
      else
        currentSize = sizeAfterEdit(module, currentSize, piece, piece ? piece->first : nullptr);
      assert(currentSize == getPrintedSize(module.getOperation()) && "the size after a kept removal is wrong");
      changed = true;
      state = afterKept(state, *kept, n);
    } else if (state.chunks == n) {
      finishRegion(); // the sweep of single ops ends the region
    } else {
      state.chunks = std::min(state.chunks * 2, n);
    }
    sets.clear();
  }

  std::unique_ptr<SearchPlan> copy() const override {
    if (candidates->hasPieces())
      return viewingCopy();
    IRMapping mapping;
    OwningOpRef<ModuleOp> clone(ModuleOp(module.getOperation()->clone(mapping, Operation::CloneOptions::all())));
    ModuleOp cloned = clone.get();
    auto plan = std::make_unique<DeltaPlan>(cloned, mapping.lookup(scope), currentSize);
    plan->owned = std::move(clone);
    plan->takeSearchState(*this, mapping);
    if (!searched.empty())
      module.getOperation()->walk([&](Operation *op) {
        for (Region &region : op->getRegions())
          if (searched.contains(&region))
            plan->searched.insert(&mapping.lookup(op)->getRegion(unsigned(&region - &op->getRegion(0))), true);
      });
    return plan;
  }
  /// A copy's module is made whole when asked for (the plans that follow
  /// it take it over).
  ModuleOp getModule() const override {
    if (!overlay)
      return module;
    if (!whole) {
      EnteredOverlay entered(overlay.get());
      whole = OwningOpRef<ModuleOp>(ModuleOp(module.getOperation()->clone()));
    }
    return whole.get();
  }

private:
  DeltaPlan(ModuleOp module, Operation *scope, size_t size, std::shared_ptr<ModuleCandidates> candidates)
      : module(module), scope(scope), walk(scope), currentSize(size), candidates(std::move(candidates)) {}

  /// A copy that shares the module and its caches: what it owns of the
  /// module (this overlay's copies, if any) is copied, the rest is viewed.
  std::unique_ptr<SearchPlan> viewingCopy() const {
    IRMapping mapping;
    auto plan = std::unique_ptr<DeltaPlan>(new DeltaPlan(module, scope, currentSize, candidates));
    plan->overlay = overlay ? std::make_unique<TopLevelOverlay>(*overlay, mapping)
                            : std::make_unique<TopLevelOverlay>(module.getOperation());
    plan->searched = searched;
    // An index over the overlay's module may hold its copies: made again.
    if (!overlay || !overlay->hasCopies())
      plan->symbolUses = symbolUses;
    // The source's copies go with it: their regions are keys no more.
    if (overlay)
      overlay->forEachCopy([&](Operation *copy) {
        plan->mapSearched(copy, mapping);
        plan->forgetSearched(copy);
      });
    plan->takeSearchState(*this, mapping);
    return plan;
  }

  /// Where `from` is in its search, carried over to the ops that `mapping`
  /// leads to (the others stay as they are).
  void takeSearchState(const DeltaPlan &from, const IRMapping &mapping) {
    scope = from.scope;
    walk = from.walk;
    region = from.region;
    state = from.state;
    n = from.n;
    sets = from.sets;
    changed = from.changed;
    followMapping(mapping);
  }

  /// The search's place (scope, walk, region, the step's sets) moved to the
  /// ops that `mapping` leads to.
  void followMapping(const IRMapping &mapping) {
    scope = RegionWalk::mapOp(scope, mapping);
    walk = walk.mapped(mapping);
    if (region)
      region = RegionWalk::mapRegion(region, mapping);
    for (Operation *&op : sets.ops)
      op = RegionWalk::mapOp(op, mapping);
  }

  /// A candidate's text, seen through the overlay if the plan has one.
  bool print(TopLevelChanges changes, std::string &text) {
    if (overlay)
      changes = overlay->changes(changes.changed, changes.removed);
    return candidates->print(changes, text);
  }

  /// Entered: makes the top-level op that holds `set` the overlay's own (a
  /// copy, the first time), and the plan's state (`set` too) follows.
  void ownTopOf(std::vector<Operation *> &set) {
    Operation *top = topLevelOpOf(module.getOperation(), set.front()->getParentOp());
    if (!top || overlay->owns(top))
      return;
    IRMapping mapping;
    (void)overlay->own(top, mapping);
    mapSearched(top, mapping);
    for (Operation *&op : set)
      op = RegionWalk::mapOp(op, mapping);
    followMapping(mapping);
    if (symbolUses && mapping.lookupOrNull(symbolUses->getRegion()->getParentOp()))
      symbolUses.reset();
  }

  /// Forgets the regions in `ops` as searched (before they go).
  void forgetSearched(ArrayRef<Operation *> ops) {
    if (searched.empty())
      return;
    for (Operation *top : ops)
      top->walk([&](Operation *op) {
        for (Region &region : op->getRegions())
          searched.erase(&region);
      });
  }

  /// Marks as searched the regions in the copy (by `mapping`) of `from`
  /// whose originals were.
  void mapSearched(Operation *from, const IRMapping &mapping) {
    if (searched.empty())
      return;
    from->walk([&](Operation *op) {
      for (Region &region : op->getRegions())
        if (searched.contains(&region))
          searched.insert(RegionWalk::mapRegion(&region, mapping), true);
    });
  }


  /// Removal `i` of the step but for the ops whose symbols stay in use
  /// (a function that a staying op calls stays, and what it calls), from an
  /// index of the region's symbol uses made once per state of the region.
  /// A set's functions go with their callers: refusing every set that held
  /// one used function cut a module of many functions to single ops.
  std::vector<Operation *> removal(size_t i) {
    std::vector<Operation *> set = sets[i];
    if (set.empty())
      return set;
    Region *of = set.front()->getParentRegion();
    if (!symbolUses || symbolUses->getRegion() != of)
      symbolUses.emplace(*of);
    return symbolUses->removableSubset(set);
  }

  /// The bytes that `set` (top-level ops of the module) adds to the
  /// module's text, from their own pieces, when they hold no values the
  /// others use and others stay; else nothing.
  std::optional<size_t> topLevelBytes(ArrayRef<Operation *> set) {
    Operation *root = module.getOperation();
    if (set.front()->getParentOp() != root || set.size() >= module.getBody()->getOperations().size() ||
        !printsByTopLevelOp(root))
      return std::nullopt;
    size_t total = 0;
    for (Operation *op : set) {
      std::optional<size_t> size = op->getNumResults() ? std::nullopt : getTopLevelPrintedSize(module, op);
      if (!size)
        return std::nullopt;
      total += *size;
    }
    return total;
  }

  void finishRegion() {
    searched.insert(region, true);
    region = nullptr;
  }

  OwningOpRef<ModuleOp> owned; ///< a copy's own module
  ModuleOp module;
  Operation *scope;
  RegionWalk walk;
  Region *region = nullptr; ///< the region being searched
  SearchState state{2};
  StepRemovals sets; ///< the current step's removals
  size_t n = 0;                                ///< removable ops of the region
  size_t currentSize;
  bool changed = false; ///< the sweep has kept something
  /// Over `module` as the plan that made the first copy has it; shared
  /// with the copies, which never commit to it.
  std::shared_ptr<ModuleCandidates> candidates;
  /// A copy's own edits over the shared module; null in the plan itself
  /// and in a copy that owns a whole module.
  std::unique_ptr<TopLevelOverlay> overlay;
  mutable OwningOpRef<ModuleOp> whole; ///< a copy's module made whole
  /// Regions searched from halves already.
  DenseMap<Region *, bool> searched;
  /// Of the region being searched, while it is unchanged.
  std::optional<RegionSymbolUses> symbolUses;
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
    DeltaPlan plan(start->first, getOperation(), start->second);
    (void)runSearchPlan(plan, tester, *getOperation()->getContext(), following);
  }

  std::unique_ptr<SearchPlan> planOn(ModuleOp module) override {
    return std::make_unique<DeltaPlan>(module, module.getOperation(), getPrintedSize(module.getOperation()));
  }
};
} // namespace

std::unique_ptr<Pass> vorl::createDeltaReductionPass() { return std::make_unique<DeltaReductionPass>(); }

std::unique_ptr<Pass> vorl::createDeltaReductionPass(DeltaReductionPassOptions options) {
  auto pass = std::make_unique<DeltaReductionPass>();
  pass->setOptions(std::move(options));
  return pass;
}
