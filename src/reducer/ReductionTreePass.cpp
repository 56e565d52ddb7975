//===- ReductionTreePass.cpp - "reduction-tree" ----------------------------===//
//
// For every non-empty region, outermost first: try to empty it at once;
// else search for the smallest interesting set of its top-level ops to keep
// (erasing the others), then for the simplest form of the others under the
// dialects' reduction patterns. Each search walks down a tree of module
// copies, replays the path to the smallest interesting one on the real
// module and checks the result against what it recorded. The searches are
// one SearchPlan, so runSearchPlan tests each batch at once and looks ahead.
//
//===----------------------------------------------------------------------===//
#include "PassBases.h"
#include "RegionWalk.h"

#include "vorl/host/ir/DialectInterface.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/rewrite/GreedyPatternRewriteDriver.h"
#include "vorl/host/support/ErrorHandling.h"
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/ReductionNode.h"
#include "vorl/reducer/ReductionPatternInterface.h"
#include "vorl/reducer/SearchPlan.h"

#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/ir/ModuleEdit.h"

#include "ModuleCandidates.h"

#include <cassert>
#include <cstring>
#include <memory>

using namespace vorl;

DialectReductionPatternInterface::~DialectReductionPatternInterface() = default;
void DialectReductionPatternInterface::collectTesterAwarePatterns(RewritePatternSet &, Tester &) const {}

namespace {

/// The driver settings for rewriting one op outside the kept ranges.
GreedyRewriteConfig reductionConfig() {
  GreedyRewriteConfig config;
  std::memset(static_cast<void *>(&config), 0, sizeof(config));
  config.scope = nullptr;
  config.regionSimplification = GreedySimplifyRegionLevel::Disabled;
  config.strictMode = GreedyRewriteStrictness::ExistingOps;
  config.maxIterations = 10;
  config.maxNumRewrites = GreedyRewriteConfig::kNoLimit;
  config.worklistOrder = GreedyWorklistOrder::Listed;
  config.listener = nullptr;
  config.fold = true;
  config.cseConstants = true;
  config.eraseDeadOps = false;
  return config;
}

/// Rewrites each of `ops` in order with `patterns`; a pattern may erase
/// other ops of the list, which are never handed on. Returns the ops of
/// the list that were erased.
DenseMap<Operation *, bool> rewriteOps(ArrayRef<Operation *> ops, const FrozenRewritePatternSet &patterns) {
  DenseMap<Operation *, bool> listed, erased;
  for (Operation *op : ops)
    listed.insert(op, true);
  ScopedEraseObserver observer([&](Operation *op) {
    if (listed.contains(op))
      erased.insert(op, true);
  });
  for (Operation *op : ops) {
    if (erased.contains(op))
      continue;
    (void)applyOpPatternsGreedily(ArrayRef<Operation *>(op), patterns, reductionConfig(), nullptr, nullptr);
  }
  return erased;
}

/// Erases (erase mode) or rewrites with `patterns` (rewrite mode) every
/// top-level op of `region` whose index lies outside `keptRanges`.
void applyPatterns(Region &region, const FrozenRewritePatternSet &patterns, ArrayRef<Range> keptRanges,
                   bool eraseOpsOutside) {
  if (Region::OpIterator(&region, false) == Region::OpIterator(&region, true))
    return;
  std::vector<Operation *> opsOutside;
  unsigned rangeCursor = 0, n = unsigned(keptRanges.size());
  int i = 0;
  for (Operation &op : region.getOps()) {
    if (rangeCursor < n && keptRanges[rangeCursor].second == i)
      ++rangeCursor;
    // An unregistered op's region keeps what may be its terminator.
    if ((rangeCursor == n || i < keptRanges[rangeCursor].first) && !(eraseOpsOutside && mayBeUnknownTerminator(&op)))
      opsOutside.push_back(&op);
    ++i;
  }
  if (eraseOpsOutside) {
    for (Operation *op : opsOutside) {
      for (Value result : op->getResults())
        result.dropAllUses();
      op->erase();
    }
    return;
  }
  (void)rewriteOps(opsOutside, patterns);
}

/// A module copy with one variant of the searched region: the copy and its
/// region there.
struct Variant {
  OwningOpRef<ModuleOp> copy;
  Region *region = nullptr;
};

/// A copy of `module` and of its `region` there.
Variant cloneWith(ModuleOp module, Region &region) {
  IRMapping mapping;
  OwningOpRef<ModuleOp> copy(ModuleOp(module.getOperation()->clone(mapping, Operation::CloneOptions::all())));
  Region *inCopy = mapping.lookup(&region.front())->getParent();
  return {std::move(copy), inCopy};
}

/// The variant of `module` that keeps `kept` of `region` (the one
/// searched), as a node edits its copy.
Variant makeVariant(ModuleOp module, Region &region, ArrayRef<Range> kept, const FrozenRewritePatternSet &patterns,
                    bool eraseOpsOutside) {
  Variant variant = cloneWith(module, region);
  applyPatterns(*variant.region, patterns, kept, eraseOpsOutside);
  return variant;
}

/// The module a plan and its copies share, with the caches candidates are
/// made from; only the plan itself changes it.
struct SharedModule {
  explicit SharedModule(ModuleOp module) : module(module), candidates(module.getOperation()) {}
  ModuleOp module;
  ModuleCandidates candidates;
};

/// The top-level ops of `module`, in order.
std::vector<Operation *> topLevelOps(ModuleOp module) {
  std::vector<Operation *> ops;
  for (Operation &op : *module.getBody())
    ops.push_back(&op);
  return ops;
}

/// The pass's search as a plan. For every region in walk order: check the
/// module, try to empty the region; else, for erasing and then rewriting,
/// check the module, test the root (the module's copy) and then batch after
/// batch of variants, each batch made by the node the traversal asks (the
/// smallest interesting variant of the last batch if it is smaller than its
/// parent, else the parent splitting further), until a node cannot split;
/// then replay the path to the last node descended into (the smallest
/// interesting one) on the module and check it twice, the second time
/// against that node's size. Only the descent path is kept: a node not
/// descended into is never asked for variants.
///
/// A node is held as what it changes of the module where the module prints
/// by top-level op: a region inside a top-level op as a copy of that op
/// alone, the module's own body (erasing) as the list of ops it keeps; its
/// variants are swapped into the module, printed from the cached pieces and
/// taken out again. Otherwise a node is a copy of the whole module.
class TreePlan : public SearchPlan {
public:
  TreePlan(ModuleOp module, Operation *scope, FrozenRewritePatternSet patterns)
      : shared(std::make_shared<SharedModule>(module)), walk(scope), patterns(std::move(patterns)) {}

  /// How many checks of the module found it not interesting at the start
  /// of a region or of a search (the search ends at the second: nothing was
  /// changed by that region).
  unsigned uninterestingChecks() const { return uninteresting; }

  size_t count() override {
    if (stage == Stage::NextRegion) {
      region = walk.next();
      stage = region ? Stage::EraseAllCheck : Stage::Done;
    }
    switch (stage) {
    case Stage::Done:
    case Stage::NextRegion:
      return 0;
    case Stage::Visit:
      return batch.size();
    default:
      return 1;
    }
  }

  StepKind kind() override {
    return stage == Stage::EraseAll || (stage == Stage::Visit && !visitingRoot) ? StepKind::Every : StepKind::Check;
  }

  OwningOpRef<ModuleOp> make(size_t i) override {
    switch (stage) {
    case Stage::EraseAll:
      return makeVariant(module(), *region, eraseEverything(), none(), true).copy;
    case Stage::Visit: {
      if (!isCopy) {
        ReductionNode::countCopy(true); // tested and dropped before the verdicts come
        ++inFlight;
      }
      if (parent.kind == Parent::Kind::Clone)
        return makeVariant(parent.copy.get(), *parent.region, batch[i], used(), erasing).copy;
      Variant whole = parentAsClone();
      applyPatterns(*whole.region, used(), batch[i], erasing);
      return std::move(whole.copy);
    }
    default:
      return OwningOpRef<ModuleOp>(ModuleOp(module().getOperation()->clone(Operation::CloneOptions::all())));
    }
  }

  bool makeText(size_t i, std::string &text) override {
    ModuleCandidates &candidates = shared->candidates;
    switch (stage) {
    case Stage::EraseAll:
      if (!candidates.hasPieces())
        return SearchPlan::makeText(i, text);
      if (region->getParentOp() == module().getOperation()) {
        std::vector<Operation *> all = topLevelOps(module());
        return bodyVariantText(all, all, eraseEverything(), none(), true, text);
      }
      return opVariantText(topLevelOf(region), topLevelOf(region), *region, eraseEverything(), none(), true, text);
    case Stage::Visit:
      switch (parent.kind) {
      case Parent::Kind::Clone:
        return SearchPlan::makeText(i, text);
      case Parent::Kind::TopLevelOps:
        return bodyVariantText(parent.ops, parent.originals, batch[i], used(), erasing, text);
      case Parent::Kind::OneOp:
        return opVariantText(parent.top, parent.op, *parent.region, batch[i], used(), erasing, text);
      }
      return false;
    default:
      return candidates.print({}, text);
    }
  }

  void advance(std::optional<size_t>, size_t) override {}

  void advanceEvery(ArrayRef<Verdict> verdicts) override {
    const Verdict &first = verdicts.front();
    bool interesting = first.first == Tester::Interesting;
    switch (stage) {
    case Stage::EraseAllCheck:
    case Stage::SearchCheck:
      if (!interesting) {
        // Not emptied; the erase search checks again.
        ++uninteresting;
        erasing = true;
        stage = stage == Stage::EraseAllCheck ? Stage::SearchCheck : Stage::Done;
      } else if (stage == Stage::EraseAllCheck) {
        stage = Stage::EraseAll;
      } else {
        startSearch();
      }
      return;
    case Stage::EraseAll:
      if (interesting) {
        bool changed = changeModule([&] { applyPatterns(*region, none(), eraseEverything(), true); });
        stage = changed ? Stage::NextRegion : Stage::Done;
      } else {
        erasing = true;
        stage = Stage::SearchCheck;
      }
      return;
    case Stage::Visit:
      for (; inFlight; --inFlight)
        ReductionNode::countCopy(false);
      visit(verdicts);
      return;
    case Stage::Verify:
      if (!interesting) {
        if (!isCopy)
          report_fatal_error("Reduced module is not interesting", true);
        stage = Stage::Done;
      } else {
        stage = Stage::VerifySize;
      }
      return;
    case Stage::VerifySize:
      if (first.second != parent.size) {
        if (!isCopy)
          report_fatal_error("Reduced module doesn't have consistent size with smallestNode", true);
        stage = Stage::Done;
      } else if (erasing) {
        erasing = false;
        stage = Stage::SearchCheck;
      } else {
        stage = Stage::NextRegion;
      }
      return;
    default:
      return;
    }
  }

  /// A copy views the plan's module and ends where the search would change
  /// it; its node is copied as it is held (one op, a list, or the whole
  /// module).
  std::unique_ptr<SearchPlan> copy() const override {
    auto plan = std::make_unique<TreePlan>(*this);
    return plan;
  }
  /// A copy views the plan's module, which later plans may not take over:
  /// the lookahead does not go on past it.
  ModuleOp getModule() const override { return isCopy ? ModuleOp() : module(); }

  TreePlan(const TreePlan &other)
      : SearchPlan(other), shared(other.shared), walk(other.walk), patterns(other.patterns), region(other.region),
        stage(other.stage), erasing(other.erasing), uninteresting(other.uninteresting), path(other.path),
        batch(other.batch), visitingRoot(other.visitingRoot), isCopy(true) {
    parent.kind = other.parent.kind;
    parent.ranges = other.parent.ranges;
    parent.hasChildren = other.parent.hasChildren;
    parent.size = other.parent.size;
    parent.live = other.parent.live;
    parent.top = other.parent.top;
    parent.ops = other.parent.ops;
    parent.originals = other.parent.originals;
    for (size_t j = 0; j < parent.ops.size(); ++j)
      if (parent.ops[j] != parent.originals[j])
        parent.ops[j] = parent.ops[j]->clone();
    if (!other.parent.live)
      return;
    if (other.parent.copy) {
      parent.assign(cloneWith(other.parent.copy.get(), *other.parent.region));
    } else if (other.parent.op) {
      IRMapping mapping;
      parent.op = other.parent.op->clone(mapping);
      parent.region = mapping.lookup(&other.parent.region->front())->getParent();
    } else {
      parent.region = other.parent.region;
    }
  }

private:
  enum class Stage { NextRegion, EraseAllCheck, EraseAll, SearchCheck, Visit, Verify, VerifySize, Done };

  /// The node the traversal asks for variants: the root or the last one
  /// descended into.
  struct Parent {
    enum class Kind {
      Clone,       ///< `copy`, a whole copy of the module
      OneOp,       ///< `op`, a copy of the top-level op `top` that holds the region
      TopLevelOps, ///< `ops`, what the module's body holds in the node
    };
    Parent() = default;
    Parent(const Parent &) = delete;
    ~Parent() { release(); }
    void assign(Variant variant) {
      release();
      kind = Kind::Clone;
      copy = std::move(variant.copy);
      region = variant.region;
      live = true;
      ReductionNode::countCopy(true);
    }
    void release() {
      if (copy)
        ReductionNode::countCopy(false);
      copy = nullptr;
      if (op)
        op->destroy();
      op = nullptr;
      for (size_t j = 0; j < ops.size(); ++j)
        if (ops[j] != originals[j])
          ops[j]->destroy();
      ops.clear();
      originals.clear();
      live = false;
    }
    Kind kind = Kind::Clone;
    bool live = false;          ///< false once found not interesting
    OwningOpRef<ModuleOp> copy; ///< Clone
    Operation *op = nullptr;    ///< OneOp, without a block; owned
    Operation *top = nullptr;   ///< OneOp: the module's op it stands for
    /// TopLevelOps: the body's ops the node keeps, each the module's own
    /// (as in `originals`) or a rewritten copy of it without a block, owned.
    std::vector<Operation *> ops, originals;
    Region *region = nullptr;   ///< the searched region in the node
    std::vector<Range> ranges;  ///< its current ranges
    bool hasChildren = false;
    size_t size = 0;
  };

  static const FrozenRewritePatternSet &none() {
    static const FrozenRewritePatternSet empty;
    return empty;
  }
  static ArrayRef<Range> eraseEverything() {
    static const std::vector<Range> nothing{{0, 0}};
    return nothing;
  }
  const FrozenRewritePatternSet &used() const { return erasing ? none() : patterns; }
  ModuleOp module() const { return shared->module; }

  /// The top-level op that holds `r`; null for the module's body.
  Operation *topLevelOf(Region *r) const { return topLevelOpOf(module().getOperation(), r->getParentOp()); }

  int countParentOps() const {
    return parent.kind == Parent::Kind::TopLevelOps ? int(parent.ops.size()) : ReductionNode::countOps(*parent.region);
  }

  /// The ops of `ops` whose index lies in `kept`.
  static std::vector<Operation *> keptOf(ArrayRef<Operation *> ops, ArrayRef<Range> kept) {
    std::vector<Operation *> result;
    for (const Range &range : kept)
      for (int i = range.first; i < range.second; ++i)
        result.push_back(ops[size_t(i)]);
    return result;
  }

  /// A node's variant put in place of the module's body (see swapInBody).
  struct BodyVariant {
    std::vector<Operation *> body;      ///< the module's ops before, in order
    std::vector<Operation *> entries;   ///< the variant's ops, in order
    std::vector<Operation *> made;      ///< rewritten copies, not erased
    std::vector<Operation *> borrowed;  ///< the node's own copies swapped in
    std::vector<Operation *> changed, removed;
    bool exact = true; ///< the body holds `entries` alone, as planned
  };

  /// Puts into the module's body the variant of the node `ops` (standing
  /// for `originals`) that keeps `kept`: erasing, its ops in `kept` alone;
  /// rewriting, its ops with those outside `kept` rewritten, on copies.
  BodyVariant swapInBody(ArrayRef<Operation *> ops, ArrayRef<Operation *> originals, ArrayRef<Range> kept,
                         const FrozenRewritePatternSet &with, bool erase) {
    BodyVariant v;
    v.body = topLevelOps(module());
    if (erase) {
      DenseMap<Operation *, bool> keep;
      for (Operation *op : keptOf(ops, kept))
        keep.insert(op, true);
      for (Operation *op : v.body)
        if (keep.contains(op))
          v.entries.push_back(op);
        else
          op->remove(), v.removed.push_back(op);
      return v;
    }
    std::vector<bool> inside(ops.size(), false);
    for (const Range &range : kept)
      for (int i = range.first; i < range.second; ++i)
        inside[size_t(i)] = true;
    for (size_t j = 0; j < ops.size(); ++j) {
      Operation *put = ops[j];
      if (!inside[j])
        v.made.push_back(put = put->clone());
      else if (put != originals[j])
        v.borrowed.push_back(put);
      if (put != originals[j]) {
        put->moveBefore(originals[j]);
        originals[j]->remove();
        v.changed.push_back(put);
        v.removed.push_back(originals[j]);
      }
      v.entries.push_back(put);
    }
    DenseMap<Operation *, bool> erased = rewriteOps(v.made, with);
    if (!erased.empty()) {
      v.exact = false;
      v.made.erase(std::remove_if(v.made.begin(), v.made.end(), [&](Operation *op) { return erased.contains(op); }),
                   v.made.end());
    }
    if (v.exact) {
      size_t j = 0;
      for (Operation &op : *module().getBody())
        v.exact &= j < v.entries.size() && v.entries[j++] == &op;
      v.exact &= j == v.entries.size();
    }
    return v;
  }

  /// Puts the module's body back as it was before swapInBody; the
  /// rewritten copies are destroyed unless `keepMade` (they are then
  /// without a block).
  void restoreBody(BodyVariant &v, bool keepMade) {
    DenseMap<Operation *, bool> mine;
    for (Operation *op : v.body)
      mine.insert(op, true);
    for (Operation *op : v.made)
      mine.insert(op, true);
    for (Operation *op : v.borrowed)
      mine.insert(op, true);
    Block &body = *module().getBody();
    for (Operation *op : topLevelOps(module())) {
      op->remove();
      if (!mine.contains(op)) // made by a pattern
        op->destroy();
    }
    for (Operation *op : v.body)
      body.push_back(op);
    if (!keepMade)
      for (Operation *op : v.made)
        op->destroy();
  }

  /// The variant of the node `ops` (standing for `originals`) of the
  /// module's body that keeps `kept`, printed.
  bool bodyVariantText(ArrayRef<Operation *> ops, ArrayRef<Operation *> originals, ArrayRef<Range> kept,
                       const FrozenRewritePatternSet &with, bool erase, std::string &text) {
    BodyVariant v = swapInBody(ops, originals, kept, with, erase);
    Operation *whole[] = {module().getOperation()};
    bool printed = shared->candidates.print(v.exact ? TopLevelChanges{v.changed, v.removed} : TopLevelChanges{whole, {}},
                                            text);
    restoreBody(v, false);
    return printed;
  }

  /// The module with a copy of `from` (the top-level op `top`, or a copy
  /// of it with `fromRegion` the searched region) in place of `top`, its
  /// region edited as a node's copy is, printed.
  bool opVariantText(Operation *top, Operation *from, Region &fromRegion, ArrayRef<Range> kept,
                     const FrozenRewritePatternSet &with, bool erase, std::string &text) {
    IRMapping mapping;
    Operation *variant = from->clone(mapping);
    Region *inVariant = mapping.lookup(&fromRegion.front())->getParent();
    bool printed = withSwapped(top, variant, [&](TopLevelChanges changes) {
      applyPatterns(*inVariant, with, kept, erase);
      return shared->candidates.print(changes, text);
    });
    variant->destroy();
    return printed;
  }

  /// The node as a whole copy of the module, with its region there.
  Variant parentAsClone() const {
    IRMapping mapping;
    OwningOpRef<ModuleOp> copy(ModuleOp(module().getOperation()->clone(mapping, Operation::CloneOptions::all())));
    Region *inCopy = nullptr;
    if (parent.kind == Parent::Kind::TopLevelOps) {
      DenseMap<Operation *, bool> keep;
      for (Operation *op : parent.originals)
        keep.insert(op, true);
      for (Operation *op : topLevelOps(module()))
        if (!keep.contains(op))
          mapping.lookup(op)->erase();
      for (size_t j = 0; j < parent.ops.size(); ++j)
        if (parent.ops[j] != parent.originals[j]) {
          Operation *replaced = mapping.lookup(parent.originals[j]);
          parent.ops[j]->clone()->moveBefore(replaced);
          replaced->erase();
        }
      inCopy = &copy.get().getOperation()->getRegion(0);
    } else {
      IRMapping opMapping;
      Operation *op = parent.op->clone(opMapping);
      Operation *replaced = mapping.lookup(parent.top);
      op->moveBefore(replaced);
      replaced->erase();
      inCopy = opMapping.lookup(&parent.region->front())->getParent();
    }
    return {std::move(copy), inCopy};
  }

  /// Runs `change` on the module and tells the caches what it changed.
  /// False, with nothing changed, for a copy, which views the plan's
  /// module: a lookahead does not copy the whole module to guess past a
  /// replay (the search after it starts with checks of the module,
  /// answered from the cache).
  template <typename Change> bool changeModule(Change change) {
    if (isCopy)
      return false;
    assert(shared.use_count() == 1 && "a search changes a module its copies still view");
    Operation *holder = topLevelOf(region);
    bool inBody = region->getParentOp() == module().getOperation();
    std::vector<Operation *> before = topLevelOps(module());
    change();
    std::vector<Operation *> after = topLevelOps(module());
    DenseMap<Operation *, bool> now, was;
    for (Operation *op : after)
      now.insert(op, true);
    for (Operation *op : before)
      was.insert(op, true);
    std::vector<Operation *> changed, removed;
    for (Operation *op : before)
      if (!now.contains(op))
        removed.push_back(op);
    for (Operation *op : after)
      if (!was.contains(op) || (inBody ? !erasing : op == holder))
        changed.push_back(op);
    shared->candidates.commit({changed, removed});
    return true;
  }

  /// The root: the module as it is, visited (tested) first on its own.
  void startSearch() {
    parent.release();
    Operation *holder = region->getParentOp();
    if (!shared->candidates.hasPieces()) {
      parent.assign(cloneWith(module(), *region));
    } else if (holder == module().getOperation()) {
      parent.kind = Parent::Kind::TopLevelOps;
      parent.ops = parent.originals = topLevelOps(module());
      parent.region = region;
      parent.live = true;
    } else {
      parent.kind = Parent::Kind::OneOp;
      parent.top = topLevelOf(region);
      IRMapping mapping;
      parent.op = parent.top->clone(mapping);
      parent.region = mapping.lookup(&region->front())->getParent();
      parent.live = true;
    }
    parent.ranges = {{0, countParentOps()}};
    parent.hasChildren = false;
    path.assign(1, parent.ranges);
    batch.assign(1, parent.ranges);
    visitingRoot = true;
    stage = Stage::Visit;
  }

  /// The node descends into its variant that keeps `kept`.
  void descend(ArrayRef<Range> kept) {
    switch (parent.kind) {
    case Parent::Kind::Clone:
      parent.assign(makeVariant(parent.copy.get(), *parent.region, kept, used(), erasing));
      return;
    case Parent::Kind::TopLevelOps: {
      if (erasing) { // the node's ops are the module's own
        parent.ops = parent.originals = keptOf(parent.originals, kept);
        return;
      }
      BodyVariant v = swapInBody(parent.ops, parent.originals, kept, used(), false);
      if (!v.exact) {
        // Patterns changed more than the ops they were given: a whole copy.
        restoreBody(v, false);
        Variant whole = parentAsClone();
        applyPatterns(*whole.region, used(), kept, false);
        parent.assign(std::move(whole));
        return;
      }
      restoreBody(v, true);
      for (size_t j = 0; j < parent.ops.size(); ++j)
        if (parent.ops[j] != v.entries[j] && parent.ops[j] != parent.originals[j])
          parent.ops[j]->destroy(); // rewritten again, on a copy of it
      parent.ops = std::move(v.entries);
      return;
    }
    case Parent::Kind::OneOp: {
      IRMapping mapping;
      Operation *variant = parent.op->clone(mapping);
      Region *inVariant = mapping.lookup(&parent.region->front())->getParent();
      withSwapped(parent.top, variant, [&](TopLevelChanges) {
        applyPatterns(*inVariant, used(), kept, erasing);
        return true;
      });
      parent.op->destroy();
      parent.op = variant;
      parent.region = inVariant;
      return;
    }
    }
  }

  void visit(ArrayRef<Verdict> verdicts) {
    if (visitingRoot) {
      visitingRoot = false;
      parent.size = verdicts.front().second;
      if (verdicts.front().first == Tester::Interesting)
        parent.ranges = {{0, countParentOps()}};
      else
        parent.release(); // nothing to make variants from
    } else {
      std::optional<size_t> chosen;
      for (size_t i = 0; i < verdicts.size(); ++i)
        if (verdicts[i].first == Tester::Interesting && (!chosen || verdicts[i].second < verdicts[*chosen].second))
          chosen = i;
      if (chosen && verdicts[*chosen].second < parent.size) {
        descend(batch[*chosen]);
        parent.ranges = {{0, countParentOps()}};
        parent.hasChildren = false;
        parent.size = verdicts[*chosen].second;
        path.push_back(std::move(batch[*chosen]));
      }
    }
    batch.clear();
    if (parent.live && !parent.ranges.empty()) {
      std::optional<size_t> halved;
      batch = ReductionNode::variantRanges(parent.ranges, parent.hasChildren, &halved);
      if (halved)
        ReductionNode::halveRange(parent.ranges, *halved);
      parent.hasChildren |= !batch.empty();
    }
    if (batch.empty()) {
      // The walk is over: the path from the root, parent before child.
      bool changed = changeModule([&] {
        for (const std::vector<Range> &kept : path)
          applyPatterns(*region, used(), kept, erasing);
      });
      stage = changed ? Stage::Verify : Stage::Done;
    }
  }

  std::shared_ptr<SharedModule> shared;
  RegionWalk walk;
  FrozenRewritePatternSet patterns; ///< the rewrite search's
  Region *region = nullptr;         ///< the region being reduced
  Stage stage = Stage::NextRegion;
  bool erasing = false; ///< the search erases (else rewrites)
  unsigned uninteresting = 0; ///< failed checks
  Parent parent;
  /// The initial ranges of the nodes descended into, from the root.
  std::vector<std::vector<Range>> path;
  /// The ranges of the batch being tested.
  std::vector<std::vector<Range>> batch;
  bool visitingRoot = false;
  bool isCopy = false;  ///< a lookahead's copy: ends quietly where the search would fail
  size_t inFlight = 0; ///< candidates made for the batch, counted as copies
};

class ReductionPatternInterfaceCollection : public DialectInterfaceCollection<DialectReductionPatternInterface> {
public:
  using DialectInterfaceCollection::DialectInterfaceCollection;
  ~ReductionPatternInterfaceCollection() override = default;
};

/// The dialects' reduction patterns, with `tester`'s.
FrozenRewritePatternSet collectReductionPatterns(VORLContext *context, Tester &tester) {
  RewritePatternSet patterns(context);
  ReductionPatternInterfaceCollection collection(context);
  for (const DialectReductionPatternInterface &interface : collection) {
    interface.collectReductionPatterns(patterns);
    interface.collectTesterAwarePatterns(patterns, tester);
  }
  return FrozenRewritePatternSet(std::move(patterns), {}, {});
}

/// Reports `message` as an error on `module` and converts it to a failure
/// (which reports it once more).
LogicalResult refuse(ModuleOp module, const char *message) {
  InFlightDiagnostic diag = module.emitError();
  diag << message;
  diag.report();
  return diag;
}

class ReductionTreePass : public impl::ReductionTreePassBase<ReductionTreePass> {
public:
  ReductionTreePass() = default;
  /// A clone keeps viewing the source's option values until it is
  /// initialized, and shares the source's patterns.
  ReductionTreePass(const ReductionTreePass &source)
      : Base(source), tester(source.tester), reductionPatterns(source.reductionPatterns) {}
  ~ReductionTreePass() override = default;

  LogicalResult initialize(VORLContext *context) override {
    tester = makeTester();
    reductionPatterns = collectReductionPatterns(context, tester);
    return success();
  }

  void runOnOperation() override {
    Operation *topOperation = getOperation();
    while (topOperation->getBlock() && topOperation->getBlock()->getParentOp())
      topOperation = topOperation->getBlock()->getParentOp();
    ModuleOp module = dyn_cast<ModuleOp>(topOperation);
    if (!module) {
      emitError(getOperation()->getLoc(), getOperation()->getContext()) << "top-level op must be 'builtin.module'";
      return signalPassFailure();
    }
    if (traversalMode != SinglePath) {
      if (!RegionWalk(getOperation()).next())
        return; // nothing to refuse
      (void)refuse(module, "unsupported traversal mode detected");
      return signalPassFailure();
    }
    TreePlan plan(module, getOperation(), reductionPatterns);
    (void)runSearchPlan(plan, tester, *module->getContext(), following);
    for (unsigned i = 0; i < plan.uninterestingChecks(); ++i)
      (void)refuse(module, "uninterested module will not be reduced");
    if (plan.uninterestingChecks() > 1)
      return signalPassFailure();
  }

  std::unique_ptr<SearchPlan> planOn(ModuleOp module) override {
    // The patterns may keep the tester they were made with.
    auto owned = std::make_shared<Tester>(makeTester());
    return keepingAlive(std::make_unique<TreePlan>(module, module.getOperation(),
                                                   collectReductionPatterns(module->getContext(), *owned)),
                        owned);
  }

  /// Sets the options from a record, as the factory does.
  void setOptions(ReductionTreePassOptions options) {
    traversalMode = options.traversalMode;
    testerName = std::move(options.test);
    testerArgs = ArrayRef<std::string>(options.testArgs);
  }

private:
  Tester tester;
  FrozenRewritePatternSet reductionPatterns;
};
} // namespace

std::unique_ptr<Pass> vorl::impl::createReductionTreePass(ReductionTreePassOptions options) {
  auto pass = std::make_unique<ReductionTreePass>();
  pass->setOptions(std::move(options));
  return pass;
}

std::unique_ptr<Pass> vorl::createReductionTreePass() { return std::make_unique<ReductionTreePass>(); }

std::unique_ptr<Pass> vorl::createReductionTreePass(ReductionTreePassOptions options) {
  return impl::createReductionTreePass(std::move(options));
}
