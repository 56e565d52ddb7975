//===- Reductions.cpp - The dialects' reduction patterns -------------------===//
//
// Each pattern changes only the op it is applied to (and what that op
// contains), so that the reducer can hand ops to it one at a time.
//
//===----------------------------------------------------------------------===//
#include "vorl/dialects/Reductions.h"
#include "vorl/dialects/Ctl.h"
#include "vorl/dialects/Fn.h"
#include "vorl/dialects/Num.h"
#include "vorl/host/ir/Context.h"
#include "vorl/reducer/ReductionPatternInterface.h"

using namespace vorl;

namespace {
/// A zero of `type` (integer, index or float), or null for other types.
Value zeroOf(PatternRewriter &rewriter, Type type, Location loc) {
  // Everything rests on whether the type has a zero attribute. A type without one gives a null
  // Value and creates no op, so callers must test the result before using it.
  Attribute zero = Builder::getZeroAttr(type);
  if (!zero)
    return Value();
  // The constant goes in at the rewriter's current insertion point, so that point must already be
  // somewhere the zero's users can see it.
  return rewriter.create<num::ConstOp>(loc, zero)->getResult(0);
}

/// Replaces a binary, unary or select op by its first value operand.
struct ReplaceByOperand : public RewritePattern {
  // The op name and operand index are run-time values, so one class serves many ops: index 0 for
  // arithmetic and index 1 for num.select.
  ReplaceByOperand(StringRef opName, unsigned operand, VORLContext *ctx)
      : RewritePattern(opName, 2, ctx), operand(operand) {}
  LogicalResult matchAndRewrite(Operation *op, PatternRewriter &rewriter) const override {
    // The pattern is matched by name alone, so the shape of the op is checked here before the
    // operand is read.
    if (op->getNumResults() != 1 || operand >= op->getNumOperands())
      return failure();
    Value v = op->getOperand(operand);
    // The operand takes over the result's uses, so both must have the same type. For example,
    // num.sub of a and b becomes a, but only if a has the result's type.
    if (!v || v.getType() != op->getResult(0).getType())
      return failure();
    rewriter.replaceOp(op, v);
    return success();
  }
  unsigned operand;
};

/// Replaces a num.cmp by false, or a non-zero constant by zero.
struct ZeroConstant : public RewritePattern {
  ZeroConstant(StringRef opName, VORLContext *ctx) : RewritePattern(opName, 1, ctx) {}
  LogicalResult matchAndRewrite(Operation *op, PatternRewriter &rewriter) const override {
    if (op->getNumResults() != 1)
      return failure();
    // Only constants need this test. Any other op given to this pattern turns into a constant
    // zero, which is then refused here, so the rewrite cannot repeat for ever. Negative zero
    // compares equal to 0.0 and is left alone, while a NaN does not and is replaced.
    if (auto c = dyn_cast<num::ConstOp>(op)) {
      Attribute value = c.getValue();
      if ((isa<IntegerAttr>(value) && IntegerAttr(value).getValue() == 0) ||
          (isa<FloatAttr>(value) && FloatAttr(value).getValue() == 0.0))
        return failure(); // already as simple as it gets
    }
    Value zero = zeroOf(rewriter, op->getResult(0).getType(), op->getLoc());
    if (!zero)
      return failure();
    rewriter.replaceOp(op, zero);
    return success();
  }
};

/// Replaces a switch by a branch to its default.
struct SwitchToDefault : public OpRewritePattern<ctl::SwitchOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ctl::SwitchOp op, PatternRewriter &rewriter) const override {
    // Successor 0 is the default. Its operands are copied out first, so the new branch passes the
    // block the same arguments the switch did. The other cases lose this edge.
    std::vector<Value> args = op->getSuccessorOperands(0).vec();
    rewriter.replaceOpWithNewOp<ctl::BrOp>(op, op->getSuccessor(0), ValueRange(args));
    return success();
  }
};

// Replaces a conditional branch by an unconditional one to successor 0, keeping that successor's
// arguments. The condition and the edge to the other successor are dropped.
struct CondBrToBr : public OpRewritePattern<ctl::CondBrOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ctl::CondBrOp op, PatternRewriter &rewriter) const override {
    std::vector<Value> args = op->getSuccessorOperands(0).vec();
    rewriter.replaceOpWithNewOp<ctl::BrOp>(op, op->getSuccessor(0), ValueRange(args));
    return success();
  }
};

/// Replaces an if by the contents of its then region.
struct InlineThen : public OpRewritePattern<ctl::IfOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ctl::IfOp op, PatternRewriter &rewriter) const override {
    Region &then = op.getThenRegion();
    // The order of the tests matters: front() needs a block and back() needs an op in it. A then
    // region that has several blocks, or that ends in something other than a yield, is left as it
    // is.
    if (!then.hasOneBlock() || then.front().empty() || !isa<ctl::YieldOp>(&then.front().back()))
      return failure();
    ctl::replaceIfByRegion(op, then, rewriter);
    return success();
  }
};

/// Replaces a loop by its initial values.
struct LoopToInits : public OpRewritePattern<ctl::LoopOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ctl::LoopOp op, PatternRewriter &rewriter) const override {
    // The result is what the loop would give if its body never ran: each result becomes the
    // initial value at the same position. The values are copied because the loop that holds them
    // as operands is about to go.
    std::vector<Value> inits = op.getInits().vec();
    rewriter.replaceOp(op, ValueRange(inits));
    return success();
  }
};

/// Replaces a call's results by zeros and drops the call.
struct DropCall : public OpRewritePattern<fn::CallOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(fn::CallOp op, PatternRewriter &rewriter) const override {
    // Holds one zero per result, in result order. A call without results leaves this empty and is
    // simply removed.
    std::vector<Value> zeros;
    for (Value r : op->getResults()) {
      Value z = zeroOf(rewriter, r.getType(), op->getLoc());
      if (!z)
        return failure();
      zeros.push_back(z);
    }
    rewriter.replaceOp(op, ValueRange(zeros));
    return success();
  }
};

/// Replaces a function body by one block that returns zeros.
struct TrivialBody : public OpRewritePattern<fn::DefOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(fn::DefOp op, PatternRewriter &rewriter) const override {
    FunctionType type = op.getFunctionType();
    Region &body = op.getBody();
    if (!type || body.empty())
      return failure();
    // Already trivial: one block of constants and a return.
    if (body.hasOneBlock()) {
      // The body built below has this same form, so without this test the pattern would match its
      // own output again and again. Constants that are not zero also count as trivial here;
      // ZeroConstant deals with those.
      bool trivial = true;
      for (Operation &inner : body.front())
        trivial &= isa<num::ConstOp>(&inner) || isa<fn::RetOp>(&inner);
      if (trivial)
        return failure();
    }
    // Result types are checked before anything is changed, because the old body cannot be brought
    // back once it is cleared.
    for (Type t : type.getResults())
      if (!t.isNumeric())
        return failure();
    // The function op itself stays, with its type unchanged, so calls to it still fit. Only its
    // body is swapped, inside a callback that lets the rewriter know of the change.
    rewriter.modifyOpInPlace(op, [&] {
      body.getBlocks().clear();
      Block *entry = new Block();
      // The entry block takes one argument per function input, to agree with the signature, even
      // though nothing in the new body uses them.
      for (Type t : type.getInputs())
        entry->addArgument(t, op.getLoc());
      body.push_back(entry);
      // Restores the caller's insertion point at the end of this callback. In between, the zeros
      // and then the return are added at the end of the new block, so each zero comes before its
      // use.
      OpBuilder::InsertionGuard guard(rewriter);
      rewriter.setInsertionPointToEnd(entry);
      std::vector<Value> zeros;
      for (Type t : type.getResults())
        zeros.push_back(zeroOf(rewriter, t, op.getLoc()));
      rewriter.create<fn::RetOp>(op.getLoc(), ValueRange(zeros));
    });
    return success();
  }
};

// Picks a pattern for each num op by name. Where an operand can stand in for the result, it is
// used; otherwise the result becomes a zero.
struct NumReductions : public DialectReductionPatternInterface {
  explicit NumReductions(Dialect *d) : DialectReductionPatternInterface(d) {}
  void collectReductionPatterns(RewritePatternSet &patterns) const override {
    VORLContext *ctx = patterns.getContext();
    for (StringRef name : {"num.add", "num.sub", "num.mul", "num.div", "num.rem", "num.and", "num.or", "num.xor",
                           "num.neg", "num.udiv", "num.urem", "num.shl", "num.shr", "num.ushr", "num.rotl", "num.rotr",
                           "num.min", "num.max", "num.copysign", "num.clz", "num.ctz", "num.popcnt", "num.abs",
                           "num.ceil", "num.floor", "num.trunc", "num.nearest", "num.sqrt"})
      patterns.add(std::make_unique<ReplaceByOperand>(name, 0, ctx));
    // A conversion's operand has another type: its result becomes a zero.
    for (StringRef name : {"num.wrap", "num.sext", "num.zext", "num.ftoi", "num.ftou", "num.ftoi_sat", "num.ftou_sat",
                           "num.itof", "num.utof", "num.fwiden", "num.fnarrow", "num.bitcast"})
      patterns.add(std::make_unique<ZeroConstant>(name, ctx));
    // Operand 0 of a select is the condition, so operand 1, the first of the two values, replaces
    // the result.
    patterns.add(std::make_unique<ReplaceByOperand>("num.select", 1, ctx));
    patterns.add(std::make_unique<ZeroConstant>("num.cmp", ctx));
    patterns.add(std::make_unique<ZeroConstant>("num.const", ctx));
  }
};

// Offers the control flow patterns, which drop whole edges, regions or loops rather than single
// values.
struct CtlReductions : public DialectReductionPatternInterface {
  explicit CtlReductions(Dialect *d) : DialectReductionPatternInterface(d) {}
  void collectReductionPatterns(RewritePatternSet &patterns) const override {
    patterns.add<CondBrToBr, SwitchToDefault, InlineThen, LoopToInits>(patterns.getContext());
  }
};

// Offers the two function-level patterns: DropCall works at the call site, TrivialBody on the
// definition.
struct FnReductions : public DialectReductionPatternInterface {
  explicit FnReductions(Dialect *d) : DialectReductionPatternInterface(d) {}
  void collectReductionPatterns(RewritePatternSet &patterns) const override {
    patterns.add<DropCall, TrivialBody>(patterns.getContext());
  }
};
} // namespace

// One call registers the structural interfaces, the wasm patterns and the three pattern interfaces
// above.
void vorl::registerReductionPatternInterfaces(DialectRegistry &registry) {
  registerStructuralReductionInterfaces(registry);
  registerWasmReductionPatterns(registry);
  registry.addExtension([](VORLContext *ctx) {
    auto attach = [&](StringRef ns, auto make) {
      // A dialect that is not loaded in the context gives null and is skipped. One that already
      // has the interface is also skipped, so running the extension again attaches nothing twice.
      Dialect *d = ctx->getLoadedDialect(ns);
      if (d && !d->getRegisteredInterface(DialectReductionPatternInterface::getInterfaceID()))
        d->attachInterface(make(d));
    };
    attach("num", [](Dialect *d) { return std::make_unique<NumReductions>(d); });
    attach("ctl", [](Dialect *d) { return std::make_unique<CtlReductions>(d); });
    attach("fn", [](Dialect *d) { return std::make_unique<FnReductions>(d); });
  });
}
