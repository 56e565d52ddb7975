//===- OpDefinition.h - Typed wrappers over Operation ----------*- C++ -*-===//
//
// An op class (ModuleOp, fn::CallOp, ...) is a thin value wrapper over an
// Operation* that knows its name and traits. isa<OpTy>(op) compares the
// op's registered TypeID with the class's. An op class provides optional
// hooks that registration picks up: `LogicalResult verify()`,
// `LogicalResult fold(ArrayRef<Attribute>, SmallVectorImpl<OpFoldResult>&)`
// `LogicalResult verifySymbolUses(function_ref<Operation *(StringRef)> lookup)`
// and `static void getCanonicalizationPatterns(RewritePatternSet&, VORLContext*)`.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_OPDEFINITION_H
#define VORL_IR_OPDEFINITION_H

#include "vorl/host/ir/Builder.h"
#include "vorl/host/ir/Operation.h"

namespace vorl {

class OpState {
public:
  OpState() = default;
  explicit OpState(Operation *op) : state(op) {}

  Operation *getOperation() const { return state; }
  operator Operation *() const { return state; }
  Operation *operator->() const { return state; }
  explicit operator bool() const { return state; }
  bool operator==(const OpState &other) const { return state == other.state; }

  Location getLoc() const { return state->getLoc(); }
  VORLContext *getContext() const { return state->getContext(); }
  InFlightDiagnostic emitError(const Twine &message = Twine()) const { return state->emitError(message); }
  InFlightDiagnostic emitOpError(const Twine &message = Twine()) const { return state->emitOpError(message); }
  void print(raw_ostream &os) const { state->print(os); }
  void erase() { state->erase(); }

protected:
  Operation *state = nullptr;
};

/// `Traits` is one OpTrait or several or'ed together.
template <typename ConcreteType, auto Traits = 0u> class Op : public OpState {
public:
  Op() = default;
  Op(Operation *op) : OpState(op) {}
  static constexpr uint32_t traits = uint32_t(Traits);

  static bool classof(Operation *op) {
    return op && op->getName().getTypeID() == TypeID::get<ConcreteType>();
  }
  static bool classof(const OpState &op) { return classof(op.getOperation()); }

  /// Fills in what registration needs from the concrete class.
  static void attachInfo(OperationInfo &info) {
    info.traits = traits;
    if constexpr (requires(ConcreteType op) { op.verify(); })
      info.verify = [](Operation *op) { return ConcreteType(op).verify(); };
    if constexpr (requires(ConcreteType op, ArrayRef<Attribute> a, SmallVectorImpl<OpFoldResult> &r) { op.fold(a, r); })
      info.fold = [](Operation *op, ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results) {
        return ConcreteType(op).fold(operands, results);
      };
    if constexpr (requires(ConcreteType op, function_ref<Operation *(StringRef)> f) { op.verifySymbolUses(f); })
      info.verifySymbolUses = [](Operation *op, function_ref<Operation *(StringRef)> lookup) {
        return ConcreteType(op).verifySymbolUses(lookup);
      };
    if constexpr (requires(RewritePatternSet &p, VORLContext *c) { ConcreteType::getCanonicalizationPatterns(p, c); })
      info.getCanonicalizationPatterns = &ConcreteType::getCanonicalizationPatterns;
  }
};

/// Owns a top-level op and destroys it when it ends.
template <typename OpTy> class OwningOpRef {
public:
  OwningOpRef() = default;
  OwningOpRef(std::nullptr_t) {}
  OwningOpRef(OpTy op) : op(op) {}
  OwningOpRef(OwningOpRef &&other) : op(other.release()) {}
  OwningOpRef &operator=(OwningOpRef &&other) {
    reset(other.release());
    return *this;
  }
  ~OwningOpRef() { reset(); }

  OpTy get() const { return op; }
  OpTy operator*() const { return op; }
  auto operator->() const { return op.getOperation(); }
  explicit operator bool() const { return bool(op); }
  OpTy release() {
    OpTy result = op;
    op = OpTy();
    return result;
  }
  void reset(OpTy newOp = OpTy()) {
    if (op)
      op.getOperation()->erase();
    op = newOp;
  }

private:
  OpTy op;
};

} // namespace vorl

#endif // VORL_IR_OPDEFINITION_H
