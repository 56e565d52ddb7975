//===- Ctl.cpp - Control flow: branches, if, loop --------------------------===//
#include "vorl/dialects/Ctl.h"
#include "vorl/host/ir/Context.h"

using namespace vorl;
using namespace vorl::ctl;

// Registers the dialect's operations and defines how they are built, checked and simplified.
// Branches pass values to block arguments as successor operands, while the structured if and loop
// own regions whose closing yield supplies the values. Builders leave region blocks without a
// terminator, so the caller has to add the yields before verifying. The canonicalization patterns
// can feed each other: a conditional branch on a constant becomes a plain branch, which may then
// merge its target into its own block. An if on a constant is replaced by the contents of the
// chosen region.
CtlDialect::CtlDialect(VORLContext *context) : Dialect(getDialectNamespace(), context) {
  addOperations<BrOp, CondBrOp, IfOp, LoopOp, YieldOp>();
}

//===----------------------------------------------------------------------===//
// Branches
//===----------------------------------------------------------------------===//

void BrOp::build(OpBuilder &, OperationState &state, Block *dest, ValueRange args) {
  state.addSuccessor(dest, args);
}

// Values passed to the destination count as successor operands, so the non-successor count stays
// zero however many are passed. Their types are not compared with the destination's arguments
// here.
LogicalResult BrOp::verify() {
  if (state->getNumSuccessors() != 1 || state->getNumNonSuccessorOperands() || state->getNumResults())
    return emitOpError("has one successor, and no operands besides the successor's, and no results");
  return success();
}

// The order matters: successor 0 is the true edge and successor 1 the false edge, and
// CondBrOnConstant picks by that index.
void CondBrOp::build(OpBuilder &, OperationState &state, Value cond, Block *trueDest, ValueRange trueArgs,
                     Block *falseDest, ValueRange falseArgs) {
  state.addOperands(cond);
  state.addSuccessor(trueDest, trueArgs);
  state.addSuccessor(falseDest, falseArgs);
}

LogicalResult CondBrOp::verify() {
  if (state->getNumSuccessors() != 2 || state->getNumNonSuccessorOperands() != 1 || state->getNumResults())
    return emitOpError("takes a condition and two successors, and has no results");
  // Reached after the operand count check, so the condition is known to exist.
  if (!getCondition().getType().isInteger(1))
    return emitOpError("condition must be i1");
  return success();
}

//===----------------------------------------------------------------------===//
// Regions
//===----------------------------------------------------------------------===//

/// Checks that `region` is one block with `argTypes` ending in a yield of `yieldTypes`.
static LogicalResult verifyYieldingRegion(Operation *op, Region &region, StringRef what, const TypeRange &argTypes,
                                          const TypeRange &yieldTypes) {
  // Must come first: front() and back() below need a block to look at.
  if (!region.hasOneBlock())
    return op->emitOpError(what + " region must have exactly one block");
  Block &block = region.front();
  if (TypeRange(block.getArguments()) != argTypes)
    return op->emitOpError(what + " block arguments do not match");
  Operation &last = block.back(); // the generic verifier checked there is a terminator
  // Reported on the last operation rather than on the parent, so that the error points at the
  // operation to change.
  if (!isa<YieldOp>(&last))
    return last.emitOpError("must be 'ctl.yield' to end the " + what + " region of '" +
                            op->getName().getStringRef() + "'");
  if (TypeRange(last.getOperands()) != yieldTypes)
    return last.emitOpError("yields values whose types do not match the results of '" +
                            op->getName().getStringRef() + "'");
  return success();
}

// Both regions get an empty block without arguments, even when there are no results. The caller
// fills each one and ends it with a yield.
void IfOp::build(OpBuilder &, OperationState &state, Value cond, TypeRange results) {
  state.addOperands(cond);
  state.addTypes(results);
  state.addRegion()->push_back(new Block());
  state.addRegion()->push_back(new Block());
}

LogicalResult IfOp::verify() {
  if (state->getNumOperands() != 1 || state->getNumRegions() != 2 || state->getNumSuccessors())
    return emitOpError("takes a condition and has a then and an else region");
  if (!getCondition().getType().isInteger(1))
    return emitOpError("condition must be i1");
  // The empty type list means that the block takes no arguments: a branch of the if uses outer
  // values directly.
  if (failed(verifyYieldingRegion(state, getThenRegion(), "then", {}, state->getResultTypes())))
    return failure();
  // Without results the else region may be left out.
  if (getElseRegion().empty() && state->getNumResults() == 0)
    return success();
  // With results, an empty else region fails here on the block count, since both paths have to
  // supply the values.
  return verifyYieldingRegion(state, getElseRegion(), "else", {}, state->getResultTypes());
}

// Each initial value appears as an operand, a result and a body argument, behind the induction
// index in the body. With inits of types i32 and f32 there are 5 operands, 2 results and 3 body
// arguments (index, i32, f32).
void LoopOp::build(OpBuilder &builder, OperationState &state, Value lb, Value ub, Value step, ValueRange inits) {
  state.addOperands({lb, ub, step});
  state.addOperands(inits);
  state.addTypes(TypeRange(inits));
  Block *body = new Block();
  body->addArgument(builder.getIndexType(), state.location);
  for (Value v : inits)
    body->addArgument(v.getType(), state.location);
  state.addRegion()->push_back(body);
}

LogicalResult LoopOp::verify() {
  if (state->getNumOperands() < 3 || state->getNumRegions() != 1 || state->getNumSuccessors())
    return emitOpError("takes a lower bound, an upper bound, a step and initial values, and has one region");
  for (unsigned i = 0; i < 3; ++i)
    if (!state->getOperand(i).getType().isIndex())
      return emitOpError("bounds and step must be index values");
  // The carried types have to agree in four places: inits, results, body arguments after the
  // index, and the yield's operands. The first two are compared here, the others by
  // verifyYieldingRegion.
  TypeRange initTypes(getInits());
  if (state->getResultTypes() != initTypes)
    return emitOpError("results must have the types of the initial values");
  SmallVector<Type, 8> argTypes{IndexType::get(getContext())};
  for (Type t : initTypes)
    argTypes.push_back(t);
  return verifyYieldingRegion(state, getBody(), "body", TypeRange(argTypes), initTypes);
}

void YieldOp::build(OpBuilder &, OperationState &state, ValueRange values) { state.addOperands(values); }

// Checks the placement alone; the operand types are compared by the parent's verifier, which knows
// its results.
LogicalResult YieldOp::verify() {
  Operation *parent = state->getParentOp();
  if (!parent || !(isa<IfOp>(parent) || isa<LoopOp>(parent)))
    return emitOpError("must be directly inside 'ctl.if' or 'ctl.loop'");
  return success();
}

//===----------------------------------------------------------------------===//
// Canonicalization
//===----------------------------------------------------------------------===//

#include "vorl/dialects/Num.h"
#include "vorl/host/rewrite/PatternMatch.h"

namespace {
// Gives nothing for a block argument (no defining operation), an operation that is not a constant,
// or a constant that is not an integer. Any non-zero value is true, so it does not matter whether
// an i1 true reads as 1 or -1.
std::optional<bool> constantCondition(Value v) {
  if (Operation *def = v.getDefiningOp())
    if (auto c = dyn_cast<num::ConstOp>(def))
      if (auto i = dyn_cast<IntegerAttr>(c.getValue()))
        return i.getValue() != 0;
  return std::nullopt;
}

struct CondBrOnConstant : public OpRewritePattern<CondBrOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(CondBrOp op, PatternRewriter &rewriter) const override {
    auto cond = constantCondition(op.getCondition());
    if (!cond)
      return failure();
    unsigned taken = *cond ? 0 : 1;
    Block *dest = op->getSuccessor(taken);
    // Copied, so that the list does not depend on the operands of the branch being replaced. The
    // values for the edge not taken are dropped with it.
    std::vector<Value> args = op->getSuccessorOperands(taken).vec();
    rewriter.replaceOpWithNewOp<BrOp>(op, dest, ValueRange(args));
    return success();
  }
};

struct IfOnConstant : public OpRewritePattern<IfOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(IfOp op, PatternRewriter &rewriter) const override {
    auto cond = constantCondition(op.getCondition());
    if (!cond)
      return failure();
    replaceIfByRegion(op, *cond ? op.getThenRegion() : op.getElseRegion(), rewriter);
    return success();
  }
};

/// Whether an argument of `dest`, or a result of one of its ops, is used in
/// `block` or inside its ops.
bool usesValuesOf(Block *block, Block *dest) {
  // A use may sit in a nested region, so the walk climbs from the user to its ancestor in the same
  // region as `block`. For a use inside a ctl.if body, that ancestor is the ctl.if, whose block is
  // then compared.
  auto usedInBlock = [&](Value v) {
    for (OpOperand &use : v.getUses()) {
      Operation *user = use.getOwner();
      while (user && user->getBlock() && user->getBlock()->getParent() != block->getParent())
        user = user->getParentOp();
      if (user && user->getBlock() == block)
        return true;
    }
    return false;
  };
  for (Value arg : dest->getArguments())
    if (usedInBlock(arg))
      return true;
  for (Operation &op : *dest)
    for (Value result : op.getResults())
      if (usedInBlock(result))
        return true;
  return false;
}

struct MergeSinglePredecessor : public OpRewritePattern<BrOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(BrOp op, PatternRewriter &rewriter) const override {
    Block *dest = op.getDest();
    Block *current = op->getBlock();
    // This branch is itself a predecessor use of `dest`, so the first use exists, and a second one
    // means another edge still needs the block. A conditional branch with both edges to `dest`
    // would count twice. A block branching to itself cannot be merged into itself, and an entry
    // block is also entered without a branch.
    if (!dest || dest == current || dest->isEntryBlock() || dest->getFirstPredecessorUse()->getNextUse())
      return failure();
    // In unreachable code `current` may use values of `dest` (the branch may
    // even pass dest's own arguments): merged, they would come after their
    // uses or be erased while still used.
    if (usesValuesOf(current, dest))
      return failure();
    std::vector<Value> args = op->getSuccessorOperands(0).vec();
    // The branch goes first, or it would end up as a terminator in the middle of the merged block.
    // Its operands were copied above because they go with it.
    rewriter.eraseOp(op);
    rewriter.mergeBlocks(dest, current, ValueRange(args));
    return success();
  }
};
} // namespace

// Moves the region's operations in front of the if and lets the yielded values stand for its
// results. If the region yields %a and %b, users of result 0 get %a and users of result 1 get %b.
void vorl::ctl::replaceIfByRegion(IfOp op, Region &region, PatternRewriter &rewriter) {
  // The verifier accepts an empty region just for the else of an if without results, so no value
  // needs replacing.
  if (region.empty()) {
    rewriter.eraseOp(op);
    return;
  }
  Block *body = &region.front();
  Operation *yield = &body->back();
  std::vector<Value> results = yield->getOperands().vec();
  // The yield must not be inlined, as it is valid only directly inside a ctl.if or ctl.loop; its
  // operands are saved before it goes.
  rewriter.eraseOp(yield);
  // Inlining before `op` puts the definitions ahead of the users of the if's results, which are
  // redirected to them next.
  rewriter.inlineBlockBefore(body, op->getBlock(), op);
  rewriter.replaceOp(op, ValueRange(results));
}

void CondBrOp::getCanonicalizationPatterns(RewritePatternSet &patterns, VORLContext *context) {
  patterns.add<CondBrOnConstant>(context);
}
void IfOp::getCanonicalizationPatterns(RewritePatternSet &patterns, VORLContext *context) {
  patterns.add<IfOnConstant>(context);
}
void BrOp::getCanonicalizationPatterns(RewritePatternSet &patterns, VORLContext *context) {
  patterns.add<MergeSinglePredecessor>(context);
}
