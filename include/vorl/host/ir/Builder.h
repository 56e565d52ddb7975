//===- Builder.h - Creating types, attributes and operations ---*- C++ -*-===//
//
// Builder is a shorthand for types and attributes of a context. OpBuilder
// also has an insertion point (a block and the op to insert before, or the
// block's end) and creates ops there, telling its listener about each.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_BUILDER_H
#define VORL_IR_BUILDER_H

#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Operation.h"

namespace vorl {

class Builder {
public:
  explicit Builder(VORLContext *context) : context(context) {}
  VORLContext *getContext() const { return context; }

  IntegerType getIntegerType(unsigned width) const { return IntegerType::get(context, width); }
  IntegerType getI1Type() const { return getIntegerType(1); }
  IntegerType getI8Type() const { return getIntegerType(8); }
  IntegerType getI32Type() const { return getIntegerType(32); }
  IntegerType getI64Type() const { return getIntegerType(64); }
  IndexType getIndexType() const { return IndexType::get(context); }
  FloatType getF32Type() const { return FloatType::getF32(context); }
  FloatType getF64Type() const { return FloatType::getF64(context); }
  FunctionType getFunctionType(TypeRange inputs, TypeRange results) const {
    std::vector<Type> in = inputs.vec(), out = results.vec();
    return FunctionType::get(context, in, out);
  }

  IntegerAttr getIntegerAttr(Type type, int128_t value) const { return IntegerAttr::get(type, value); }
  IntegerAttr getI64IntegerAttr(int64_t value) const { return IntegerAttr::get(getI64Type(), value); }
  IntegerAttr getIndexAttr(int64_t value) const { return IntegerAttr::get(getIndexType(), value); }
  FloatAttr getFloatAttr(Type type, double value) const { return FloatAttr::get(type, value); }
  /// The zero of an integer, index or float type; null for other types.
  static Attribute getZeroAttr(Type type) {
    if (type.isIntOrIndex())
      return IntegerAttr::get(type, 0);
    if (type.isFloat())
      return FloatAttr::get(type, 0.0);
    return Attribute();
  }
  StringAttr getStringAttr(StringRef value) const { return StringAttr::get(context, value); }
  BoolAttr getBoolAttr(bool value) const { return BoolAttr::get(context, value); }
  UnitAttr getUnitAttr() const { return UnitAttr::get(context); }
  ArrayAttr getArrayAttr(ArrayRef<Attribute> values) const { return ArrayAttr::get(context, values); }
  TypeAttr getTypeAttr(Type type) const { return TypeAttr::get(type); }
  SymbolRefAttr getSymbolRefAttr(StringRef name) const { return SymbolRefAttr::get(context, name); }
  Location getUnknownLoc() const { return Location(); }

protected:
  VORLContext *context;
};

class OpBuilder : public Builder {
public:
  /// Told about every op the builder creates or moves into place.
  struct Listener {
    virtual ~Listener();
    virtual void notifyOperationInserted(Operation *op) { (void)op; }
    virtual void notifyBlockInserted(Block *block) { (void)block; }
  };

  /// Where new ops go: before `point` in `block`, or at its end when `point` is null.
  struct InsertPoint {
    Block *block = nullptr;
    Operation *point = nullptr;
    bool isSet() const { return block; }
  };

  explicit OpBuilder(VORLContext *context, Listener *listener = nullptr)
      : Builder(context), listener(listener) {}
  /// Inserts before `op`.
  explicit OpBuilder(Operation *op, Listener *listener = nullptr) : OpBuilder(op->getContext(), listener) {
    setInsertionPoint(op);
  }
  static OpBuilder atBlockEnd(Block *block, Listener *listener = nullptr);
  static OpBuilder atBlockBegin(Block *block, Listener *listener = nullptr);

  void setListener(Listener *newListener) { listener = newListener; }
  Listener *getListener() const { return listener; }

  void clearInsertionPoint() { ip = InsertPoint(); }
  void setInsertionPoint(Operation *op) { ip = {op->getBlock(), op}; }
  void setInsertionPointAfter(Operation *op) { ip = {op->getBlock(), op->getNextNode()}; }
  void setInsertionPointToStart(Block *block) { ip = {block, block->empty() ? nullptr : &block->front()}; }
  void setInsertionPointToEnd(Block *block) { ip = {block, nullptr}; }
  void restoreInsertionPoint(InsertPoint point) { ip = point; }
  InsertPoint saveInsertionPoint() const { return ip; }
  Block *getInsertionBlock() const { return ip.block; }

  /// Inserts `op` at the insertion point (if set) and tells the listener.
  Operation *insert(Operation *op);
  /// Creates an op from `state` and inserts it.
  Operation *create(OperationState &state);
  /// Creates an op of class OpTy through its static build().
  template <typename OpTy, typename... Args> OpTy create(Location loc, Args &&...args) {
    OperationState state(loc, OpTy::getOperationName(), context);
    OpTy::build(*this, state, std::forward<Args>(args)...);
    return cast<OpTy>(create(state));
  }
  /// Clones `op` at the insertion point.
  Operation *clone(Operation &op, IRMapping &mapper);
  Operation *clone(Operation &op);

  /// Appends a new block to `parent` (or inserts it before `insertBefore`)
  /// and moves the insertion point to its end.
  Block *createBlock(Region *parent, TypeRange argTypes = {}, ArrayRef<Location> locs = {},
                     Block *insertBefore = nullptr);

  /// Guard that restores the insertion point when it ends.
  class InsertionGuard {
  public:
    explicit InsertionGuard(OpBuilder &builder) : builder(builder), saved(builder.saveInsertionPoint()) {}
    ~InsertionGuard() { builder.restoreInsertionPoint(saved); }

  private:
    OpBuilder &builder;
    InsertPoint saved;
  };

protected:
  InsertPoint ip;
  Listener *listener;
};

} // namespace vorl

#endif // VORL_IR_BUILDER_H
