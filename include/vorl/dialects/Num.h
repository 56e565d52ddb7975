//===- Num.h - Numbers: constants, arithmetic, comparison ------*- C++ -*-===//
//
// num ops work on integers, index and floats; both operands and the result
// of a binary op have one type. All are pure, and fold when their operands
// are constants. Integer arithmetic wraps at the type's width.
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

enum class BinaryKind { Add, Sub, Mul, Div, Rem, And, Or, Xor };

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
#undef VORL_NUM_BINARY_OP

class NegOp : public Op<NegOp, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "num.neg"; }
  static void build(OpBuilder &builder, OperationState &state, Value operand);
  LogicalResult verify();
  LogicalResult fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results);
};

/// Predicates of num.cmp. On integers and index they compare signed values;
/// i1 is signed too, so its 1 is -1 and `lt` holds for 1 and 0. On floats
/// they are ordered: every predicate, `ne` included, is false when an
/// operand is a NaN.
enum class CmpPredicate { eq, ne, lt, le, gt, ge };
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
