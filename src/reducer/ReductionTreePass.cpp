//===- ReductionTreePass.cpp - "reduction-tree" ----------------------------===//
//
// For every non-empty region, outermost first: try to empty it at once;
// else search for the smallest interesting set of its top-level ops to keep
// (erasing the others), then for the simplest form of the others under the
// dialects' reduction patterns. Each search grows a tree of module copies,
// replays the path to the smallest interesting one on the real module and
// checks the result against what it recorded.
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
#include "vorl/reducer/TestOracle.h"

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

/// A variant made for a guess: its copy of the module and its region there.
struct GuessedVariant {
  OwningOpRef<ModuleOp> copy;
  Region *region;
  size_t size = 0;
};

/// The variant of `module` that keeps `kept` of `region` (the one
/// searched), as a node edits its copy.
GuessedVariant makeVariant(ModuleOp module, Region &region, ArrayRef<Range> kept,
                           const FrozenRewritePatternSet &patterns, bool eraseOpsOutside) {
  IRMapping mapping;
  OwningOpRef<ModuleOp> copy(ModuleOp(module.getOperation()->clone(mapping, Operation::CloneOptions::all())));
  Region *inCopy = mapping.lookup(&region.front())->getParent();
  applyPatterns(*inCopy, patterns, kept, eraseOpsOutside);
  return {std::move(copy), inCopy};
}

/// The variants that a node with `ranges` (and children already, or not)
/// makes from `module`, whose `region` is the one searched; with `sized`,
/// their printed sizes too.
std::vector<GuessedVariant> makeVariants(ModuleOp module, Region &region, ArrayRef<Range> ranges, bool hasChildren,
                                         const FrozenRewritePatternSet &patterns, bool eraseOpsOutside, bool sized) {
  std::vector<GuessedVariant> variants;
  for (const std::vector<Range> &kept : ReductionNode::variantRanges(ranges, hasChildren)) {
    variants.push_back(makeVariant(module, region, kept, patterns, eraseOpsOutside));
    if (sized)
      variants.back().size = getPrintedSize(variants.back().copy.get().getOperation());
  }
  return variants;
}

/// The index of the smallest of `sizes` below `limit` (the first of equal
/// ones), as the traversal picks it when all are interesting.
std::optional<size_t> smallestBelow(ArrayRef<size_t> sizes, size_t limit) {
  std::optional<size_t> chosen;
  for (size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i] < limit && (!chosen || sizes[i] < sizes[*chosen]))
      chosen = i;
  return chosen;
}

/// `ranges` after a node with them made its children (its shortest range
/// halved, if it was).
std::vector<Range> splitAsChildren(std::vector<Range> ranges, bool hasChildren) {
  std::optional<size_t> halved;
  (void)ReductionNode::variantRanges(ranges, hasChildren, &halved);
  if (halved)
    ReductionNode::halveRange(ranges, *halved);
  return ranges;
}

/// Hands the oracle the candidates that the batch after `batch` may hold,
/// whatever the batch's verdicts: the children of each sibling that prints
/// smaller than the parent (no other can be picked), and those of the parent
/// splitting further. Rewrites are mostly interesting: along the path that
/// takes if they all are, the batch after that too. The likeliest go last.
/// Only hints: nothing in the tree changes.
void speculateNextBatch(ArrayRef<ReductionNode *> batch, const FrozenRewritePatternSet &patterns,
                        const Tester &test, bool eraseOpsOutside) {
  auto hint = [&](const std::vector<GuessedVariant> &variants) {
    for (const GuessedVariant &v : variants)
      test.speculate(v.copy.get().getOperation());
  };
  bool predict = !eraseOpsOutside;
  ReductionNode *parent = batch.front()->getParentNode();
  if (!parent->getModuleCopy())
    return;
  std::vector<Range> parentRanges(parent->getCurrentRanges().begin(), parent->getCurrentRanges().end());
  bool parentHasChildren = !parent->getGeneratedVariants().empty();
  std::vector<GuessedVariant> parentSplit = makeVariants(parent->getModuleCopy(), parent->getRegionInCopy(),
                                                         parentRanges, parentHasChildren, patterns,
                                                         eraseOpsOutside, predict);
  size_t parentSize = parent->getModuleSize();
  // The children of a variant picked next: it restarts from one range over
  // its edited copy. With `deeper`, also the batch after those if they are
  // all interesting.
  auto descend = [&](ModuleOp module, Region &region, size_t size, bool deeper) {
    std::vector<Range> whole{{0, ReductionNode::countOps(region)}};
    std::vector<GuessedVariant> children =
        makeVariants(module, region, whole, false, patterns, eraseOpsOutside, deeper);
    if (deeper) {
      std::vector<size_t> sizes;
      for (const GuessedVariant &c : children)
        sizes.push_back(c.size);
      if (std::optional<size_t> next = smallestBelow(sizes, size)) {
        GuessedVariant &c = children[*next];
        std::vector<Range> itsWhole{{0, ReductionNode::countOps(*c.region)}};
        hint(makeVariants(c.copy.get(), *c.region, itsWhole, false, patterns, eraseOpsOutside, false));
      } else {
        hint(makeVariants(module, region, splitAsChildren(whole, false), true, patterns, eraseOpsOutside, false));
      }
    }
    hint(children); // the nearer batch last: it is asked for first
  };
  if (parent == batch.front()) {
    // The root's own batch: only the root splits next.
    if (predict) {
      std::vector<size_t> sizes;
      for (const GuessedVariant &v : parentSplit)
        sizes.push_back(v.size);
      if (std::optional<size_t> next = smallestBelow(sizes, parentSize))
        descend(parentSplit[*next].copy.get(), *parentSplit[*next].region, parentSplit[*next].size, false);
    }
    hint(parentSplit); // surely next
    return;
  }
  hint(parentSplit);
  std::vector<size_t> sizes;
  for (ReductionNode *sibling : batch)
    sizes.push_back(sibling->getModuleCopy() ? getPrintedSize(sibling->getModuleCopy().getOperation()) : ~size_t(0));
  size_t likely = batch.size(); // none
  if (predict)
    likely = smallestBelow(sizes, parentSize).value_or(likely);
  for (size_t i = 0; i < batch.size(); ++i)
    if (sizes[i] < parentSize && i != likely)
      descend(batch[i]->getModuleCopy(), batch[i]->getRegionInCopy(), sizes[i], false);
  if (likely < batch.size()) {
    descend(batch[likely]->getModuleCopy(), batch[likely]->getRegionInCopy(), sizes[likely], true);
  } else if (predict) {
    // None is picked: the parent splits further, and the smallest of those
    // is picked next.
    std::vector<size_t> splitSizes;
    for (const GuessedVariant &v : parentSplit)
      splitSizes.push_back(v.size);
    if (std::optional<size_t> next = smallestBelow(splitSizes, parentSize))
      descend(parentSplit[*next].copy.get(), *parentSplit[*next].region, parentSplit[*next].size, false);
    else
      hint(makeVariants(parent->getModuleCopy(), parent->getRegionInCopy(),
                        splitAsChildren(parentRanges, parentHasChildren), true, patterns, eraseOpsOutside, false));
  }
}

/// The stages of one region's reduction.
enum class Stage { EraseAll, Erase, Rewrite };

/// The candidates the pass asks for, from one stage of one region on, if
/// none of them is kept: per region, the attempt to empty it, then the
/// erase and the rewrite searches with each parent splitting further. After
/// each batch of that path, the children of its variants: the batch that
/// follows if one of them is kept. Made one at a time on the module as it
/// is; valid while the module is unchanged.
class UnchangedPath {
public:
  UnchangedPath(ModuleOp module, Region &region, RegionWalk rest, Stage stage, FrozenRewritePatternSet patterns)
      : module(module), region(&region), rest(std::move(rest)), patterns(std::move(patterns)) {
    start(stage);
  }

  OwningOpRef<ModuleOp> next() {
    while (region) {
      if (!pending.empty()) {
        std::vector<Range> kept = std::move(pending.front());
        pending.pop_front();
        static const FrozenRewritePatternSet none;
        const FrozenRewritePatternSet &used = stage == Stage::Rewrite ? patterns : none;
        bool erase = stage != Stage::Rewrite;
        GuessedVariant variant = makeVariant(module, *region, kept, used, erase);
        if (stage != Stage::EraseAll) {
          std::vector<Range> whole{{0, ReductionNode::countOps(*variant.region)}};
          for (GuessedVariant &child : makeVariants(variant.copy.get(), *variant.region, whole, false, used, erase, false))
            children.push_back(std::move(child.copy));
        }
        return std::move(variant.copy);
      }
      if (!children.empty()) {
        OwningOpRef<ModuleOp> child = std::move(children.front());
        children.pop_front();
        return child;
      }
      if (stage == Stage::EraseAll) {
        start(Stage::Erase);
        continue;
      }
      std::vector<std::vector<Range>> variants = ReductionNode::variantRanges(ranges, hasChildren);
      if (variants.empty()) {
        if (stage == Stage::Erase) {
          start(Stage::Rewrite);
        } else if ((region = rest.next())) {
          start(Stage::EraseAll);
        }
        continue;
      }
      // The parent's own ranges split as its children's did.
      ranges = splitAsChildren(std::move(ranges), hasChildren);
      hasChildren = true;
      pending.assign(variants.begin(), variants.end());
    }
    return nullptr;
  }

private:
  void start(Stage next) {
    stage = next;
    hasChildren = false;
    pending.clear();
    children.clear();
    ranges = {{0, ReductionNode::countOps(*region)}};
    if (stage == Stage::EraseAll)
      pending.push_back({{0, 0}});
  }

  ModuleOp module;
  Region *region;
  RegionWalk rest;
  FrozenRewritePatternSet patterns;
  Stage stage = Stage::EraseAll;
  std::vector<Range> ranges;
  bool hasChildren = false;
  std::deque<std::vector<Range>> pending;
  std::deque<OwningOpRef<ModuleOp>> children;
};

/// While alive: the pass's unchanged path from `stage` of `region` on, as
/// idle guesses for the oracle.
struct IdleUnchangedPath {
  IdleUnchangedPath(const Tester &tester, ModuleOp module, Region &region, const RegionWalk &rest, Stage stage,
                    const FrozenRewritePatternSet &patterns)
      : guesses(tester, *module->getContext(),
                [path = std::make_shared<UnchangedPath>(module, region, rest, stage, patterns)] {
                  return path->next();
                }) {}
  IdleGuesses guesses;
};

/// Reduces `region` of `module`; fails only if the module is not interesting.
/// `rest` walks the regions after it; `rewritePatterns` are the rewrite
/// search's (for guesses).
template <typename IteratorType>
LogicalResult findOptimal(ModuleOp module, Region &region, const FrozenRewritePatternSet &patterns,
                          const Tester &test, bool eraseOpsOutside, const RegionWalk &rest,
                          const FrozenRewritePatternSet &rewritePatterns) {
  std::pair<Tester::Interestingness, size_t> initStatus = test.isInteresting(module.getOperation());
  if (initStatus.first != Tester::Interesting) {
    InFlightDiagnostic diag = module.emitError();
    diag << "uninterested module will not be reduced";
    diag.report();
    return diag;
  }

  int count = 0;
  for (Region::OpIterator it(&region, false), end(&region, true); it != end; ++it)
    ++count;
  std::vector<Range> ranges{{0, count}};

  SpecificBumpPtrAllocator<ReductionNode> allocator;
  auto *root = new (allocator.Allocate()) ReductionNode(nullptr, ranges, allocator);
  (void)root->initialize(module, region);
  root->update(initStatus);

  ReductionNode *smallestNode = root;
  IteratorType iter(root);
  if (TestOracle *oracle = test.answeringOracle(*module->getContext())) {
    std::optional<IdleUnchangedPath> idle;
    if (oracle->takesGuesses())
      idle.emplace(test, module, region, rest, eraseOpsOutside ? Stage::Erase : Stage::Rewrite, rewritePatterns);
    // The nodes of a batch are independent of each other's verdicts: edit
    // them all, guess at the next batch, then test the batch at once. The
    // visits, verdicts and result are those of the loop below.
    std::vector<ReductionNode *> batch;
    std::vector<Operation *> ops;
    std::vector<std::pair<Tester::Interestingness, size_t>> results;
    while (iter != IteratorType()) {
      batch.assign(iter.pendingNodes.begin(), iter.pendingNodes.end());
      ops.clear();
      for (ReductionNode *node : batch) {
        applyPatterns(node->getRegionInCopy(), patterns, node->getCurrentRanges(), eraseOpsOutside);
        ops.push_back(node->getModuleCopy().getOperation());
      }
      if (oracle->takesGuesses()) {
        // Guesses made before are superseded, but for this batch (asked for
        // next) and those the guesses below make again.
        oracle->supersedeGuesses();
        speculateNextBatch(batch, patterns, test, eraseOpsOutside);
      }
      results.assign(batch.size(), {Tester::Untested, 0});
      test.isInteresting(ops, results);
      for (size_t i = 0; i < batch.size(); ++i) {
        ReductionNode &current = *iter;
        current.update(results[i]);
        if (current.getVerdict() == Tester::Interesting && current.getModuleSize() < smallestNode->getModuleSize())
          smallestNode = &current;
        ++iter;
      }
    }
  }
  while (iter != IteratorType()) {
    ReductionNode &current = *iter;
    Region &curRegion = current.getRegionInCopy();
    applyPatterns(curRegion, patterns, current.getCurrentRanges(), eraseOpsOutside);
    current.update(test.isInteresting(current.getModuleCopy().getOperation()));
    if (current.getVerdict() == Tester::Interesting && current.getModuleSize() < smallestNode->getModuleSize())
      smallestNode = &current;
    ++iter;
  }

  SmallVector<ReductionNode *, 6> trace;
  trace.push_back(smallestNode);
  while (trace.back() != root)
    trace.push_back(trace.back()->getParentNode());
  for (auto it = trace.rbegin(); it != trace.rend(); ++it)
    applyPatterns(region, patterns, (*it)->getInitialRanges(), eraseOpsOutside);

  if (test.isInteresting(module.getOperation()).first != Tester::Interesting)
    report_fatal_error("Reduced module is not interesting", true);
  if (test.isInteresting(module.getOperation()).second != smallestNode->getModuleSize())
    report_fatal_error("Reduced module doesn't have consistent size with smallestNode", true);
  return success();
}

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

/// What the pass asks on the whole of `module` should it keep nothing.
std::function<OwningOpRef<ModuleOp>()> unchangedTreePath(ModuleOp module, const Tester &tester);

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

    RegionWalk walk(getOperation());
    while (Region *region = walk.next())
      if (failed(reduceOp(module, *region, walk)))
        return signalPassFailure();
  }

  std::function<OwningOpRef<ModuleOp>()> candidatesOn(ModuleOp module) override {
    return unchangedTreePath(module, makeTester());
  }

  /// Sets the options from a record, as the factory does.
  void setOptions(ReductionTreePassOptions options) {
    traversalMode = options.traversalMode;
    testerName = std::move(options.test);
    testerArgs = ArrayRef<std::string>(options.testArgs);
  }

private:
  /// `rest` walks the regions after `region`.
  LogicalResult reduceOp(ModuleOp module, Region &region, const RegionWalk &rest) {
    switch (traversalMode) {
    case SinglePath: {
      if (succeeded(eraseAllOpsInRegion(module, region, rest)))
        return success();
      if (failed(findOptimal<ReductionNode::iterator<SinglePath>>(module, region, FrozenRewritePatternSet(),
                                                                   tester, /*eraseOpsOutside=*/true, rest, reductionPatterns)))
        return failure();
      return findOptimal<ReductionNode::iterator<SinglePath>>(module, region, reductionPatterns, tester,
                                                               /*eraseOpsOutside=*/false, rest, reductionPatterns);
    }
    default: {
      InFlightDiagnostic diag = module.emitError();
      diag << "unsupported traversal mode detected";
      diag.report();
      return diag;
    }
    }
  }

  /// Empties `region` if the module stays interesting without its ops.
  LogicalResult eraseAllOpsInRegion(ModuleOp module, Region &region, const RegionWalk &rest) {
    std::pair<Tester::Interestingness, size_t> initStatus = tester.isInteresting(module.getOperation());
    if (initStatus.first != Tester::Interesting) {
      InFlightDiagnostic diag = module.emitError();
      diag << "uninterested module will not be reduced";
      diag.report();
      return diag;
    }
    SpecificBumpPtrAllocator<ReductionNode> allocator;
    std::vector<Range> ranges{{0, 0}};
    ReductionNode node(nullptr, ranges, allocator);
    (void)node.initialize(module, region);
    applyPatterns(node.getRegionInCopy(), FrozenRewritePatternSet(), node.getCurrentRanges(), true);
    speculateFirstBatch(module, region);
    {
      std::optional<IdleUnchangedPath> idle;
      if (TestOracle *oracle = tester.answeringOracle(*module->getContext()); oracle && oracle->takesGuesses())
        idle.emplace(tester, module, region, rest, Stage::EraseAll, reductionPatterns);
      node.update(tester.isInteresting(node.getModuleCopy().getOperation()));
    }
    if (node.getVerdict() == Tester::Interesting) {
      applyPatterns(region, FrozenRewritePatternSet(), node.getCurrentRanges(), true);
      return success();
    }
    return failure();
  }

  /// With an oracle attached: while the attempt to empty `region` is tested,
  /// the first batch of the erase search that follows if it fails (the two
  /// halves of the region kept) is handed over as a guess.
  void speculateFirstBatch(ModuleOp module, Region &region) {
    TestOracle *oracle = tester.answeringOracle(*module->getContext());
    if (!oracle || !oracle->takesGuesses())
      return;
    std::vector<Range> whole{{0, ReductionNode::countOps(region)}};
    for (const GuessedVariant &v : makeVariants(module, region, whole, false, FrozenRewritePatternSet(), true, false))
      tester.speculate(v.copy.get().getOperation());
  }

  Tester tester;
  FrozenRewritePatternSet reductionPatterns;
};

std::function<OwningOpRef<ModuleOp>()> unchangedTreePath(ModuleOp module, const Tester &tester) {
  RegionWalk walk(module.getOperation());
  Region *first = walk.next();
  if (!first)
    return [] { return OwningOpRef<ModuleOp>(); };
  // The patterns may keep the tester they were made with.
  struct Guesses {
    Tester tester;
    std::optional<UnchangedPath> path;
  };
  auto guesses = std::make_shared<Guesses>();
  guesses->tester = tester;
  guesses->path.emplace(module, *first, walk, Stage::EraseAll,
                        collectReductionPatterns(module->getContext(), guesses->tester));
  return [guesses] { return guesses->path->next(); };
}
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
