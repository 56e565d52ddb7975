//===- FnStructuralReductions.cpp - fn's structural reductions -------------===//
//
// Each reduction is offered only where it keeps the IR valid: an argument is
// dropped only when unused, a result only when no call uses it, a function
// is retyped (to return another value of its returning block) only when
// nothing calls it, or together with its calls (a block ended by a return).
//
//===----------------------------------------------------------------------===//
#include "StructuralReductionsDetail.h"

#include "vorl/dialects/Ctl.h"
#include "vorl/dialects/Fn.h"
#include "vorl/dialects/Num.h"
#include "vorl/host/ir/Builder.h"
#include "vorl/host/ir/Context.h"

#include <algorithm>

using namespace vorl;
using namespace vorl::detail;

namespace {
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

enum FnKind : unsigned {
  DropArgument,
  MergeArgument,
  DropResult,
  ReturnValue,
  ResultsToArguments,
  Rename,
  DropPrivate,
  CallToZeros,
  ReturnHere,
  RetargetCall,
  BlockArgumentsToArguments,
  MergeArgumentRetyped,
  ConstantToArgument,
  DropArguments,
  AllBlockArgumentsToArguments
};

/// The constants of `def`'s body in pre-order.
std::vector<Operation *> constantsOf(fn::DefOp def) {
  std::vector<Operation *> constants;
  def.getOperation()->walk(
      [&](Operation *op) {
        if (op->hasTrait(OpTrait::ConstantLike) && op->getNumResults() == 1 && !op->getNumRegions())
          constants.push_back(op);
      },
      WalkOrder::PreOrder);
  return constants;
}

/// Gives the values that `uses` (operands now of type `to`) feed the new
/// type where they had `from`: results of their ops, the results an if's
/// yield gives, the function's result a return gives. False where a result
/// of `def` would change while something calls it.
bool retypeForward(fn::DefOp def, std::vector<OpOperand *> uses, Type from, Type to, bool called,
                   std::vector<Type> &results) {
  std::vector<Value> changed;
  auto retype = [&](Value v) {
    if (v.getType() == from) {
      v.setType(to);
      changed.push_back(v);
    }
  };
  for (size_t guard = 0; !uses.empty() && guard < 100000; ++guard) {
    OpOperand *use = uses.back();
    uses.pop_back();
    Operation *user = use->getOwner();
    unsigned k = use->getOperandNumber();
    if (isa<fn::RetOp>(user) && user->getParentOp() == def.getOperation()) {
      if (k < results.size() && results[k] == from) {
        if (called)
          return false;
        results[k] = to;
      }
    } else if (isa<ctl::YieldOp>(user) && isa<ctl::IfOp>(user->getParentOp())) {
      if (k < user->getParentOp()->getNumResults())
        retype(user->getParentOp()->getResult(k));
    } else if (user->getNumRegions() == 0 && !user->getNumSuccessors()) {
      for (Value r : user->getResults())
        retype(r);
    }
    for (; !changed.empty(); changed.pop_back())
      for (OpOperand &next : changed.back().getUses())
        uses.push_back(&next);
  }
  return true;
}

/// ReturnHere's codes: which value of the block ends it (an op's result is
/// (op << 8) | result).
constexpr unsigned returnNothing = 0x7fffffff, returnArgument = 0x80000000;
/// ReturnHere's flag on the block number: the block, unreachable, first
/// takes the place of the entry block's terminator.
constexpr unsigned intoEntry = 0x10000;

/// Whether argument `i` of `def` is unused but for calls of `def` that pass
/// it back as the same argument.
bool onlyPassedBack(fn::DefOp def, unsigned i) {
  for (OpOperand &use : def.getBody().front().getArgument(i).getUses()) {
    auto call = dyn_cast<fn::CallOp>(use.getOwner());
    if (!call || call.getCallee() != def.getSymName() || use.getOperandNumber() != i)
      return false;
  }
  return true;
}

/// Whether `value` is kept alive by more than the ops of its block: an op
/// with regions uses it, or a branch passes it on, or an op nested deeper.
bool keptThrough(Value value, Block *block) {
  for (OpOperand &use : value.getUses()) {
    Operation *user = use.getOwner();
    if (user->getBlock() != block || user->getNumRegions() || user->getNumSuccessors())
      return true;
  }
  return false;
}

/// Replaces `op` by `replacement` for the uses of its results that exist
/// (zeros of their types where `replacement` has none); false if a type has
/// no zero.
bool replaceResultsOrZero(Operation *op, Operation *replacement) {
  for (unsigned i = 0; i < op->getNumResults(); ++i) {
    Value old = op->getResult(i);
    if (old.use_empty())
      continue;
    Value with = replacement && i < replacement->getNumResults() &&
                         replacement->getResult(i).getType() == old.getType()
                     ? Value(replacement->getResult(i))
                     : zeroBefore(op, old.getType());
    if (!with)
      return false;
    old.replaceAllUsesWith(with);
  }
  return true;
}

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
      // Another function of the same type instead, its own first: the
      // callee may then go.
      auto own = op->getParentOfType<fn::DefOp>();
      Operation *found = symbols.lookup(call.getCallee());
      auto callee = found ? dyn_cast<fn::DefOp>(found) : fn::DefOp();
      if (!own || !callee || !callee.getFunctionType())
        return;
      if (own != callee && own.getFunctionType() == callee.getFunctionType())
        out.push_back({this, RetargetCall, 0});
      // Its own function, retyped to the callee's results where nothing
      // calls it and the inputs agree.
      else if (own != callee && own.getFunctionType().getInputs() == callee.getFunctionType().getInputs() &&
               symbols.getUsers(own.getSymName()).empty())
        out.push_back({this, RetargetCall, 2});
      for (Operation *other : symbols.getDefinitionsOfType(callee->getAttr("type")))
        if (auto def = dyn_cast<fn::DefOp>(other); def && def != callee && def != own) {
          out.push_back({this, RetargetCall, 1});
          break;
        }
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
    // All of them in one test first: a test seldom needs an unused one.
    size_t firstDrop = out.size();
    for (unsigned i = 0; i < type.getInputs().size(); ++i)
      if (def.isDeclaration() || onlyPassedBack(def, i))
        out.push_back({this, DropArgument, i});
    offerAllFirst(out, firstDrop, DropArguments);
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
    // be returned instead (retyping the function).
    if (calls.empty() && !def.isDeclaration())
      if (Operation *ret = soleReturn(def))
        for (unsigned i = 0; i < ret->getNumOperands() && i < type.getResults().size() && ret->getOperand(i); ++i) {
          unsigned k = 0;
          for (Operation &inner : *ret->getBlock()) {
            if (&inner == ret || k >= 0x1000000)
              break;
            for (unsigned r = 0; r < inner.getNumResults() && r < 0x100; ++r)
              if (inner.getResult(r).getType() != ret->getOperand(i).getType())
                out.push_back({this, ReturnValue, i, (k << 8) | r});
            ++k;
          }
        }
    // After the retypes (tried first: returning the value a test needs
    // keeps it alive), a result no call uses may go.
    for (unsigned i = 0; i < type.getResults().size(); ++i) {
      bool unused = true;
      for (Operation *call : calls)
        unused &= i < call->getNumResults() && call->getResult(i).use_empty();
      if (unused)
        out.push_back({this, DropResult, i});
    }
    // A used argument replaced by one of another type, what it reaches
    // retyped: one argument serves for both.
    if (!def.isDeclaration())
      for (unsigned i = 0; i < type.getInputs().size(); ++i) {
        if (def.getBody().front().getArgument(i).use_empty())
          continue;
        std::vector<Type> tried{type.getInputs()[i]};
        for (unsigned j = 0; j < type.getInputs().size(); ++j)
          if (std::find(tried.begin(), tried.end(), type.getInputs()[j]) == tried.end()) {
            tried.push_back(type.getInputs()[j]);
            out.push_back({this, MergeArgumentRetyped, i, j});
          }
      }
    // A constant made a new argument; each call passes a value of its own of
    // that type. (Where nothing calls, ResultsToArguments has those of the
    // body's top level.)
    if (!def.isDeclaration()) {
      std::vector<Operation *> constants = constantsOf(def);
      for (unsigned k = 0; k < constants.size(); ++k)
        if (!calls.empty() || constants[k]->getParentOp() != op)
          out.push_back({this, ConstantToArgument, k});
    }
    // A block ended right after a value that a loop, an if or a branch
    // keeps alive, by a return of it; a branch replaced by a return.
    if (!def.isDeclaration()) {
      DenseMap<Block *, bool> unreachable;
      for (Block *block : unreachableBlocks(def.getBody()))
        unreachable.insert(block, true);
      unsigned b = 0;
      for (Block &block : def.getBody()) {
        if (b >= 0x10000)
          break;
        if (unreachable.contains(&block)) {
          // A value an unreachable block keeps is returned from the entry,
          // which goes on with that block.
          unsigned k = 0;
          for (Operation &inner : block) {
            if (!block.hasNoPredecessors() || &inner == &block.back() || k >= 0x400000)
              break;
            for (unsigned r = 0; r < inner.getNumResults() && r < 0x100; ++r)
              if (keptThrough(inner.getResult(r), &block))
                out.push_back({this, ReturnHere, b | intoEntry, (k << 8) | r});
            ++k;
          }
          ++b;
          continue;
        }
        if (b != 0)
          for (unsigned a = 0; a < block.getNumArguments() && a < 0x10000; ++a)
            if (keptThrough(block.getArgument(a), &block))
              out.push_back({this, ReturnHere, b, returnArgument | a});
        unsigned k = 0;
        for (Operation &inner : block) {
          if (&inner == &block.back() || k >= 0x400000)
            break;
          for (unsigned r = 0; r < inner.getNumResults() && r < 0x100; ++r)
            if (keptThrough(inner.getResult(r), &block))
              out.push_back({this, ReturnHere, b, (k << 8) | r});
          ++k;
        }
        if (!block.empty() && block.back().getNumSuccessors())
          out.push_back({this, ReturnHere, b, returnNothing});
        ++b;
      }
    }
    // An op of the body replaced by new arguments: an opaque value without
    // the op that made it.
    if (calls.empty() && !def.isDeclaration()) {
      unsigned k = 0;
      for (Operation &inner : def.getBody().getOps()) {
        // (Not a terminator: its block would be left without one.)
        bool candidate = inner.getNumResults() != 0 && !inner.use_empty() && !inner.getNumSuccessors() &&
                         !inner.hasTrait(OpTrait::IsTerminator) && k < 0x10000;
        for (Value r : inner.getResults())
          candidate &= r.getType().isNumeric();
        if (candidate)
          out.push_back({this, ResultsToArguments, k});
        ++k;
      }
    }
    // The arguments of a later block made the function's, and the block
    // merged into its only predecessor where it has one.
    // Those of every such block in one test first.
    if (calls.empty() && !def.isDeclaration()) {
      size_t first = out.size();
      unsigned b = 0;
      for (Block &block : def.getBody()) {
        if (b != 0 && block.getNumArguments() && b < 0x10000)
          out.push_back({this, BlockArgumentsToArguments, b});
        ++b;
      }
      offerAllFirst(out, first, AllBlockArgumentsToArguments);
    }
    if (!shorterName(symbols, def.getSymName()).empty())
      out.push_back({this, Rename});
    if (def.isPrivate())
      out.push_back({this, DropPrivate});
  }

  /// Before the alternatives of `out` from `first` on (one kind, one each),
  /// `all` of them in one, where there are several.
  void offerAllFirst(SmallVectorImpl<StructuralAlternative> &out, size_t first, FnKind all) const {
    if (out.size() - first > 1)
      out.insert(out.begin() + ptrdiff_t(first), StructuralAlternative{this, all, 0});
  }

  LogicalResult apply(Operation *op, const StructuralAlternative &alt) const override {
    if (alt.kind == RetargetCall)
      return retargetCall(op, alt);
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
    case AllBlockArgumentsToArguments: {
      // From the last block: one that merges or goes moves only those after it.
      bool changed = false;
      unsigned blocks = def.isDeclaration() ? 0 : unsigned(def.getBody().getBlocks().size());
      for (unsigned b = blocks; b-- > 1;)
        changed |= succeeded(apply(op, {this, BlockArgumentsToArguments, b}));
      return success(changed);
    }
    case DropArguments: {
      // From the last, so the indices still to drop stay in place.
      bool dropped = false;
      for (unsigned i = unsigned(inputs.size()); i-- > 0;)
        if (def.isDeclaration() || onlyPassedBack(def, i))
          dropped |= succeeded(apply(op, {this, DropArgument, i}));
      return success(dropped);
    }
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
        if (!onlyPassedBack(def, alt.index))
          return failure();
      } else if (alt.kind == MergeArgument) {
        return failure();
      }
      // The calls go first: those of its own may be the argument's uses.
      for (Operation *call : callsTo(table, def.getSymName()))
        if (alt.index < call->getNumOperands())
          rebuildWithout(call, ArrayRef<unsigned>(alt.index), {});
      if (!def.isDeclaration()) {
        Block &entry = def.getBody().front();
        if (!entry.getArgument(alt.index).use_empty())
          return failure();
        entry.eraseArgument(alt.index);
      }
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
      if (!target || target->getNumResults() == 0 || target->getNumSuccessors() ||
          target->hasTrait(OpTrait::IsTerminator))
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
      SymbolUseIndex symbols(table);
      std::string name = shorterName(symbols, def.getSymName());
      if (name.empty())
        return failure();
      std::string old = def.getSymName().str();
      SymbolRefAttr newRef = SymbolRefAttr::get(op->getContext(), name);
      for (Operation *user : symbols.getUsers(old))
        for (const NamedAttribute &attr : std::vector<NamedAttribute>(user->getAttrs().begin(), user->getAttrs().end()))
          if (Attribute renamed = replaceSymbolRefs(attr.value, old, newRef); renamed != attr.value)
            user->setAttr(attr.getNameStr(), renamed);
      op->setAttr("name", StringAttr::get(op->getContext(), name));
      return success();
    }
    case DropPrivate:
      op->removeAttr("private");
      return success();
    case ReturnHere:
      return returnHere(def, alt, table);
    case MergeArgumentRetyped: {
      if (def.isDeclaration() || alt.index >= inputs.size() || alt.sub >= inputs.size() ||
          inputs[alt.index] == inputs[alt.sub] || !table)
        return failure();
      Block &entry = def.getBody().front();
      BlockArgument arg = entry.getArgument(alt.index);
      std::vector<OpOperand *> uses;
      for (OpOperand &use : arg.getUses())
        uses.push_back(&use);
      arg.replaceAllUsesWith(entry.getArgument(alt.sub));
      std::vector<Operation *> calls = callsTo(table, def.getSymName());
      if (!retypeForward(def, uses, inputs[alt.index], inputs[alt.sub], !calls.empty(), results))
        return failure();
      entry.eraseArgument(alt.index);
      for (Operation *call : calls)
        if (alt.index < call->getNumOperands())
          rebuildWithout(call, ArrayRef<unsigned>(alt.index), {});
      inputs.erase(inputs.begin() + alt.index);
      setFunctionType(op, inputs, results);
      return success();
    }
    case ConstantToArgument: {
      std::vector<Operation *> constants = def.isDeclaration() ? std::vector<Operation *>() : constantsOf(def);
      if (alt.index >= constants.size() || !table)
        return failure();
      Operation *constant = constants[alt.index];
      Value value = constant->getResult(0);
      Type t = value.getType();
      inputs.push_back(t);
      value.replaceAllUsesWith(def.getBody().front().addArgument(t, op->getLoc()));
      // Each call passes the nearest value of that type it has (a call of
      // its own passes the new argument rather than the constant).
      std::vector<std::pair<Operation *, Value>> passed;
      for (Operation *call : callsTo(table, def.getSymName())) {
        Value own = findInScope(call, [&](Value v) { return v != value && v.getType() == t; });
        if (!own)
          return failure();
        passed.push_back({call, own});
      }
      constant->erase();
      // One call's result may be what another passes: all copies are made
      // before any call goes, so no copy takes a value that is gone.
      OpBuilder builder(op->getContext());
      std::vector<std::pair<Operation *, Operation *>> copies;
      for (auto &[call, own] : passed) {
        std::vector<Value> operands = call->getOperands().vec();
        operands.push_back(own);
        builder.setInsertionPoint(call);
        std::vector<Type> types = call->getResultTypes().vec();
        copies.push_back({call, builder.create<fn::CallOp>(call->getLoc(), def.getSymName(), TypeRange(types),
                                                           ValueRange(operands))});
      }
      for (auto &[call, copy] : copies)
        call->replaceAllUsesWith(copy);
      for (auto &[call, copy] : copies)
        call->erase();
      setFunctionType(op, inputs, results);
      return success();
    }
    case BlockArgumentsToArguments: {
      Block *block = def.isDeclaration() ? nullptr : blockAt(def.getBody(), alt.index);
      if (!block || block->isEntryBlock() || !block->getNumArguments())
        return failure();
      for (BlockOperand *use = block->getFirstPredecessorUse(); use; use = use->getNextUse())
        if (use->getNumSuccessorOperands() != block->getNumArguments())
          return failure();
      Block &entry = def.getBody().front();
      for (Value arg : block->getArguments()) {
        inputs.push_back(arg.getType());
        arg.replaceAllUsesWith(entry.addArgument(arg.getType(), op->getLoc()));
      }
      std::vector<Operation *> branches;
      for (BlockOperand *use = block->getFirstPredecessorUse(); use; use = use->getNextUse())
        if (std::find(branches.begin(), branches.end(), use->getOwner()) == branches.end())
          branches.push_back(use->getOwner());
      for (Operation *branch : branches) {
        SmallVector<unsigned, 4> dropped;
        for (unsigned s = 0; s < branch->getNumSuccessors(); ++s)
          if (branch->getSuccessor(s) == block)
            for (unsigned a = 0; a < block->getNumArguments(); ++a)
              dropped.push_back(branch->getSuccessorOperandStart(s) + a);
        std::sort(dropped.begin(), dropped.end());
        rebuildWithout(branch, dropped, {});
      }
      while (block->getNumArguments())
        block->eraseArgument(block->getNumArguments() - 1);
      setFunctionType(op, inputs, results);
      // With its only predecessor an unconditional branch, the block merges.
      BlockOperand *use = block->getFirstPredecessorUse();
      Operation *branch = use && !use->getNextUse() ? use->getOwner() : nullptr;
      if (branch && branch->getNumSuccessors() == 1 && branch->getNumOperands() == 0 && !branch->getNumResults() &&
          !branch->getNumRegions() && branch->getBlock() != block) {
        Block *pred = branch->getBlock();
        branch->erase();
        pred->takeOpsFrom(*block);
        block->erase();
      }
      return success();
    }
    }
    return failure();
  }

  /// Ends block `alt.index` after the value `alt.sub` names with a return of
  /// it: what follows in the block goes, then the blocks no longer reached;
  /// the function returns that value's type, its other returns a zero of it,
  /// and each call's old results that are used become zeros.
  static LogicalResult returnHere(fn::DefOp def, const StructuralAlternative &alt, Operation *table) {
    if (def.isDeclaration() || !table)
      return failure();
    bool moved = alt.index & intoEntry;
    Block *block = blockAt(def.getBody(), alt.index & ~intoEntry);
    if (!block || block->empty())
      return failure();
    // An unreachable block would go with the others, and its value too,
    // unless it takes the place of the entry's terminator first.
    std::vector<Block *> unreachable = unreachableBlocks(def.getBody());
    if ((std::find(unreachable.begin(), unreachable.end(), block) != unreachable.end()) != moved)
      return failure();
    if (moved && (!block->hasNoPredecessors() || alt.sub == returnNothing || (alt.sub & returnArgument)))
      return failure();
    Value value;
    Operation *cut = nullptr;
    if (alt.sub == returnNothing) {
      cut = &block->back();
    } else if (alt.sub & returnArgument) {
      if ((alt.sub & 0xffff) >= block->getNumArguments())
        return failure();
      value = block->getArgument(alt.sub & 0xffff);
      cut = &block->front();
    } else {
      Operation *producer = nullptr;
      unsigned k = 0;
      for (Operation &inner : *block)
        if (k++ == (alt.sub >> 8)) {
          producer = &inner;
          break;
        }
      if (!producer || producer == &block->back() || (alt.sub & 0xff) >= producer->getNumResults())
        return failure();
      value = producer->getResult(alt.sub & 0xff);
      cut = producer->getNextNode();
    }
    if (moved) {
      if (def.getBody().front().empty() || !(block = mergeIntoEntry(block)))
        return failure();
    }
    while (!block->empty()) {
      Operation *last = &block->back();
      last->dropAllUses();
      last->erase();
      if (last == cut)
        break;
    }
    OpBuilder builder(def->getContext());
    builder.setInsertionPointToEnd(block);
    builder.create<fn::RetOp>(def->getLoc(), value ? ValueRange(value) : ValueRange());
    (void)eraseUnreachableBlocks(def.getBody());
    // Found after the erasures: a call of its own may have gone with them.
    std::vector<Operation *> calls = callsTo(table, def.getSymName());
    std::vector<Type> results;
    if (value)
      results.push_back(value.getType());
    // The other returns give a zero of the new type.
    std::vector<Operation *> rets;
    for (Block &other : def.getBody())
      if (&other != block && !other.empty() && isa<fn::RetOp>(&other.back()))
        rets.push_back(&other.back());
    for (Operation *ret : rets) {
      std::vector<Value> operands;
      if (value && !(ret->getNumOperands() == 1 && ret->getOperand(0).getType() == value.getType())) {
        Value zero = zeroBefore(ret, value.getType());
        if (!zero)
          return failure();
        operands.push_back(zero);
      } else if (value) {
        operands.push_back(ret->getOperand(0));
      }
      builder.setInsertionPoint(ret);
      builder.create<fn::RetOp>(ret->getLoc(), ValueRange(operands));
      ret->erase();
    }
    for (Operation *call : calls) {
      builder.setInsertionPoint(call);
      Operation *copy =
          builder.create<fn::CallOp>(call->getLoc(), def.getSymName(), TypeRange(results), call->getOperands());
      if (!replaceResultsOrZero(call, copy))
        return failure();
      call->dropAllUses();
      call->erase();
    }
    FunctionType type = def.getFunctionType();
    setFunctionType(def.getOperation(), std::vector<Type>(type.getInputs().begin(), type.getInputs().end()), results);
    return success();
  }

  /// Makes the call name its own function (or the first other of its type) and
  /// erases the old callee if nothing refers to it any more.
  static LogicalResult retargetCall(Operation *op, const StructuralAlternative &alt) {
    auto call = dyn_cast<fn::CallOp>(op);
    Operation *table = call ? symbolTableOf(op) : nullptr;
    if (!table)
      return failure();
    SymbolUseIndex symbols(table);
    Operation *found = symbols.lookup(call.getCallee());
    auto callee = found ? dyn_cast<fn::DefOp>(found) : fn::DefOp();
    if (!callee || !callee.getFunctionType())
      return failure();
    auto own = op->getParentOfType<fn::DefOp>();
    fn::DefOp target = alt.index != 1 ? own : fn::DefOp();
    if (alt.index == 2 && own && own != callee && !own.isDeclaration() &&
        own.getFunctionType().getInputs() == callee.getFunctionType().getInputs() &&
        symbols.getUsers(own.getSymName()).empty()) {
      // Each return gives the nearest values of the callee's result types.
      FunctionType wanted = callee.getFunctionType();
      std::vector<Operation *> rets;
      for (Block &block : own.getBody())
        if (!block.empty() && isa<fn::RetOp>(&block.back()))
          rets.push_back(&block.back());
      OpBuilder builder(op->getContext());
      for (Operation *ret : rets) {
        std::vector<Value> operands;
        for (Type t : wanted.getResults()) {
          Value v = findInScope(ret, [&](Value v) { return v.getType() == t; });
          if (!v)
            return failure();
          operands.push_back(v);
        }
        builder.setInsertionPoint(ret);
        builder.create<fn::RetOp>(ret->getLoc(), ValueRange(operands));
        ret->erase();
      }
      own->setAttr("type", TypeAttr::get(wanted));
    }
    if (alt.index == 1)
      for (Operation *other : symbols.getDefinitionsOfType(callee->getAttr("type")))
        if (auto def = dyn_cast<fn::DefOp>(other); def && def != callee && def != own) {
          target = def;
          break;
        }
    if (!target || target == callee || target.getFunctionType() != callee.getFunctionType())
      return failure();
    op->setAttr("callee", SymbolRefAttr::get(op->getContext(), target.getSymName()));
    bool named = false;
    for (Operation *user : symbols.getUsers(callee.getSymName()))
      named |= user != op;
    if (!named && !callee.getOperation()->isAncestor(op))
      callee->erase();
    return success();
  }

  std::string describe(Operation *op, const StructuralAlternative &alt) const override {
    switch (alt.kind) {
    case MergeArgumentRetyped:
      return "use argument " + std::to_string(alt.sub) + " for argument " + std::to_string(alt.index) + " of " +
             symbolText(op) + ", retyping what it reaches, and drop it";
    case ConstantToArgument:
      return "make constant " + std::to_string(alt.index) + " of " + symbolText(op) +
             " a new argument (each call passes one of its own)";
    case BlockArgumentsToArguments:
      return "make the arguments of block " + std::to_string(alt.index) + " of " + symbolText(op) +
             " arguments of the function";
    case RetargetCall:
      return alt.index == 0   ? "call the calling function instead"
             : alt.index == 2 ? "call the calling function instead, retyped to return the callee's types"
                              : "call another function of the same type";
    case ReturnHere:
      return alt.sub == returnNothing ? "replace the branch ending block " + std::to_string(alt.index) + " of " +
                                            symbolText(op) + " by a return"
          : (alt.index & intoEntry ? "continue the entry of " + symbolText(op) + " with unreachable block " +
                                           std::to_string(alt.index & ~intoEntry) + ", ended"
                                     : "end block " + std::to_string(alt.index) + " of " + symbolText(op)) +
                " with a return of a value it keeps alive";
    case DropArgument:
      return "drop unused argument " + std::to_string(alt.index) + " of " + symbolText(op);
    case DropArguments:
      return "drop every unused argument of " + symbolText(op);
    case AllBlockArgumentsToArguments:
      return "make the arguments of every later block of " + symbolText(op) + " arguments of the function";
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

} // namespace

std::unique_ptr<DialectStructuralReductionInterface> vorl::detail::makeFnStructuralReductions(Dialect *fn) {
  return std::make_unique<FnStructuralReductions>(fn);
}
