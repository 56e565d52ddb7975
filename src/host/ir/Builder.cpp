//===- Builder.cpp - Creating types, attributes and operations -------------===//
#include "vorl/host/ir/Builder.h"
#include "vorl/host/ir/IRMapping.h"

using namespace vorl;

// Creates operations and blocks at a movable insertion point and reports each insertion to an
// optional listener; both create and clone pass through insert.
OpBuilder::Listener::~Listener() = default;

OpBuilder OpBuilder::atBlockEnd(Block *block, Listener *listener) {
  // A block outside any operation gives a builder with a null context. getParent() is tested first
  // because a detached block has no region to ask for its op.
  OpBuilder b(block->getParent() && block->getParentOp() ? block->getParentOp()->getContext() : nullptr, listener);
  b.setInsertionPointToEnd(block);
  return b;
}

OpBuilder OpBuilder::atBlockBegin(Block *block, Listener *listener) {
  OpBuilder b = atBlockEnd(block, listener);
  b.setInsertionPointToStart(block);
  return b;
}

Operation *OpBuilder::insert(Operation *op) {
  // Without an insertion block the op stays detached, yet the listener is still told.
  if (ip.block)
    ip.block->getOperations().insert(Block::iterator(ip.point), op);
  if (listener)
    listener->notifyOperationInserted(op);
  return op;
}

Operation *OpBuilder::create(OperationState &state) { return insert(Operation::create(state)); }

Operation *OpBuilder::clone(Operation &op, IRMapping &mapper) { return insert(op.clone(mapper)); }

Operation *OpBuilder::clone(Operation &op) {
  IRMapping mapper;
  return clone(op, mapper);
}

Block *OpBuilder::createBlock(Region *parent, TypeRange argTypes, ArrayRef<Location> locs, Block *insertBefore) {
  Block *b = new Block();
  // locs may be shorter than argTypes; the arguments left over get a default Location.
  for (size_t i = 0; i < argTypes.size(); ++i)
    b->addArgument(argTypes[i], i < locs.size() ? locs[i] : Location());
  parent->getBlocks().insert(Region::iterator(insertBefore), b);
  setInsertionPointToEnd(b);
  if (listener)
    listener->notifyBlockInserted(b);
  return b;
}
