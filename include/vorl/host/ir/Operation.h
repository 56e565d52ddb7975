//===- Operation.h - The unit of IR ----------------------------*- C++ -*-===//
//
// An Operation has a name, a location, operands, results, successors,
// attributes and regions. One allocation holds it all, laid out as
//   [results, last first] [Operation] [regions] [successors] [operands]
// so that a result finds its op from its number. Ops live in their block's
// list and are destroyed through it (erase) or, without a block, destroy().
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_OPERATION_H
#define VORL_IR_OPERATION_H

#include "vorl/host/ir/Attributes.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/Location.h"
#include "vorl/host/ir/OperationName.h"
#include "vorl/host/ir/Region.h"
#include "vorl/host/ir/Value.h"
#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/STLFunctionalExtras.h"
#include "vorl/host/support/SmallVector.h"

#include <memory>

namespace vorl {

class IRMapping;
class OpPrintingFlags;
namespace detail {
struct CloneState;
} // namespace detail
class raw_ostream;

/// The attributes of an op under construction, kept sorted by name.
class NamedAttrList {
public:
  NamedAttrList() = default;
  NamedAttrList(DictionaryAttr dict);
  void set(StringAttr name, Attribute value);
  void set(VORLContext *ctx, StringRef name, Attribute value);
  Attribute get(StringRef name) const;
  bool erase(StringRef name);
  ArrayRef<NamedAttribute> getAttrs() const { return attrs; }
  bool empty() const { return attrs.empty(); }
  DictionaryAttr getDictionary(VORLContext *ctx) const;

private:
  SmallVector<NamedAttribute, 4> attrs;
};

/// Everything needed to create an op.
struct OperationState {
  Location location;
  OperationName name;
  SmallVector<Value, 4> operands;
  SmallVector<Type, 2> types;
  NamedAttrList attributes;
  SmallVector<Block *, 1> successors;
  SmallVector<Value, 2> successorOperands;
  SmallVector<unsigned, 1> successorOperandCounts;
  SmallVector<std::unique_ptr<Region>, 1> regions;

  OperationState(Location loc, OperationName name) : location(loc), name(name) {}
  OperationState(Location loc, StringRef name, VORLContext *ctx) : location(loc), name(name, ctx) {}
  VORLContext *getContext() const { return name.getContext(); }

  void addOperands(ValueRange values) { operands.append(values.begin(), values.end()); }
  void addTypes(TypeRange newTypes) { types.append(newTypes.begin(), newTypes.end()); }
  void addAttribute(StringRef attrName, Attribute value) { attributes.set(getContext(), attrName, value); }
  void addSuccessor(Block *block, ValueRange args = {}) {
    successors.push_back(block);
    successorOperands.append(args.begin(), args.end());
    successorOperandCounts.push_back(unsigned(args.size()));
  }
  /// A region that the new op will take over.
  Region *addRegion() {
    regions.push_back(std::make_unique<Region>());
    return regions.back().get();
  }
  void addRegions(unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      addRegion();
  }
};

enum class WalkOrder { PreOrder, PostOrder };

/// What a walk callback tells the walk.
class WalkResult {
public:
  enum Kind { Advance, Interrupt, Skip };
  WalkResult(Kind kind = Advance) : kind(kind) {}
  static WalkResult advance() { return Advance; }
  static WalkResult interrupt() { return Interrupt; }
  /// Pre-order only: do not visit the regions of this op.
  static WalkResult skip() { return Skip; }
  bool wasInterrupted() const { return kind == Interrupt; }
  bool wasSkipped() const { return kind == Skip; }

private:
  Kind kind;
};

class Operation : public IListNode<Operation> {
public:
  /// What clone() copies.
  class CloneOptions {
  public:
    CloneOptions() = default;
    CloneOptions(bool cloneRegions, bool cloneOperands) : regions(cloneRegions), operands(cloneOperands) {}
    static CloneOptions all() { return CloneOptions(true, true); }
    bool shouldCloneRegions() const { return regions; }
    bool shouldCloneOperands() const { return operands; }
    CloneOptions &cloneRegions(bool enable = true) { regions = enable; return *this; }
    CloneOptions &cloneOperands(bool enable = true) { operands = enable; return *this; }

  private:
    bool regions = true, operands = true;
  };

  static Operation *create(Location loc, OperationName name, TypeRange resultTypes, ValueRange operands,
                           DictionaryAttr attributes, ArrayRef<Block *> successors,
                           ArrayRef<unsigned> successorOperandCounts, unsigned numRegions);
  /// Takes the state's regions' blocks.
  static Operation *create(OperationState &state);

  OperationName getName() const { return name; }
  VORLContext *getContext() const { return name.getContext(); }
  Dialect *getDialect() const { return name.getDialect(); }
  bool isRegistered() const { return name.isRegistered(); }
  bool hasTrait(OpTrait trait) const { return name.hasTrait(trait); }
  Location getLoc() const { return location; }
  void setLoc(Location loc) { location = loc; }

  /// The block holding this op, or null.
  Block *getBlock() const { return block; }
  Region *getParentRegion() const { return block ? block->getParent() : nullptr; }
  /// The op whose region holds this op, or null.
  Operation *getParentOp() const { return block ? block->getParentOp() : nullptr; }
  template <typename OpTy> OpTy getParentOfType() const {
    for (Operation *p = getParentOp(); p; p = p->getParentOp())
      if (auto typed = dyn_cast<OpTy>(p))
        return typed;
    return OpTy();
  }
  /// True if `other` is this op or nested in it.
  bool isAncestor(Operation *other) const;
  bool isProperAncestor(Operation *other) const { return other != this && isAncestor(other); }
  /// True if this op comes before `other` in the same block.
  bool isBeforeInBlock(Operation *other);

  //===--- Operands ---===//
  unsigned getNumOperands() const { return numOperands; }
  Value getOperand(unsigned i) const { return getOpOperands()[i].get(); }
  void setOperand(unsigned i, Value value) { getOpOperands()[i].set(value); }
  ValueRange getOperands() const { return ValueRange(operandsBegin(), numOperands, ValueRange::Kind::Operands); }
  MutableArrayRef<OpOperand> getOpOperands() const { return MutableArrayRef<OpOperand>(operandsBegin(), numOperands); }
  /// Operands that are not passed to a successor.
  unsigned getNumNonSuccessorOperands() const;

  //===--- Results ---===//
  unsigned getNumResults() const { return numResults; }
  OpResult getResult(unsigned i) const { return OpResult(Value(resultImpl(i))); }
  ValueRange getResults() const { return ValueRange(this, numResults, ValueRange::Kind::Results); }
  TypeRange getResultTypes() const { return TypeRange(getResults()); }
  bool use_empty() const;
  bool hasOneUse() const;
  /// Every user of every result, once per use.
  std::vector<Operation *> getUsers() const;
  void replaceAllUsesWith(ValueRange values);
  void replaceAllUsesWith(Operation *op) { replaceAllUsesWith(op->getResults()); }
  /// Leaves every use of every result without a value.
  void dropAllUses();

  //===--- Successors ---===//
  unsigned getNumSuccessors() const { return numSuccessors; }
  Block *getSuccessor(unsigned i) const { return getBlockOperands()[i].get(); }
  void setSuccessor(Block *block, unsigned i) { getBlockOperands()[i].set(block); }
  MutableArrayRef<BlockOperand> getBlockOperands() const {
    return MutableArrayRef<BlockOperand>(successorsBegin(), numSuccessors);
  }
  /// The operands passed to successor `i`.
  ValueRange getSuccessorOperands(unsigned i) const;
  unsigned getSuccessorOperandStart(unsigned i) const;

  //===--- Regions ---===//
  unsigned getNumRegions() const { return numRegions; }
  Region &getRegion(unsigned i) const { return regionsBegin()[i]; }
  MutableArrayRef<Region> getRegions() const { return MutableArrayRef<Region>(regionsBegin(), numRegions); }

  //===--- Attributes ---===//
  DictionaryAttr getAttrDictionary() const;
  ArrayRef<NamedAttribute> getAttrs() const { return attrs ? attrs.getValue() : ArrayRef<NamedAttribute>(); }
  Attribute getAttr(StringRef attrName) const { return attrs ? attrs.get(attrName) : Attribute(); }
  template <typename AttrTy> AttrTy getAttrOfType(StringRef attrName) const {
    return dyn_cast_if_present<AttrTy>(getAttr(attrName));
  }
  bool hasAttr(StringRef attrName) const { return bool(getAttr(attrName)); }
  void setAttr(StringRef attrName, Attribute value);
  void removeAttr(StringRef attrName);
  void setAttrs(DictionaryAttr dict) { attrs = dict && !dict.empty() ? dict : DictionaryAttr(); }

  /// Asks the cache for the op and what follows it (its regions, successors
  /// and the first operands): walks call it on the next op of a block.
  void prefetch() const {
    __builtin_prefetch(this);
    __builtin_prefetch(reinterpret_cast<const char *>(this) + 64);
  }

  //===--- Moving and destroying ---===//
  /// Unlinks the op from its block and destroys it with everything nested.
  void erase();
  /// Destroys an op that has no block. Uses of its results are left
  /// without a value.
  void destroy();
  /// Unlinks the op from its block without destroying it.
  void remove();
  void moveBefore(Operation *other);
  void moveAfter(Operation *other);
  /// Leaves this op's operands and successors (and those of nested ops)
  /// without a value.
  void dropAllReferences();

  //===--- Cloning ---===//
  /// A deep copy with no parent. Values and blocks found in `mapper` are
  /// replaced by their mapping; the copies are added to it.
  Operation *clone(IRMapping &mapper, CloneOptions options = CloneOptions::all()) const;
  Operation *clone(CloneOptions options = CloneOptions::all()) const;

  //===--- Walking ---===//
  /// Visits this op and everything nested, post-order unless asked. The
  /// callback returns void, or a WalkResult to interrupt or skip.
  template <typename Fn> auto walk(Fn &&callback, WalkOrder order = WalkOrder::PostOrder) {
    if constexpr (std::is_void_v<std::invoke_result_t<Fn &, Operation *>>) {
      walkImpl(
          [&](Operation *op) {
            callback(op);
            return WalkResult::advance();
          },
          order);
    } else {
      return walkImpl(callback, order);
    }
  }
  WalkResult walkImpl(function_ref<WalkResult(Operation *)> callback, WalkOrder order);

  //===--- Printing and diagnostics ---===//
  void print(raw_ostream &os) const;
  void print(raw_ostream &os, const OpPrintingFlags &flags) const;
  void dump() const;
  InFlightDiagnostic emitError(const Twine &message = Twine());
  /// As emitError, prefixed with "'name' op ".
  InFlightDiagnostic emitOpError(const Twine &message = Twine());
  InFlightDiagnostic emitWarning(const Twine &message = Twine());
  InFlightDiagnostic emitRemark(const Twine &message = Twine());

  //===--- Internals ---===//
  detail::OpResultImpl *resultImpl(unsigned i) const {
    return reinterpret_cast<detail::OpResultImpl *>(const_cast<Operation *>(this)) - 1 - i;
  }
  unsigned getOrderIndex() const { return orderIndex; }
  void setOrderIndex(unsigned i) { orderIndex = i; }
  void setBlock(Block *b) { block = b; }

private:
  Operation(Location loc, OperationName name, unsigned numResults, unsigned numOperands,
            unsigned numSuccessors, unsigned numRegions, DictionaryAttr attrs);
  ~Operation();
  Region *regionsBegin() const {
    return reinterpret_cast<Region *>(const_cast<Operation *>(this) + 1);
  }
  BlockOperand *successorsBegin() const {
    return reinterpret_cast<BlockOperand *>(regionsBegin() + numRegions);
  }
  OpOperand *operandsBegin() const {
    return reinterpret_cast<OpOperand *>(successorsBegin() + numSuccessors);
  }
  Operation *cloneImpl(detail::CloneState &state, CloneOptions options) const;
  friend class Region;

  Block *block = nullptr;
  OperationName name;
  Location location;
  DictionaryAttr attrs; // null when there are none
  uint32_t numResults, numOperands;
  uint16_t numSuccessors, numRegions;
  uint32_t orderIndex = 0;
};

raw_ostream &operator<<(raw_ostream &os, const Operation &op);

//===----------------------------------------------------------------------===//
// Inline definitions that need Operation
//===----------------------------------------------------------------------===//

inline Operation *Block::getParentOp() const { return parent ? parent->getParentOp() : nullptr; }

inline Region::OpIterator::OpIterator(Region *region, bool end) {
  if (end || region->empty())
    return;
  block = &region->front();
  op = block->empty() ? nullptr : &block->front();
  skipEmptyBlocks();
}
inline void Region::OpIterator::skipEmptyBlocks() {
  while (!op && block) {
    block = block->getNextNode();
    if (block && !block->empty())
      op = &block->front();
  }
}
inline Region::OpIterator &Region::OpIterator::operator++() {
  op = op->getNextNode();
  skipEmptyBlocks();
  return *this;
}

inline Operation *Value::getDefiningOp() const {
  return impl->isBlockArgument() ? nullptr : static_cast<detail::OpResultImpl *>(impl)->getOwner();
}

} // namespace vorl

#endif // VORL_IR_OPERATION_H
