//===- Wasm.cpp - What WebAssembly has of its own ---------------------------===//
#include "vorl/dialects/Wasm.h"
#include "vorl/dialects/Fn.h"
#include "vorl/host/ir/Context.h"

#include <cmath>

using namespace vorl;
using namespace vorl::wasm;

// The ops come in three groups, by how they are checked. The first list shares SimpleOp's
// signature-driven verify, the second has a hand-written verify per op, and the third shares
// TrappingOp's verify and fold. An op added to the first or third group also needs an explicit
// instantiation further down.
WasmDialect::WasmDialect(VORLContext *context) : Dialect(getDialectNamespace(), context) {
  addOperations<MemoryOp, TableOp, DataOp, MemorySizeOp, MemoryGrowOp, MemoryCopyOp, MemoryFillOp, MemoryInitOp,
                DataDropOp, TableInitOp, ElemDropOp, TableCopyOp, LoadOp, StoreOp>();
  addOperations<GlobalOp, GlobalGetOp, GlobalSetOp, ElemOp, StartOp, CallIndirectOp>();
  addOperations<DivSOp, DivUOp, RemSOp, RemUOp, TruncSOp, TruncUOp>();
}

namespace {
bool isI32(Type t) { return t.isInteger(32); }

/// An optional integer attribute `name` of at least `minValue`, below 2^32.
LogicalResult verifyCount(Operation *op, StringRef name, bool required) {
  Attribute a = op->getAttr(name);
  // Absence is an error only for a required attribute, so callers that pass false must cope with a
  // missing value afterwards.
  if (!a) {
    if (required)
      return op->emitOpError() << "needs an integer attribute '" << name << "'";
    return success();
  }
  auto i = dyn_cast<IntegerAttr>(a);
  // Both ends are allowed: 0 and 4294967295 pass, 4294967296 does not. An attribute of another
  // kind gives a null `i` and gets the same error.
  if (!i || i.getValue() < 0 || i.getValue() > int128_t(UINT32_MAX))
    return op->emitOpError() << "attribute '" << name << "' must be an integer from 0 to 2^32-1";
  return success();
}

/// `offset`: an i32 constant, or @global (an imported i32 global).
LogicalResult verifyOffset(Operation *op) {
  Attribute a = op->getAttr("offset");
  // Only the form is checked here. Whether a named global exists and has type i32 takes a symbol
  // lookup, which ElemOp does in verifySymbolUses.
  if (!a || isa<SymbolRefAttr>(a))
    return success();
  if (auto i = dyn_cast<IntegerAttr>(a); i && isI32(i.getType()))
    return success();
  return op->emitOpError("attribute 'offset' must be an i32 constant or a global");
}

// Shared by the verifySymbolUses methods that may name a global. A null `expected` skips the type
// check, and `needMutable` is set only for writes.
LogicalResult verifyGlobalRef(Operation *op, Attribute ref, function_ref<Operation *(StringRef)> lookup,
                              Type expected, bool needMutable) {
  auto sym = dyn_cast_if_present<SymbolRefAttr>(ref);
  // A null attribute or a plain constant names no symbol, so callers can pass an optional `init`
  // or `offset` without testing it first.
  if (!sym)
    return success();
  Operation *target = lookup(sym.getValue());
  // An unknown name and a symbol of another kind both end as a null GlobalOp, so one error covers
  // the two cases.
  auto global = target ? dyn_cast<GlobalOp>(target) : GlobalOp();
  if (!global)
    return op->emitOpError("names '@" + sym.getValue() + "', which is not a global of the enclosing module");
  if (expected && global.getType() != expected)
    return op->emitOpError() << "global '@" << sym.getValue() << "' has type " << global.getType() << ", not "
                             << expected;
  if (needMutable && !global.isMutable())
    return op->emitOpError("sets the immutable global '@" + sym.getValue() + "'");
  return success();
}
} // namespace

// Checks an op against its Derived::signature, one letter per operand, then "->", then one letter
// per result. The `if constexpr` blocks after that add the attribute rules of particular ops.
template <typename Derived> LogicalResult SimpleOp<Derived>::verify() {
  Operation *op = this->state;
  StringRef sig = Derived::signature;
  size_t arrow = sig.find("->");
  // For "ii->i" the arrow is at 2, so `ins` is "ii" and `out` is "i". A signature without an arrow
  // is all operands and means no results.
  StringRef ins = sig.substr(0, arrow), out = arrow == StringRef::npos ? StringRef() : sig.substr(arrow + 2);
  if (op->getNumOperands() != ins.size() || op->getNumResults() != out.size() || op->getNumRegions() ||
      op->getNumSuccessors())
    return op->emitOpError() << "takes " << unsigned(ins.size()) << " operands and has " << unsigned(out.size())
                             << " results";
  // The letter 'i' demands exactly i32; any other letter accepts every numeric type.
  auto check = [](char kind, Type t) { return kind == 'i' ? isI32(t) : t.isNumeric(); };
  for (unsigned i = 0; i < ins.size(); ++i)
    if (!check(ins[i], op->getOperand(i).getType()))
      return op->emitOpError() << "operand #" << i << " must be " << (ins[i] == 'i' ? "i32" : "a number");
  for (unsigned i = 0; i < out.size(); ++i)
    if (!check(out[i], op->getResult(i).getType()))
      return op->emitOpError() << "result must be " << (out[i] == 'i' ? "i32" : "a number");
  // The accessed type is the result of a load but operand #1 of a store. The count check above has
  // to come first, since it proves that both exist.
  if constexpr (std::is_same_v<Derived, LoadOp> || std::is_same_v<Derived, StoreOp>) {
    Type t = std::is_same_v<Derived, LoadOp> ? op->getResult(0).getType() : op->getOperand(1).getType();
    // A type that is neither float nor integer gets width 0, which the next test rejects.
    unsigned width = t.isFloat() ? FloatType(t).getWidth() : t.isInteger() ? IntegerType(t).getWidth() : 0;
    if (width != 8 && width != 16 && width != 32 && width != 64)
      return op->emitOpError() << "accesses " << t << "; only 8, 16, 32 and 64 bits are memory accesses";
    if (failed(verifyCount(op, "offset", false)) || failed(verifyCount(op, "align", false)))
      return failure();
    // The attribute holds the base-2 logarithm of the alignment in bytes. For a 32-bit access, 2
    // gives 8 << 2 = 32 and passes, while 3 gives 64 and fails. Testing for more than 3 first
    // keeps the shift small, and verifyCount has already ruled out negative values.
    if (auto align = op->template getAttrOfType<IntegerAttr>("align"); align && (align.getValue() > 3 || (8u << unsigned(align.getValue())) > width))
      return op->emitOpError("alignment is larger than the access");
  }
  // A lower limit is mandatory; without `max` there is simply no declared upper limit.
  if constexpr (std::is_same_v<Derived, MemoryOp> || std::is_same_v<Derived, TableOp>)
    if (failed(verifyCount(op, "min", true)) || failed(verifyCount(op, "max", false)))
      return failure();
  if constexpr (std::is_same_v<Derived, DataOp>) {
    if (!op->template getAttrOfType<StringAttr>("bytes"))
      return op->emitOpError("needs a string attribute 'bytes'");
    if (failed(verifyOffset(op)))
      return failure();
  }
  // These ops define, copy from or drop a segment, and they identify it by number rather than by
  // symbol, so the number may not be left out.
  if constexpr (std::is_same_v<Derived, DataOp> || std::is_same_v<Derived, MemoryInitOp> ||
                std::is_same_v<Derived, DataDropOp> || std::is_same_v<Derived, TableInitOp> ||
                std::is_same_v<Derived, ElemDropOp>)
    if (failed(verifyCount(op, "segment", true)))
      return failure();
  return success();
}

// The body of verify is in this source file, so other files can link to it only through these
// instantiations.
template class vorl::wasm::SimpleOp<MemoryOp>;
template class vorl::wasm::SimpleOp<TableOp>;
template class vorl::wasm::SimpleOp<DataOp>;
template class vorl::wasm::SimpleOp<MemorySizeOp>;
template class vorl::wasm::SimpleOp<MemoryGrowOp>;
template class vorl::wasm::SimpleOp<MemoryCopyOp>;
template class vorl::wasm::SimpleOp<MemoryFillOp>;
template class vorl::wasm::SimpleOp<MemoryInitOp>;
template class vorl::wasm::SimpleOp<DataDropOp>;
template class vorl::wasm::SimpleOp<TableInitOp>;
template class vorl::wasm::SimpleOp<ElemDropOp>;
template class vorl::wasm::SimpleOp<TableCopyOp>;
template class vorl::wasm::SimpleOp<LoadOp>;
template class vorl::wasm::SimpleOp<StoreOp>;

//===----------------------------------------------------------------------===//
// Globals
//===----------------------------------------------------------------------===//

Type GlobalOp::getType() const {
  // A missing `type`, or one that is not a type attribute, gives a null Type, which verify
  // reports.
  auto t = state->getAttrOfType<TypeAttr>("type");
  return t ? t.getValue() : Type();
}

LogicalResult GlobalOp::verify() {
  auto name = state->getAttrOfType<StringAttr>("name");
  if (!name || name.getValue().empty())
    return emitOpError("needs a non-empty string attribute 'name'");
  Type type = getType();
  if (!type || !type.isNumeric())
    return emitOpError("needs a numeric type attribute 'type'");
  if (state->getNumOperands() || state->getNumResults() || state->getNumRegions())
    return emitOpError("has no operands, results or regions");
  Attribute init = state->getAttr("init");
  // A global used as the initial value passes here; verifySymbolUses compares its type later.
  if (!init || isa<SymbolRefAttr>(init))
    return success();
  // The types must be identical, with no widening: an i64 global rejects the constant 1 : i32. The
  // kind test comes first, so getType is asked only of number constants.
  if (!(isa<IntegerAttr>(init) || isa<FloatAttr>(init)) || init.getType() != type)
    return emitOpError() << "attribute 'init' must be a constant of type " << type << " or a global";
  return success();
}

LogicalResult GlobalOp::verifySymbolUses(function_ref<Operation *(StringRef)> lookup) {
  return verifyGlobalRef(state, state->getAttr("init"), lookup, getType(), false);
}

LogicalResult GlobalGetOp::verify() {
  if (state->getNumOperands() || state->getNumResults() != 1 || !state->getAttrOfType<SymbolRefAttr>("global"))
    return emitOpError("takes no operands, has one result and needs a symbol attribute 'global'");
  return success();
}

LogicalResult GlobalGetOp::verifySymbolUses(function_ref<Operation *(StringRef)> lookup) {
  // Reads result 0 without a check, so verify must have passed before this runs. The result type
  // has to equal the global's type.
  return verifyGlobalRef(state, state->getAttr("global"), lookup, state->getResult(0).getType(), false);
}

LogicalResult GlobalSetOp::verify() {
  if (state->getNumOperands() != 1 || state->getNumResults() || !state->getAttrOfType<SymbolRefAttr>("global"))
    return emitOpError("takes one operand, has no results and needs a symbol attribute 'global'");
  return success();
}

LogicalResult GlobalSetOp::verifySymbolUses(function_ref<Operation *(StringRef)> lookup) {
  // Relies on verify for operand 0. This is the one caller that also demands a mutable global.
  return verifyGlobalRef(state, state->getAttr("global"), lookup, state->getOperand(0).getType(), true);
}

//===----------------------------------------------------------------------===//
// Element segments, start, call_indirect
//===----------------------------------------------------------------------===//

static LogicalResult verifyFunctionRef(Operation *op, SymbolRefAttr sym, function_ref<Operation *(StringRef)> lookup) {
  // A failed lookup and a symbol that is not an fn::DefOp are treated alike.
  Operation *target = lookup(sym.getValue());
  if (!target || !isa<fn::DefOp>(target))
    return op->emitOpError("names '@" + sym.getValue() + "', which is not a function of the enclosing module");
  return success();
}

LogicalResult ElemOp::verify() {
  if (state->getNumOperands() || state->getNumResults() || state->getNumRegions())
    return emitOpError("has no operands, results or regions");
  auto funcs = state->getAttrOfType<ArrayAttr>("funcs");
  if (!funcs)
    return emitOpError("needs an array attribute 'funcs'");
  // A null entry still takes up a place in the array, so the entries after it keep their
  // positions.
  for (Attribute a : funcs.getValue())
    if (!isa<SymbolRefAttr>(a) && !isa<UnitAttr>(a))
      return emitOpError("attribute 'funcs' holds functions (@f) or null entries (unit)");
  if (failed(verifyCount(state, "segment", true)))
    return failure();
  return verifyOffset(state);
}

LogicalResult ElemOp::verifySymbolUses(function_ref<Operation *(StringRef)> lookup) {
  // `funcs` is used without a null test, so this must run only after verify has succeeded. Unit
  // entries have no symbol and are skipped.
  for (Attribute a : state->getAttrOfType<ArrayAttr>("funcs").getValue())
    if (auto sym = dyn_cast<SymbolRefAttr>(a); sym && failed(verifyFunctionRef(state, sym, lookup)))
      return failure();
  // An integer offset returns success at once, its type having been checked by verifyOffset; a
  // global must have type i32.
  return verifyGlobalRef(state, state->getAttr("offset"), lookup, IntegerType::get(getContext(), 32), false);
}

LogicalResult StartOp::verify() {
  if (state->getNumOperands() || state->getNumResults() || !state->getAttrOfType<SymbolRefAttr>("func"))
    return emitOpError("has no operands or results and needs a symbol attribute 'func'");
  return success();
}

LogicalResult StartOp::verifySymbolUses(function_ref<Operation *(StringRef)> lookup) {
  // verifyFunctionRef reads the symbol directly, so `func` must already have been checked by
  // verify.
  return verifyFunctionRef(state, state->getAttrOfType<SymbolRefAttr>("func"), lookup);
}

FunctionType CallIndirectOp::getCalleeType() const {
  auto t = state->getAttrOfType<TypeAttr>("type");
  // Null both when the attribute is missing and when it holds a type that is not a function type.
  return t ? dyn_cast<FunctionType>(t.getValue()) : FunctionType();
}

LogicalResult CallIndirectOp::verify() {
  FunctionType type = getCalleeType();
  if (!type)
    return emitOpError("needs a function type attribute 'type'");
  ArrayRef<Type> inputs = type.getInputs();
  unsigned n = state->getNumOperands();
  // For a callee type (i32, f32) -> i32 there must be three operands: two arguments, then the
  // index as operand #2. The count is tested first, so `n - 1` cannot wrap around when there are
  // no operands.
  if (n != inputs.size() + 1 || !isI32(state->getOperand(n - 1).getType()))
    return emitOpError("takes the callee's arguments and then an i32 table index");
  // Stops before the last operand, the table index, which has no counterpart in `inputs`.
  for (unsigned i = 0; i + 1 < n; ++i)
    if (state->getOperand(i).getType() != inputs[i])
      return emitOpError() << "operand #" << i << " has type " << state->getOperand(i).getType()
                           << " but the callee type says " << inputs[i];
  if (state->getResultTypes() != TypeRange(type.getResults()))
    return emitOpError("result types do not match the callee type");
  return success();
}

//===----------------------------------------------------------------------===//
// Trapping arithmetic
//===----------------------------------------------------------------------===//

template <typename Derived> LogicalResult TrappingOp<Derived>::verify() {
  Operation *op = this->state;
  // Depends on the order of TrapKind: the truncations must come after all the division and
  // remainder kinds. fold makes the same comparison.
  constexpr bool isTrunc = Derived::kind >= TrapKind::TruncS;
  if (op->getNumOperands() != (isTrunc ? 1u : 2u) || op->getNumResults() != 1 || op->getNumRegions())
    return op->emitOpError() << "takes " << (isTrunc ? 1 : 2) << " operands and has one result";
  Type type = op->getResult(0).getType();
  if (!type.isInteger())
    return op->emitOpError("result must be an integer");
  // A truncation may go from any float type to any integer type, whereas division and remainder
  // need both operands and the result to have one type.
  if (isTrunc ? !op->getOperand(0).getType().isFloat()
              : op->getOperand(0).getType() != type || op->getOperand(1).getType() != type)
    return op->emitOpError(isTrunc ? "operand must be a float" : "operands and result must have one type");
  return success();
}

// Computes the result only when the operands are constants and the op would not trap on them.
// Failure leaves the op in place, so a trap still happens when the program runs.
template <typename Derived>
LogicalResult TrappingOp<Derived>::fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results) {
  constexpr TrapKind k = Derived::kind;
  Type type = this->state->getResult(0).getType();
  unsigned width = IntegerType(type).getWidth();
  if (k >= TrapKind::TruncS) {
    auto f = dyn_cast_if_present<FloatAttr>(operands.empty() ? Attribute() : operands[0]);
    // An operand that is not a constant gives a null `f`. Widths above 64 are refused because the
    // result passes through int64_t or uint64_t.
    if (!f || width > 64)
      return failure();
    // The fraction is dropped before the range test, so -0.9 converts to unsigned 0 instead of
    // trapping. For signed i32 the range is -2147483648 up to but not including 2147483648:
    // 2147483647.9 folds to 2147483647, and 2147483648.0 does not fold. The upper limit is
    // excluded because a power of two is exact in floating point, while 2^64-1 may not be.
    long double t = std::trunc((long double)f.getValue());
    bool isSigned = k == TrapKind::TruncS;
    long double lo = isSigned ? -std::ldexp(1.0L, int(width) - 1) : 0.0L;
    long double hi = std::ldexp(1.0L, int(width) - (isSigned ? 1 : 0));
    // NaN needs its own test, as both comparisons are false for it. Infinities fail the range
    // test. Only after this are the integer casts below well defined.
    if (std::isnan(t) || t < lo || t >= hi)
      return failure(); // traps
    results.push_back(IntegerAttr::get(type, isSigned ? int128_t(int64_t(t)) : int128_t(uint64_t(t))));
    return success();
  }
  if (operands.size() != 2)
    return failure();
  auto a = dyn_cast_if_present<IntegerAttr>(operands[0]), b = dyn_cast_if_present<IntegerAttr>(operands[1]);
  if (!a || !b || width > 64)
    return failure();
  // The mask gives the unsigned reading of the same bits: in i32, -8 becomes 4294967288, so DivU
  // by 2 gives 2147483644 where DivS gives -4. Shifting a 128-bit one keeps this valid at width
  // 64.
  uint128_t mask = (uint128_t(1) << width) - 1;
  int128_t sa = a.getValue(), sb = b.getValue();
  uint128_t ua = uint128_t(sa) & mask, ub = uint128_t(sb) & mask;
  // Comes before the switch because a zero divisor traps for all four kinds.
  if (ub == 0)
    return failure(); // traps
  int128_t minValue = -(int128_t(1) << (width - 1));
  int128_t value;
  switch (k) {
  case TrapKind::DivS:
    // In 128 bits this quotient would not overflow, so it has to be caught by hand: for i32,
    // -2147483648 / -1 is 2147483648, one more than the type can hold.
    if (sa == minValue && sb == -1)
      return failure(); // traps
    value = sa / sb;
    break;
  // Unlike DivS, a remainder by -1 does not trap, even for the smallest value; it is 0.
  case TrapKind::RemS: value = sb == -1 ? 0 : sa % sb; break;
  case TrapKind::DivU: value = int128_t(ua / ub); break;
  // Only RemU reaches the default, since truncations returned earlier.
  default: value = int128_t(ua % ub); break;
  }
  results.push_back(IntegerAttr::get(type, value));
  return success();
}

// Emits verify and fold for each trapping op, for the same linking reason as the SimpleOp list.
template class vorl::wasm::TrappingOp<DivSOp>;
template class vorl::wasm::TrappingOp<DivUOp>;
template class vorl::wasm::TrappingOp<RemSOp>;
template class vorl::wasm::TrappingOp<RemUOp>;
template class vorl::wasm::TrappingOp<TruncSOp>;
template class vorl::wasm::TrappingOp<TruncUOp>;
