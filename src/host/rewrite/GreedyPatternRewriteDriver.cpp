//===- GreedyPatternRewriteDriver.cpp - Applying patterns to a fixed point -===//
//
// The worklist is first in, first out, with O(1) removal: an op's slot is
// cleared when it is erased, so an erased op is never visited again (and a
// new op that happens to reuse its address is only visited if the
// strictness mode admits new ops).
//
// Erasing an op may leave the defining ops of its operands dead. They are
// queued only once the rewrite that erased it is over, and only if they
// were not erased by it too: erasing an op reports every op nested in it,
// and a def reported before its user is freed with it.
//
//===----------------------------------------------------------------------===//
#include "vorl/host/rewrite/GreedyPatternRewriteDriver.h"
#include "vorl/host/ir/Context.h"

#include <tuple>
#include <unordered_map>

using namespace vorl;

namespace {
thread_local std::vector<std::function<void(Operation *)>> eraseObservers;
} // namespace

ScopedEraseObserver::ScopedEraseObserver(std::function<void(Operation *)> onErase) {
  eraseObservers.push_back(std::move(onErase));
}
ScopedEraseObserver::~ScopedEraseObserver() { eraseObservers.pop_back(); }

bool vorl::isOpTriviallyDead(Operation *op) {
  return op->hasTrait(OpTrait::Pure) && !op->hasTrait(OpTrait::IsTerminator) && op->use_empty() &&
         op->getNumRegions() == 0;
}

namespace {
class GreedyDriver : public PatternRewriter::Listener {
public:
  GreedyDriver(VORLContext *ctx, const FrozenRewritePatternSet &patterns, const GreedyRewriteConfig &config)
      : rewriter(ctx, this), patterns(patterns), config(config) {}

  /// Seeds the worklist with `ops` (admitting them under any strictness).
  void seed(ArrayRef<Operation *> ops) {
    for (Operation *op : ops) {
      admitted.insert(op, true);
      push(op);
    }
  }
  /// Processes the worklist until it is empty; returns whether IR changed.
  bool run() {
    bool changedHere = false;
    while (head < worklist.size()) {
      Operation *op = worklist[head++];
      if (!op)
        continue;
      inWorklist.erase(op);
      if (process(op))
        changedHere = true;
      queueDeadCandidates();
    }
    worklist.clear();
    head = 0;
    return changedHere;
  }
  bool isAdmitted(Operation *op) const { return admitted.contains(op); }
  bool rewriteLimitReached() const {
    return config.maxNumRewrites != GreedyRewriteConfig::kNoLimit && numRewrites >= config.maxNumRewrites;
  }

  // Listener.
  void notifyOperationInserted(Operation *op) override {
    if (config.listener)
      config.listener->notifyOperationInserted(op);
    erasedInStep.erase(op); // a new op where an erased one was
    if (config.strictMode == GreedyRewriteStrictness::ExistingOps)
      return;
    if (config.scope && !config.scope->isAncestor(op->getParentRegion()))
      return;
    admitted.insert(op, true);
    push(op);
  }
  void notifyOperationErased(Operation *op) override {
    if (config.listener)
      config.listener->notifyOperationErased(op);
    for (auto &observer : eraseObservers)
      observer(op);
    if (size_t *slot = inWorklist.lookupPtr(op)) {
      worklist[*slot] = nullptr;
      inWorklist.erase(op);
    }
    admitted.erase(op);
    if (auto it = constantKeys.find(op); it != constantKeys.end()) {
      constants.erase(it->second);
      constantKeys.erase(it);
    }
    // Defining ops of its operands may now be dead (see the file comment).
    if (config.strictMode != GreedyRewriteStrictness::ExistingOps) {
      erasedInStep.insert(op, true);
      for (Value v : op->getOperands())
        if (Operation *def = v ? v.getDefiningOp() : nullptr)
          deadCandidates.push_back(def);
    }
  }
  void notifyOperationReplaced(Operation *op, ValueRange values) override {
    if (config.listener)
      config.listener->notifyOperationReplaced(op, values);
    if (config.strictMode != GreedyRewriteStrictness::AnyOp)
      return;
    for (Value result : op->getResults())
      for (OpOperand &use : result.getUses())
        push(use.getOwner());
  }
  void notifyOperationModified(Operation *op) override {
    if (config.listener)
      config.listener->notifyOperationModified(op);
    if (config.strictMode == GreedyRewriteStrictness::AnyOp || admitted.contains(op))
      push(op);
  }

private:
  /// Queues the defining ops of the operands of ops erased by the last
  /// rewrite, leaving out those it erased as well.
  void queueDeadCandidates() {
    for (Operation *def : deadCandidates)
      if (!erasedInStep.contains(def) &&
          (admitted.contains(def) || config.strictMode == GreedyRewriteStrictness::AnyOp))
        push(def);
    deadCandidates.clear();
    // clear() costs the table's size: after a large erase, start afresh.
    if (erasedInStep.size() > 64)
      erasedInStep = DenseMap<Operation *, bool>();
    else
      erasedInStep.clear();
  }

  void push(Operation *op) {
    if (inWorklist.contains(op))
      return;
    if (config.strictMode != GreedyRewriteStrictness::AnyOp && !admitted.contains(op))
      return;
    inWorklist.insert(op, worklist.size());
    worklist.push_back(op);
  }

  bool process(Operation *op) {
    if (config.eraseDeadOps && isOpTriviallyDead(op)) {
      rewriter.eraseOp(op);
      return true;
    }
    if (config.fold && tryFold(op))
      return true;
    for (const RewritePattern *pattern : patterns.getPatternsFor(op->getName())) {
      if (rewriteLimitReached())
        break;
      rewriter.setInsertionPoint(op);
      if (succeeded(pattern->matchAndRewrite(op, rewriter))) {
        ++numRewrites;
        return true; // `op` may be gone
      }
    }
    return false;
  }

  bool tryFold(Operation *op) {
    const OperationInfo *info = op->getName().getInfo();
    if (!info || !info->fold || op->hasTrait(OpTrait::ConstantLike) || !op->getBlock())
      return false;
    SmallVector<Attribute, 4> constantOperands;
    for (Value v : op->getOperands()) {
      Attribute value;
      if (Operation *def = v ? v.getDefiningOp() : nullptr)
        if (def->hasTrait(OpTrait::ConstantLike)) {
          SmallVector<OpFoldResult, 1> folded;
          if (succeeded(def->getName().getInfo()->fold(def, {}, folded)) && folded.size() == 1)
            value = folded[0].attr;
        }
      constantOperands.push_back(value);
    }
    SmallVector<OpFoldResult, 2> results;
    if (failed(info->fold(op, constantOperands, results)) || results.size() != op->getNumResults())
      return false;
    SmallVector<Value, 2> replacements;
    for (unsigned i = 0; i < results.size(); ++i) {
      if (!results[i].isAttribute()) {
        replacements.push_back(results[i].getValue());
        continue;
      }
      Value c = materialize(op, results[i].attr, op->getResult(i).getType());
      if (!c)
        return false; // constants made so far are unused and cleaned up as dead later
      replacements.push_back(c);
    }
    rewriter.replaceOp(op, replacements);
    return true;
  }

  /// A constant of `value` at the start of `op`'s block, reused when one exists.
  Value materialize(Operation *op, Attribute value, Type type) {
    Block *block = op->getBlock();
    auto key = std::make_tuple(block, value.getImpl(), type.getImpl());
    if (config.cseConstants)
      if (auto it = constants.find(key); it != constants.end())
        return it->second->getResult(0);
    Dialect *dialect = op->getDialect();
    if (!dialect)
      return Value();
    OpBuilder builder(op->getContext(), this);
    builder.setInsertionPointToStart(block);
    Operation *c = dialect->materializeConstant(builder, value, type, op->getLoc());
    if (!c)
      return Value();
    if (config.cseConstants) {
      constants[key] = c;
      constantKeys[c] = key;
    }
    return c->getResult(0);
  }

  struct KeyHash {
    size_t operator()(const std::tuple<Block *, const void *, const void *> &k) const {
      return std::hash<const void *>()(std::get<0>(k)) * 31 + std::hash<const void *>()(std::get<1>(k)) * 7 +
             std::hash<const void *>()(std::get<2>(k));
    }
  };

  PatternRewriter rewriter;
  const FrozenRewritePatternSet &patterns;
  const GreedyRewriteConfig &config;
  std::vector<Operation *> worklist;
  size_t head = 0;
  DenseMap<Operation *, size_t> inWorklist;
  DenseMap<Operation *, bool> admitted;
  std::vector<Operation *> deadCandidates;   ///< defs of erased ops' operands, this rewrite
  DenseMap<Operation *, bool> erasedInStep;  ///< ops erased by this rewrite
  std::unordered_map<std::tuple<Block *, const void *, const void *>, Operation *, KeyHash> constants;
  std::unordered_map<Operation *, std::tuple<Block *, const void *, const void *>> constantKeys;
  int64_t numRewrites = 0;
};
} // namespace

LogicalResult vorl::applyOpPatternsGreedily(ArrayRef<Operation *> ops, const FrozenRewritePatternSet &patterns,
                                            GreedyRewriteConfig config, bool *changed, bool *allErased) {
  if (changed)
    *changed = false;
  if (allErased)
    *allErased = ops.empty();
  if (ops.empty())
    return success();
  GreedyDriver driver(ops.front()->getContext(), patterns, config);
  std::vector<Operation *> listed(ops.begin(), ops.end());
  bool anyChange = false, converged = false;
  int64_t iterations = config.maxIterations < 1 ? 1 : config.maxIterations;
  for (int64_t i = 0; i < iterations; ++i) {
    // Each pass revisits the listed ops that are still there.
    std::vector<Operation *> alive;
    for (Operation *op : listed)
      if (i == 0 || driver.isAdmitted(op))
        alive.push_back(op);
    driver.seed(alive);
    bool changedNow = driver.run();
    anyChange |= changedNow;
    if (!changedNow || driver.rewriteLimitReached()) {
      converged = !changedNow;
      break;
    }
  }
  if (changed)
    *changed = anyChange;
  if (allErased) {
    bool all = true;
    for (Operation *op : listed)
      all &= !driver.isAdmitted(op);
    *allErased = all;
  }
  return success(converged);
}

LogicalResult vorl::applyPatternsGreedily(Region &region, const FrozenRewritePatternSet &patterns,
                                          GreedyRewriteConfig config, bool *changed) {
  if (changed)
    *changed = false;
  VORLContext *ctx = region.getContext();
  if (!ctx || region.empty())
    return success();
  if (!config.scope)
    config.scope = &region;
  bool anyChange = false, converged = false;
  int64_t iterations = config.maxIterations < 1 ? 1 : config.maxIterations;
  for (int64_t i = 0; i < iterations; ++i) {
    GreedyDriver driver(ctx, patterns, config);
    std::vector<Operation *> ops;
    for (Block &block : region)
      for (Operation &op : block)
        op.walk([&](Operation *nested) { ops.push_back(nested); });
    driver.seed(ops);
    bool changedNow = driver.run();
    anyChange |= changedNow;
    if (!changedNow) {
      converged = true;
      break;
    }
    if (driver.rewriteLimitReached())
      break;
  }
  if (changed)
    *changed = anyChange;
  return success(converged);
}
