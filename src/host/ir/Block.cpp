//===- Block.cpp - A list of operations with arguments ---------------------===//
#include "vorl/host/ir/Block.h"
#include "vorl/host/ir/Operation.h"

using namespace vorl;

// Keeps a block's arguments, operations and incoming branches linked consistently. Branch operands
// form an intrusive list headed by firstUse, so predecessors are read from that list and
// retargeting a branch relinks it at once. Order numbers are lazy: the list hooks extend them on
// an append and mark them invalid on other insertions, until recomputeOpOrder renumbers.
Block::~Block() {
  // Destroying an op unlinks its operands and leaves the users of its
  // results without a value, so the order of destruction does not matter.
  operations.clear();
  for (detail::BlockArgumentImpl *arg : arguments) {
    Value(arg).dropAllUses();
    delete arg;
  }
  // Branches to this block keep their successor slot, without a target.
  while (firstUse)
    firstUse->drop();
}

bool Block::isEntryBlock() const { return parent && &parent->front() == this; }

Operation *Block::getTerminator() const {
  if (empty() || !back().hasTrait(OpTrait::IsTerminator))
    return nullptr;
  return &back();
}

std::vector<Type> Block::getArgumentTypes() const {
  std::vector<Type> types;
  for (auto *arg : arguments)
    types.push_back(arg->type);
  return types;
}

BlockArgument Block::addArgument(Type type, Location loc) {
  auto *arg = new detail::BlockArgumentImpl();
  arg->type = type;
  // The low bit is set and the index sits above it: the third argument stores 2 << 1 | 1 = 5.
  arg->kindAndIndex = uint32_t(arguments.size()) << 1 | 1;
  arg->owner = this;
  arg->loc = loc;
  arguments.push_back(arg);
  return BlockArgument(Value(arg));
}

void Block::eraseArgument(unsigned i) {
  Value(arguments[i]).dropAllUses();
  delete arguments[i];
  arguments.erase(arguments.begin() + i);
  // Later arguments moved down one slot: after erasing index 1 of three, the last one's value goes
  // from 5 to 3.
  for (unsigned j = i; j < arguments.size(); ++j)
    arguments[j]->kindAndIndex = j << 1 | 1;
}

std::vector<Operation *> Block::getPredecessors() const {
  std::vector<Operation *> preds;
  // Runs from the newest link to the oldest; an op with two successor slots on this block appears
  // twice.
  for (BlockOperand *use = firstUse; use; use = use->getNextUse())
    preds.push_back(use->getOwner());
  return preds;
}

void Block::dropAllReferences() {
  for (Operation &op : *this)
    op.dropAllReferences();
}

void Block::dropAllDefinedValueUses() {
  for (auto *arg : arguments)
    Value(arg).dropAllUses();
  for (Operation &op : *this)
    op.walk([](Operation *nested) { nested->dropAllUses(); });
  while (firstUse)
    firstUse->drop();
}

void Block::erase() {
  if (parent)
    parent->getBlocks().erase(this);
  else
    delete this;
}

void Block::recomputeOpOrder() {
  unsigned i = 0;
  for (Operation &op : *this)
    op.setOrderIndex(i++);
  opOrderValid = true;
}

void Block::addNodeToList(Block *owner, Operation *op) {
  op->setBlock(owner);
  // Appending keeps the order numbers valid; anything else renumbers later.
  if (owner->opOrderValid) {
    Operation *prev = op->getPrevNode();
    if (!op->getNextNode())
      op->setOrderIndex(prev ? prev->getOrderIndex() + 1 : 0);
    else
      owner->opOrderValid = false;
  }
}

// Leaves opOrderValid alone: a removed op leaves a gap in the numbers, but the remaining ones
// still ascend.
void Block::removeNodeFromList(Block *, Operation *op) { op->setBlock(nullptr); }

void Block::deleteNode(Operation *op) { op->destroy(); }

//===----------------------------------------------------------------------===//
// BlockOperand
//===----------------------------------------------------------------------===//

void BlockOperand::set(Block *newBlock) {
  drop();
  block = newBlock;
  if (!block)
    return;
  nextUse = block->firstUse;
  if (nextUse)
    nextUse->back = &nextUse;
  // back holds the address of the pointer that leads here, either the block's head or another
  // operand's nextUse, so drop() needs neither a search nor a special case for the head.
  back = &block->firstUse;
  block->firstUse = this;
}

void BlockOperand::drop() {
  if (back) {
    *back = nextUse;
    if (nextUse)
      nextUse->back = back;
  }
  back = nullptr;
  nextUse = nullptr;
  block = nullptr;
}

unsigned BlockOperand::getOperandNumber() const {
  return unsigned(this - owner->getBlockOperands().data());
}
