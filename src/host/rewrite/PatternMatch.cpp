//===- PatternMatch.cpp - Rewrite patterns and the rewriter ----------------===//
#include "vorl/host/rewrite/FrozenRewritePatternSet.h"
#include "vorl/host/rewrite/PatternMatch.h"

#include <algorithm>

using namespace vorl;

// Changes operations, blocks and regions on behalf of rewrite patterns, and builds the index that
// says which patterns to try on an operation. The rewriter tells an optional listener about
// erasures before they happen, while the operation can still be read, and about changed operands
// after they are set. The pattern set filters and sorts its patterns once, in its constructor, and
// from then on lookups only read the finished tables.
RewritePattern::~RewritePattern() = default;

// The listener hears of the replacement while the old results still have their uses, then of the
// erasure through eraseOp.
void PatternRewriter::replaceOp(Operation *op, ValueRange values) {
  if (rewriteListener)
    rewriteListener->notifyOperationReplaced(op, values);
  // With three results and two values, users of the third result are left with a null Value.
  for (unsigned i = 0, e = op->getNumResults(); i < e; ++i)
    op->getResult(i).replaceAllUsesWith(i < values.size() ? values[i] : Value());
  eraseOp(op);
}

void PatternRewriter::eraseOp(Operation *op) {
  if (rewriteListener) {
    // Nested ops first, so a listener never sees a child of an erased op.
    op->walk([&](Operation *nested) { rewriteListener->notifyOperationErased(nested); });
  }
  op->erase();
}

void PatternRewriter::eraseBlock(Block *block) {
  if (rewriteListener)
    for (Operation &op : *block)
      op.walk([&](Operation *nested) { rewriteListener->notifyOperationErased(nested); });
  block->erase();
}

// A listener is told once per use, so an operation that has the value as two operands is reported
// twice.
void PatternRewriter::replaceAllUsesWith(Value from, Value to) {
  for (OpOperand *use = from.use_begin() == from.use_end() ? nullptr : &*from.use_begin(); use;) {
    // Setting the use takes it off the list of `from`, so its successor has to be read first.
    OpOperand *next = use->getNextOperandUsingThisValue();
    Operation *user = use->getOwner();
    use->set(to);
    if (rewriteListener)
      rewriteListener->notifyOperationModified(user);
    use = next;
  }
}

void PatternRewriter::inlineRegionBefore(Region &region, Region &parent, Region::iterator before) {
  while (!region.empty()) {
    Block *b = &region.front();
    // `before` stays put while blocks are taken from the front, so their order is kept: b1 and b2
    // before x give b1, b2, x.
    parent.getBlocks().splice(before, region.getBlocks(), b);
    if (listener)
      listener->notifyBlockInserted(b);
  }
}

void PatternRewriter::inlineBlockBefore(Block *source, Block *dest, Operation *before, ValueRange args) {
  for (unsigned i = 0; i < source->getNumArguments() && i < args.size(); ++i)
    replaceAllUsesWith(source->getArgument(i), args[i]);
  while (!source->empty()) {
    Operation *op = &source->front();
    dest->getOperations().splice(Block::iterator(before), source->getOperations(), op);
  }
  // The operations have moved out by now, so only the empty block goes.
  source->erase();
}

//===----------------------------------------------------------------------===//
// FrozenRewritePatternSet
//===----------------------------------------------------------------------===//

FrozenRewritePatternSet::FrozenRewritePatternSet() : impl(std::make_shared<const Impl>()) {}

FrozenRewritePatternSet::FrozenRewritePatternSet(RewritePatternSet &&patterns,
                                                 ArrayRef<std::string> disabledPatternLabels,
                                                 ArrayRef<std::string> enabledPatternLabels) {
  auto built = std::make_shared<Impl>();
  for (auto &p : patterns.getPatterns()) {
    StringRef label = p->getDebugName();
    bool disabled = std::find(disabledPatternLabels.begin(), disabledPatternLabels.end(), label.str()) !=
                    disabledPatternLabels.end();
    bool enabled = enabledPatternLabels.empty() ||
                   std::find(enabledPatternLabels.begin(), enabledPatternLabels.end(), label.str()) !=
                       enabledPatternLabels.end();
    // A disabled label wins over an enabled one, and an empty enabled list lets every label
    // through.
    if (!disabled && enabled)
      built->all.push_back(std::move(p));
  }
  patterns.getPatterns().clear();
  // Stable: equal benefits keep the order in which they were added.
  std::stable_sort(built->all.begin(), built->all.end(),
                   [](const auto &a, const auto &b) { return a->getBenefit() > b->getBenefit(); });
  for (const auto &p : built->all)
    if (!p->getRootKind())
      built->anyOp.push_back(p.get());
  // This pass only creates the keys. Filling lists here would miss any-op patterns sorted ahead of
  // the first pattern for a name.
  for (const auto &p : built->all)
    if (auto root = p->getRootKind())
      built->byName[root->getImpl()];
  for (auto &[name, list] : built->byName) {
    // Walking `all` keeps each list in benefit order with any-op patterns merged in. Take add
    // (benefit 1), any-op (2) and mul (3): add's list is any-op, add, and mul's is mul, any-op.
    for (const auto &p : built->all)
      if (!p->getRootKind() || p->getRootKind()->getImpl() == name)
        list.push_back(p.get());
  }
  impl = std::move(built);
}

// A name that is no pattern's root has no list of its own and gets the any-op patterns. The result
// is a view into `impl`.
ArrayRef<const RewritePattern *> FrozenRewritePatternSet::getPatternsFor(OperationName name) const {
  if (const auto *list = impl->byName.lookupPtr(name.getImpl()))
    return *list;
  return impl->anyOp;
}
