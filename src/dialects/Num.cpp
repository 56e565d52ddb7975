//===- Num.cpp - Numbers: constants, arithmetic, comparison ----------------===//
#include "vorl/dialects/Num.h"
#include "vorl/host/ir/Context.h"

#include <cmath>
#include <iterator>

using namespace vorl;
using namespace vorl::num;

// Registers the numeric operations and gives them their checks, constant folds and algebraic
// rewrites. The folds and patterns index operands and results directly, so they need an operation
// that its verify has accepted. A fold takes the operands' constant attributes and either pushes
// one result or fails without pushing anything. Integers are computed in 128 bits and handed back
// with the result type, floats mostly in double, and sign-bit work is done on the raw bits.
// materializeConstant turns an attribute into a ConstOp, the operation that the canonicalization
// pattern looks for when it asks whether an operand is a known integer.
NumDialect::NumDialect(VORLContext *context) : Dialect(getDialectNamespace(), context) {
  addOperations<ConstOp, AddOp, SubOp, MulOp, DivOp, RemOp, AndOp, OrOp, XorOp, NegOp, CmpOp, SelectOp>();
  addOperations<UDivOp, URemOp, ShlOp, ShrOp, UShrOp, RotlOp, RotrOp, MinOp, MaxOp, CopysignOp>();
  addOperations<ClzOp, CtzOp, PopcntOp, AbsOp, CeilOp, FloorOp, TruncOp, NearestOp, SqrtOp>();
  addOperations<WrapOp, SExtOp, ZExtOp, FToIOp, FToUOp, FToISatOp, FToUSatOp, IToFOp, UToFOp, FWidenOp, FNarrowOp,
                BitcastOp>();
}

// Returns null, creating nothing, unless the value is an integer or float attribute of exactly the
// requested type. ConstOp takes its result type from the attribute, so a mismatch let through here
// would yield a constant of another type than the caller asked for.
Operation *NumDialect::materializeConstant(OpBuilder &builder, Attribute value, Type type, Location loc) {
  if (!(isa<IntegerAttr>(value) || isa<FloatAttr>(value)) || value.getType() != type)
    return nullptr;
  return builder.create<ConstOp>(loc, value).getOperation();
}

// Builds the diagnostic out of line, so the check that each verify inlines carries only a call for
// the failing case.
[[gnu::noinline, gnu::cold]] static LogicalResult shapeError(Operation *op, unsigned numOperands) {
  return op->emitOpError("takes " + Twine(numOperands) + " operands and has one result");
}

// Must come first in each verify: the code after it reads getOperand and getResult(0) without
// checking the counts again. It also rejects regions and successors, which none of these
// operations has.
static inline LogicalResult verifyShape(Operation *op, unsigned numOperands) {
  if (op->getNumOperands() != numOperands || op->getNumResults() != 1 || op->getNumRegions() ||
      op->getNumSuccessors())
    return shapeError(op, numOperands);
  return success();
}

//===----------------------------------------------------------------------===//
// num.const
//===----------------------------------------------------------------------===//

void ConstOp::build(OpBuilder &, OperationState &state, Attribute value) {
  // The result type is taken from the attribute, which establishes the equality that verify
  // checks.
  state.addAttribute("value", value);
  state.addTypes(value.getType());
}

LogicalResult ConstOp::verify() {
  if (failed(verifyShape(state, 0)))
    return failure();
  Attribute value = getValue();
  // The null test comes before isa and getType, which need an attribute to look at.
  if (!value || !(isa<IntegerAttr>(value) || isa<FloatAttr>(value)))
    return emitOpError("needs an integer or float attribute 'value'");
  if (value.getType() != state->getResult(0).getType())
    return emitOpError() << "value has type " << value.getType() << " but the result has type "
                         << state->getResult(0).getType();
  return success();
}

// Succeeds whatever the operands are, since the value is held in the operation itself.
LogicalResult ConstOp::fold(ArrayRef<Attribute>, SmallVectorImpl<OpFoldResult> &results) {
  results.push_back(getValue());
  return success();
}

//===----------------------------------------------------------------------===//
// Binary ops
//===----------------------------------------------------------------------===//

template <typename Derived, uint32_t Extra> LogicalResult BinaryOp<Derived, Extra>::verify() {
  Operation *op = this->state;
  if (failed(verifyShape(op, 2)))
    return failure();
  Type type = op->getResult(0).getType();
  if (op->getOperand(0).getType() != type || op->getOperand(1).getType() != type)
    return op->emitOpError("operands and result must have one type");
  constexpr BinaryKind k = Derived::kind;
  // The range tests depend on the declaration order of BinaryKind: UDiv through Rotr must stay
  // contiguous and integer-only, and everything from Min onward must be float-only. A kind
  // inserted in the wrong place would silently accept the wrong types.
  bool intOnly = k == BinaryKind::Rem || k == BinaryKind::And || k == BinaryKind::Or || k == BinaryKind::Xor ||
                 (k >= BinaryKind::UDiv && k <= BinaryKind::Rotr);
  bool floatOnly = k >= BinaryKind::Min;
  if (intOnly ? !type.isIntOrIndex() : floatOnly ? !type.isFloat() : !type.isNumeric())
    return op->emitOpError() << "does not work on " << type;
  return success();
}

namespace {
// The low `width` bits set, so 8 gives 255. Width 128 is handled apart because shifting a 128-bit
// value by 128 is undefined.
uint128_t widthMask(unsigned width) { return width >= 128 ? ~uint128_t(0) : (uint128_t(1) << width) - 1; }

// Computes one integer operation. Clearing `ok` means there is no constant result and the returned
// 0 must be ignored; the caller has to set `ok` to true beforehand, as it is never set here.
// Results may have bits above the width: 100 + 100 at 8 bits returns 200.
int128_t foldInt(BinaryKind k, int128_t a, int128_t b, unsigned width, bool &ok) {
  // Unsigned arithmetic wraps without undefined behaviour; the result is
  // truncated to the type's width afterwards.
  uint128_t ua = uint128_t(a), ub = uint128_t(b);
  // The unsigned kinds need the operands zero-extended: at 8 bits, -1 becomes 255, so UDiv of -1
  // by 2 gives 127 and not 0.
  uint128_t mask = widthMask(width), za = ua & mask, zb = ub & mask;
  // Shift and rotate amounts count modulo the width, which also keeps the C++ shifts below in
  // range. At 8 bits an amount of 9 acts as 1, and -1 acts as 255 % 8 = 7.
  unsigned amount = unsigned(zb % width);
  switch (k) {
  case BinaryKind::UDiv:
  case BinaryKind::URem:
    // Division by zero has no value to fold to, so the operation is left in place.
    if (zb == 0) { ok = false; return 0; }
    return int128_t(k == BinaryKind::UDiv ? za / zb : za % zb);
  case BinaryKind::Shl: return int128_t(za << amount);
  case BinaryKind::Shr: return a >> amount; // a is sign-extended from the width
  case BinaryKind::UShr: return int128_t(za >> amount);
  case BinaryKind::Rotl:
  case BinaryKind::Rotr: {
    // A right rotation is done as the complementary left one: at 8 bits, right by 3 is left by 5.
    // The outer modulo turns a right rotation by 0 into left 0 instead of left 8.
    unsigned left = k == BinaryKind::Rotl ? amount : (width - amount) % width;
    // A rotation by 0 returns early because the right shift would otherwise be by the full width,
    // undefined at 128 bits. Example at 8 bits: 0x81 left by 1 is 0x102 | 0x01, masked to 0x03.
    return left ? int128_t(((za << left) | (za >> (width - left))) & mask) : a;
  }
  case BinaryKind::Min:
  case BinaryKind::Max:
  case BinaryKind::Copysign: ok = false; return 0;
  case BinaryKind::Add: return int128_t(ua + ub);
  case BinaryKind::Sub: return int128_t(ua - ub);
  case BinaryKind::Mul: return int128_t(ua * ub);
  case BinaryKind::Div:
    if (b == 0) { ok = false; return 0; }
    // Negates in unsigned arithmetic because the smallest 128-bit value divided by -1 overflows.
    // At 8 bits, -128 / -1 gives 128, which becomes -128 again once truncated.
    if (b == -1) return int128_t(uint128_t(0) - ua);
    // C++ division rounds toward zero, so -7 / 2 is -3, and the matching remainder below takes the
    // sign of the dividend: -7 % 2 is -1.
    return a / b;
  case BinaryKind::Rem:
    if (b == 0) { ok = false; return 0; }
    // The remainder by -1 is 0 for every dividend; computing it with % would overflow for the
    // smallest 128-bit value.
    if (b == -1) return 0;
    return a % b;
  case BinaryKind::And: return a & b;
  case BinaryKind::Or: return a | b;
  case BinaryKind::Xor: return a ^ b;
  }
  ok = false;
  return 0;
}

// Works in double for every float type; the caller rounds to the result type through
// FloatAttr::get. Dividing by zero is folded too, giving the IEEE infinity or NaN, unlike the
// integer case.
double foldFloat(BinaryKind k, double a, double b, bool &ok) {
  switch (k) {
  case BinaryKind::Add: return a + b;
  case BinaryKind::Sub: return a - b;
  case BinaryKind::Mul: return a * b;
  case BinaryKind::Div: return a / b;
  case BinaryKind::Min:
  case BinaryKind::Max:
    // A NaN on either side wins. It must be tested first, since every ordered comparison with a
    // NaN is false and the last line would then pick an operand by accident.
    if (std::isnan(a) || std::isnan(b))
      return std::nan("");
    if (a == b) // -0 and +0: min takes the negative one
      return (std::signbit(a) == (k == BinaryKind::Min)) ? a : b;
    // One expression serves both kinds. For 1 and 2, a < b is true: Min matches it and takes a =
    // 1, Max does not and takes b = 2.
    return (a < b) == (k == BinaryKind::Min) ? a : b;
  default: ok = false; return 0;
  }
}
} // namespace

template <typename Derived, uint32_t Extra>
LogicalResult BinaryOp<Derived, Extra>::fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results) {
  // A null entry stands for an operand with no known constant; both values are needed here.
  // Identities with only one constant operand are left to BinaryIdentity.
  if (operands.size() != 2 || !operands[0] || !operands[1])
    return failure();
  Type type = this->state->getResult(0).getType();
  bool ok = true;
  if (auto a = dyn_cast<IntegerAttr>(operands[0])) {
    auto b = dyn_cast<IntegerAttr>(operands[1]);
    // Both attributes must have the result's own type, because the width used for masking is taken
    // from that type alone.
    if (!b || a.getType() != type || b.getType() != type)
      return failure();
    // Division works on the sign-extended values of the width.
    int128_t value = foldInt(Derived::kind, a.getValue(), b.getValue(), getIntOrIndexWidth(type), ok);
    if (!ok)
      return failure();
    results.push_back(IntegerAttr::get(type, value));
    return success();
  }
  auto a = dyn_cast<FloatAttr>(operands[0]);
  auto b = dyn_cast<FloatAttr>(operands[1]);
  if (!a || !b || a.getType() != type || b.getType() != type)
    return failure();
  // Handled on the bits before foldFloat, which rejects this kind. Only the top bit comes from b,
  // so the magnitude of a, or its NaN payload, is carried over unchanged.
  if (Derived::kind == BinaryKind::Copysign) {
    uint64_t sign = uint64_t(1) << (FloatType(type).getWidth() - 1);
    results.push_back(FloatAttr::getFromBits(type, (a.getBits() & ~sign) | (b.getBits() & sign)));
    return success();
  }
  double value = foldFloat(Derived::kind, a.getValue(), b.getValue(), ok);
  if (!ok)
    return failure();
  results.push_back(FloatAttr::get(type, value));
  return success();
}

// verify and fold are defined in this file, so other files can link to them only through these
// instantiations. A new binary operation needs its own line, and the trait argument must equal the
// one in its base class, since it is part of the type.
template class vorl::num::BinaryOp<AddOp, uint32_t(OpTrait::Commutative)>;
template class vorl::num::BinaryOp<SubOp, 0>;
template class vorl::num::BinaryOp<MulOp, uint32_t(OpTrait::Commutative)>;
template class vorl::num::BinaryOp<DivOp, 0>;
template class vorl::num::BinaryOp<RemOp, 0>;
template class vorl::num::BinaryOp<AndOp, uint32_t(OpTrait::Commutative)>;
template class vorl::num::BinaryOp<OrOp, uint32_t(OpTrait::Commutative)>;
template class vorl::num::BinaryOp<XorOp, uint32_t(OpTrait::Commutative)>;
template class vorl::num::BinaryOp<UDivOp, 0>;
template class vorl::num::BinaryOp<URemOp, 0>;
template class vorl::num::BinaryOp<ShlOp, 0>;
template class vorl::num::BinaryOp<ShrOp, 0>;
template class vorl::num::BinaryOp<UShrOp, 0>;
template class vorl::num::BinaryOp<RotlOp, 0>;
template class vorl::num::BinaryOp<RotrOp, 0>;
template class vorl::num::BinaryOp<MinOp, uint32_t(OpTrait::Commutative)>;
template class vorl::num::BinaryOp<MaxOp, uint32_t(OpTrait::Commutative)>;
template class vorl::num::BinaryOp<CopysignOp, 0>;

//===----------------------------------------------------------------------===//
// Unary ops
//===----------------------------------------------------------------------===//

template <typename Derived> LogicalResult UnaryOp<Derived>::verify() {
  Operation *op = this->state;
  if (failed(verifyShape(op, 1)))
    return failure();
  Type type = op->getResult(0).getType();
  if (op->getOperand(0).getType() != type)
    return op->emitOpError("operand and result must have one type");
  // Depends on the order of UnaryKind: the bit-counting kinds come first, up to Popcnt, and
  // everything after it works on floats only.
  if (Derived::kind <= UnaryKind::Popcnt ? !type.isIntOrIndex() : !type.isFloat())
    return op->emitOpError() << "does not work on " << type;
  return success();
}

template <typename Derived>
LogicalResult UnaryOp<Derived>::fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results) {
  if (operands.size() != 1 || !operands[0])
    return failure();
  Type type = this->state->getResult(0).getType();
  constexpr UnaryKind k = Derived::kind;
  // Only the bit-counting kinds get here on a verified operation, as the float kinds cannot have
  // an integer result type. The final else below therefore means Ctz.
  if (auto i = dyn_cast<IntegerAttr>(operands[0]); i && i.getType() == type) {
    unsigned width = getIntOrIndexWidth(type);
    // Clearing the sign-extension bits matters: an 8-bit -1 would otherwise count 128 set bits
    // instead of 8.
    uint128_t v = uint128_t(i.getValue()) & widthMask(width);
    unsigned count = 0;
    // Each step of v &= v - 1 clears the lowest set bit. The other two loops stop at the width, so
    // an input of 0 gives the width itself. For the 8-bit value 16, Popcnt is 1, Clz is 3 and Ctz
    // is 4.
    if (k == UnaryKind::Popcnt)
      for (; v; v &= v - 1)
        ++count;
    else if (k == UnaryKind::Clz)
      while (count < width && !(v >> (width - 1 - count) & 1))
        ++count;
    else
      while (count < width && !(v >> count & 1))
        ++count;
    results.push_back(IntegerAttr::get(type, count));
    return success();
  }
  auto f = dyn_cast<FloatAttr>(operands[0]);
  if (!f || f.getType() != type)
    return failure();
  // Clearing the sign bit directly turns -0 into +0 and keeps a NaN's payload, with no trip
  // through double.
  if (k == UnaryKind::Abs) {
    uint64_t sign = uint64_t(1) << (FloatType(type).getWidth() - 1);
    results.push_back(FloatAttr::getFromBits(type, f.getBits() & ~sign));
    return success();
  }
  double x = f.getValue();
  double value = k == UnaryKind::Ceil    ? std::ceil(x)
                 : k == UnaryKind::Floor ? std::floor(x)
                 : k == UnaryKind::Trunc ? std::trunc(x)
                 : k == UnaryKind::Sqrt  ? std::sqrt(x)
                                         : std::nearbyint(x); // ties to even in the default rounding mode
  results.push_back(FloatAttr::get(type, value));
  return success();
}

template class vorl::num::UnaryOp<ClzOp>;
template class vorl::num::UnaryOp<CtzOp>;
template class vorl::num::UnaryOp<PopcntOp>;
template class vorl::num::UnaryOp<AbsOp>;
template class vorl::num::UnaryOp<CeilOp>;
template class vorl::num::UnaryOp<FloorOp>;
template class vorl::num::UnaryOp<TruncOp>;
template class vorl::num::UnaryOp<NearestOp>;
template class vorl::num::UnaryOp<SqrtOp>;

//===----------------------------------------------------------------------===//
// Conversions
//===----------------------------------------------------------------------===//

/// The width of a numeric type (index counts as 64).
static unsigned numericWidth(Type t) { return t.isFloat() ? FloatType(t).getWidth() : getIntOrIndexWidth(t); }

// Since index counts as 64 bits, i64 and index are neither wider nor narrower than each other:
// Wrap, SExt and ZExt all reject that pair, and Bitcast is the conversion that accepts it.
template <typename Derived> LogicalResult CastOp<Derived>::verify() {
  Operation *op = this->state;
  if (failed(verifyShape(op, 1)))
    return failure();
  Type from = op->getOperand(0).getType(), to = op->getResult(0).getType();
  auto fail = [&](const char *what) { return op->emitOpError() << what << ", not from " << from << " to " << to; };
  switch (Derived::kind) {
  case CastKind::Wrap:
    if (!from.isIntOrIndex() || !to.isIntOrIndex() || numericWidth(to) >= numericWidth(from))
      return fail("converts an integer to a narrower one");
    break;
  case CastKind::SExt:
  case CastKind::ZExt:
    if (!from.isIntOrIndex() || !to.isIntOrIndex() || numericWidth(to) <= numericWidth(from))
      return fail("converts an integer to a wider one");
    break;
  case CastKind::FToI:
  case CastKind::FToU:
  case CastKind::FToISat:
  case CastKind::FToUSat:
    if (!from.isFloat() || !to.isIntOrIndex())
      return fail("converts a float to an integer");
    break;
  case CastKind::IToF:
  case CastKind::UToF:
    if (!from.isIntOrIndex() || !to.isFloat())
      return fail("converts an integer to a float");
    break;
  case CastKind::FWiden:
  case CastKind::FNarrow:
    if (!from.isFloat() || !to.isFloat() ||
        (Derived::kind == CastKind::FWiden ? numericWidth(to) <= numericWidth(from)
                                           : numericWidth(to) >= numericWidth(from)))
      return fail(Derived::kind == CastKind::FWiden ? "converts a float to a wider one"
                                                    : "converts a float to a narrower one");
    break;
  case CastKind::Bitcast:
    // Equal types are refused, so a bitcast always changes the type and never just copies its
    // operand.
    if (!from.isNumeric() || !to.isNumeric() || from == to || numericWidth(from) != numericWidth(to))
      return fail("converts between two numeric types of one width");
    break;
  }
  return success();
}

/// The integer nearest to `x` toward zero, if it is one of `width` bits
/// (signed or not); clamped to the range when `saturate`, a NaN giving 0.
static std::optional<int128_t> floatToInt(double x, unsigned width, bool isSigned, bool saturate) {
  // Without saturation an empty result tells fold to leave the conversion in place.
  if (std::isnan(x))
    return saturate ? std::optional<int128_t>(0) : std::nullopt;
  // Truncation comes before the range test, so values just outside the range still convert: 127.9
  // to signed 8 bits gives 127, and -0.5 to unsigned gives 0.
  long double t = std::trunc((long double)x);
  long double lo = isSigned ? -std::ldexp(1.0L, int(width) - 1) : 0.0L;
  // The upper bound is exclusive because 2^n is exact in floating point while 2^n - 1 may not be,
  // as with 2^64 - 1 in a double.
  long double hi = isSigned ? std::ldexp(1.0L, int(width) - 1) : std::ldexp(1.0L, int(width)); // exclusive
  if (t < lo || t >= hi) {
    // Clamping is done only up to 64 bits; wider out-of-range results stay unfolded. For 8 bits,
    // 300.0 clamps to 127 signed or 255 unsigned, and -1.0 clamps to 0 when unsigned.
    if (!saturate || width > 64)
      return std::nullopt;
    if (t < lo)
      return isSigned ? -(int128_t(1) << (width - 1)) : 0;
    return isSigned ? (int128_t(1) << (width - 1)) - 1 : int128_t((uint128_t(1) << width) - 1);
  }
  if (width > 64 && (t >= 0x1p63L || t < -0x1p63L))
    return std::nullopt; // beyond what long double arithmetic below holds exactly
  return int128_t((long double)t);
}

// Splits on the attribute: an integer constant serves the integer casts, the int-to-float ones and
// Bitcast, a float constant the rest and Bitcast again. Kinds that do not fit the attribute fail.
template <typename Derived>
LogicalResult CastOp<Derived>::fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results) {
  if (operands.size() != 1 || !operands[0])
    return failure();
  Type from = this->state->getOperand(0).getType(), to = this->state->getResult(0).getType();
  constexpr CastKind k = Derived::kind;
  if (auto i = dyn_cast<IntegerAttr>(operands[0]); i && i.getType() == from) {
    unsigned width = numericWidth(from);
    // An i1 stores true as 1, whose signed value is -1, so SExt of true has all bits set while
    // ZExt of it gives 1.
    int128_t s = from.isInteger(1) ? -i.getValue() : i.getValue(); // the signed value
    // The same bits read as unsigned: an 8-bit -1 is 255 here.
    int128_t u = int128_t(uint128_t(i.getValue()) & widthMask(width));
    switch (k) {
    case CastKind::Wrap:
    // Wrap can share the signed value with SExt, because only the low bits of the target width
    // matter to it.
    case CastKind::SExt: results.push_back(IntegerAttr::get(to, s)); return success();
    case CastKind::ZExt: results.push_back(IntegerAttr::get(to, u)); return success();
    case CastKind::IToF:
    case CastKind::UToF: {
      int128_t v = k == CastKind::IToF ? s : u;
      // Exact in a double, so that one rounding (to the result's format) is all.
      if (v > (int128_t(1) << 53) || v < -(int128_t(1) << 53))
        return failure();
      results.push_back(FloatAttr::get(to, double(int64_t(v))));
      return success();
    }
    case CastKind::Bitcast:
      // A bitcast between two integer types, such as i64 to index, is left unfolded; the float
      // side below does the same for float to float.
      if (!to.isFloat())
        return failure();
      results.push_back(FloatAttr::getFromBits(to, uint64_t(u)));
      return success();
    default: return failure();
    }
  }
  auto f = dyn_cast<FloatAttr>(operands[0]);
  if (!f || f.getType() != from)
    return failure();
  switch (k) {
  case CastKind::FToI:
  case CastKind::FToU:
  case CastKind::FToISat:
  case CastKind::FToUSat: {
    bool isSigned = k == CastKind::FToI || k == CastKind::FToISat;
    bool saturate = k == CastKind::FToISat || k == CastKind::FToUSat;
    auto v = floatToInt(f.getValue(), numericWidth(to), isSigned, saturate);
    // NaN and out-of-range inputs of the plain conversions end up here, so the operation stays for
    // run time.
    if (!v)
      return failure();
    results.push_back(IntegerAttr::get(to, *v));
    return success();
  }
  case CastKind::FWiden:
  case CastKind::FNarrow:
    if (std::isnan(f.getValue()))
      return failure(); // which NaN comes out is not ours to pick
    results.push_back(FloatAttr::get(to, f.getValue()));
    return success();
  case CastKind::Bitcast:
    if (!to.isIntOrIndex())
      return failure();
    results.push_back(IntegerAttr::get(to, int128_t(f.getBits())));
    return success();
  default: return failure();
  }
}

// As with the binary operations, a new cast needs its instantiation here.
template class vorl::num::CastOp<WrapOp>;
template class vorl::num::CastOp<SExtOp>;
template class vorl::num::CastOp<ZExtOp>;
template class vorl::num::CastOp<FToIOp>;
template class vorl::num::CastOp<FToUOp>;
template class vorl::num::CastOp<FToISatOp>;
template class vorl::num::CastOp<FToUSatOp>;
template class vorl::num::CastOp<IToFOp>;
template class vorl::num::CastOp<UToFOp>;
template class vorl::num::CastOp<FWidenOp>;
template class vorl::num::CastOp<FNarrowOp>;
template class vorl::num::CastOp<BitcastOp>;

//===----------------------------------------------------------------------===//
// num.neg
//===----------------------------------------------------------------------===//

void NegOp::build(OpBuilder &, OperationState &state, Value operand) {
  state.addOperands(operand);
  state.addTypes(operand.getType());
}

LogicalResult NegOp::verify() {
  if (failed(verifyShape(state, 1)))
    return failure();
  Type type = state->getResult(0).getType();
  if (state->getOperand(0).getType() != type || !type.isNumeric())
    return emitOpError("operand and result must have one numeric type");
  return success();
}

LogicalResult NegOp::fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results) {
  if (operands.size() != 1 || !operands[0])
    return failure();
  Type type = state->getResult(0).getType();
  if (auto i = dyn_cast<IntegerAttr>(operands[0]); i && i.getType() == type) {
    // Subtracting in unsigned arithmetic wraps, where negating the smallest signed value would be
    // undefined.
    results.push_back(IntegerAttr::get(type, int128_t(uint128_t(0) - uint128_t(i.getValue()))));
    return success();
  }
  if (auto f = dyn_cast<FloatAttr>(operands[0]); f && f.getType() == type) {
    // Flipping the sign bit negates every value, a NaN's payload kept.
    results.push_back(FloatAttr::getFromBits(type, f.getBits() ^ uint64_t(1) << (FloatType(type).getWidth() - 1)));
    return success();
  }
  return failure();
}

//===----------------------------------------------------------------------===//
// num.cmp
//===----------------------------------------------------------------------===//

static const StringRef predicateNames[] = {"eq", "ne", "lt", "le", "gt", "ge", "ult", "ule", "ugt", "uge", "une"};

// Searches predicateNames linearly and uses the position as the enum value, so the table must stay
// in the order of CmpPredicate. An unknown name gives an empty result, which verify relies on to
// reject it.
std::optional<CmpPredicate> vorl::num::symbolizeCmpPredicate(StringRef name) {
  const auto &names = predicateNames;
  for (unsigned i = 0; i < std::size(names); ++i)
    if (names[i] == name)
      return CmpPredicate(i);
  return std::nullopt;
}

StringRef vorl::num::stringifyCmpPredicate(CmpPredicate pred) {
  return predicateNames[unsigned(pred)];
}

void CmpOp::build(OpBuilder &builder, OperationState &state, CmpPredicate pred, Value lhs, Value rhs) {
  state.addOperands({lhs, rhs});
  // The predicate is stored by name, not number, and getPredicate looks it up again at each call.
  state.addAttribute("pred", builder.getStringAttr(stringifyCmpPredicate(pred)));
  state.addTypes(builder.getI1Type());
}

// Dereferences the lookup unchecked, so it may be called only when 'pred' holds a known name, as
// verify demands.
CmpPredicate CmpOp::getPredicate() const {
  auto pred = state->getAttrOfType<StringAttr>("pred");
  return *symbolizeCmpPredicate(pred.getValue());
}

LogicalResult CmpOp::verify() {
  if (failed(verifyShape(state, 2)))
    return failure();
  auto pred = state->getAttrOfType<StringAttr>("pred");
  if (!pred || !symbolizeCmpPredicate(pred.getValue()))
    return emitOpError("needs a string attribute 'pred': one of eq, ne, lt, le, gt, ge, ult, ule, ugt, uge, une");
  Type type = state->getOperand(0).getType();
  if (state->getOperand(1).getType() != type || !type.isNumeric())
    return emitOpError("operands must have one numeric type");
  if (!state->getResult(0).getType().isInteger(1))
    return emitOpError("result must be i1");
  return success();
}

// The plain and u-predicates use the same operators. What separates them is prepared by the
// caller: the signedness of T for integers, the NaN test for floats.
template <typename T> static bool compare(CmpPredicate p, T a, T b) {
  switch (p) {
  case CmpPredicate::eq: return a == b;
  case CmpPredicate::ne: return a != b;
  case CmpPredicate::lt: return a < b;
  case CmpPredicate::le: return a <= b;
  case CmpPredicate::gt: return a > b;
  case CmpPredicate::ge: return a >= b;
  case CmpPredicate::ult: return a < b;
  case CmpPredicate::ule: return a <= b;
  case CmpPredicate::ugt: return a > b;
  case CmpPredicate::uge: return a >= b;
  case CmpPredicate::une: return a != b;
  }
  return false;
}

/// The signed value of an integer attribute: an i1 holds 0 or 1, and 1 is -1.
static int128_t signedValue(IntegerAttr a) {
  int128_t v = a.getValue();
  return a.getType().isInteger(1) ? -v : v;
}

LogicalResult CmpOp::fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results) {
  if (operands.size() != 2 || !operands[0] || !operands[1])
    return failure();
  bool value;
  if (auto a = dyn_cast<IntegerAttr>(operands[0]), b = dyn_cast<IntegerAttr>(operands[1]); a && b) {
    CmpPredicate p = getPredicate();
    // From ult onward the operands are compared as unsigned. At 8 bits, -1 lt 1 holds, but -1 ult
    // 1 compares 255 with 1 and does not.
    if (p >= CmpPredicate::ult) {
      uint128_t mask = widthMask(getIntOrIndexWidth(a.getType()));
      value = compare(p, uint128_t(a.getValue()) & mask, uint128_t(b.getValue()) & mask);
    } else {
      value = compare(p, signedValue(a), signedValue(b));
    }
  } else if (auto fa = dyn_cast<FloatAttr>(operands[0]), fb = dyn_cast<FloatAttr>(operands[1]); fa && fb) {
    // Ordered: a NaN makes every plain predicate false (C++'s != would say
    // true) and every u-predicate true.
    double x = fa.getValue(), y = fb.getValue();
    bool unordered = std::isnan(x) || std::isnan(y);
    // With a NaN operand, ne therefore folds to false and une to true, while for two ordinary
    // numbers they agree.
    value = getPredicate() >= CmpPredicate::ult ? unordered || compare(getPredicate(), x, y)
                                                : !unordered && compare(getPredicate(), x, y);
  } else {
    return failure();
  }
  results.push_back(IntegerAttr::get(IntegerType::get(getContext(), 1), value ? 1 : 0));
  return success();
}

//===----------------------------------------------------------------------===//
// num.select
//===----------------------------------------------------------------------===//

void SelectOp::build(OpBuilder &, OperationState &state, Value cond, Value trueValue, Value falseValue) {
  state.addOperands({cond, trueValue, falseValue});
  // The type comes from the true value alone; verify catches a false value of another type.
  state.addTypes(trueValue.getType());
}

LogicalResult SelectOp::verify() {
  if (failed(verifyShape(state, 3)))
    return failure();
  if (!state->getOperand(0).getType().isInteger(1))
    return emitOpError("condition must be i1");
  Type type = state->getResult(0).getType();
  if (state->getOperand(1).getType() != type || state->getOperand(2).getType() != type)
    return emitOpError("both choices and the result must have one type");
  return success();
}

LogicalResult SelectOp::fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results) {
  // With the same value on both sides the condition does not matter, so this is tried before any
  // constant is required. The result is an existing value, not an attribute.
  if (state->getOperand(1) == state->getOperand(2)) {
    results.push_back(OpFoldResult(state->getOperand(1)));
    return success();
  }
  if (operands.size() != 3)
    return failure();
  // Only the condition must be constant. Its entry may be null, hence the _if_present cast.
  if (auto c = dyn_cast_if_present<IntegerAttr>(operands[0])) {
    results.push_back(OpFoldResult(state->getOperand(c.getValue() ? 1 : 2)));
    return success();
  }
  return failure();
}

//===----------------------------------------------------------------------===//
// Canonicalization
//===----------------------------------------------------------------------===//

#include "vorl/host/rewrite/PatternMatch.h"

namespace {
/// The integer a value is a constant of, if it is one.
std::optional<int128_t> constantInt(Value v) {
  // Only integer constants count. Float constants give an empty result, and since an empty
  // optional equals no number, the comparisons in BinaryIdentity then fail by themselves.
  if (Operation *def = v.getDefiningOp())
    if (auto c = dyn_cast<ConstOp>(def))
      if (auto i = dyn_cast<IntegerAttr>(c.getValue()))
        return i.getValue();
  return std::nullopt;
}

// Replaces an operation by one of its operands or by zero when an identity holds. An empty
// `replacement` means no rule applied. The zero constant is created only once a rule has matched,
// so a failed match leaves the program unchanged.
template <typename OpTy> struct BinaryIdentity : public OpRewritePattern<OpTy> {
  using OpRewritePattern<OpTy>::OpRewritePattern;
  LogicalResult matchAndRewrite(OpTy op, PatternRewriter &rewriter) const override {
    Value lhs = op.getLhs(), rhs = op.getRhs();
    auto l = constantInt(lhs), r = constantInt(rhs);
    Type type = op->getResult(0).getType();
    auto zero = [&]() -> Value {
      return rewriter.create<ConstOp>(op.getLoc(), IntegerAttr::get(type, 0))->getResult(0);
    };
    Value replacement;
    switch (OpTy::kind) {
    case BinaryKind::Add:
      // Never applies to floats, as constantInt yields integers only. That matters: -0.0 + 0.0 is
      // +0.0, so dropping a float zero could change the sign.
      replacement = r == 0 ? lhs : l == 0 ? rhs : Value();
      break;
    case BinaryKind::Sub:
      // Only a zero on the right can go, since 0 - x is a negation. x - x becomes zero for
      // integers alone, because a float NaN or infinity minus itself is NaN.
      if (r == 0)
        replacement = lhs;
      else if (lhs == rhs && type.isIntOrIndex())
        replacement = zero();
      break;
    case BinaryKind::Mul:
      if (r == 1)
        replacement = lhs;
      else if (l == 1)
        replacement = rhs;
      else if ((r == 0 || l == 0) && type.isIntOrIndex())
        replacement = zero();
      break;
    case BinaryKind::And:
    case BinaryKind::Or:
      // Compares the values themselves, not their contents: two separate constants with equal
      // numbers do not match here.
      if (lhs == rhs)
        replacement = lhs;
      break;
    case BinaryKind::Xor:
      // Needs no type test, unlike Sub, because verify admits integers only for Xor.
      if (lhs == rhs)
        replacement = zero();
      else if (r == 0)
        replacement = lhs;
      break;
    default:
      break;
    }
    if (!replacement)
      return failure();
    rewriter.replaceOp(op, replacement);
    return success();
  }
};
} // namespace

template <typename Derived, uint32_t Extra>
void BinaryOp<Derived, Extra>::getCanonicalizationPatterns(RewritePatternSet &patterns, VORLContext *context) {
  patterns.add<BinaryIdentity<Derived>>(context);
}
