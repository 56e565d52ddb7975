//===- Operation.cpp - The unit of IR --------------------------------------===//
#include "vorl/host/ir/Operation.h"
#include "ContextImpl.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/support/ErrorHandling.h"
#include "vorl/host/support/raw_ostream.h"

#include <cstdlib>
#include <new>

using namespace vorl;

//===----------------------------------------------------------------------===//
// NamedAttrList
//===----------------------------------------------------------------------===//

NamedAttrList::NamedAttrList(DictionaryAttr dict) {
  // Copies the entries in the dictionary's own order. The binary search in set() needs the list
  // ordered by name, so this relies on the dictionary being sorted that way.
  if (dict)
    attrs.append(dict.getValue().begin(), dict.getValue().end());
}

// Inserts or overwrites while keeping the list ordered by name. With entries "a" and "c", setting
// "b" finds "c" as the first name not less than "b" and inserts before it; setting "c" again only
// replaces its value.
void NamedAttrList::set(StringAttr name, Attribute value) {
  StringRef key = name.getValue();
  auto *it = std::lower_bound(attrs.begin(), attrs.end(), key,
                              [](const NamedAttribute &a, StringRef k) { return a.getNameStr() < k; });
  // The names are compared by impl pointer, not by text, so this relies on equal strings of one
  // context sharing one StringAttr. Names from another context would not match and would be
  // inserted as a second entry.
  if (it != attrs.end() && it->name == name.getImpl()) {
    it->value = value;
    return;
  }
  attrs.insert(it, NamedAttribute{name.getImpl(), value});
}

void NamedAttrList::set(VORLContext *ctx, StringRef name, Attribute value) {
  set(StringAttr::get(ctx, name), value);
}

Attribute NamedAttrList::get(StringRef name) const {
  for (const NamedAttribute &a : attrs)
    if (a.getNameStr() == name)
      return a.value;
  // A null attribute means the name is absent; callers test for that rather than for a separate
  // flag.
  return Attribute();
}

// Returns whether an entry was found, so that removeAttr() can skip building a new dictionary when
// nothing changed.
bool NamedAttrList::erase(StringRef name) {
  for (auto *it = attrs.begin(); it != attrs.end(); ++it)
    if (it->getNameStr() == name) {
      // Erasing invalidates the iterator, so the loop has to end here. One erase is enough because
      // set() keeps a name from appearing twice.
      attrs.erase(it);
      return true;
    }
  return false;
}

DictionaryAttr NamedAttrList::getDictionary(VORLContext *ctx) const {
  return DictionaryAttr::get(ctx, attrs);
}

//===----------------------------------------------------------------------===//
// Creation and destruction
//===----------------------------------------------------------------------===//

Operation::Operation(Location loc, OperationName name, unsigned numResults, unsigned numOperands,
                     unsigned numSuccessors, unsigned numRegions, DictionaryAttr attrs)
    : name(name), location(loc), attrs(attrs && !attrs.empty() ? attrs : DictionaryAttr()),
      numResults(numResults), numOperands(numOperands), numSuccessors(uint16_t(numSuccessors)),
      numRegions(uint16_t(numRegions)) {}

// Builds the op and its trailing storage in one allocation: results first, then the Operation
// itself, its regions, its successors and last its operands. The counts are fixed from here on,
// since they determine where each array lies.
Operation *Operation::create(Location loc, OperationName name, TypeRange resultTypes, ValueRange operands,
                             DictionaryAttr attributes, ArrayRef<Block *> successors,
                             ArrayRef<unsigned> successorOperandCounts, unsigned numRegions) {
  // The constructor narrows both counts to uint16_t, so a larger count would be cut off silently
  // and the array offsets would be wrong.
  if (numRegions > UINT16_MAX || successors.size() > UINT16_MAX)
    report_fatal_error("too many regions or successors on one operation", false);
  size_t numResults = resultTypes.size(), numOperands = operands.size();
  // Results lie in front of the Operation object, so `this` is not the start of the allocation.
  // destroy() subtracts the same prefix to get back to the pointer that malloc returned.
  size_t prefix = numResults * sizeof(detail::OpResultImpl);
  size_t size = prefix + sizeof(Operation) + numRegions * sizeof(Region) +
                successors.size() * sizeof(BlockOperand) + numOperands * sizeof(OpOperand);
  char *memory = static_cast<char *>(std::malloc(size));
  if (!memory)
    throw std::bad_alloc();
  auto *op = ::new (memory + prefix)
      Operation(loc, name, unsigned(numResults), unsigned(numOperands), unsigned(successors.size()),
                numRegions, attributes);
  for (size_t i = 0; i < numResults; ++i) {
    auto *result = ::new (op->resultImpl(unsigned(i))) detail::OpResultImpl();
    result->type = resultTypes[i];
    // The low bit is left clear for an op result and the index sits above it, so result 3 is
    // stored as 6. The parser's placeholder arguments have the low bit set instead.
    result->kindAndIndex = uint32_t(i) << 1;
  }
  for (unsigned i = 0; i < numRegions; ++i)
    ::new (op->regionsBegin() + i) Region(op);
  // Successor operands come last, in successor order; each successor keeps
  // where its operands start, so no query sums the counts before it.
  size_t start = numOperands;
  // Steps back from the end by the total of all successor operands. With 5 operands and counts {2,
  // 1}, start becomes 2: operands 0 and 1 belong to the op, 2 and 3 to the first successor and 4
  // to the second.
  for (size_t i = 0; i < successors.size() && i < successorOperandCounts.size(); ++i)
    start -= successorOperandCounts[i];
  for (size_t i = 0; i < successors.size(); ++i) {
    auto *succ = ::new (op->successorsBegin() + i) BlockOperand();
    // A successor without a count gets no operands, which lets callers pass a shorter list of
    // counts or none.
    unsigned count = i < successorOperandCounts.size() ? successorOperandCounts[i] : 0;
    succ->init(op, unsigned(start), count);
    start += count;
    // init() comes before set(), so the operand already knows its owner when it is linked to the
    // target block.
    succ->set(successors[i]);
  }
  OpOperand *operandStorage = op->operandsBegin();
  for (size_t i = 0; i < numOperands; ++i)
    ::new (operandStorage + i) OpOperand(op, operands[i]);
  return op;
}

Operation *Operation::create(OperationState &state) {
  SmallVector<Value, 8> operands(state.operands.begin(), state.operands.end());
  // Successor operands are appended after the plain ones, because the other create() counts them
  // back from the end of the list.
  operands.append(state.successorOperands.begin(), state.successorOperands.end());
  Operation *op = create(state.location, state.name, state.types, ValueRange(operands),
                         state.attributes.getDictionary(state.getContext()), state.successors,
                         state.successorOperandCounts, unsigned(state.regions.size()));
  // Moves the blocks out of the state's regions instead of copying them. A null entry leaves the
  // new op with an empty region at that index, so region numbers still match the state.
  for (unsigned i = 0; i < state.regions.size(); ++i)
    if (state.regions[i])
      op->getRegion(i).takeBody(*state.regions[i]);
  return op;
}

Operation::~Operation() {
  // Users of our results keep their operand, without a value.
  for (unsigned i = 0; i < numResults; ++i)
    Value(resultImpl(i)).dropAllUses();
  // The arrays were built with placement new inside the op's own allocation, so their destructors
  // have to be called by hand; freeing the memory is left to destroy().
  OpOperand *operands = operandsBegin();
  for (unsigned i = 0; i < numOperands; ++i)
    operands[i].~OpOperand();
  BlockOperand *succs = successorsBegin();
  for (unsigned i = 0; i < numSuccessors; ++i)
    succs[i].~BlockOperand();
  Region *regions = regionsBegin();
  for (unsigned i = 0; i < numRegions; ++i)
    regions[i].~Region();
}

void Operation::destroy() {
  // Destroying an op that is still linked would leave its neighbours in the block pointing at
  // freed memory.
  assert(!block && "destroying an op that is still in a block; use erase()");
  char *memory = reinterpret_cast<char *>(this) - numResults * sizeof(detail::OpResultImpl);
  // A process-wide counter is checked first, so that in the usual case, where no context tracks
  // erased ops, the context is not even looked up.
  if (detail::contextsTrackingErasedOps.load(std::memory_order_relaxed)) [[unlikely]] {
    detail::ContextImpl &ctx = getContext()->getImpl();
    if (ctx.erasedTrackingDepth) {
      // The size must be taken before the destructor runs, because it is derived from the op's own
      // counts. Operands are the last array, so their end is the end of the allocation.
      size_t size = reinterpret_cast<char *>(operandsBegin() + numOperands) - memory;
      this->~Operation();
      // The memory is handed to the context instead of being freed, with the op already
      // destructed.
      ctx.quarantine(this, memory, size);
      return;
    }
  }
  this->~Operation();
  std::free(memory);
}

void Operation::erase() {
  if (block)
    block->getOperations().erase(this);
  else
    destroy();
}

// Unlinks without destroying, so the caller becomes responsible for the op. Does nothing for an op
// that is in no block.
void Operation::remove() {
  if (block)
    block->getOperations().remove(this);
}

void Operation::moveBefore(Operation *other) {
  // The op has to leave its old list before it can be linked into another one. `other` must be in
  // a block, which may differ from the op's current one.
  remove();
  other->getBlock()->getOperations().insert(Block::iterator(other), this);
}

void Operation::moveAfter(Operation *other) {
  remove();
  Block *b = other->getBlock();
  b->getOperations().insert(Block::iterator(other->getNextNode()), this);
}

// Clears operands and successors here and in all nested regions. Ops that refer to each other in a
// cycle can then be deleted in any order.
void Operation::dropAllReferences() {
  for (OpOperand &operand : getOpOperands())
    operand.drop();
  for (BlockOperand &succ : getBlockOperands())
    succ.drop();
  for (Region &region : getRegions())
    region.dropAllReferences();
}

//===----------------------------------------------------------------------===//
// Accessors
//===----------------------------------------------------------------------===//

bool Operation::isAncestor(Operation *other) const {
  // The walk starts at `other` itself, so an op counts as its own ancestor.
  for (; other; other = other->getParentOp())
    if (other == this)
      return true;
  return false;
}

bool Operation::isBeforeInBlock(Operation *other) {
  assert(block && block == other->block && "ops are not in the same block");
  // Order numbers are computed lazily: the first query after they become invalid renumbers the
  // block, and later ones only compare two integers.
  if (!block->isOpOrderValid())
    block->recomputeOpOrder();
  return orderIndex < other->orderIndex;
}

unsigned Operation::getNumNonSuccessorOperands() const {
  // Successor operands follow the op's own, so the start of the first successor's range is also
  // the number of plain operands.
  return numSuccessors ? getBlockOperands()[0].getSuccessorOperandStart() : numOperands;
}

unsigned Operation::getSuccessorOperandStart(unsigned i) const {
  return getBlockOperands()[i].getSuccessorOperandStart();
}

ValueRange Operation::getSuccessorOperands(unsigned i) const {
  return getOperands().slice(getSuccessorOperandStart(i), getBlockOperands()[i].getNumSuccessorOperands());
}

bool Operation::use_empty() const {
  for (unsigned i = 0; i < numResults; ++i)
    if (!Value(resultImpl(i)).use_empty())
      return false;
  return true;
}

bool Operation::hasOneUse() const {
  // Uses are counted over all results together and the loop stops at the second. An op that uses
  // the same result in two operands counts as two uses.
  size_t uses = 0;
  for (unsigned i = 0; i < numResults; ++i)
    for (auto it = Value(resultImpl(i)).use_begin(); it != ValueUseIterator(); ++it)
      if (++uses > 1)
        return false;
  return uses == 1;
}

// Gives one entry per use, not per user: an op that takes a result twice appears twice.
std::vector<Operation *> Operation::getUsers() const {
  std::vector<Operation *> users;
  for (unsigned i = 0; i < numResults; ++i)
    for (OpOperand &use : Value(resultImpl(i)).getUses())
      users.push_back(use.getOwner());
  return users;
}

void Operation::replaceAllUsesWith(ValueRange values) {
  assert(values.size() == numResults && "replacement count differs from result count");
  // Replacement is by position, so values[i] takes over the uses of result i.
  for (unsigned i = 0; i < numResults; ++i)
    getResult(i).replaceAllUsesWith(values[i]);
}

void Operation::dropAllUses() {
  for (unsigned i = 0; i < numResults; ++i)
    getResult(i).dropAllUses();
}

DictionaryAttr Operation::getAttrDictionary() const {
  // The constructor stores an empty dictionary as null; this turns it back into a real empty one
  // for callers.
  return attrs ? attrs : DictionaryAttr::getEmpty(getContext());
}

void Operation::setAttr(StringRef attrName, Attribute value) {
  // The stored dictionary is not edited in place: its entries are copied, changed and made into a
  // new one. For several changes, one NamedAttrList followed by one setAttrs() avoids building a
  // dictionary each time.
  NamedAttrList list(attrs);
  list.set(getContext(), attrName, value);
  setAttrs(list.getDictionary(getContext()));
}

void Operation::removeAttr(StringRef attrName) {
  NamedAttrList list(attrs);
  if (list.erase(attrName))
    setAttrs(list.getDictionary(getContext()));
}

//===----------------------------------------------------------------------===//
// Cloning
//===----------------------------------------------------------------------===//

namespace vorl::detail {
/// What a clone maps. Values defined in the tree go in a table that the
/// originals' scratch field indexes (checked against the original, so a
/// stale number is harmless), which spares a hash lookup per operand in a
/// map as large as the tree; the caller's mapping, if any, gets every pair
/// too (appended, hashed only when it is asked) and answers for values from
/// outside the tree.
struct CloneState {
  IRMapping *mapper;                                   // the caller's, or null
  IRMapping blocks;                                    // without a caller's mapping
  std::vector<std::pair<const ValueImpl *, ValueImpl *>> values;
  // Holds addresses of operand slots inside the copies. They stay valid until finish() because
  // each op is a single allocation that does not move.
  std::vector<std::pair<OpOperand *, Value>> pending; // uses before definitions

  explicit CloneState(IRMapping *mapper) : mapper(mapper) {}
  IRMapping &blockMap() { return mapper ? *mapper : blocks; }
  void map(Value from, Value to) {
    // Numbers start at 1 so that 0 can mean unmapped: the third pair gets 3 and is found at
    // values[2]. This writes to the original value, even though cloning is a const operation on
    // the op.
    from.getImpl()->printId = uint32_t(values.size() + 1);
    values.push_back({from.getImpl(), to.getImpl()});
    if (mapper)
      mapper->map(from, to);
  }
  Value lookup(Value from) const {
    uint32_t id = from.getImpl()->printId;
    // The number may be left over from another use of the field, so it counts only if it is in
    // range and the entry there names this very value.
    if (id && id <= values.size() && values[id - 1].first == from.getImpl())
      return Value(values[id - 1].second);
    return mapper ? mapper->lookupOrNull(from) : Value();
  }
  /// Points the uses made before their definitions at the copies.
  void finish() {
    // A value that is still unmapped comes from outside the cloned tree, and the copy rightly goes
    // on using the original.
    for (auto &[operand, original] : pending)
      if (Value mapped = lookup(original))
        operand->set(mapped);
  }
};
} // namespace vorl::detail

Operation *Operation::cloneImpl(detail::CloneState &state, CloneOptions options) const {
  SmallVector<Value, 8> operands;
  SmallVector<Block *, 2> successors;
  SmallVector<unsigned, 2> successorCounts;
  // Operands not mapped yet may be defined later in a region being cloned
  // (a use before its definition); they are fixed up at the end.
  SmallVector<unsigned, 4> unmapped;
  if (options.shouldCloneOperands()) {
    operands.reserve(numOperands);
    for (unsigned i = 0; i < numOperands; ++i) {
      Value v = getOperand(i);
      Value mapped = v ? state.lookup(v) : Value();
      if (v && !mapped) {
        // The original stands in for now, so that operand indices and counts are right when the
        // copy is created.
        mapped = v;
        unmapped.push_back(i);
      }
      operands.push_back(mapped);
    }
  }
  IRMapping &blockMap = state.blockMap();
  for (const BlockOperand &succ : getBlockOperands()) {
    // A branch to a block outside the cloned tree keeps its original target.
    successors.push_back(blockMap.lookupOrDefault(succ.get()));
    // Without cloned operands these counts must be zero, because create() subtracts them from the
    // operand count, which is then zero as well.
    successorCounts.push_back(options.shouldCloneOperands() ? succ.getNumSuccessorOperands() : 0);
  }
  unsigned regionCount = options.shouldCloneRegions() ? numRegions : 0;
  Operation *copy = create(location, name, getResultTypes(), ValueRange(operands), attrs, successors,
                           successorCounts, regionCount);
  if (state.mapper)
    state.mapper->map(this, copy);
  // Results are mapped before the regions are cloned, so a nested use of them resolves at once.
  for (unsigned i = 0; i < numResults; ++i)
    state.map(getResult(i), copy->getResult(i));
  for (unsigned i : unmapped)
    state.pending.emplace_back(&copy->getOpOperands()[i], getOperand(i));

  for (unsigned r = 0; r < regionCount; ++r) {
    Region &src = getRegion(r), &dst = copy->getRegion(r);
    // All blocks and their arguments are created before any op is cloned. Otherwise a branch to a
    // later block of the region would not find the copy and would keep pointing at the original.
    for (Block &b : src) {
      Block *nb = new Block();
      for (Value arg : b.getArguments()) {
        BlockArgument newArg = nb->addArgument(arg.getType(), BlockArgument(arg).getLoc());
        state.map(arg, newArg);
      }
      dst.push_back(nb);
      blockMap.map(&b, nb);
    }
    for (Block &b : src) {
      Block *nb = blockMap.lookup(&b);
      for (Operation &op : b)
        nb->push_back(op.cloneImpl(state, options));
    }
  }
  return copy;
}

Operation *Operation::clone(IRMapping &mapper, CloneOptions options) const {
  if (options.shouldCloneRegions() && numRegions) {
    // Size the mapping once rather than rehashing it as the copy grows.
    size_t values = 0, blocks = 0, ops = 0;
    const_cast<Operation *>(this)->walk([&](Operation *op) {
      ++ops;
      values += op->getNumResults();
      for (Region &region : op->getRegions())
        for (Block &block : region)
          ++blocks, values += block.getNumArguments();
    });
    // This op is part of the walk too, so its own results and blocks are included in the sizes.
    mapper.reserve(values, blocks, ops);
  }
  detail::CloneState state(&mapper);
  Operation *copy = cloneImpl(state, options);
  state.finish();
  return copy;
}

Operation *Operation::clone(CloneOptions options) const {
  detail::CloneState state(nullptr);
  Operation *copy = cloneImpl(state, options);
  state.finish();
  return copy;
}

void Region::cloneInto(Region *dest, Region::iterator pos, IRMapping &mapper) {
  detail::CloneState state(&mapper);
  std::vector<Block *> newBlocks;
  for (Block &b : *this) {
    Block *nb = new Block();
    for (Value arg : b.getArguments())
      state.map(arg, nb->addArgument(arg.getType(), BlockArgument(arg).getLoc()));
    mapper.map(&b, nb);
    newBlocks.push_back(nb);
  }
  // Ops are cloned only after every block has a copy, for the sake of forward branches. Each
  // filled block is then inserted before the same `pos`, which keeps the source order.
  size_t i = 0;
  for (Block &b : *this) {
    for (Operation &op : b)
      newBlocks[i]->push_back(op.cloneImpl(state, Operation::CloneOptions::all()));
    dest->getBlocks().insert(pos, newBlocks[i++]);
  }
  state.finish();
}

//===----------------------------------------------------------------------===//
// Walking
//===----------------------------------------------------------------------===//

WalkResult Operation::walkImpl(function_ref<WalkResult(Operation *)> callback, WalkOrder order) {
  if (order == WalkOrder::PreOrder) {
    WalkResult r = callback(this);
    // A skip leaves out only this op's regions. It is turned into an advance so that the caller
    // goes on with the next sibling.
    if (r.wasInterrupted())
      return r;
    if (r.wasSkipped())
      return WalkResult::advance();
  }
  for (Region &region : getRegions())
    for (Block &block : region)
      for (Operation *op = block.empty() ? nullptr : &block.front(); op;) {
        // Only the current op may be erased by the callback; erasing the next one would leave this
        // pointer dangling.
        Operation *next = op->getNextNode(); // the callback may erase `op`
        if (op->walkImpl(callback, order).wasInterrupted())
          return WalkResult::interrupt();
        op = next;
      }
  // In post-order the regions are already done, so the callback may erase this op, and nothing
  // here touches it afterwards.
  if (order == WalkOrder::PostOrder)
    return callback(this);
  return WalkResult::advance();
}

//===----------------------------------------------------------------------===//
// Diagnostics
//===----------------------------------------------------------------------===//

InFlightDiagnostic Operation::emitError(const Twine &message) {
  InFlightDiagnostic diag = getContext()->getDiagEngine().emit(location, DiagnosticSeverity::Error);
  diag << message;
  return diag;
}

InFlightDiagnostic Operation::emitOpError(const Twine &message) {
  InFlightDiagnostic diag = emitError();
  // Prefixes the op's name, so that "needs a body" on an op x.y reads "'x.y' op needs a body".
  diag << "'" << getName().getStringRef() << "' op " << message;
  return diag;
}

InFlightDiagnostic Operation::emitWarning(const Twine &message) {
  InFlightDiagnostic diag = getContext()->getDiagEngine().emit(location, DiagnosticSeverity::Warning);
  diag << message;
  return diag;
}

InFlightDiagnostic Operation::emitRemark(const Twine &message) {
  InFlightDiagnostic diag = getContext()->getDiagEngine().emit(location, DiagnosticSeverity::Remark);
  diag << message;
  return diag;
}

raw_ostream &vorl::operator<<(raw_ostream &os, const Operation &op) {
  op.print(os);
  return os;
}

void Operation::dump() const {
  print(errs());
  errs() << '\n';
}
