//===- Num.cpp - Numbers: constants, arithmetic, comparison ----------------===//
#include "vorl/dialects/Num.h"
#include "vorl/host/ir/Context.h"

#include <cmath>

using namespace vorl;
using namespace vorl::num;

NumDialect::NumDialect(VORLContext *context) : Dialect(getDialectNamespace(), context) {
  addOperations<ConstOp, AddOp, SubOp, MulOp, DivOp, RemOp, AndOp, OrOp, XorOp, NegOp, CmpOp, SelectOp>();
}

Operation *NumDialect::materializeConstant(OpBuilder &builder, Attribute value, Type type, Location loc) {
  if (!(isa<IntegerAttr>(value) || isa<FloatAttr>(value)) || value.getType() != type)
    return nullptr;
  return builder.create<ConstOp>(loc, value).getOperation();
}

[[gnu::noinline, gnu::cold]] static LogicalResult shapeError(Operation *op, unsigned numOperands) {
  return op->emitOpError("takes " + Twine(numOperands) + " operands and has one result");
}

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
  state.addAttribute("value", value);
  state.addTypes(value.getType());
}

LogicalResult ConstOp::verify() {
  if (failed(verifyShape(state, 0)))
    return failure();
  Attribute value = getValue();
  if (!value || !(isa<IntegerAttr>(value) || isa<FloatAttr>(value)))
    return emitOpError("needs an integer or float attribute 'value'");
  if (value.getType() != state->getResult(0).getType())
    return emitOpError() << "value has type " << value.getType() << " but the result has type "
                         << state->getResult(0).getType();
  return success();
}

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
  bool intOnly = k == BinaryKind::Rem || k == BinaryKind::And || k == BinaryKind::Or || k == BinaryKind::Xor;
  if (intOnly ? !type.isIntOrIndex() : !type.isNumeric())
    return op->emitOpError() << "does not work on " << type;
  return success();
}

namespace {
int128_t foldInt(BinaryKind k, int128_t a, int128_t b, bool &ok) {
  // Unsigned arithmetic wraps without undefined behaviour; the result is
  // truncated to the type's width afterwards.
  uint128_t ua = uint128_t(a), ub = uint128_t(b);
  switch (k) {
  case BinaryKind::Add: return int128_t(ua + ub);
  case BinaryKind::Sub: return int128_t(ua - ub);
  case BinaryKind::Mul: return int128_t(ua * ub);
  case BinaryKind::Div:
    if (b == 0) { ok = false; return 0; }
    if (b == -1) return int128_t(uint128_t(0) - ua);
    return a / b;
  case BinaryKind::Rem:
    if (b == 0) { ok = false; return 0; }
    if (b == -1) return 0;
    return a % b;
  case BinaryKind::And: return a & b;
  case BinaryKind::Or: return a | b;
  case BinaryKind::Xor: return a ^ b;
  }
  ok = false;
  return 0;
}

double foldFloat(BinaryKind k, double a, double b, bool &ok) {
  switch (k) {
  case BinaryKind::Add: return a + b;
  case BinaryKind::Sub: return a - b;
  case BinaryKind::Mul: return a * b;
  case BinaryKind::Div: return a / b;
  default: ok = false; return 0;
  }
}
} // namespace

template <typename Derived, uint32_t Extra>
LogicalResult BinaryOp<Derived, Extra>::fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results) {
  if (operands.size() != 2 || !operands[0] || !operands[1])
    return failure();
  Type type = this->state->getResult(0).getType();
  bool ok = true;
  if (auto a = dyn_cast<IntegerAttr>(operands[0])) {
    auto b = dyn_cast<IntegerAttr>(operands[1]);
    if (!b || a.getType() != type || b.getType() != type)
      return failure();
    // Division works on the sign-extended values of the width.
    int128_t value = foldInt(Derived::kind, a.getValue(), b.getValue(), ok);
    if (!ok)
      return failure();
    results.push_back(IntegerAttr::get(type, value));
    return success();
  }
  auto a = dyn_cast<FloatAttr>(operands[0]);
  auto b = dyn_cast<FloatAttr>(operands[1]);
  if (!a || !b || a.getType() != type || b.getType() != type)
    return failure();
  double value = foldFloat(Derived::kind, a.getValue(), b.getValue(), ok);
  if (!ok)
    return failure();
  results.push_back(FloatAttr::get(type, value));
  return success();
}

template class vorl::num::BinaryOp<AddOp, uint32_t(OpTrait::Commutative)>;
template class vorl::num::BinaryOp<SubOp, 0>;
template class vorl::num::BinaryOp<MulOp, uint32_t(OpTrait::Commutative)>;
template class vorl::num::BinaryOp<DivOp, 0>;
template class vorl::num::BinaryOp<RemOp, 0>;
template class vorl::num::BinaryOp<AndOp, uint32_t(OpTrait::Commutative)>;
template class vorl::num::BinaryOp<OrOp, uint32_t(OpTrait::Commutative)>;
template class vorl::num::BinaryOp<XorOp, uint32_t(OpTrait::Commutative)>;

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

std::optional<CmpPredicate> vorl::num::symbolizeCmpPredicate(StringRef name) {
  static const StringRef names[] = {"eq", "ne", "lt", "le", "gt", "ge"};
  for (unsigned i = 0; i < 6; ++i)
    if (names[i] == name)
      return CmpPredicate(i);
  return std::nullopt;
}

StringRef vorl::num::stringifyCmpPredicate(CmpPredicate pred) {
  static const StringRef names[] = {"eq", "ne", "lt", "le", "gt", "ge"};
  return names[unsigned(pred)];
}

void CmpOp::build(OpBuilder &builder, OperationState &state, CmpPredicate pred, Value lhs, Value rhs) {
  state.addOperands({lhs, rhs});
  state.addAttribute("pred", builder.getStringAttr(stringifyCmpPredicate(pred)));
  state.addTypes(builder.getI1Type());
}

CmpPredicate CmpOp::getPredicate() const {
  auto pred = state->getAttrOfType<StringAttr>("pred");
  return *symbolizeCmpPredicate(pred.getValue());
}

LogicalResult CmpOp::verify() {
  if (failed(verifyShape(state, 2)))
    return failure();
  auto pred = state->getAttrOfType<StringAttr>("pred");
  if (!pred || !symbolizeCmpPredicate(pred.getValue()))
    return emitOpError("needs a string attribute 'pred': one of eq, ne, lt, le, gt, ge");
  Type type = state->getOperand(0).getType();
  if (state->getOperand(1).getType() != type || !type.isNumeric())
    return emitOpError("operands must have one numeric type");
  if (!state->getResult(0).getType().isInteger(1))
    return emitOpError("result must be i1");
  return success();
}

template <typename T> static bool compare(CmpPredicate p, T a, T b) {
  switch (p) {
  case CmpPredicate::eq: return a == b;
  case CmpPredicate::ne: return a != b;
  case CmpPredicate::lt: return a < b;
  case CmpPredicate::le: return a <= b;
  case CmpPredicate::gt: return a > b;
  case CmpPredicate::ge: return a >= b;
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
    value = compare(getPredicate(), signedValue(a), signedValue(b));
  } else if (auto fa = dyn_cast<FloatAttr>(operands[0]), fb = dyn_cast<FloatAttr>(operands[1]); fa && fb) {
    // Ordered: a NaN makes every predicate false (C++'s != would say true).
    double x = fa.getValue(), y = fb.getValue();
    value = !std::isnan(x) && !std::isnan(y) && compare(getPredicate(), x, y);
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
  if (state->getOperand(1) == state->getOperand(2)) {
    results.push_back(OpFoldResult(state->getOperand(1)));
    return success();
  }
  if (operands.size() != 3)
    return failure();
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
  if (Operation *def = v.getDefiningOp())
    if (auto c = dyn_cast<ConstOp>(def))
      if (auto i = dyn_cast<IntegerAttr>(c.getValue()))
        return i.getValue();
  return std::nullopt;
}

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
      replacement = r == 0 ? lhs : l == 0 ? rhs : Value();
      break;
    case BinaryKind::Sub:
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
      if (lhs == rhs)
        replacement = lhs;
      break;
    case BinaryKind::Xor:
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
