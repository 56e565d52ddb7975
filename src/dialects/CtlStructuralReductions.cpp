//===- CtlStructuralReductions.cpp - ctl's structural reductions -----------===//
//
// An if or a loop gives way to its regions' ops, a body run once, its
// initial values; a conditional branch becomes a plain one. Each is offered
// only where its regions have the shape the rewrite needs.
//
//===----------------------------------------------------------------------===//
#include "StructuralReductionsDetail.h"

#include "vorl/dialects/Ctl.h"
#include "vorl/dialects/Fn.h"
#include "vorl/host/ir/Builder.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/rewrite/PatternMatch.h"

using namespace vorl;
using namespace vorl::detail;

namespace {
/// Whether `region` is one block that ends in ctl.yield.
bool yieldsOnce(Region &region) {
  // The tests run in this order because front() needs a block and back() needs an op; a region
  // with no block, or with several, stops at the first test.
  return region.hasOneBlock() && !region.front().empty() && isa<ctl::YieldOp>(&region.front().back());
}

/// What the body of `loop` takes on its one run (operand 0, then the inits),
/// if it yields once and takes exactly those; else empty.
std::vector<Value> onceArgs(ctl::LoopOp loop) {
  // Callers pass the result of a dyn_cast unchecked, so a null loop is answered here. A non-empty
  // answer holds at least operand 0, which lets callers read an empty vector as a refusal.
  if (!loop || !yieldsOnce(loop.getBody()))
    return {};
  std::vector<Value> args{loop->getOperand(0)};
  for (Value v : loop.getInits())
    args.push_back(v);
  // Body argument 0 stands for operand 0 and argument k + 1 for initial value k. With two initial
  // values the body must take 3 arguments, or the positions used by the callers would not line up.
  if (args.size() != loop.getBody().front().getNumArguments())
    return {};
  return args;
}

// The kind decides what an alternative's index means: a region for IfToRegion and IfEmptyRegion, a
// result for IfDropResult and LoopDropCarried, a successor for CondBrToBr. For LoopToIf, 1 permits
// a new function argument as the condition.
enum CtlKind : unsigned {
  IfToRegion,
  IfDropResult,
  LoopToInits,
  LoopToOneIteration,
  LoopDropCarried,
  IfEmptyRegion,
  CondBrToBr,
  LoopToIf
};

/// A new last argument of type `type` of the function holding `op`, if
/// nothing calls or names that function; else null.
Value newArgument(Operation *op, Type type) {
  auto def = op->getParentOfType<fn::DefOp>();
  Operation *table = def ? symbolTableOf(def.getOperation()) : nullptr;
  // A reference to the function could be a call, which would then pass one operand too few; a
  // declaration has no entry block to extend.
  if (!table || def.isDeclaration() || !def.getFunctionType() || isSymbolReferenced(table, def.getSymName()))
    return Value();
  FunctionType type0 = def.getFunctionType();
  std::vector<Type> inputs(type0.getInputs().begin(), type0.getInputs().end());
  inputs.push_back(type);
  // The function type and the entry block's arguments must grow together, since fn.def's verifier
  // compares them one by one. Both grow at the end, so existing argument numbers stay valid.
  setFunctionType(def.getOperation(), inputs,
                  std::vector<Type>(type0.getResults().begin(), type0.getResults().end()));
  return def.getBody().front().addArgument(type, def->getLoc());
}

/// The nearest i1 value in scope of `op`, or null.
Value conditionFor(Operation *op) {
  return findInScope(op, [](Value v) {
    auto type = dyn_cast<IntegerType>(v.getType());
    return type && type.getWidth() == 1;
  });
}

/// Whether `region` is one block holding only a ctl.yield of nothing.
bool onlyYields(Region &region) {
  // First and last op being the same one means the yield stands alone; yieldsOnce has already
  // ensured that there is an op to look at.
  return yieldsOnce(region) && &region.front().front() == &region.front().back() &&
         region.front().back().getNumOperands() == 0;
}


// collect reads the IR and offers alternatives, and apply carries one out. Since apply gets just
// an op and an alternative, it tests the needed shape again before changing anything, so a refused
// alternative leaves the IR as it was. A condition changed in one of the two must be changed in
// the other too.
struct CtlStructuralReductions : public DialectStructuralReductionInterface {
  explicit CtlStructuralReductions(Dialect *d) : DialectStructuralReductionInterface(d) {}

  void collect(Operation *op, const SymbolUseIndex &symbols,
               SmallVectorImpl<StructuralAlternative> &out) const override {
    if (auto ifOp = dyn_cast<ctl::IfOp>(op)) {
      for (unsigned r = 0; r < 2; ++r) {
        Region &region = op->getRegion(r);
        // An empty region can stand in for the if when there are no results, as it has no yield to
        // supply their values.
        if (yieldsOnce(region) || (region.empty() && op->getNumResults() == 0))
          out.push_back({this, IfToRegion, r});
      }
      // Dropping result k also drops operand k of both yields, so both regions must have one.
      if (yieldsOnce(op->getRegion(0)) && yieldsOnce(op->getRegion(1)))
        for (unsigned k = 0; k < op->getNumResults(); ++k)
          if (op->getResult(k).use_empty())
            out.push_back({this, IfDropResult, k});
      // (Only the else region may be left out.)
      if (op->getNumResults() == 0 && onlyYields(op->getRegion(1)))
        out.push_back({this, IfEmptyRegion, 1});
      return;
    }
    if (isa<ctl::CondBrOp>(op)) {
      out.push_back({this, CondBrToBr, 0});
      out.push_back({this, CondBrToBr, 1});
      return;
    }
    if (auto loop = dyn_cast<ctl::LoopOp>(op)) {
      out.push_back({this, LoopToInits});
      if (yieldsOnce(loop.getBody())) {
        out.push_back({this, LoopToOneIteration});
        // Without an i1 in scope, a function nothing calls takes a new one.
        auto def = op->getParentOfType<fn::DefOp>();
        // An i1 already in scope is preferred, as it leaves the function's type alone. Index 1 is
        // offered when there is none, and tells apply that it may add an argument.
        if (conditionFor(op))
          out.push_back({this, LoopToIf});
        else if (def && symbols.getUsers(def.getSymName()).empty())
          out.push_back({this, LoopToIf, 1});
        Block &body = loop.getBody().front();
        // Carried value k is body argument k + 1, because argument 0 is not carried. A body with 3
        // arguments thus allows k = 0 and k = 1.
        for (unsigned k = 0; k < op->getNumResults() && k + 1 < body.getNumArguments(); ++k)
          if (op->getResult(k).use_empty())
            out.push_back({this, LoopDropCarried, k});
      }
    }
  }

  LogicalResult apply(Operation *op, const StructuralAlternative &alt) const override {
    PatternRewriter rewriter(op->getContext());
    switch (alt.kind) {
    case IfToRegion: {
      auto ifOp = dyn_cast<ctl::IfOp>(op);
      if (!ifOp || alt.index > 1)
        return failure();
      Region &region = op->getRegion(alt.index);
      if (!yieldsOnce(region) && !(region.empty() && op->getNumResults() == 0))
        return failure();
      ctl::replaceIfByRegion(ifOp, region, rewriter);
      return success();
    }
    case IfDropResult: {
      // The index is tested before getResult uses it, and both yields are checked before either is
      // rebuilt.
      if (!isa<ctl::IfOp>(op) || alt.index >= op->getNumResults() || !op->getResult(alt.index).use_empty() ||
          !yieldsOnce(op->getRegion(0)) || !yieldsOnce(op->getRegion(1)))
        return failure();
      for (unsigned r = 0; r < 2; ++r)
        rebuildWithout(&op->getRegion(r).front().back(), ArrayRef<unsigned>(alt.index), {});
      // The yields were reached through this if's regions, so the if itself is rebuilt last and op
      // is not used afterwards.
      rebuildWithout(op, {}, ArrayRef<unsigned>(alt.index));
      return success();
    }
    case IfEmptyRegion:
      // Index 1 is the else region; the then region has to stay. With results, an else without a
      // yield would leave them without values.
      if (!isa<ctl::IfOp>(op) || alt.index != 1 || op->getNumResults() || !onlyYields(op->getRegion(alt.index)))
        return failure();
      op->getRegion(alt.index).front().erase();
      return success();
    case CondBrToBr: {
      if (!isa<ctl::CondBrOp>(op) || alt.index >= op->getNumSuccessors())
        return failure();
      OpBuilder builder(op->getContext());
      builder.setInsertionPoint(op);
      // Just the chosen successor's operands are copied, and the copy does not depend on the old
      // branch, which is erased below. The condition loses its use here.
      std::vector<Value> args = op->getSuccessorOperands(alt.index).vec();
      builder.create<ctl::BrOp>(op->getLoc(), op->getSuccessor(alt.index), ValueRange(args));
      op->erase();
      return success();
    }
    case LoopToInits: {
      auto loop = dyn_cast<ctl::LoopOp>(op);
      if (!loop)
        return failure();
      // Result k becomes initial value k, as if the body had never run.
      std::vector<Value> inits = loop.getInits().vec();
      rewriter.replaceOp(op, ValueRange(inits));
      return success();
    }
    case LoopDropCarried: {
      auto loop = dyn_cast<ctl::LoopOp>(op);
      if (!loop || !yieldsOnce(loop.getBody()) || alt.index >= op->getNumResults())
        return failure();
      Block &body = loop.getBody().front();
      if (!op->getResult(alt.index).use_empty())
        return failure();
      // Uses of the carried value in the body take its initial value.
      rebuildWithout(&body.back(), ArrayRef<unsigned>(alt.index), {});
      // For carried value 1 the four positions are yield operand 1, body argument 2, loop operand
      // 4 and result 1: the body has one argument before the carried ones, the loop three operands
      // before its initial values.
      body.getArgument(alt.index + 1).replaceAllUsesWith(op->getOperand(alt.index + 3));
      // The argument can go now that its uses, including any in the yield, point to the initial
      // value.
      body.eraseArgument(alt.index + 1);
      // The loop is rebuilt last, because the initial value was read from its operands just above.
      rebuildWithout(op, ArrayRef<unsigned>(alt.index + 3), ArrayRef<unsigned>(alt.index));
      return success();
    }
    case LoopToIf: {
      // The body, once, as the then region of an if on an i1 in scope; the
      // else region yields the initial values.
      auto loop = dyn_cast<ctl::LoopOp>(op);
      std::vector<Value> args = onceArgs(loop);
      if (args.empty())
        return failure();
      Block *body = &loop.getBody().front();
      Value cond = conditionFor(op);
      // The function is changed only after onceArgs has accepted the loop, and nothing below can
      // fail, so no refused rewrite leaves an extra argument behind.
      if (!cond && alt.index == 1)
        cond = newArgument(op, IntegerType::get(op->getContext(), 1));
      if (!cond)
        return failure();
      OpBuilder builder(op->getContext());
      builder.setInsertionPoint(op);
      std::vector<Type> types = op->getResultTypes().vec();
      Operation *ifOp = builder.create<ctl::IfOp>(op->getLoc(), cond, TypeRange(types)).getOperation();
      // The then block receives the ops but not the body's arguments, so their uses are switched
      // first to the values the loop was given. Those are defined before the loop and so are
      // visible inside the new if.
      for (unsigned a = 0; a < body->getNumArguments(); ++a)
        body->getArgument(a).replaceAllUsesWith(args[a]);
      Block &then = ifOp->getRegion(0).front();
      // The body's own ctl.yield moves along and ends the then block, giving the if's results.
      then.takeOpsFrom(*body);
      Region &otherwise = ifOp->getRegion(1);
      // Without results the else region may be left out, so its block goes; with results it needs
      // a yield of matching values.
      if (types.empty()) {
        otherwise.front().erase();
      } else {
        builder.setInsertionPointToEnd(&otherwise.front());
        std::vector<Value> inits = loop.getInits().vec();
        builder.create<ctl::YieldOp>(op->getLoc(), ValueRange(inits));
      }
      // The if was created with the loop's result types in the same order, so results match by
      // position.
      op->replaceAllUsesWith(ifOp);
      op->erase();
      return success();
    }
    case LoopToOneIteration: {
      auto loop = dyn_cast<ctl::LoopOp>(op);
      std::vector<Value> args = onceArgs(loop);
      if (args.empty())
        return failure();
      Block *body = &loop.getBody().front();
      Operation *yield = &body->back();
      std::vector<Value> results;
      // A yield may hand back the body's own arguments, which vanish with the inlining, so they
      // are mapped to the incoming values now. If a body with arguments (i, a, b) yields (b, a),
      // the results are args[2] and args[1], the second and first initial values.
      for (Value v : yield->getOperands()) {
        auto arg = dyn_cast<BlockArgument>(v);
        results.push_back(arg && arg.getOwner() == body ? args[arg.getArgNumber()] : v);
      }
      // The yield goes before the inlining, or a terminator would land in the middle of the
      // surrounding block.
      rewriter.eraseOp(yield);
      rewriter.inlineBlockBefore(body, op->getBlock(), op, ValueRange(args));
      // This follows the inlining, so that results computed in the body are already defined ahead
      // of the loop's users.
      rewriter.replaceOp(op, ValueRange(results));
      return success();
    }
    }
    return failure();
  }

  std::string describe(Operation *, const StructuralAlternative &alt) const override {
    switch (alt.kind) {
    case IfToRegion:
      return alt.index == 0 ? "replace the if by its then region" : "replace the if by its else region";
    case IfDropResult:
      return "drop unused result " + std::to_string(alt.index) + " of the if";
    case LoopToInits:
      return "replace the loop by its initial values";
    case LoopToOneIteration:
      return "replace the loop by one iteration of its body";
    case LoopToIf:
      return alt.index == 1 ? "replace the loop by an if holding its body, on a new argument"
                            : "replace the loop by an if holding its body";
    case LoopDropCarried:
      return "drop carried value " + std::to_string(alt.index) + " of the loop (its result is unused)";
    case IfEmptyRegion:
      return "empty the else region of the if";
    case CondBrToBr:
      return alt.index == 0 ? "branch to the first successor only" : "branch to the second successor only";
    }
    return "?";
  }
};

} // namespace

std::unique_ptr<DialectStructuralReductionInterface> vorl::detail::makeCtlStructuralReductions(Dialect *ctl) {
  return std::make_unique<CtlStructuralReductions>(ctl);
}
