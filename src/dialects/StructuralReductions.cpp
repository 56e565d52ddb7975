//===- StructuralReductions.cpp - fn, ctl and num structural reductions ----===//
//
// Each reduction is offered only where it keeps the IR valid: an argument is
// dropped only when unused, a result only when no call uses it, a function
// is retyped (to return another value of its returning block) only when
// nothing calls it.
//
//===----------------------------------------------------------------------===//
#include "vorl/dialects/Reductions.h"
#include "vorl/dialects/Ctl.h"
#include "vorl/dialects/Fn.h"
#include "vorl/dialects/Num.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/rewrite/PatternMatch.h"
#include "vorl/reducer/StructuralReduction.h"


using namespace vorl;

namespace {
/// The module (or other symbol table) that holds `op`.
Operation *symbolTableOf(Operation *op) {
  Operation *parent = op->getParentOp();
  while (parent && !parent->hasTrait(OpTrait::SymbolTable))
    parent = parent->getParentOp();
  return parent;
}

/// Every fn.call to `name` under `table`.
std::vector<Operation *> callsTo(Operation *table, StringRef name) {
  std::vector<Operation *> calls;
  if (!table)
    return calls;
  table->walk([&](Operation *op) {
    if (auto call = dyn_cast<fn::CallOp>(op); call && call.getCallee() == name)
      calls.push_back(op);
  });
  return calls;
}

/// A zero constant of `type` before `op`, or null.
Value zeroBefore(Operation *op, Type type) {
  Attribute zero = Builder::getZeroAttr(type);
  if (!zero)
    return Value();
  OpBuilder builder(op->getContext());
  builder.setInsertionPoint(op);
  return builder.create<num::ConstOp>(op->getLoc(), zero)->getResult(0);
}

std::string symbolText(Operation *op) { return "@" + fn::DefOp(op).getSymName().str(); }

//===----------------------------------------------------------------------===//
// fn
//===----------------------------------------------------------------------===//

enum FnKind : unsigned {
  DropArgument,
  MergeArgument,
  DropResult,
  ReturnValue,
  ResultsToArguments,
  Rename,
  DropPrivate,
  CallToZeros
};

/// The shortest name (f, g, ..., e, ff, ...) that `symbols` does not define,
/// if shorter than `current`.
std::string shorterName(const SymbolUseIndex &symbols, StringRef current) {
  static const char *letters = "fghijklmnopqrstuvwxyzabcde";
  for (size_t length = 1; length < current.size(); ++length)
    for (size_t i = 0; i < 26; ++i) {
      std::string name(length, letters[i]);
      if (!symbols.isDefined(name))
        return name;
    }
  return std::string();
}

/// The single fn.ret of a function body, or null.
Operation *soleReturn(fn::DefOp def) {
  Operation *ret = nullptr;
  for (Block &block : def.getBody())
    if (!block.empty() && isa<fn::RetOp>(&block.back())) {
      if (ret)
        return nullptr;
      ret = &block.back();
    }
  return ret;
}

void setFunctionType(Operation *op, ArrayRef<Type> inputs, ArrayRef<Type> results) {
  op->setAttr("type", TypeAttr::get(FunctionType::get(op->getContext(), inputs, results)));
}

struct FnStructuralReductions : public DialectStructuralReductionInterface {
  explicit FnStructuralReductions(Dialect *d) : DialectStructuralReductionInterface(d) {}

  void collect(Operation *op, const SymbolUseIndex &symbols,
               SmallVectorImpl<StructuralAlternative> &out) const override {
    if (auto call = dyn_cast<fn::CallOp>(op)) {
      bool numeric = op->getNumResults() != 0;
      for (Value r : op->getResults())
        numeric &= r.getType().isNumeric();
      if (numeric)
        out.push_back({this, CallToZeros});
      return;
    }
    auto def = dyn_cast<fn::DefOp>(op);
    if (!def || !def.getFunctionType())
      return;
    FunctionType type = def.getFunctionType();
    std::vector<Operation *> calls;
    for (Operation *user : symbols.getUsers(def.getSymName()))
      if (auto call = dyn_cast<fn::CallOp>(user); call && call.getCallee() == def.getSymName())
        calls.push_back(user);
    for (unsigned i = 0; i < type.getInputs().size(); ++i)
      if (def.isDeclaration() || def.getBody().front().getArgument(i).use_empty())
        out.push_back({this, DropArgument, i});
    // A used argument replaced by an earlier one of its type, and dropped.
    if (!def.isDeclaration())
      for (unsigned i = 1; i < type.getInputs().size(); ++i)
        if (!def.getBody().front().getArgument(i).use_empty())
          for (unsigned j = 0; j < i; ++j)
            if (type.getInputs()[j] == type.getInputs()[i]) {
              out.push_back({this, MergeArgument, i, j});
              break;
            }
    // In a function nothing calls, another value of the returning block may
    // be returned instead (retyping the function). While there is one, the
    // result is not dropped: returning the value a test needs keeps it
    // alive, and dropping first would leave only ops with effects to do so.
    SmallVector<bool, 4> retypable(type.getResults().size(), false);
    if (calls.empty() && !def.isDeclaration())
      if (Operation *ret = soleReturn(def))
        for (unsigned i = 0; i < ret->getNumOperands() && i < retypable.size() && ret->getOperand(i); ++i) {
          unsigned k = 0;
          for (Operation &inner : *ret->getBlock()) {
            if (&inner == ret || k >= 0x1000000)
              break;
            for (unsigned r = 0; r < inner.getNumResults() && r < 0x100; ++r)
              if (inner.getResult(r).getType() != ret->getOperand(i).getType()) {
                out.push_back({this, ReturnValue, i, (k << 8) | r});
                retypable[i] = true;
              }
            ++k;
          }
        }
    for (unsigned i = 0; i < type.getResults().size(); ++i) {
      bool unused = !retypable[i];
      for (Operation *call : calls)
        unused &= i < call->getNumResults() && call->getResult(i).use_empty();
      if (unused)
        out.push_back({this, DropResult, i});
    }
    // An op of the body replaced by new arguments: an opaque value without
    // the op that made it.
    if (calls.empty() && !def.isDeclaration()) {
      unsigned k = 0;
      for (Operation &inner : def.getBody().getOps()) {
        bool candidate = inner.getNumResults() != 0 && !inner.use_empty() && k < 0x10000;
        for (Value r : inner.getResults())
          candidate &= r.getType().isNumeric();
        if (candidate)
          out.push_back({this, ResultsToArguments, k});
        ++k;
      }
    }
    if (!shorterName(symbols, def.getSymName()).empty())
      out.push_back({this, Rename});
    if (def.isPrivate())
      out.push_back({this, DropPrivate});
  }

  LogicalResult apply(Operation *op, const StructuralAlternative &alt) const override {
    if (alt.kind == CallToZeros) {
      std::vector<Value> zeros;
      for (Value r : op->getResults()) {
        Value z = zeroBefore(op, r.getType());
        if (!z)
          return failure();
        zeros.push_back(z);
      }
      op->replaceAllUsesWith(ValueRange(zeros));
      op->erase();
      return success();
    }
    auto def = dyn_cast<fn::DefOp>(op);
    if (!def || !def.getFunctionType())
      return failure();
    FunctionType type = def.getFunctionType();
    std::vector<Type> inputs(type.getInputs().begin(), type.getInputs().end());
    std::vector<Type> results(type.getResults().begin(), type.getResults().end());
    Operation *table = symbolTableOf(op);
    switch (alt.kind) {
    case DropArgument:
    case MergeArgument: {
      if (alt.index >= inputs.size())
        return failure();
      if (!def.isDeclaration()) {
        Block &entry = def.getBody().front();
        if (alt.kind == MergeArgument) {
          if (alt.sub >= alt.index || inputs[alt.sub] != inputs[alt.index])
            return failure();
          entry.getArgument(alt.index).replaceAllUsesWith(entry.getArgument(alt.sub));
        }
        if (!entry.getArgument(alt.index).use_empty())
          return failure();
        entry.eraseArgument(alt.index);
      } else if (alt.kind == MergeArgument) {
        return failure();
      }
      for (Operation *call : callsTo(table, def.getSymName()))
        if (alt.index < call->getNumOperands())
          rebuildWithout(call, ArrayRef<unsigned>(alt.index), {});
      inputs.erase(inputs.begin() + alt.index);
      setFunctionType(op, inputs, results);
      return success();
    }
    case DropResult: {
      if (alt.index >= results.size())
        return failure();
      for (Operation *call : callsTo(table, def.getSymName())) {
        if (alt.index >= call->getNumResults() || !call->getResult(alt.index).use_empty())
          return failure();
        rebuildWithout(call, {}, ArrayRef<unsigned>(alt.index));
      }
      std::vector<Operation *> rets;
      for (Block &block : def.getBody())
        if (!block.empty() && isa<fn::RetOp>(&block.back()))
          rets.push_back(&block.back());
      for (Operation *ret : rets)
        if (alt.index < ret->getNumOperands())
          rebuildWithout(ret, ArrayRef<unsigned>(alt.index), {});
      results.erase(results.begin() + alt.index);
      setFunctionType(op, inputs, results);
      return success();
    }
    case ReturnValue: {
      Operation *ret = soleReturn(def);
      if (!ret || alt.index >= ret->getNumOperands() || alt.index >= results.size())
        return failure();
      Operation *producer = nullptr;
      unsigned k = 0;
      for (Operation &inner : *ret->getBlock())
        if (k++ == (alt.sub >> 8)) {
          producer = &inner;
          break;
        }
      if (!producer || producer == ret || (alt.sub & 0xff) >= producer->getNumResults())
        return failure();
      Value value = producer->getResult(alt.sub & 0xff);
      ret->setOperand(alt.index, value);
      results[alt.index] = value.getType();
      setFunctionType(op, inputs, results);
      return success();
    }
    case ResultsToArguments: {
      if (def.isDeclaration())
        return failure();
      Operation *target = nullptr;
      unsigned k = 0;
      for (Operation &inner : def.getBody().getOps())
        if (k++ == alt.index) {
          target = &inner;
          break;
        }
      if (!target || target->getNumResults() == 0)
        return failure();
      Block &entry = def.getBody().front();
      for (Value r : target->getResults()) {
        inputs.push_back(r.getType());
        r.replaceAllUsesWith(entry.addArgument(r.getType(), op->getLoc()));
      }
      target->erase();
      setFunctionType(op, inputs, results);
      return success();
    }
    case Rename: {
      if (!table)
        return failure();
      std::string name = shorterName(SymbolUseIndex(table), def.getSymName());
      if (name.empty())
        return failure();
      std::string old = def.getSymName().str();
      SymbolRefAttr newRef = SymbolRefAttr::get(op->getContext(), name);
      table->walk([&](Operation *user) {
        for (const NamedAttribute &attr : std::vector<NamedAttribute>(user->getAttrs().begin(), user->getAttrs().end()))
          if (auto ref = dyn_cast<SymbolRefAttr>(attr.value); ref && ref.getValue() == old)
            user->setAttr(attr.getNameStr(), newRef);
      });
      op->setAttr("name", StringAttr::get(op->getContext(), name));
      return success();
    }
    case DropPrivate:
      op->removeAttr("private");
      return success();
    }
    return failure();
  }

  std::string describe(Operation *op, const StructuralAlternative &alt) const override {
    switch (alt.kind) {
    case DropArgument:
      return "drop unused argument " + std::to_string(alt.index) + " of " + symbolText(op);
    case MergeArgument:
      return "use argument " + std::to_string(alt.sub) + " for argument " + std::to_string(alt.index) + " of " +
             symbolText(op) + " and drop it";
    case DropResult:
      return "drop unused result " + std::to_string(alt.index) + " of " + symbolText(op);
    case ReturnValue:
      return "return result " + std::to_string(alt.sub & 0xff) + " of op " + std::to_string(alt.sub >> 8) +
             " of the returning block as result " + std::to_string(alt.index) + " of " + symbolText(op);
    case ResultsToArguments:
      return "replace op " + std::to_string(alt.index) + " of " + symbolText(op) + " by new arguments";
    case Rename:
      return "rename " + symbolText(op) + " to a shorter name";
    case DropPrivate:
      return "drop 'private' of " + symbolText(op);
    case CallToZeros:
      return "replace the call by zeros";
    }
    return "?";
  }
};

//===----------------------------------------------------------------------===//
// ctl
//===----------------------------------------------------------------------===//

enum CtlKind : unsigned { IfToRegion, IfDropResult, LoopToInits, LoopToOneIteration, LoopDropCarried };

/// Whether `region` is one block that ends in ctl.yield.
bool yieldsOnce(Region &region) {
  return region.hasOneBlock() && !region.front().empty() && isa<ctl::YieldOp>(&region.front().back());
}

struct CtlStructuralReductions : public DialectStructuralReductionInterface {
  explicit CtlStructuralReductions(Dialect *d) : DialectStructuralReductionInterface(d) {}

  void collect(Operation *op, const SymbolUseIndex &,
               SmallVectorImpl<StructuralAlternative> &out) const override {
    if (auto ifOp = dyn_cast<ctl::IfOp>(op)) {
      for (unsigned r = 0; r < 2; ++r) {
        Region &region = op->getRegion(r);
        if (yieldsOnce(region) || (region.empty() && op->getNumResults() == 0))
          out.push_back({this, IfToRegion, r});
      }
      if (yieldsOnce(op->getRegion(0)) && yieldsOnce(op->getRegion(1)))
        for (unsigned k = 0; k < op->getNumResults(); ++k)
          if (op->getResult(k).use_empty())
            out.push_back({this, IfDropResult, k});
      return;
    }
    if (auto loop = dyn_cast<ctl::LoopOp>(op)) {
      out.push_back({this, LoopToInits});
      if (yieldsOnce(loop.getBody())) {
        out.push_back({this, LoopToOneIteration});
        Block &body = loop.getBody().front();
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
      if (!isa<ctl::IfOp>(op) || alt.index >= op->getNumResults() || !op->getResult(alt.index).use_empty() ||
          !yieldsOnce(op->getRegion(0)) || !yieldsOnce(op->getRegion(1)))
        return failure();
      for (unsigned r = 0; r < 2; ++r)
        rebuildWithout(&op->getRegion(r).front().back(), ArrayRef<unsigned>(alt.index), {});
      rebuildWithout(op, {}, ArrayRef<unsigned>(alt.index));
      return success();
    }
    case LoopToInits: {
      auto loop = dyn_cast<ctl::LoopOp>(op);
      if (!loop)
        return failure();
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
      body.getArgument(alt.index + 1).replaceAllUsesWith(op->getOperand(alt.index + 3));
      body.eraseArgument(alt.index + 1);
      rebuildWithout(op, ArrayRef<unsigned>(alt.index + 3), ArrayRef<unsigned>(alt.index));
      return success();
    }
    case LoopToOneIteration: {
      auto loop = dyn_cast<ctl::LoopOp>(op);
      if (!loop || !yieldsOnce(loop.getBody()))
        return failure();
      Block *body = &loop.getBody().front();
      std::vector<Value> args{op->getOperand(0)};
      for (Value v : loop.getInits())
        args.push_back(v);
      if (args.size() != body->getNumArguments())
        return failure();
      Operation *yield = &body->back();
      std::vector<Value> results;
      for (Value v : yield->getOperands()) {
        auto arg = dyn_cast<BlockArgument>(v);
        results.push_back(arg && arg.getOwner() == body ? args[arg.getArgNumber()] : v);
      }
      rewriter.eraseOp(yield);
      rewriter.inlineBlockBefore(body, op->getBlock(), op, ValueRange(args));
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
    case LoopDropCarried:
      return "drop carried value " + std::to_string(alt.index) + " of the loop (its result is unused)";
    }
    return "?";
  }
};

//===----------------------------------------------------------------------===//
// num
//===----------------------------------------------------------------------===//

/// The values a constant may shrink to, in the order tried: 0, 1, half.
struct NumStructuralReductions : public DialectStructuralReductionInterface {
  explicit NumStructuralReductions(Dialect *d) : DialectStructuralReductionInterface(d) {}

  static std::optional<Attribute> smaller(num::ConstOp c, unsigned which) {
    Attribute value = c.getValue();
    if (auto i = dyn_cast_if_present<IntegerAttr>(value)) {
      int128_t v = i.getValue(), magnitude = v < 0 ? -v : v;
      int128_t candidates[] = {0, 1, v / 2};
      int128_t limits[] = {0, 1, 2};
      if (which > 2 || magnitude <= limits[which])
        return std::nullopt;
      return Attribute(IntegerAttr::get(i.getType(), candidates[which]));
    }
    if (auto f = dyn_cast_if_present<FloatAttr>(value)) {
      double v = f.getValue(), magnitude = v < 0 ? -v : v;
      double candidates[] = {0.0, 1.0, v / 2};
      double limits[] = {0.0, 1.0, 2.0};
      // An infinity halves to itself: no change, kept for ever.
      if (which > 2 || !(magnitude > limits[which]) || candidates[which] == v)
        return std::nullopt;
      return Attribute(FloatAttr::get(f.getType(), candidates[which]));
    }
    return std::nullopt;
  }

  void collect(Operation *op, const SymbolUseIndex &,
               SmallVectorImpl<StructuralAlternative> &out) const override {
    auto c = dyn_cast<num::ConstOp>(op);
    if (!c)
      return;
    for (unsigned which = 0; which < 3; ++which)
      if (smaller(c, which))
        out.push_back({this, 0, which, 0, /*allowSameSize=*/true});
  }

  LogicalResult apply(Operation *op, const StructuralAlternative &alt) const override {
    auto c = dyn_cast<num::ConstOp>(op);
    std::optional<Attribute> value = c ? smaller(c, alt.index) : std::nullopt;
    if (!value)
      return failure();
    op->setAttr("value", *value);
    return success();
  }

  std::string describe(Operation *, const StructuralAlternative &alt) const override {
    static const char *what[] = {"replace the constant by 0", "replace the constant by 1", "halve the constant"};
    return alt.index < 3 ? what[alt.index] : "?";
  }
};
} // namespace

void vorl::registerStructuralReductionInterfaces(DialectRegistry &registry) {
  registry.addExtension([](VORLContext *ctx) {
    auto attach = [&](StringRef ns, auto make) {
      Dialect *d = ctx->getLoadedDialect(ns);
      if (d && !d->getRegisteredInterface(DialectStructuralReductionInterface::getInterfaceID()))
        d->attachInterface(make(d));
    };
    attach("num", [](Dialect *d) { return std::make_unique<NumStructuralReductions>(d); });
    attach("ctl", [](Dialect *d) { return std::make_unique<CtlStructuralReductions>(d); });
    attach("fn", [](Dialect *d) { return std::make_unique<FnStructuralReductions>(d); });
  });
}
