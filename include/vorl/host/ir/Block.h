//===- Block.h - A list of operations with arguments -----------*- C++ -*-===//
//
// A Block holds its operations in an intrusive list and owns its arguments.
// Blocks live in a Region's block list and are destroyed through it. The
// terminators that name a block as successor are linked into its list of
// predecessor uses. Include "host/ir/Operation.h" to use the op list.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_BLOCK_H
#define VORL_IR_BLOCK_H

#include "vorl/host/ir/Value.h"
#include "vorl/host/support/IList.h"

#include <vector>

namespace vorl {

class Operation;
class Region;

class Block : public IListNode<Block> {
public:
  using OpListType = IList<Operation, Block>;
  using iterator = OpListType::iterator;
  using reverse_iterator = OpListType::reverse_iterator;

  Block() : operations(this) {}
  ~Block();

  /// The region holding this block, or null.
  Region *getParent() const { return parent; }
  /// The operation owning that region, or null at the top.
  Operation *getParentOp() const;
  bool isEntryBlock() const;

  //===--- Operations ---===//
  OpListType &getOperations() { return operations; }
  iterator begin() const { return operations.begin(); }
  iterator end() const { return operations.end(); }
  reverse_iterator rbegin() const { return operations.rbegin(); }
  reverse_iterator rend() const { return operations.rend(); }
  bool empty() const { return operations.empty(); }
  Operation &front() const { return operations.front(); }
  Operation &back() const { return operations.back(); }
  void push_back(Operation *op) { operations.push_back(op); }
  void push_front(Operation *op) { operations.push_front(op); }
  /// The last op if it is a registered terminator, else null.
  Operation *getTerminator() const;
  /// Moves every op of `other` to the end of this block.
  void takeOpsFrom(Block &other) { operations.splice(end(), other.operations); }

  //===--- Arguments ---===//
  unsigned getNumArguments() const { return unsigned(arguments.size()); }
  BlockArgument getArgument(unsigned i) const { return BlockArgument(Value(arguments[i])); }
  ValueRange getArguments() const {
    return ValueRange(arguments.data(), arguments.size(), ValueRange::Kind::Arguments);
  }
  std::vector<Type> getArgumentTypes() const;
  BlockArgument addArgument(Type type, Location loc);
  /// Erases argument `i`; its uses are left without a value.
  void eraseArgument(unsigned i);

  //===--- Predecessors ---===//
  bool hasNoPredecessors() const { return !firstUse; }
  BlockOperand *getFirstPredecessorUse() const { return firstUse; }
  /// Ops whose successor list names this block, once per mention.
  std::vector<Operation *> getPredecessors() const;

  /// Leaves every operand and successor of the ops in this block (and inside
  /// them) without a value, so the block can be destroyed in any order.
  void dropAllReferences();
  /// Leaves every use of a value defined in this block (or inside it)
  /// without a value, and every branch to it without a target.
  void dropAllDefinedValueUses();

  /// Unlinks the block from its region and destroys it.
  void erase();

  /// Ops' order numbers, used by isBeforeInBlock.
  bool isOpOrderValid() const { return opOrderValid; }
  void invalidateOpOrder() { opOrderValid = false; }
  void recomputeOpOrder();

  // IList hooks for the op list.
  static void addNodeToList(Block *owner, Operation *op);
  static void removeNodeFromList(Block *owner, Operation *op);
  static void deleteNode(Operation *op);

private:
  friend class Region;
  friend class BlockOperand;
  Region *parent = nullptr;
  OpListType operations;
  std::vector<detail::BlockArgumentImpl *> arguments;
  BlockOperand *firstUse = nullptr;
  bool opOrderValid = false;

public:
  /// Scratch space of the printer.
  mutable uint32_t printId = 0;
};

} // namespace vorl

#endif // VORL_IR_BLOCK_H
