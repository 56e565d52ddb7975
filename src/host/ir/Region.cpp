//===- Region.cpp - A list of blocks owned by an operation -----------------===//
#include "vorl/host/ir/Region.h"
#include "vorl/host/ir/Operation.h"

using namespace vorl;

// Blocks may branch to each other and use each other's values; destroying
// them in any order leaves no dangling link (see ~Block and ~Operation).
Region::~Region() { blocks.clear(); }

Region *Region::getParentRegion() const { return container ? container->getParentRegion() : nullptr; }

VORLContext *Region::getContext() const { return container ? container->getContext() : nullptr; }

unsigned Region::getRegionNumber() const { return unsigned(this - &container->getRegion(0)); }

bool Region::isAncestor(Region *other) const {
  for (; other; other = other->getParentRegion())
    if (other == this)
      return true;
  return false;
}

Operation *Region::findAncestorOpInRegion(Operation &op) const {
  for (Operation *cur = &op; cur; cur = cur->getParentOp())
    if (cur->getParentRegion() == this)
      return cur;
  return nullptr;
}

Block *Region::findAncestorBlockInRegion(Block &block) const {
  for (Block *cur = &block; cur;) {
    if (cur->getParent() == this)
      return cur;
    Operation *parentOp = cur->getParentOp();
    cur = parentOp ? parentOp->getBlock() : nullptr;
  }
  return nullptr;
}

void Region::dropAllReferences() {
  for (Block &b : *this)
    b.dropAllReferences();
}

void Region::takeBody(Region &other) { blocks.splice(blocks.end(), other.blocks); }
