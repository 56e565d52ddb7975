//===- Value.cpp - SSA values and the operands that use them ---------------===//
#include "vorl/host/ir/Value.h"
#include "vorl/host/ir/Operation.h"

using namespace vorl;

// Answers where a value lives and edits its uses. A block argument's impl stores its owner and
// location, while a result asks its defining op. The use methods follow the linked list that
// starts at `impl->firstUse`.
Block *Value::getParentBlock() const {
  if (impl->isBlockArgument())
    return static_cast<detail::BlockArgumentImpl *>(impl)->owner;
  return getDefiningOp()->getBlock();
}

Region *Value::getParentRegion() const {
  Block *b = getParentBlock();
  // Null when the defining op is in no block.
  return b ? b->getParent() : nullptr;
}

Location Value::getLoc() const {
  if (impl->isBlockArgument())
    return static_cast<detail::BlockArgumentImpl *>(impl)->loc;
  return getDefiningOp()->getLoc();
}

// Looks at two links at most, so a long use list costs nothing extra.
bool Value::hasOneUse() const { return impl->firstUse && !impl->firstUse->getNextOperandUsingThisValue(); }

size_t Value::getNumUses() const {
  size_t n = 0;
  for (OpOperand *u = impl->firstUse; u; u = u->getNextOperandUsingThisValue())
    ++n;
  return n;
}

void Value::replaceAllUsesWith(Value newValue) const {
  if (newValue == *this)
    return;
  // Each `set` takes the head off this list, so the loop ends when none is left; replacing a value
  // with itself would never empty it.
  while (OpOperand *use = impl->firstUse)
    use->set(newValue);
}

void Value::replaceUsesWithIf(Value newValue, function_ref<bool(OpOperand &)> shouldReplace) const {
  if (newValue == *this)
    return;
  for (OpOperand *use = impl->firstUse; use;) {
    // Read before `set`, which moves the use to the list of `newValue`.
    OpOperand *next = use->getNextOperandUsingThisValue();
    if (shouldReplace(*use))
      use->set(newValue);
    use = next;
  }
}

void Value::dropAllUses() const {
  while (OpOperand *use = impl->firstUse)
    use->drop();
}

unsigned OpOperand::getOperandNumber() const { return unsigned(this - owner->getOpOperands().data()); }

ValueRange ValueRange::slice(size_t start, size_t n) const {
  switch (kind) {
  case Kind::Values:
    return ValueRange(static_cast<const Value *>(base) + start, n, kind);
  case Kind::Results:
    // Results lie at descending addresses: slice(2, n) starts two impls below `base`.
    return ValueRange(static_cast<const detail::OpResultImpl *>(base) - start, n, kind);
  case Kind::Operands:
    return ValueRange(static_cast<const OpOperand *>(base) + start, n, kind);
  case Kind::Arguments:
    // `base` is an array of pointers here, so this steps over pointers, not impls.
    return ValueRange(static_cast<detail::BlockArgumentImpl *const *>(base) + start, n, kind);
  }
  return ValueRange();
}


OpFoldResult::OpFoldResult(Value value) : valueImpl(value.getImpl()) {}
Value OpFoldResult::getValue() const { return Value(static_cast<const detail::ValueImpl *>(valueImpl)); }
