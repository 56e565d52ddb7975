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

#include <cstring>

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
    if (rangeCursor == n || i < keptRanges[rangeCursor].first)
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
  // A pattern may erase other ops of the list; those are never handed on.
  DenseMap<Operation *, bool> erased;
  ScopedEraseObserver observer([&](Operation *op) { erased.insert(op, true); });
  for (Operation *op : opsOutside) {
    if (erased.contains(op))
      continue;
    (void)applyOpPatternsGreedily(ArrayRef<Operation *>(op), patterns, reductionConfig(), nullptr, nullptr);
  }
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
class TreePlan : public SearchPlan {
public:
  TreePlan(ModuleOp module, Operation *scope, FrozenRewritePatternSet patterns)
      : module(module), walk(scope), patterns(std::move(patterns)) {}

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
    case Stage::EraseAll: {
      static const std::vector<Range> nothing{{0, 0}};
      return makeVariant(module, *region, nothing, none(), true).copy;
    }
    case Stage::Visit:
      if (!owned) {
        ReductionNode::countCopy(true); // tested and dropped before the verdicts come
        ++inFlight;
      }
      return makeVariant(parent.copy.get(), *parent.region, batch[i], used(), erasing).copy;
    default:
      return OwningOpRef<ModuleOp>(ModuleOp(module.getOperation()->clone(Operation::CloneOptions::all())));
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
        applyPatterns(*region, none(), {{0, 0}}, true);
        stage = Stage::NextRegion;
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
        if (!owned)
          report_fatal_error("Reduced module is not interesting", true);
        stage = Stage::Done;
      } else {
        stage = Stage::VerifySize;
      }
      return;
    case Stage::VerifySize:
      if (first.second != parent.size) {
        if (!owned)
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

  std::unique_ptr<SearchPlan> copy() const override {
    IRMapping mapping;
    OwningOpRef<ModuleOp> clone(ModuleOp(module.getOperation()->clone(mapping, Operation::CloneOptions::all())));
    auto plan = std::make_unique<TreePlan>(clone.get(), clone.get().getOperation(), patterns);
    plan->owned = std::move(clone);
    plan->walk = walk.mapped(mapping);
    plan->region = region ? RegionWalk::mapRegion(region, mapping) : nullptr;
    plan->stage = stage;
    plan->erasing = erasing;
    plan->uninteresting = uninteresting;
    if (parent.copy)
      plan->parent.assign(cloneWith(parent.copy.get(), *parent.region));
    plan->parent.ranges = parent.ranges;
    plan->parent.hasChildren = parent.hasChildren;
    plan->parent.size = parent.size;
    plan->path = path;
    plan->batch = batch;
    plan->visitingRoot = visitingRoot;
    return plan;
  }
  ModuleOp getModule() const override { return module; }

private:
  enum class Stage { NextRegion, EraseAllCheck, EraseAll, SearchCheck, Visit, Verify, VerifySize, Done };

  /// The node the traversal asks for variants: the root or the last one
  /// descended into.
  struct Parent {
    Parent() = default;
    Parent(const Parent &) = delete;
    ~Parent() { release(); }
    void assign(Variant variant) {
      release();
      copy = std::move(variant.copy);
      region = variant.region;
      ReductionNode::countCopy(true);
    }
    void release() {
      if (copy)
        ReductionNode::countCopy(false);
      copy = nullptr;
    }
    OwningOpRef<ModuleOp> copy; ///< null once found not interesting
    Region *region = nullptr;
    std::vector<Range> ranges; ///< its current ranges
    bool hasChildren = false;
    size_t size = 0;
  };

  static const FrozenRewritePatternSet &none() {
    static const FrozenRewritePatternSet empty;
    return empty;
  }
  const FrozenRewritePatternSet &used() const { return erasing ? none() : patterns; }

  /// The root: a copy of the module, visited (tested) first on its own.
  void startSearch() {
    parent.assign(cloneWith(module, *region));
    parent.ranges = {{0, ReductionNode::countOps(*region)}};
    parent.hasChildren = false;
    path.assign(1, parent.ranges);
    batch.assign(1, parent.ranges);
    visitingRoot = true;
    stage = Stage::Visit;
  }

  void visit(ArrayRef<Verdict> verdicts) {
    if (visitingRoot) {
      visitingRoot = false;
      parent.size = verdicts.front().second;
      if (verdicts.front().first == Tester::Interesting)
        parent.ranges = {{0, ReductionNode::countOps(*parent.region)}};
      else
        parent.release(); // nothing to make variants from
    } else {
      std::optional<size_t> chosen;
      for (size_t i = 0; i < verdicts.size(); ++i)
        if (verdicts[i].first == Tester::Interesting && (!chosen || verdicts[i].second < verdicts[*chosen].second))
          chosen = i;
      if (chosen && verdicts[*chosen].second < parent.size) {
        parent.assign(makeVariant(parent.copy.get(), *parent.region, batch[*chosen], used(), erasing));
        parent.ranges = {{0, ReductionNode::countOps(*parent.region)}};
        parent.hasChildren = false;
        parent.size = verdicts[*chosen].second;
        path.push_back(std::move(batch[*chosen]));
      }
    }
    batch.clear();
    if (parent.copy && !parent.ranges.empty()) {
      std::optional<size_t> halved;
      batch = ReductionNode::variantRanges(parent.ranges, parent.hasChildren, &halved);
      if (halved)
        ReductionNode::halveRange(parent.ranges, *halved);
      parent.hasChildren |= !batch.empty();
    }
    if (batch.empty()) {
      // The walk is over: the path from the root, parent before child.
      for (const std::vector<Range> &kept : path)
        applyPatterns(*region, used(), kept, erasing);
      stage = Stage::Verify;
    }
  }

  OwningOpRef<ModuleOp> owned; ///< a copy's own module
  ModuleOp module;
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
