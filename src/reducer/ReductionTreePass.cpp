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

#include "host/ir/DialectInterface.h"
#include "host/ir/Diagnostics.h"
#include "host/rewrite/GreedyPatternRewriteDriver.h"
#include "host/support/ErrorHandling.h"
#include "reducer/ReductionNode.h"
#include "reducer/ReductionPatternInterface.h"
#include "reducer/TestOracle.h"

#include "host/ir/IRMapping.h"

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

/// Hands the oracle the candidates that the batch after `batch` may hold,
/// whatever the batch's verdicts: the children of each sibling, and those
/// of the parent splitting further. Only hints: nothing in the tree changes.
void speculateNextBatch(ArrayRef<ReductionNode *> batch, const FrozenRewritePatternSet &patterns,
                        const Tester &test, bool eraseOpsOutside) {
  auto hint = [&](ReductionNode *node, ArrayRef<Range> ranges, bool hasChildren) {
    if (!node->getModuleCopy())
      return;
    for (const std::vector<Range> &kept : ReductionNode::variantRanges(ranges, hasChildren)) {
      IRMapping mapping;
      OwningOpRef<ModuleOp> copy(
          ModuleOp(node->getModuleCopy().getOperation()->clone(mapping, Operation::CloneOptions::all())));
      Region &region = *mapping.lookup(&node->getRegionInCopy().front())->getParent();
      applyPatterns(region, patterns, kept, eraseOpsOutside);
      test.speculate(copy.get().getOperation());
    }
  };
  ReductionNode *parent = batch.front()->getParentNode();
  hint(parent, parent->getCurrentRanges(), !parent->getGeneratedVariants().empty());
  if (parent == batch.front())
    return; // the root's own batch: only the root splits next
  for (ReductionNode *sibling : batch) {
    // An interesting sibling restarts from one range over its edited copy.
    std::vector<Range> whole{{0, ReductionNode::countOps(sibling->getRegionInCopy())}};
    hint(sibling, whole, false);
  }
}

/// Reduces `region` of `module`; fails only if the module is not interesting.
template <typename IteratorType>
LogicalResult findOptimal(ModuleOp module, Region &region, const FrozenRewritePatternSet &patterns,
                          const Tester &test, bool eraseOpsOutside) {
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
  TestOracle *oracle = TestOracle::get(*module->getContext());
  if (oracle && oracle->answersFor(test)) {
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
      speculateNextBatch(batch, patterns, test, eraseOpsOutside);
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

class ReductionTreePass : public impl::ReductionTreePassBase<ReductionTreePass> {
public:
  ReductionTreePass() = default;
  /// A clone keeps viewing the source's option values until it is
  /// initialized, and shares the source's patterns.
  ReductionTreePass(const ReductionTreePass &source)
      : Base(source), tester(source.tester), reductionPatterns(source.reductionPatterns) {}
  ~ReductionTreePass() override = default;

  LogicalResult initialize(VORLContext *context) override {
    tester = Tester(testerName.getValue(), testerArgs.getValues());
    RewritePatternSet patterns(context);
    ReductionPatternInterfaceCollection collection(context);
    for (const DialectReductionPatternInterface &interface : collection) {
      interface.collectReductionPatterns(patterns);
      interface.collectTesterAwarePatterns(patterns, tester);
    }
    reductionPatterns = FrozenRewritePatternSet(std::move(patterns), {}, {});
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

    speculateEraseAll(module);
    SmallVector<Operation *, 8> workList;
    workList.push_back(getOperation());
    do {
      Operation *op = workList.pop_back_val();
      for (Region &region : op->getRegions())
        if (!region.empty())
          if (failed(reduceOp(module, region)))
            return signalPassFailure();
      for (Region &region : op->getRegions())
        for (Operation &child : region.getOps())
          if (child.getNumRegions() != 0)
            workList.push_back(&child);
    } while (!workList.empty());
  }

  /// Sets the options from a record, as the factory does.
  void setOptions(ReductionTreePassOptions options) {
    traversalMode = options.traversalMode;
    testerName = std::move(options.test);
    testerArgs = ArrayRef<std::string>(options.testArgs);
  }

private:
  LogicalResult reduceOp(ModuleOp module, Region &region) {
    switch (traversalMode) {
    case SinglePath: {
      if (succeeded(eraseAllOpsInRegion(module, region)))
        return success();
      if (failed(findOptimal<ReductionNode::iterator<SinglePath>>(module, region, FrozenRewritePatternSet(),
                                                                   tester, /*eraseOpsOutside=*/true)))
        return failure();
      return findOptimal<ReductionNode::iterator<SinglePath>>(module, region, reductionPatterns, tester,
                                                               /*eraseOpsOutside=*/false);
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
  LogicalResult eraseAllOpsInRegion(ModuleOp module, Region &region) {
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
    node.update(tester.isInteresting(node.getModuleCopy().getOperation()));
    if (node.getVerdict() == Tester::Interesting) {
      applyPatterns(region, FrozenRewritePatternSet(), node.getCurrentRanges(), true);
      return success();
    }
    return failure();
  }

  /// With an oracle attached: the attempts to empty the first regions the
  /// walk will visit, on the module as it is now. Late in a reduction most
  /// of them fail and leave the module as it was, so their tests can all run
  /// at once instead of one region after the other.
  void speculateEraseAll(ModuleOp module) {
    TestOracle *oracle = TestOracle::get(*module->getContext());
    if (!oracle || !oracle->answersFor(tester))
      return;
    constexpr size_t limit = 8;
    std::vector<Region *> regions;
    SmallVector<Operation *, 8> workList;
    workList.push_back(getOperation());
    while (!workList.empty() && regions.size() < limit) {
      Operation *op = workList.pop_back_val();
      for (Region &region : op->getRegions())
        if (!region.empty() && regions.size() < limit)
          regions.push_back(&region);
      for (Region &region : op->getRegions())
        for (Operation &child : region.getOps())
          if (child.getNumRegions() != 0)
            workList.push_back(&child);
    }
    std::vector<Range> none{{0, 0}};
    for (Region *region : regions) {
      IRMapping mapping;
      OwningOpRef<ModuleOp> copy(ModuleOp(module.getOperation()->clone(mapping, Operation::CloneOptions::all())));
      applyPatterns(*mapping.lookup(&region->front())->getParent(), FrozenRewritePatternSet(), none, true);
      tester.speculate(copy.get().getOperation());
    }
  }

  /// With an oracle attached: while the attempt to empty `region` is tested,
  /// the first batch of the erase search that follows if it fails (the two
  /// halves of the region kept) is handed over as a guess.
  void speculateFirstBatch(ModuleOp module, Region &region) {
    TestOracle *oracle = TestOracle::get(*module->getContext());
    if (!oracle || !oracle->answersFor(tester))
      return;
    std::vector<Range> whole{{0, ReductionNode::countOps(region)}};
    for (const std::vector<Range> &kept : ReductionNode::variantRanges(whole, false)) {
      IRMapping mapping;
      OwningOpRef<ModuleOp> copy(ModuleOp(module.getOperation()->clone(mapping, Operation::CloneOptions::all())));
      applyPatterns(*mapping.lookup(&region.front())->getParent(), FrozenRewritePatternSet(), kept, true);
      tester.speculate(copy.get().getOperation());
    }
  }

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
