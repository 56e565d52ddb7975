//===- Ctl.h - Control flow: branches, if, loop ----------------*- C++ -*-===//
//
// ctl.br and ctl.cond_br branch between blocks of one region, passing block
// arguments; ctl.switch(%i) [^default, ^case0, ^case1, ...] takes successor
// 1 + %i (unsigned), or the first when %i is past the cases;
// ctl.unreachable ends a block that is never reached. ctl.if(%c) runs its first region when %c is true and its second
// otherwise; ctl.loop(%lb, %ub, %step, %init...) runs its body for each
// index from %lb below %ub, carrying values. Both end their regions with
// ctl.yield, whose operands become the op's results.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_DIALECTS_CTL_H
#define VORL_DIALECTS_CTL_H

#include "vorl/host/ir/Dialect.h"
#include "vorl/host/ir/OpDefinition.h"

#include <vector>

namespace vorl {
class PatternRewriter;
}

namespace vorl::ctl {

class CtlDialect : public Dialect {
public:
  explicit CtlDialect(VORLContext *context);
  static StringRef getDialectNamespace() { return "ctl"; }
};

class BrOp : public Op<BrOp, OpTrait::IsTerminator> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "ctl.br"; }
  static void build(OpBuilder &builder, OperationState &state, Block *dest, ValueRange args = {});
  Block *getDest() const { return state->getSuccessor(0); }
  LogicalResult verify();
  /// A branch to a block whose only predecessor it is merges the two blocks.
  static void getCanonicalizationPatterns(RewritePatternSet &patterns, VORLContext *context);
};

class CondBrOp : public Op<CondBrOp, OpTrait::IsTerminator> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "ctl.cond_br"; }
  static void build(OpBuilder &builder, OperationState &state, Value cond, Block *trueDest,
                    ValueRange trueArgs, Block *falseDest, ValueRange falseArgs);
  Value getCondition() const { return state->getOperand(0); }
  LogicalResult verify();
  /// A branch on a constant becomes ctl.br.
  static void getCanonicalizationPatterns(RewritePatternSet &patterns, VORLContext *context);
};

class SwitchOp : public Op<SwitchOp, OpTrait::IsTerminator> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "ctl.switch"; }
  /// `dests[0]` is the default, `dests[1 + i]` case i.
  static void build(OpBuilder &builder, OperationState &state, Value index, ArrayRef<Block *> dests,
                    ArrayRef<std::vector<Value>> args);
  Value getIndex() const { return state->getOperand(0); }
  LogicalResult verify();
  /// A switch on a constant, or with only its default, becomes ctl.br.
  static void getCanonicalizationPatterns(RewritePatternSet &patterns, VORLContext *context);
};

class UnreachableOp : public Op<UnreachableOp, OpTrait::IsTerminator> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "ctl.unreachable"; }
  static void build(OpBuilder &, OperationState &) {}
  LogicalResult verify();
};

class IfOp : public Op<IfOp> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "ctl.if"; }
  /// Two regions, each with an empty entry block.
  static void build(OpBuilder &builder, OperationState &state, Value cond, TypeRange results);
  Value getCondition() const { return state->getOperand(0); }
  Region &getThenRegion() const { return state->getRegion(0); }
  Region &getElseRegion() const { return state->getRegion(1); }
  LogicalResult verify();
  /// An if on a constant is replaced by the region it takes.
  static void getCanonicalizationPatterns(RewritePatternSet &patterns, VORLContext *context);
};

/// Replaces `op` by the contents of `region` (one of its regions, one block
/// ending in ctl.yield), or erases it when the region is empty.
void replaceIfByRegion(IfOp op, Region &region, PatternRewriter &rewriter);

class LoopOp : public Op<LoopOp> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "ctl.loop"; }
  static void build(OpBuilder &builder, OperationState &state, Value lb, Value ub, Value step,
                    ValueRange inits = {});
  Region &getBody() const { return state->getRegion(0); }
  ValueRange getInits() const { return state->getOperands().drop_front(3); }
  LogicalResult verify();
};

class YieldOp : public Op<YieldOp, OpTrait::IsTerminator> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "ctl.yield"; }
  static void build(OpBuilder &builder, OperationState &state, ValueRange values = {});
  LogicalResult verify();
};

} // namespace vorl::ctl

#endif // VORL_DIALECTS_CTL_H
