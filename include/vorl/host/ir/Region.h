//===- Region.h - A list of blocks owned by an operation -------*- C++ -*-===//
//
// A Region owns its blocks in an intrusive list; regions are owned by their
// operation (or stand alone while an OperationState is being built). Its
// top-level operations, over all blocks in order, are what the reducer
// numbers.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_REGION_H
#define VORL_IR_REGION_H

#include "vorl/host/ir/Block.h"

namespace vorl {

class IRMapping;

class Region {
public:
  using BlockListType = IList<Block, Region>;
  using iterator = BlockListType::iterator;

  Region() : blocks(this) {}
  explicit Region(Operation *container) : blocks(this), container(container) {}
  ~Region();
  Region(const Region &) = delete;
  Region &operator=(const Region &) = delete;

  /// The op owning this region, or null.
  Operation *getParentOp() const { return container; }
  /// The region holding the parent op, or null.
  Region *getParentRegion() const;
  VORLContext *getContext() const;
  unsigned getRegionNumber() const;

  BlockListType &getBlocks() { return blocks; }
  iterator begin() const { return blocks.begin(); }
  iterator end() const { return blocks.end(); }
  bool empty() const { return blocks.empty(); }
  Block &front() const { return blocks.front(); }
  Block &back() const { return blocks.back(); }
  void push_back(Block *block) { blocks.push_back(block); }
  bool hasOneBlock() const { return !empty() && !front().getNextNode(); }

  /// Visits the top-level ops of every block, blocks in order.
  class OpIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Operation;
    using difference_type = std::ptrdiff_t;
    using pointer = Operation *;
    using reference = Operation &;
    /// The first op of `region`, or the end when `end` is true.
    OpIterator(Region *region, bool end = false);
    Operation &operator*() const { return *op; }
    Operation *operator->() const { return op; }
    OpIterator &operator++();
    bool operator==(const OpIterator &o) const { return op == o.op; }
    bool operator!=(const OpIterator &o) const { return op != o.op; }

  private:
    void skipEmptyBlocks();
    Block *block = nullptr;
    Operation *op = nullptr;
  };
  struct OpRange {
    OpIterator b, e;
    OpIterator begin() const { return b; }
    OpIterator end() const { return e; }
  };
  OpRange getOps() { return {OpIterator(this), OpIterator(this, true)}; }

  /// True if `other` is this region or nested inside it.
  bool isAncestor(Region *other) const;
  bool isProperAncestor(Region *other) const { return this != other && isAncestor(other); }
  /// The op of this region that is `op` or contains it, or null.
  Operation *findAncestorOpInRegion(Operation &op) const;
  Block *findAncestorBlockInRegion(Block &block) const;

  /// Drops all references held by ops in this region, so that its blocks can
  /// be destroyed in any order.
  void dropAllReferences();
  /// Moves the blocks of `other` to the end of this region.
  void takeBody(Region &other);
  /// Clones the blocks of this region into `dest` before `pos`, mapping
  /// blocks, arguments and ops through `mapper`.
  void cloneInto(Region *dest, Region::iterator pos, IRMapping &mapper);

  // IList hooks for the block list.
  static void addNodeToList(Region *owner, Block *block) { block->parent = owner; }
  static void removeNodeFromList(Region *, Block *block) { block->parent = nullptr; }
  static void deleteNode(Block *block) { delete block; }

  void setParentOp(Operation *op) { container = op; }

private:
  BlockListType blocks;
  Operation *container = nullptr;
};

} // namespace vorl

#endif // VORL_IR_REGION_H
