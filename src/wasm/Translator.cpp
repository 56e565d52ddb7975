//===- Translator.cpp - A decoded WebAssembly module as vorl IR -----------===//
//
// One walk over each function body with the wasm operand stack held as IR
// values and the locals as the values they hold now; every construct that
// control can leave by a branch carries, in its block arguments, the locals
// that it writes (the others hold at every branch what they held on entry).
// Constants are made once per function, at the top of the entry block.
// After the walk, block arguments that are trivial (one value from every
// predecessor) or dead are removed, and the branches rebuilt without them.
//
//===----------------------------------------------------------------------===//
#include "vorl/wasm/Import.h"
#include "vorl/dialects/Ctl.h"
#include "vorl/dialects/Fn.h"
#include "vorl/dialects/Num.h"
#include "vorl/dialects/Wasm.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/support/DenseMap.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

using namespace vorl;
using namespace vorl::wasm;

namespace {

/// How a plain numeric instruction translates.
enum class Form : uint8_t { None, Binary, Unary, Cmp, Eqz, Cast, ExtendIn };

// The row that numericInfo returns for one opcode. A row left at its defaults has Form::None,
// which marks an opcode the tables don't cover.
struct NumericInfo {
  Form form = Form::None;
  const char *name = nullptr; ///< the op; for Cmp the predicate
  uint8_t resultType = 0;     ///< Cast: the result's value type; ExtendIn: the narrow width
};

// Maps an opcode to the op that replaces it, without looking at operand types. The i32 and i64
// ranges share the integer tables, and f32 and f64 share the float ones, because translate takes
// the operand type from the values it pops.
NumericInfo numericInfo(uint16_t op) {
  static const char *intCmp[] = {"eq", "ne", "lt", "ult", "gt", "ugt", "le", "ule", "ge", "uge"};
  // The float inequality is the unordered predicate: wasm's ne is true when either side is NaN,
  // while its other float comparisons are false then.
  static const char *floatCmp[] = {"eq", "une", "lt", "gt", "le", "ge"};
  static const char *intUnary[] = {"num.clz", "num.ctz", "num.popcnt"};
  static const char *intBinary[] = {"num.add", "num.sub", "num.mul", "wasm.div_s", "wasm.div_u",
                                    "wasm.rem_s", "wasm.rem_u", "num.and", "num.or", "num.xor",
                                    "num.shl", "num.shr", "num.ushr", "num.rotl", "num.rotr"};
  static const char *floatUnary[] = {"num.abs", "num.neg", "num.ceil", "num.floor", "num.trunc", "num.nearest", "num.sqrt"};
  static const char *floatBinary[] = {"num.add", "num.sub", "num.mul", "num.div", "num.min", "num.max", "num.copysign"};
  const uint8_t I32 = 0x7f, I64 = 0x7e, F32 = 0x7d, F64 = 0x7c;
  if (op == 0x45 || op == 0x50) return {Form::Eqz, "eq"};
  // Subtracting the range's first opcode gives the table index, so the tables must stay in opcode
  // order. For example 0x49 gives 0x49 - 0x46 = 3, which is "ult", and 0x54 gives 0x54 - 0x51 = 3,
  // the same entry for 64-bit operands.
  if (op >= 0x46 && op <= 0x4f) return {Form::Cmp, intCmp[op - 0x46]};
  if (op >= 0x51 && op <= 0x5a) return {Form::Cmp, intCmp[op - 0x51]};
  if (op >= 0x5b && op <= 0x60) return {Form::Cmp, floatCmp[op - 0x5b]};
  if (op >= 0x61 && op <= 0x66) return {Form::Cmp, floatCmp[op - 0x61]};
  if (op >= 0x67 && op <= 0x69) return {Form::Unary, intUnary[op - 0x67]};
  if (op >= 0x6a && op <= 0x78) return {Form::Binary, intBinary[op - 0x6a]};
  if (op >= 0x79 && op <= 0x7b) return {Form::Unary, intUnary[op - 0x79]};
  if (op >= 0x7c && op <= 0x8a) return {Form::Binary, intBinary[op - 0x7c]};
  if (op >= 0x8b && op <= 0x91) return {Form::Unary, floatUnary[op - 0x8b]};
  if (op >= 0x92 && op <= 0x98) return {Form::Binary, floatBinary[op - 0x92]};
  if (op >= 0x99 && op <= 0x9f) return {Form::Unary, floatUnary[op - 0x99]};
  if (op >= 0xa0 && op <= 0xa6) return {Form::Binary, floatBinary[op - 0xa0]};
  switch (op) {
  case 0xa7: return {Form::Cast, "num.wrap", I32};
  // Paired opcodes differ only in their source type, which the popped operand already carries, so
  // one row serves both. Only the result type has to be stated.
  case 0xa8: case 0xaa: return {Form::Cast, "wasm.trunc_s", I32};
  case 0xa9: case 0xab: return {Form::Cast, "wasm.trunc_u", I32};
  case 0xac: return {Form::Cast, "num.sext", I64};
  case 0xad: return {Form::Cast, "num.zext", I64};
  case 0xae: case 0xb0: return {Form::Cast, "wasm.trunc_s", I64};
  case 0xaf: case 0xb1: return {Form::Cast, "wasm.trunc_u", I64};
  case 0xb2: case 0xb4: return {Form::Cast, "num.itof", F32};
  case 0xb3: case 0xb5: return {Form::Cast, "num.utof", F32};
  case 0xb6: return {Form::Cast, "num.fnarrow", F32};
  case 0xb7: case 0xb9: return {Form::Cast, "num.itof", F64};
  case 0xb8: case 0xba: return {Form::Cast, "num.utof", F64};
  case 0xbb: return {Form::Cast, "num.fwiden", F64};
  case 0xbc: return {Form::Cast, "num.bitcast", I32};
  case 0xbd: return {Form::Cast, "num.bitcast", I64};
  case 0xbe: return {Form::Cast, "num.bitcast", F32};
  case 0xbf: return {Form::Cast, "num.bitcast", F64};
  // These sign-extend the low bits of a value in place. The number is the narrow width in bits;
  // the wide type is the operand's own, so the i32 and i64 forms share a row.
  case 0xc0: case 0xc2: return {Form::ExtendIn, nullptr, 8};
  case 0xc1: case 0xc3: return {Form::ExtendIn, nullptr, 16};
  case 0xc4: return {Form::ExtendIn, nullptr, 32};
  case PrefixFC + 0: case PrefixFC + 2: return {Form::Cast, "num.ftoi_sat", I32};
  case PrefixFC + 1: case PrefixFC + 3: return {Form::Cast, "num.ftou_sat", I32};
  case PrefixFC + 4: case PrefixFC + 6: return {Form::Cast, "num.ftoi_sat", I64};
  case PrefixFC + 5: case PrefixFC + 7: return {Form::Cast, "num.ftou_sat", I64};
  }
  return {};
}

/// Interned op names, looked up once per module rather than per op.
class Names {
public:
  explicit Names(VORLContext *ctx) : ctx(ctx) {}
  // The lookup compares pointers, not text. Callers must therefore pass strings that stay put and
  // unchanged, such as literals: a reused buffer would get the name cached for its earlier
  // contents. Equal text at two addresses only costs a second entry.
  OperationName get(const char *name) {
    auto it = cache.find(name);
    if (it != cache.end())
      return it->second;
    OperationName n(name, ctx);
    cache.emplace(name, n);
    return n;
  }

private:
  VORLContext *ctx;
  std::unordered_map<const void *, OperationName> cache; // keyed by the literal's address
};

class ModuleTranslator;

/// The most block arguments for locals that one function's constructs may
/// have before pruning (each construct carries the locals written in it, so
/// deep nesting that writes many locals grows as depth times locals: a
/// 136 KB module asked for 64M of them and 8 GB).
constexpr size_t maxCarriedLocals = size_t(1) << 21;

// A named attribute on its way to make, which copies each pair into the operation state.
struct Attr {
  const char *name;
  Attribute value;
};

/// One control construct being translated.
struct Frame {
  uint16_t op;             ///< 0 for the function body
  std::vector<Type> params, results;
  // Taken after an if's condition is popped, with the parameters subtracted: a stack of 5 values
  // under a construct with 2 parameters gives 3. The end and the else cut the stack back to this
  // size.
  size_t height;           ///< stack size below the construct's parameters
  // Stays null for a loop, whose end is reached only by falling through. Otherwise the block is
  // detached when made, and endFrame either appends it to the body or deletes it.
  Block *cont = nullptr;   ///< where control goes after the end (results, then locals)
  Block *header = nullptr; ///< a loop's header (parameters, then locals)
  // Set only for an if that has an else or takes parameters. Other ifs send their false edge
  // straight to cont.
  Block *elseBlock = nullptr;
  std::vector<Value> elseParams;
  std::vector<Value> elseLocals; ///< the carried locals on entry, for the false edge
  // Points into writtenSets, which run fills completely before the first frame is made. Growing
  // that vector during translation would leave these pointers dangling. Null for the function
  // body, which carries no locals.
  const std::vector<uint32_t> *carried = nullptr; ///< the locals the construct writes, ascending
  bool sawElse = false;
};

// Translates one function and is good for one run, as its state builds up and is not reset. run
// scans the body for the locals that each construct must carry, feeds the instructions to
// translate, then prunes. The vectors stack and locals describe the current point of the code;
// frames holds the open constructs, innermost last, so a branch of depth d refers to frames[size -
// 1 - d].
class FunctionTranslator {
public:
  FunctionTranslator(ModuleTranslator &mt, const Function &f, fn::DefOp def);
  /// Translates the body; false, with `error` set, if its constructs would
  /// carry more locals in all than maxCarriedLocals.
  bool run(DecodeError &error);

private:
  Type type(ValType t) const;
  Value pop() {
    Value v = stack.back();
    stack.pop_back();
    return v;
  }
  Value constant(Type t, uint64_t bits);
  Value condition(Value i32);
  Value boolToI32(Value i1);
  Operation *make(const char *name, ArrayRef<Value> operands, ArrayRef<Type> results, ArrayRef<Attr> attrs = {});
  Block *newBlock(ArrayRef<Type> types, const std::vector<uint32_t> *carried);
  // Adds the value that each carried local has in `from`. The order is that of the carried list,
  // the same in which newBlock adds the arguments, so position k of one matches position k of the
  // other.
  void appendCarried(const Frame &fr, const std::vector<Value> &from, std::vector<Value> &args) const {
    for (uint32_t j : *fr.carried)
      args.push_back(from[j]);
  }
  void setBlock(Block *block) { builder.setInsertionPointToEnd(block); }
  /// The block a branch to `target` goes to, and the values it passes.
  Block *branchTarget(Frame &target, std::vector<Value> &args);
  void enterBlock(Block *block, size_t height, size_t numValues, const std::vector<uint32_t> &carried);
  void endFrame();
  void translate(const Instr &in);
  void memoryAccess(const Instr &in);
  void prune();

  ModuleTranslator &mt;
  const Module &m;
  const Function &f;
  VORLContext *ctx;
  OpBuilder builder;
  // entry is initialised from body, and m from mt, so the members must keep this order of
  // declaration.
  Region *body;
  Block *entry;
  Location loc;
  std::vector<Type> localTypes;
  // Both hold IR values, not storage. Reading or writing a local emits no op; it only copies a
  // value between these two vectors.
  std::vector<Value> locals, stack;
  std::vector<Frame> frames;
  // Indexed by instruction position, and filled in advance because an if must know at its start
  // whether an else follows.
  std::vector<bool> ifHasElse;
  std::vector<std::vector<uint32_t>> writtenSets; ///< per construct: the locals it carries
  std::vector<uint32_t> writtenSetOf;             ///< per instruction: its construct's set, or ~0u
  // False from a terminator until the next block that control can enter. While it is false, run
  // skips instructions and no op may be added, since the current block is already closed.
  bool reachable = true;
  // How many constructs have been opened inside skipped code. They have no frame, so their ends
  // must not close one.
  unsigned skipDepth = 0;
  // The most recently made constant; the next one goes right after it, which keeps the constants
  // together at the top of the entry block.
  Operation *lastConstant = nullptr;
  std::vector<Operation *> conversions; ///< i1 to i32, often only used as a condition
  std::unordered_map<uint64_t, Value> constants[4]; // by value type: i32, i64, f32, f64
};

// Holds what the function translators share: the value types, the cached op names and the final
// symbol names. run must set the types and names before it translates a body, because calls and
// global accesses refer to them.
class ModuleTranslator {
public:
  ModuleTranslator(const Module &m, VORLContext *ctx) : m(m), ctx(ctx), builder(ctx), names(ctx) {}
  /// The module's IR, or null with `error` set where a function is refused.
  OwningOpRef<ModuleOp> run(DecodeError &error);

  const Module &m;
  VORLContext *ctx;
  OpBuilder builder;
  Names names;
  std::vector<std::string> funcNames, globalNames;
  Type i32, i64, f32, f64, i1;

private:
  std::string uniqueName(std::string base, std::unordered_set<std::string> &used);
  Attribute constExpr(const ConstExpr &e);
};

//===----------------------------------------------------------------------===//
// Functions
//===----------------------------------------------------------------------===//

FunctionTranslator::FunctionTranslator(ModuleTranslator &mt, const Function &f, fn::DefOp def)
    : mt(mt), m(mt.m), f(f), ctx(mt.ctx), builder(mt.ctx), body(&def.getBody()), entry(&body->front()) {}

Type FunctionTranslator::type(ValType t) const {
  switch (t) {
  case ValType::I32: return mt.i32;
  case ValType::I64: return mt.i64;
  case ValType::F32: return mt.f32;
  case ValType::F64: return mt.f64;
  }
  return mt.i32;
}

// Returns the function's single op for this type and bit pattern, making it on first use. Floats
// are keyed by their bits too, so 0.0 and -0.0 stay apart and NaN payloads survive.
Value FunctionTranslator::constant(Type t, uint64_t bits) {
  unsigned kind = t == mt.i32 ? 0 : t == mt.i64 ? 1 : t == mt.f32 ? 2 : 3;
  auto [it, inserted] = constants[kind].try_emplace(bits);
  if (!inserted)
    return it->second;
  // Constants can be requested in the middle of any block. The guard puts the builder back where
  // it was, and placing the op in the entry block makes it dominate every use.
  OpBuilder::InsertionGuard guard(builder);
  if (lastConstant)
    builder.setInsertionPointAfter(lastConstant);
  else
    builder.setInsertionPointToStart(entry);
  // Integers are sign-extended from their own width: the i32 bits 0xffffffff become -1, not
  // 4294967295.
  Attribute value = kind < 2 ? Attribute(IntegerAttr::get(t, kind == 0 ? int128_t(int32_t(bits)) : int128_t(int64_t(bits))))
                             : Attribute(FloatAttr::getFromBits(t, bits));
  lastConstant = builder.create<num::ConstOp>(loc, value).getOperation();
  it->second = lastConstant->getResult(0);
  return it->second;
}

Operation *FunctionTranslator::make(const char *name, ArrayRef<Value> operands, ArrayRef<Type> results,
                                    ArrayRef<Attr> attrs) {
  OperationState state(loc, mt.names.get(name));
  state.addOperands(ValueRange(operands));
  state.addTypes(TypeRange(results));
  for (const Attr &a : attrs)
    state.addAttribute(a.name, a.value);
  return builder.create(state);
}

/// A wasm i32 used as a condition: its i1, if it was made from one.
Value FunctionTranslator::condition(Value v) {
  if (Operation *def = v.getDefiningOp())
    if (isa<num::ZExtOp>(def) && def->getOperand(0).getType() == mt.i1)
      return def->getOperand(0);
  return builder.create<num::CmpOp>(loc, num::CmpPredicate::ne, v, constant(mt.i32, 0))->getResult(0);
}

Value FunctionTranslator::boolToI32(Value i1) {
  Operation *zext = builder.create<num::ZExtOp>(loc, i1, mt.i32).getOperation();
  // Recorded rather than judged here, because whether anything needs the i32 form is known only
  // once the whole body is translated and pruned.
  conversions.push_back(zext);
  return zext->getResult(0);
}

// Makes a block that belongs to no region yet. Its arguments are the given types followed by the
// carried locals, the layout that every branch to it must match.
Block *FunctionTranslator::newBlock(ArrayRef<Type> types, const std::vector<uint32_t> *carried) {
  Block *b = new Block();
  for (Type t : types)
    b->addArgument(t, loc);
  if (carried)
    for (uint32_t j : *carried)
      b->addArgument(localTypes[j], loc);
  return b;
}

Block *FunctionTranslator::branchTarget(Frame &target, std::vector<Value> &args) {
  // A branch to a loop starts it again, so it passes the loop's parameters; a branch to another
  // construct leaves it, so it passes the results.
  bool isLoop = target.op == 0x03;
  size_t arity = isLoop ? target.params.size() : target.results.size();
  // Replaces whatever args held and leaves the stack alone. br_if depends on this, since its
  // fall-through path goes on with the same values.
  args.assign(stack.end() - arity, stack.end());
  if (target.op != 0) // the function's exit needs only its results
    appendCarried(target, locals, args);
  return isLoop ? target.header : target.cont;
}

/// Continues in `block`, whose arguments are `numValues` stack values and then the `carried` locals.
void FunctionTranslator::enterBlock(Block *block, size_t height, size_t numValues,
                                    const std::vector<uint32_t> &carried) {
  // The block joins the region only now, so blocks appear in the order in which their code is
  // translated.
  body->push_back(block);
  setBlock(block);
  // Drops everything above the height, including values left behind by code that ended in a
  // branch, before the block's own arguments take their place.
  stack.resize(height);
  for (size_t i = 0; i < numValues; ++i)
    stack.push_back(block->getArgument(unsigned(i)));
  // From here on the carried locals are this block's arguments. Locals outside the list keep their
  // values: either the construct did not write them or nothing reads them later.
  for (size_t k = 0; k < carried.size(); ++k)
    locals[carried[k]] = block->getArgument(unsigned(numValues + k));
  reachable = true;
}

void FunctionTranslator::endFrame() {
  // The frame is taken off first, so that the code after the end sees the enclosing construct as
  // the innermost one.
  Frame fr = std::move(frames.back());
  frames.pop_back();
  // Branches to a loop go to its header, so the end has a single way in and nothing to merge. The
  // locals keep their present values, and reachable stays as it is.
  if (fr.op == 0x03) // a loop falls through with its results on the stack
    return;
  std::vector<Value> args;
  if (fr.op == 0) {
    if (reachable) {
      args.assign(stack.end() - fr.results.size(), stack.end());
      builder.create<fn::RetOp>(loc, ValueRange(args));
    }
    reachable = false;
    // Only branches aimed at the outermost label use this block, as a return instruction emits its
    // own op. Without such branches it was never attached to the region and has to be deleted
    // here.
    if (fr.cont->hasNoPredecessors()) {
      delete fr.cont;
      return;
    }
    // The target of branches out of the body.
    body->push_back(fr.cont);
    setBlock(fr.cont);
    std::vector<Value> results(fr.cont->getArguments().begin(), fr.cont->getArguments().end());
    builder.create<fn::RetOp>(loc, ValueRange(results));
    return;
  }
  // Falling off the end is one more edge into cont. If the code before the end was unreachable,
  // the edge must not exist, and the current block already has its terminator.
  if (reachable) {
    args.assign(stack.end() - fr.results.size(), stack.end());
    appendCarried(fr, locals, args);
    builder.create<ctl::BrOp>(loc, fr.cont, ValueRange(args));
  }
  // Such an if has equal parameter and result types, so its parameters as they were on entry serve
  // as the results of the false path. The locals are those from entry too, because the then arm
  // may have replaced them since.
  if (fr.op == 0x04 && !fr.sawElse && fr.elseBlock) {
    // An if without else whose false edge needs a block of its own.
    body->push_back(fr.elseBlock);
    setBlock(fr.elseBlock);
    args = fr.elseParams;
    args.insert(args.end(), fr.elseLocals.begin(), fr.elseLocals.end());
    builder.create<ctl::BrOp>(loc, fr.cont, ValueRange(args));
  }
  // No branch, fall-through or false edge gets here, so what follows is dead as well. reachable
  // stays false until an enclosing end or else is entered.
  if (fr.cont->hasNoPredecessors()) {
    delete fr.cont;
    reachable = false;
    return;
  }
  enterBlock(fr.cont, fr.height, fr.results.size(), *fr.carried);
}

// Scans the body before making any block, so a function that is refused costs little more than the
// scan. The body must be well formed already: stack depths and indices are used here without
// tests.
bool FunctionTranslator::run(DecodeError &error) {
  const FuncType &ft = m.types[f.typeIndex];
  for (ValType t : ft.params)
    localTypes.push_back(type(t));
  for (ValType t : f.locals)
    localTypes.push_back(type(t));
  // Parameters come first in the index space of locals and start as the entry block's arguments.
  // Declared locals start at zero, as wasm requires, and all those of one type share a single
  // constant.
  for (unsigned i = 0; i < ft.params.size(); ++i)
    locals.push_back(entry->getArgument(i));
  for (size_t i = ft.params.size(); i < localTypes.size(); ++i)
    locals.push_back(constant(localTypes[i], 0));

  // Which ifs have an else: one without needs no block for its false edge
  // unless it has parameters.
  // and which locals each construct carries: those written in it (merged
  // into the enclosing one at its end) that may be read later: after its
  // end; from its else on (the false edge restores them); anywhere in the
  // outermost loop around it, which may run again. The others are dead
  // there, and building them first would cost depth times locals.
  std::vector<size_t> lastRead(localTypes.size(), 0); // one past the last local.get, 0 if none
  // Storing i + 1 lets 0 mean that the local is not read at all. Since i ascends, the last read
  // wins.
  for (size_t i = 0; i < f.body.size(); ++i)
    if (f.body[i].op == 0x20)
      lastRead[f.body[i].a] = i + 1;
  ifHasElse.assign(f.body.size(), false);
  writtenSetOf.assign(f.body.size(), ~0u);
  // Three stacks that move together, one entry per open construct: the position of its start, the
  // position of its else or SIZE_MAX, and the locals written in it so far.
  std::vector<size_t> open, elseAt;
  std::vector<std::vector<uint32_t>> writes;
  size_t carriedTotal = 0, outerLoop = SIZE_MAX;
  for (size_t i = 0; i < f.body.size(); ++i) {
    uint16_t op = f.body[i].op;
    if (op == 0x02 || op == 0x03 || op == 0x04) {
      open.push_back(i);
      elseAt.push_back(SIZE_MAX);
      writes.emplace_back();
      // Only the outermost loop is noted. Its range covers all loops inside it, so reads anywhere
      // in it count for the inner ones as well.
      if (op == 0x03 && outerLoop == SIZE_MAX)
        outerLoop = i;
    } else if (op == 0x05) {
      ifHasElse[open.back()] = true;
      elseAt.back() = i;
    } else if ((op == 0x21 || op == 0x22) && !writes.empty()) {
      writes.back().push_back(f.body[i].a);
    } else if (op == 0x0b && !open.empty()) {
      std::vector<uint32_t> set = std::move(writes.back());
      writes.pop_back();
      // remove_if keeps the order, so sorting here also gives the ascending lists that Frame
      // promises.
      std::sort(set.begin(), set.end());
      set.erase(std::unique(set.begin(), set.end()), set.end());
      // Picks the position from which a read still matters. For a block ending at 10, a last read
      // at 12 is stored as 13, and 13 > 10 keeps the local; a last read at 9 is stored as 10 and
      // drops it. With an else at 6, that same read is kept, because 10 > 6.
      size_t readFrom = outerLoop != SIZE_MAX ? outerLoop : elseAt.back() != SIZE_MAX ? elseAt.back() : i;
      set.erase(std::remove_if(set.begin(), set.end(), [&](uint32_t j) { return lastRead[j] <= readFrom; }),
                set.end());
      // Cleared only after the loop's own set is computed, since that set must also count reads in
      // the next iteration.
      if (open.back() == outerLoop)
        outerLoop = SIZE_MAX;
      // Passes on the filtered set. What was dropped is not read after this end, so the enclosing
      // construct does not need it on account of these writes.
      if (!writes.empty())
        writes.back().insert(writes.back().end(), set.begin(), set.end());
      // Counts one argument per local per construct: three nested blocks that each carry the same
      // two locals add up to 6. Testing at every end stops the scan before the stored sets grow
      // past the limit.
      carriedTotal += set.size();
      if (carriedTotal > maxCarriedLocals) {
        error.offset = f.offset;
        // The index comes from the address, so f must be an element of m.funcs and not a copy.
        error.message = "function " + std::to_string(&f - m.funcs.data()) + ": more than " +
                        std::to_string(maxCarriedLocals) +
                        " locals carried in all through its nested blocks is not supported";
        return false;
      }
      // Constructs close innermost first, so the sets are not in opening order. This table leads
      // from the position of the opening instruction to its set.
      writtenSetOf[open.back()] = uint32_t(writtenSets.size());
      writtenSets.push_back(std::move(set));
      open.pop_back();
      elseAt.pop_back();
    }
  }

  // The constants made for the locals moved the builder only within their guard, so the position
  // for the body is set here.
  setBlock(entry);
  Frame fn;
  fn.op = 0;
  for (ValType t : ft.results)
    fn.results.push_back(type(t));
  fn.height = 0;
  fn.cont = newBlock(fn.results, nullptr);
  frames.push_back(std::move(fn));
  for (const Instr &in : f.body) {
    // For `br 0, block, end, end`, the br makes the rest unreachable, block raises skipDepth to 1,
    // the first end lowers it to 0, and the second is translated because it closes a live frame.
    // An else at depth 0 is translated as well: the arm after it can run even when the then arm
    // ended in a branch.
    if (!reachable) {
      // Skipped code: only the structure matters, to find where it ends.
      if (in.op == 0x02 || in.op == 0x03 || in.op == 0x04) {
        ++skipDepth;
        continue;
      }
      if (in.op == 0x0b && skipDepth) {
        --skipDepth;
        continue;
      }
      if (in.op != 0x0b && in.op != 0x05)
        continue;
      if (in.op == 0x05 && skipDepth)
        continue;
    }
    translate(in);
  }
  // Must come before the cleanup below, because pruned branches drop operands that may have been
  // the last use of a conversion or constant.
  prune();
  // What only served the wasm stack: unused i1 conversions, then constants.
  for (Operation *op : conversions)
    if (op->use_empty())
      op->erase();
  for (auto &byType : constants)
    for (auto &[bits, value] : byType)
      if (value.use_empty())
        value.getDefiningOp()->erase();
  return true;
}

void FunctionTranslator::translate(const Instr &in) {
  std::vector<Value> args;
  switch (in.op) {
  case 0x00:
    // This and the other terminators clear reachable. The stack may keep leftover values, which
    // are cut off when the next block is entered.
    builder.create<ctl::UnreachableOp>(loc);
    reachable = false;
    return;
  case 0x01: return;
  case 0x02: case 0x03: case 0x04: {
    FuncType bt = getBlockType(m, in.imm);
    Frame fr;
    fr.op = in.op;
    for (ValType t : bt.params)
      fr.params.push_back(type(t));
    for (ValType t : bt.results)
      fr.results.push_back(type(t));
    // The condition lies above the parameters, so it has to be popped before the height is
    // computed.
    Value cond = in.op == 0x04 ? condition(pop()) : Value();
    fr.height = stack.size() - fr.params.size();
    // Recovers the position from the address, which is why run passes a reference into f.body and
    // not a copy.
    size_t index = size_t(&in - f.body.data());
    fr.carried = &writtenSets[writtenSetOf[index]];
    if (in.op == 0x03) {
      // The loop's back edges are not known yet, so every local in its set gets a header argument.
      // Those that turn out to receive one value go in prune.
      fr.header = newBlock(fr.params, fr.carried);
      std::vector<Value> entryArgs(stack.end() - fr.params.size(), stack.end());
      appendCarried(fr, locals, entryArgs);
      builder.create<ctl::BrOp>(loc, fr.header, ValueRange(entryArgs));
      enterBlock(fr.header, fr.height, fr.params.size(), *fr.carried);
      frames.push_back(std::move(fr));
      return;
    }
    fr.cont = newBlock(fr.results, fr.carried);
    // A block needs no jump to start: its code goes on in the current block with the parameters
    // still on the stack.
    if (in.op == 0x02) {
      frames.push_back(std::move(fr));
      return;
    }
    Block *then = new Block();
    std::vector<Value> params(stack.end() - fr.params.size(), stack.end());
    // Without an else or parameters there are no results either, so the false edge passes just the
    // locals as they are now, before the then arm can change them.
    if (!ifHasElse[index] && fr.params.empty()) {
      std::vector<Value> falseArgs;
      appendCarried(fr, locals, falseArgs);
      builder.create<ctl::CondBrOp>(loc, cond, then, ValueRange(), fr.cont, ValueRange(falseArgs));
    } else {
      fr.elseBlock = new Block();
      // Saved because translating the then arm consumes the parameters and rebinds the locals.
      // They are read back at the else, or at the end if there is none.
      fr.elseParams = params;
      for (uint32_t j : *fr.carried)
        fr.elseLocals.push_back(locals[j]);
      builder.create<ctl::CondBrOp>(loc, cond, then, ValueRange(), fr.elseBlock, ValueRange());
    }
    body->push_back(then);
    setBlock(then);
    // The then block takes no arguments: its only predecessor is the branch just made, so the
    // current stack and locals are valid in it unchanged.
    frames.push_back(std::move(fr));
    return;
  }
  case 0x05: {
    Frame &fr = frames.back();
    if (reachable) {
      args.assign(stack.end() - fr.results.size(), stack.end());
      appendCarried(fr, locals, args);
      builder.create<ctl::BrOp>(loc, fr.cont, ValueRange(args));
    }
    fr.sawElse = true;
    // Undoes the effects of the then arm, so that the else arm starts from the state at the if.
    // Locals that are not carried may still hold values from the then arm, but nothing reads them
    // from here on.
    stack.resize(fr.height);
    stack.insert(stack.end(), fr.elseParams.begin(), fr.elseParams.end());
    for (size_t k = 0; k < fr.carried->size(); ++k)
      locals[(*fr.carried)[k]] = fr.elseLocals[k];
    body->push_back(fr.elseBlock);
    setBlock(fr.elseBlock);
    reachable = true;
    return;
  }
  case 0x0b: endFrame(); return;
  case 0x0c: {
    Block *dest = branchTarget(frames[frames.size() - 1 - in.a], args);
    builder.create<ctl::BrOp>(loc, dest, ValueRange(args));
    reachable = false;
    return;
  }
  case 0x0d: {
    // The condition has to leave the stack before branchTarget collects the values that go with
    // the branch.
    Value cond = condition(pop());
    Block *dest = branchTarget(frames[frames.size() - 1 - in.a], args);
    // The fall-through block has this branch as its only predecessor, so it needs no arguments,
    // and stack and locals carry on as they are.
    Block *next = new Block();
    builder.create<ctl::CondBrOp>(loc, cond, dest, ValueRange(args), next, ValueRange());
    body->push_back(next);
    setBlock(next);
    return;
  }
  case 0x0e: {
    Value index = pop();
    std::vector<Block *> dests;
    std::vector<std::vector<Value>> destArgs;
    auto add = [&](uint32_t depth) {
      dests.push_back(branchTarget(frames[frames.size() - 1 - depth], args));
      destArgs.push_back(args);
    };
    // The default target is stored after the in.b listed ones but is the switch's first
    // destination. With in.a = 5 and in.b = 3, entries 8, 5, 6, 7 are added in that order, so case
    // i is destination i + 1.
    add(m.brTargets[in.a + in.b]);
    for (uint32_t i = 0; i < in.b; ++i)
      add(m.brTargets[in.a + i]);
    builder.create<ctl::SwitchOp>(loc, index, ArrayRef<Block *>(dests), ArrayRef<std::vector<Value>>(destArgs));
    reachable = false;
    return;
  }
  case 0x0f: {
    // Uses the function's results, not those of the innermost construct. It returns directly and
    // does not branch to the outer frame's cont.
    args.assign(stack.end() - frames.front().results.size(), stack.end());
    builder.create<fn::RetOp>(loc, ValueRange(args));
    reachable = false;
    return;
  }
  case 0x10: case 0x11: {
    // The immediate is a function index for a direct call but a type index for an indirect one.
    const FuncType &t = in.op == 0x10 ? m.getFuncType(in.a) : m.types[in.a];
    Value index = in.op == 0x11 ? pop() : Value();
    args.assign(stack.end() - t.params.size(), stack.end());
    stack.resize(stack.size() - t.params.size());
    std::vector<Type> results;
    for (ValType r : t.results)
      results.push_back(type(r));
    Operation *call;
    if (in.op == 0x10) {
      call = builder.create<fn::CallOp>(loc, mt.funcNames[in.a], TypeRange(results), ValueRange(args)).getOperation();
    } else {
      std::vector<Type> inputs;
      for (ValType p : t.params)
        inputs.push_back(type(p));
      // The table index was on top of the wasm stack and becomes the last operand, after the
      // call's arguments.
      args.push_back(index);
      Attr attr{"type", TypeAttr::get(FunctionType::get(ctx, inputs, results))};
      call = make("wasm.call_indirect", args, results, {attr});
    }
    for (unsigned i = 0; i < call->getNumResults(); ++i)
      stack.push_back(call->getResult(i));
    return;
  }
  case 0x1a: pop(); return;
  case 0x1b: case 0x1c: {
    Value cond = condition(pop());
    // The second operand is on top, so b is popped first; a is the value chosen when the condition
    // is nonzero.
    Value b = pop(), a = pop();
    stack.push_back(builder.create<num::SelectOp>(loc, cond, a, b)->getResult(0));
    return;
  }
  case 0x20: stack.push_back(locals[in.a]); return;
  // Emits nothing: later reads get the new value, and values already pushed from this local are
  // not affected.
  case 0x21: locals[in.a] = pop(); return;
  case 0x22: locals[in.a] = stack.back(); return;
  case 0x23: case 0x24: {
    Attr attr{"global", SymbolRefAttr::get(ctx, mt.globalNames[in.a])};
    if (in.op == 0x23)
      stack.push_back(make("wasm.global_get", {}, {type(m.globals[in.a].type)}, {attr})->getResult(0));
    else
      make("wasm.global_set", {pop()}, {}, {attr});
    return;
  }
  case 0x3f: stack.push_back(make("wasm.memory_size", {}, {mt.i32})->getResult(0)); return;
  case 0x40: {
    Value n = pop();
    stack.push_back(make("wasm.memory_grow", {n}, {mt.i32})->getResult(0));
    return;
  }
  // Cut to 32 bits, so that each i32 value has a single key in the constant map.
  case 0x41: stack.push_back(constant(mt.i32, uint32_t(in.imm))); return;
  case 0x42: stack.push_back(constant(mt.i64, uint64_t(in.imm))); return;
  case 0x43: stack.push_back(constant(mt.f32, uint64_t(in.imm))); return;
  case 0x44: stack.push_back(constant(mt.f64, uint64_t(in.imm))); return;
  case PrefixFC + 8: case PrefixFC + 10: case PrefixFC + 11: case PrefixFC + 12: case PrefixFC + 14: {
    // Popped in reverse and handed on as d, s, n, the order in which wasm pushed them.
    Value n = pop(), s = pop(), d = pop();
    static const char *names[] = {"wasm.memory_init", "", "wasm.memory_copy", "wasm.memory_fill", "wasm.table_init",
                                  "", "wasm.table_copy"};
    // The empty entries stand at the two drop opcodes, which have no operands and a case of their
    // own, so they are not selected here.
    const char *name = names[in.op - PrefixFC - 8];
    if (in.op == PrefixFC + 8 || in.op == PrefixFC + 12) {
      Attr attr{"segment", IntegerAttr::get(mt.i64, in.a)};
      make(name, {d, s, n}, {}, {attr});
    } else {
      make(name, {d, s, n}, {});
    }
    return;
  }
  case PrefixFC + 9: case PrefixFC + 13: {
    Attr attr{"segment", IntegerAttr::get(mt.i64, in.a)};
    make(in.op == PrefixFC + 9 ? "wasm.data_drop" : "wasm.elem_drop", {}, {}, {attr});
    return;
  }
  default: break;
  }
  if (in.op >= 0x28 && in.op <= 0x3e) {
    memoryAccess(in);
    return;
  }
  NumericInfo info = numericInfo(in.op);
  switch (info.form) {
  case Form::Binary: {
    Value b = pop(), a = pop();
    stack.push_back(make(info.name, {a, b}, {a.getType()})->getResult(0));
    return;
  }
  case Form::Unary: {
    Value a = pop();
    stack.push_back(make(info.name, {a}, {a.getType()})->getResult(0));
    return;
  }
  case Form::Cmp: case Form::Eqz: {
    // The declarators run left to right, which takes the right operand off the stack before the
    // left one. eqz has only one operand, and a zero of the same type takes the place of the
    // other.
    Value b = info.form == Form::Eqz ? Value() : pop(), a = pop();
    if (!b)
      b = constant(a.getType(), 0);
    // The lookup result is dereferenced without a test, so every predicate name in numericInfo's
    // tables must be one that num knows.
    Value c = builder.create<num::CmpOp>(loc, *num::symbolizeCmpPredicate(info.name), a, b)->getResult(0);
    stack.push_back(boolToI32(c));
    return;
  }
  case Form::Cast: {
    Value a = pop();
    stack.push_back(make(info.name, {a}, {type(ValType(info.resultType))})->getResult(0));
    return;
  }
  case Form::ExtendIn: {
    Value a = pop();
    // Cutting to the narrow type and widening with sign gives the extension: the 8-bit form turns
    // 0xff into -1 and 0x17f into 127.
    Value narrow = builder.create<num::WrapOp>(loc, a, IntegerType::get(ctx, info.resultType))->getResult(0);
    stack.push_back(builder.create<num::SExtOp>(loc, narrow, a.getType())->getResult(0));
    return;
  }
  case Form::None: break;
  }
}

/// A load or store of N bits is one of an N-bit value, with a conversion
/// from or to the wasm type for the narrow ones.
void FunctionTranslator::memoryAccess(const Instr &in) {
  struct Access {
    uint8_t type;  // the wasm value type
    uint8_t bits;  // what memory holds
    bool isSigned; // narrow loads
  };
  // Rows follow opcode order from 0x28, the stores from 0x36. For example 0x2d - 0x28 = 5 is an
  // unsigned 8-bit load into an i32.
  static const Access loads[] = {{0x7f, 32, false}, {0x7e, 64, false}, {0x7d, 32, false}, {0x7c, 64, false},
                                 {0x7f, 8, true},   {0x7f, 8, false},  {0x7f, 16, true},  {0x7f, 16, false},
                                 {0x7e, 8, true},   {0x7e, 8, false},  {0x7e, 16, true},  {0x7e, 16, false},
                                 {0x7e, 32, true},  {0x7e, 32, false}};
  static const Access stores[] = {{0x7f, 32, false}, {0x7e, 64, false}, {0x7d, 32, false},
                                  {0x7c, 64, false}, {0x7f, 8, false},  {0x7f, 16, false},
                                  {0x7e, 8, false},  {0x7e, 16, false}, {0x7e, 32, false}};
  bool isStore = in.op >= 0x36;
  const Access &a = isStore ? stores[in.op - 0x36] : loads[in.op - 0x28];
  Type wasmType = type(ValType(a.type));
  // The integer test comes first because the width may only be asked of an integer type. Float
  // accesses have the full width of their type, so they need no conversion.
  bool narrow = wasmType.isInteger() && IntegerType(wasmType).getWidth() != a.bits;
  Type memType = narrow ? Type(IntegerType::get(ctx, a.bits)) : wasmType;
  // The alignment is a power-of-two exponent, so a 4-byte access has the natural value 2. An
  // attribute is written only for a different alignment or a nonzero offset; its absence therefore
  // means the default.
  unsigned natural = a.bits == 8 ? 0 : a.bits == 16 ? 1 : a.bits == 32 ? 2 : 3;
  SmallVector<Attr, 2> attrs;
  if (in.b)
    attrs.push_back({"offset", IntegerAttr::get(mt.i64, in.b)});
  if (in.a != natural)
    attrs.push_back({"align", IntegerAttr::get(mt.i64, in.a)});
  if (isStore) {
    // The value was pushed after the address, so it is popped first.
    Value v = pop(), addr = pop();
    if (narrow)
      v = builder.create<num::WrapOp>(loc, v, memType)->getResult(0);
    make("wasm.store", {addr, v}, {}, attrs);
    return;
  }
  Value addr = pop();
  Value v = make("wasm.load", {addr}, {memType}, attrs)->getResult(0);
  if (narrow)
    v = a.isSigned ? builder.create<num::SExtOp>(loc, v, wasmType)->getResult(0)
                   : builder.create<num::ZExtOp>(loc, v, wasmType)->getResult(0);
  stack.push_back(v);
}

//===----------------------------------------------------------------------===//
// Pruning block arguments
//===----------------------------------------------------------------------===//

/// The value that the branch `use` passes for argument `arg` of its block.
static Value incoming(BlockOperand &use, unsigned arg) {
  Operation *term = use.getOwner();
  // A terminator may name the same block in several successors, each with its own operands. The
  // place of this BlockOperand in the terminator's array tells which edge is meant.
  unsigned succ = unsigned(&use - term->getBlockOperands().data());
  return term->getOperand(term->getSuccessorOperandStart(succ) + arg);
}

// Works in three steps: find arguments to remove, rebuild the branches, then erase the arguments.
// Until the last step removals are only marked in `removed`, so argument numbers keep matching
// operand positions throughout.
void FunctionTranslator::prune() {
  std::vector<Block *> blocks;
  // The entry block is left out because its arguments are the function's parameters, which belong
  // to its signature.
  for (Block &b : *body)
    if (&b != entry && b.getNumArguments())
      blocks.push_back(&b);
  std::unordered_map<Block *, std::vector<bool>> removed;
  for (Block *b : blocks)
    removed[b].assign(b->getNumArguments(), false);

  // Trivial arguments: every predecessor passes one value (or the argument itself).
  for (bool changed = true; changed;) {
    changed = false;
    for (Block *b : blocks) {
      std::vector<bool> &gone = removed[b];
      for (unsigned i = 0; i < b->getNumArguments(); ++i) {
        if (gone[i])
          continue;
        Value arg = b->getArgument(i), same;
        bool trivial = true;
        for (BlockOperand *use = b->getFirstPredecessorUse(); use && trivial; use = use->getNextUse()) {
          Value v = incoming(*use, i);
          if (v == arg || v == same)
            continue;
          // With `same` still null this is the first real value and the argument remains a
          // candidate. A second, different value makes it false and ends the scan.
          trivial = !same;
          same = v;
        }
        if (!trivial || !same)
          continue;
        // This rewrites branch operands too, so incoming no longer returns a removed argument in
        // later passes.
        arg.replaceAllUsesWith(same);
        gone[i] = true;
        changed = true;
      }
    }
  }

  // Dead arguments: read by nothing but branches to other dead arguments.
  std::unordered_map<Block *, std::vector<bool>> live;
  std::vector<std::pair<Block *, unsigned>> work;
  for (Block *b : blocks) {
    std::vector<bool> &l = live[b];
    l.assign(b->getNumArguments(), false);
    for (unsigned i = 0; i < b->getNumArguments(); ++i) {
      if (removed[b][i])
        continue;
      for (OpOperand &use : b->getArgument(i).getUses()) {
        Operation *owner = use.getOwner();
        // Operands below this count are read by the op itself, such as the condition of a branch,
        // and an op without successors reads all its operands. The rest are merely handed on to a
        // block.
        if (use.getOperandNumber() < owner->getNumNonSuccessorOperands() || !owner->getNumSuccessors()) {
          l[i] = true;
          work.push_back({b, i});
          break;
        }
      }
    }
  }
  // A successor operand passed to a live argument keeps its value alive.
  auto markLive = [&](Value v) {
    auto arg = dyn_cast<BlockArgument>(v);
    if (!arg)
      return;
    // Arguments of the entry block are not in the map, and live ones are already queued or done.
    // Stopping at both makes the worklist end.
    auto it = live.find(arg.getOwner());
    if (it == live.end() || it->second[arg.getArgNumber()])
      return;
    it->second[arg.getArgNumber()] = true;
    work.push_back({arg.getOwner(), arg.getArgNumber()});
  };
  // Goes backwards along the edges: if an argument is live, so is whatever argument each
  // predecessor passes for it.
  while (!work.empty()) {
    auto [b, i] = work.back();
    work.pop_back();
    for (BlockOperand *use = b->getFirstPredecessorUse(); use; use = use->getNextUse())
      markLive(incoming(*use, i));
  }
  for (Block *b : blocks)
    for (unsigned i = 0; i < b->getNumArguments(); ++i)
      if (!live[b][i])
        removed[b][i] = true;

  // Rebuild each branch into a block that lost arguments, then drop them.
  std::vector<Operation *> terminators;
  // A terminator may lead to several shrinking blocks, or to one of them twice. It must be listed
  // once, because its rebuild handles all successors and erases it.
  std::unordered_set<Operation *> seen;
  for (Block *b : blocks) {
    const std::vector<bool> &gone = removed[b];
    if (std::find(gone.begin(), gone.end(), true) == gone.end())
      continue;
    for (BlockOperand *use = b->getFirstPredecessorUse(); use; use = use->getNextUse())
      if (seen.insert(use->getOwner()).second)
        terminators.push_back(use->getOwner());
  }
  // The terminators were collected beforehand because each replacement changes the use lists that
  // the loop above walks.
  for (Operation *term : terminators) {
    OperationState state(term->getLoc(), term->getName());
    unsigned fixed = term->getNumNonSuccessorOperands();
    for (unsigned i = 0; i < fixed; ++i)
      state.operands.push_back(term->getOperand(i));
    for (const NamedAttribute &a : term->getAttrs())
      state.addAttribute(a.getNameStr(), a.value);
    // For each edge, keeps the operands whose argument survives. With arguments 0 and 2 removed,
    // the operands (a, b, c) become (b).
    for (unsigned s = 0; s < term->getNumSuccessors(); ++s) {
      Block *dest = term->getSuccessor(s);
      ValueRange values = term->getSuccessorOperands(s);
      auto it = removed.find(dest);
      std::vector<Value> kept;
      for (unsigned i = 0; i < values.size(); ++i)
        if (it == removed.end() || !it->second[i])
          kept.push_back(values[i]);
      state.addSuccessor(dest, ValueRange(kept));
    }
    // Inserted just before the old terminator, which is then erased, so the new one ends the
    // block.
    OpBuilder b(term);
    b.create(state);
    term->erase();
  }
  for (Block *b : blocks) {
    const std::vector<bool> &gone = removed[b];
    // Goes from the last argument down, since erasing one shifts those after it. By now no branch
    // passes or reads the erased arguments.
    for (unsigned i = b->getNumArguments(); i-- > 0;)
      if (gone[i])
        b->eraseArgument(i);
  }
}

//===----------------------------------------------------------------------===//
// The module
//===----------------------------------------------------------------------===//

std::string ModuleTranslator::uniqueName(std::string base, std::unordered_set<std::string> &used) {
  if (base.empty())
    base = "_";
  if (used.insert(base).second)
    return base;
  for (unsigned n = 1;; ++n) {
    std::string candidate = base + "." + std::to_string(n);
    if (used.insert(candidate).second)
      return candidate;
  }
}

// Turns an initialiser or segment offset into an attribute. A global.get becomes a reference by
// symbol, so globalNames must be filled before this is called.
Attribute ModuleTranslator::constExpr(const ConstExpr &e) {
  switch (e.kind) {
  case ConstExpr::I32: return IntegerAttr::get(i32, int32_t(uint32_t(e.value)));
  case ConstExpr::I64: return IntegerAttr::get(i64, int64_t(e.value));
  case ConstExpr::F32: return FloatAttr::getFromBits(f32, e.value);
  case ConstExpr::F64: return FloatAttr::getFromBits(f64, e.value);
  case ConstExpr::GlobalGet: return SymbolRefAttr::get(ctx, globalNames[e.value]);
  default: return Attribute();
  }
}

OwningOpRef<ModuleOp> ModuleTranslator::run(DecodeError &error) {
  i1 = builder.getI1Type(), i32 = builder.getI32Type(), i64 = builder.getI64Type();
  f32 = builder.getF32Type(), f64 = builder.getF64Type();
  OwningOpRef<ModuleOp> module(ModuleOp::create(Location(), ctx));
  builder.setInsertionPointToEnd(module.get().getBody());

  // Names: an export's, else the name section's, else the import's, else by index.
  std::unordered_set<std::string> used;
  // The first export of each; the empty string is a valid export name.
  std::vector<std::optional<std::string>> funcExport(m.funcs.size()), globalExport(m.globals.size());
  std::optional<std::string> memoryExport, tableExport;
  for (const Export &e : m.exports) {
    std::optional<std::string> *slot = e.kind == ExternalKind::Func     ? &funcExport[e.index]
                                       : e.kind == ExternalKind::Global ? &globalExport[e.index]
                                       : e.kind == ExternalKind::Memory ? &memoryExport
                                                                        : &tableExport;
    if (!*slot)
      *slot = e.name;
  }
  // Exported names first: they are the functions' public identity.
  funcNames.resize(m.funcs.size());
  for (size_t i = 0; i < m.funcs.size(); ++i)
    if (funcExport[i])
      funcNames[i] = uniqueName(*funcExport[i], used);
  for (size_t i = 0; i < m.funcs.size(); ++i)
    if (!funcExport[i])
      funcNames[i] = uniqueName(i < m.funcNames.size() && !m.funcNames[i].empty() ? m.funcNames[i]
                                : m.funcs[i].import.isImported()             ? m.funcs[i].import.name
                                                                             : "f" + std::to_string(i),
                                used);
  for (size_t i = 0; i < m.globals.size(); ++i)
    globalNames.push_back(uniqueName(globalExport[i]                      ? *globalExport[i]
                                     : m.globals[i].import.isImported() ? m.globals[i].import.name
                                                                        : "g" + std::to_string(i),
                                     used));

  auto attr = [&](OperationState &state, StringRef name, Attribute value) { state.addAttribute(name, value); };
  auto importAttrs = [&](OperationState &state, const ImportName &imp) {
    if (imp.isImported()) {
      attr(state, "import_module", StringAttr::get(ctx, imp.module));
      attr(state, "import_name", StringAttr::get(ctx, imp.name));
    }
  };
  auto limits = [&](OperationState &state, const Limits &l) {
    attr(state, "min", IntegerAttr::get(i64, l.min));
    if (l.max)
      attr(state, "max", IntegerAttr::get(i64, *l.max));
  };
  for (const Memory &mem : m.memories) {
    OperationState state(Location(), "wasm.memory", ctx);
    limits(state, mem.limits);
    importAttrs(state, mem.import);
    if (memoryExport)
      attr(state, "export", StringAttr::get(ctx, *memoryExport));
    builder.create(state);
  }
  for (const Table &t : m.tables) {
    OperationState state(Location(), "wasm.table", ctx);
    limits(state, t.limits);
    importAttrs(state, t.import);
    if (tableExport)
      attr(state, "export", StringAttr::get(ctx, *tableExport));
    builder.create(state);
  }
  for (size_t i = 0; i < m.globals.size(); ++i) {
    const Global &g = m.globals[i];
    OperationState state(Location(), "wasm.global", ctx);
    attr(state, "name", StringAttr::get(ctx, globalNames[i]));
    Type t = g.type == ValType::I32 ? i32 : g.type == ValType::I64 ? i64 : g.type == ValType::F32 ? f32 : f64;
    attr(state, "type", TypeAttr::get(t));
    if (g.isMutable)
      attr(state, "mutable", UnitAttr::get(ctx));
    if (!g.import.isImported())
      attr(state, "init", constExpr(g.init));
    importAttrs(state, g.import);
    if (!globalExport[i] && !g.import.isImported())
      attr(state, "private", UnitAttr::get(ctx));
    builder.create(state);
  }

  // All definitions are made before any body is translated, and defs[i] belongs to m.funcs[i].
  std::vector<fn::DefOp> defs;
  for (size_t i = 0; i < m.funcs.size(); ++i) {
    const FuncType &ft = m.getFuncType(uint32_t(i));
    std::vector<Type> inputs, results;
    for (ValType t : ft.params)
      inputs.push_back(t == ValType::I32 ? i32 : t == ValType::I64 ? i64 : t == ValType::F32 ? f32 : f64);
    for (ValType t : ft.results)
      results.push_back(t == ValType::I32 ? i32 : t == ValType::I64 ? i64 : t == ValType::F32 ? f32 : f64);
    bool imported = m.funcs[i].import.isImported();
    // The flag marks a function as private when it is neither imported nor exported. An import
    // then loses its blocks, which leaves a declaration without a body.
    auto def = builder.create<fn::DefOp>(Location(), funcNames[i], FunctionType::get(ctx, inputs, results),
                                         !imported && !funcExport[i]);
    if (imported)
      def.getBody().getBlocks().clear();
    defs.push_back(def);
  }
  // Imported functions come first in the index space and have no body to translate. The first
  // refused function ends the run, and the module built so far is dropped with its owner.
  for (size_t i = m.numImportedFuncs; i < m.funcs.size(); ++i)
    if (!FunctionTranslator(*this, m.funcs[i], defs[i]).run(error))
      return nullptr;

  for (size_t i = 0; i < m.elems.size(); ++i) {
    const ElemSegment &seg = m.elems[i];
    OperationState state(Location(), "wasm.elem", ctx);
    // The position is what the segment attributes of the init and drop ops refer to, so every
    // segment gets an op, passive ones included.
    attr(state, "segment", IntegerAttr::get(i64, int64_t(i)));
    if (seg.isActive)
      attr(state, "offset", constExpr(seg.offset));
    std::vector<Attribute> funcs;
    // An entry of ~0u names no function. It becomes a unit attribute rather than being left out,
    // so the entries after it keep their positions.
    for (uint32_t f : seg.funcs)
      funcs.push_back(f == ~0u ? Attribute(UnitAttr::get(ctx)) : Attribute(SymbolRefAttr::get(ctx, funcNames[f])));
    attr(state, "funcs", ArrayAttr::get(ctx, funcs));
    if (seg.isDeclarative)
      attr(state, "declarative", UnitAttr::get(ctx));
    builder.create(state);
  }
  for (size_t i = 0; i < m.datas.size(); ++i) {
    const DataSegment &seg = m.datas[i];
    OperationState state(Location(), "wasm.data", ctx);
    attr(state, "segment", IntegerAttr::get(i64, int64_t(i)));
    if (seg.isActive)
      attr(state, "offset", constExpr(seg.offset));
    attr(state, "bytes", StringAttr::get(ctx, seg.bytes));
    builder.create(state);
  }
  if (m.start) {
    OperationState state(Location(), "wasm.start", ctx);
    attr(state, "func", SymbolRefAttr::get(ctx, funcNames[*m.start]));
    builder.create(state);
  }
  return module;
}
} // namespace

OwningOpRef<ModuleOp> vorl::wasm::translateModule(const Module &module, VORLContext *context, DecodeError &error) {
  return ModuleTranslator(module, context).run(error);
}

// Decodes and then translates; translation is tried only if decoding succeeded. Both steps report
// through the same DecodeError, so a failure in either gives one diagnostic with the byte offset
// in decimal and hex, and a null result.
OwningOpRef<ModuleOp> vorl::wasm::importModule(StringRef bytes, StringRef bufferName, VORLContext *context) {
  Module module;
  DecodeError error;
  OwningOpRef<ModuleOp> ir;
  if (decodeModule(bytes, module, error) && (ir = translateModule(module, context, error)))
    return ir;
  // The longest text is "0x" with 16 digits and the terminator, 19 characters, so 24 are enough.
  char hexOffset[24];
  snprintf(hexOffset, sizeof hexOffset, "0x%llx", (unsigned long long)error.offset);
  emitError(Location(), context) << bufferName << ": at byte " << error.offset << " (" << hexOffset
                                 << "): " << error.message;
  return nullptr;
}
