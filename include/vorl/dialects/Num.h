//===- Num.h - Numbers: constants, arithmetic, comparison ------*- C++ -*-===//
//
// num ops work on integers, index and floats; both operands and the result
// of a binary op have one type, a conversion changes it. All are pure, and
// fold when their operands are constants. Integer arithmetic wraps at the
// type's width; shift and rotate amounts are taken modulo the width. An
// integer division or remainder by zero, and a float-to-integer conversion
// without `_sat` of a NaN or of a value out of the result's range, give an
// unspecified value of the type (no trap, no undefined behaviour): such
// ops do not fold. Signed division of the smallest value by -1 wraps.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_DIALECTS_NUM_H
#define VORL_DIALECTS_NUM_H

#include "vorl/host/ir/Dialect.h"
#include "vorl/host/ir/OpDefinition.h"

#include <optional>

namespace vorl::num {

class NumDialect : public Dialect {
public:
  explicit NumDialect(VORLContext *context);
  static StringRef getDialectNamespace() { return "num"; }
  /// Builds num.const for an integer or float attribute.
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type, Location loc) override;
};

class ConstOp : public Op<ConstOp, OpTrait::Pure | OpTrait::ConstantLike> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "num.const"; }
  /// `value` is an IntegerAttr or FloatAttr; the result has its type.
  static void build(OpBuilder &builder, OperationState &state, Attribute value);
  Attribute getValue() const { return state->getAttr("value"); }
  LogicalResult verify();
  LogicalResult fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results);
};

/// The shared shape of the two-operand arithmetic ops.
template <typename Derived, uint32_t ExtraTraits = 0>
class BinaryOp : public Op<Derived, OpTrait::Pure | ExtraTraits> {
public:
  using Op<Derived, OpTrait::Pure | ExtraTraits>::Op;
  static void build(OpBuilder &, OperationState &state, Value lhs, Value rhs) {
    state.addOperands({lhs, rhs});
    state.addTypes(lhs.getType());
  }
  Value getLhs() const { return this->state->getOperand(0); }
  Value getRhs() const { return this->state->getOperand(1); }
  LogicalResult verify();
  LogicalResult fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results);
  /// Identities: x + 0, x - 0, x * 1, x * 0, x - x, x & x, x | x, x ^ x.
  static void getCanonicalizationPatterns(RewritePatternSet &patterns, VORLContext *context);
};

enum class BinaryKind {
  Add, Sub, Mul, Div, Rem, And, Or, Xor,
  UDiv, URem, Shl, Shr, UShr, Rotl, Rotr, // integers only (Shr is arithmetic)
  Min, Max, Copysign                      // floats only; min and max propagate NaN, -0 < +0
};

#define VORL_NUM_BINARY_OP(Class, Name, Kind, Traits)                                              \
  class Class : public BinaryOp<Class, Traits> {                                                   \
  public:                                                                                          \
    using BinaryOp::BinaryOp;                                                                      \
    static StringRef getOperationName() { return Name; }                                          \
    static constexpr BinaryKind kind = BinaryKind::Kind;                                           \
  };
VORL_NUM_BINARY_OP(AddOp, "num.add", Add, uint32_t(OpTrait::Commutative))
VORL_NUM_BINARY_OP(SubOp, "num.sub", Sub, 0)
VORL_NUM_BINARY_OP(MulOp, "num.mul", Mul, uint32_t(OpTrait::Commutative))
VORL_NUM_BINARY_OP(DivOp, "num.div", Div, 0)
VORL_NUM_BINARY_OP(RemOp, "num.rem", Rem, 0)
VORL_NUM_BINARY_OP(AndOp, "num.and", And, uint32_t(OpTrait::Commutative))
VORL_NUM_BINARY_OP(OrOp, "num.or", Or, uint32_t(OpTrait::Commutative))
VORL_NUM_BINARY_OP(XorOp, "num.xor", Xor, uint32_t(OpTrait::Commutative))
VORL_NUM_BINARY_OP(UDivOp, "num.udiv", UDiv, 0)
VORL_NUM_BINARY_OP(URemOp, "num.urem", URem, 0)
VORL_NUM_BINARY_OP(ShlOp, "num.shl", Shl, 0)
VORL_NUM_BINARY_OP(ShrOp, "num.shr", Shr, 0)
VORL_NUM_BINARY_OP(UShrOp, "num.ushr", UShr, 0)
VORL_NUM_BINARY_OP(RotlOp, "num.rotl", Rotl, 0)
VORL_NUM_BINARY_OP(RotrOp, "num.rotr", Rotr, 0)
VORL_NUM_BINARY_OP(MinOp, "num.min", Min, uint32_t(OpTrait::Commutative))
VORL_NUM_BINARY_OP(MaxOp, "num.max", Max, uint32_t(OpTrait::Commutative))
VORL_NUM_BINARY_OP(CopysignOp, "num.copysign", Copysign, 0)
#undef VORL_NUM_BINARY_OP

class NegOp : public Op<NegOp, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "num.neg"; }
  static void build(OpBuilder &builder, OperationState &state, Value operand);
  LogicalResult verify();
  LogicalResult fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results);
};

/// One-operand ops whose result has the operand's type.
enum class UnaryKind {
  Clz, Ctz, Popcnt,                           // integers only
  Abs, Ceil, Floor, Trunc, Nearest, Sqrt      // floats only; nearest rounds ties to even
};

template <typename Derived> class UnaryOp : public Op<Derived, OpTrait::Pure> {
public:
  using Op<Derived, OpTrait::Pure>::Op;
  static void build(OpBuilder &, OperationState &state, Value operand) {
    state.addOperands(operand);
    state.addTypes(operand.getType());
  }
  LogicalResult verify();
  LogicalResult fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results);
};

#define VORL_NUM_UNARY_OP(Class, Name, Kind)                                                       \
  class Class : public UnaryOp<Class> {                                                            \
  public:                                                                                          \
    using UnaryOp::UnaryOp;                                                                        \
    static StringRef getOperationName() { return Name; }                                          \
    static constexpr UnaryKind kind = UnaryKind::Kind;                                             \
  };
VORL_NUM_UNARY_OP(ClzOp, "num.clz", Clz)
VORL_NUM_UNARY_OP(CtzOp, "num.ctz", Ctz)
VORL_NUM_UNARY_OP(PopcntOp, "num.popcnt", Popcnt)
VORL_NUM_UNARY_OP(AbsOp, "num.abs", Abs)
VORL_NUM_UNARY_OP(CeilOp, "num.ceil", Ceil)
VORL_NUM_UNARY_OP(FloorOp, "num.floor", Floor)
VORL_NUM_UNARY_OP(TruncOp, "num.trunc", Trunc)
VORL_NUM_UNARY_OP(NearestOp, "num.nearest", Nearest)
VORL_NUM_UNARY_OP(SqrtOp, "num.sqrt", Sqrt)
#undef VORL_NUM_UNARY_OP

/// Conversions from the operand's type to the result's.
enum class CastKind {
  Wrap, SExt, ZExt,        // integer to a narrower / wider integer
  FToI, FToU,              // float to signed / unsigned integer, rounding toward zero
  FToISat, FToUSat,        // the same, a NaN giving 0 and values out of range the nearest bound
  IToF, UToF,              // signed / unsigned integer to float, rounding to nearest
  FWiden, FNarrow,         // float to a wider / narrower float
  Bitcast                  // the same bits as another numeric type of the same width
};

template <typename Derived> class CastOp : public Op<Derived, OpTrait::Pure> {
public:
  using Op<Derived, OpTrait::Pure>::Op;
  static void build(OpBuilder &, OperationState &state, Value operand, Type resultType) {
    state.addOperands(operand);
    state.addTypes(resultType);
  }
  LogicalResult verify();
  LogicalResult fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results);
};

#define VORL_NUM_CAST_OP(Class, Name, Kind)                                                        \
  class Class : public CastOp<Class> {                                                             \
  public:                                                                                          \
    using CastOp::CastOp;                                                                          \
    static StringRef getOperationName() { return Name; }                                          \
    static constexpr CastKind kind = CastKind::Kind;                                               \
  };
VORL_NUM_CAST_OP(WrapOp, "num.wrap", Wrap)
VORL_NUM_CAST_OP(SExtOp, "num.sext", SExt)
VORL_NUM_CAST_OP(ZExtOp, "num.zext", ZExt)
VORL_NUM_CAST_OP(FToIOp, "num.ftoi", FToI)
VORL_NUM_CAST_OP(FToUOp, "num.ftou", FToU)
VORL_NUM_CAST_OP(FToISatOp, "num.ftoi_sat", FToISat)
VORL_NUM_CAST_OP(FToUSatOp, "num.ftou_sat", FToUSat)
VORL_NUM_CAST_OP(IToFOp, "num.itof", IToF)
VORL_NUM_CAST_OP(UToFOp, "num.utof", UToF)
VORL_NUM_CAST_OP(FWidenOp, "num.fwiden", FWiden)
VORL_NUM_CAST_OP(FNarrowOp, "num.fnarrow", FNarrow)
VORL_NUM_CAST_OP(BitcastOp, "num.bitcast", Bitcast)
#undef VORL_NUM_CAST_OP

/// Predicates of num.cmp. On integers and index they compare signed values;
/// i1 is signed too, so its 1 is -1 and `lt` holds for 1 and 0; the
/// u-predicates compare unsigned values (`une` is `ne`). On floats the
/// plain predicates are ordered: every one, `ne` included, is false when an
/// operand is a NaN; the u-predicates are unordered: true when an operand
/// is a NaN, else as the plain one.
enum class CmpPredicate { eq, ne, lt, le, gt, ge, ult, ule, ugt, uge, une };
std::optional<CmpPredicate> symbolizeCmpPredicate(StringRef name);
StringRef stringifyCmpPredicate(CmpPredicate pred);

class CmpOp : public Op<CmpOp, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "num.cmp"; }
  static void build(OpBuilder &builder, OperationState &state, CmpPredicate pred, Value lhs, Value rhs);
  CmpPredicate getPredicate() const;
  LogicalResult verify();
  LogicalResult fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results);
};

class SelectOp : public Op<SelectOp, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "num.select"; }
  static void build(OpBuilder &builder, OperationState &state, Value cond, Value trueValue, Value falseValue);
  LogicalResult verify();
  LogicalResult fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results);
};

} // namespace vorl::num

#endif // VORL_DIALECTS_NUM_H
