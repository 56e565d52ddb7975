//===- StructuralReduction.cpp - Reductions tried as one candidate ---------===//
//
// Collects the dialects' structural reductions op by op and adds the generic
// ones: drop an argument of a non-entry block that nothing uses or that only
// its own branches pass back to it (and the operands that branches pass to
// it), erase a block nothing branches to or all blocks no path from the entry
// reaches, merge a block into its only predecessor when that ends in an
// unconditional branch, drop a successor of an op with several, drop an
// attribute of an unregistered op. An op's region-wide steps come before its
// other ones: every block nothing branches to erased, every block that can
// merged, each in one candidate (a function of many blocks may hold
// thousands of either, and each block's own steps are tried one by one).
//
//===----------------------------------------------------------------------===//
#include "vorl/reducer/StructuralReduction.h"
#include "vorl/reducer/OpRemoval.h"

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/support/raw_ostream.h"

#include <algorithm>
#include <map>

using namespace vorl;

DialectStructuralReductionInterface::~DialectStructuralReductionInterface() = default;

Attribute vorl::replaceSymbolRefs(Attribute attr, StringRef from, SymbolRefAttr to) {
  if (auto ref = dyn_cast<SymbolRefAttr>(attr))
    return ref.getValue() == from ? Attribute(to) : attr;
  if (auto array = dyn_cast<ArrayAttr>(attr)) {
    std::vector<Attribute> elements;
    for (Attribute element : array.getValue())
      elements.push_back(replaceSymbolRefs(element, from, to));
    return ArrayAttr::get(attr.getContext(), elements);
  }
  if (auto dict = dyn_cast<DictionaryAttr>(attr)) {
    std::vector<NamedAttribute> entries;
    for (const NamedAttribute &entry : dict.getValue())
      entries.push_back({entry.name, replaceSymbolRefs(entry.value, from, to)});
    return DictionaryAttr::get(attr.getContext(), entries);
  }
  return attr;
}

bool vorl::isSymbolReferenced(Operation *table, StringRef name) {
  bool found = false;
  table->walk([&](Operation *op) {
    for (const NamedAttribute &attr : op->getAttrs())
      forEachSymbolRef(attr.value, [&](SymbolRefAttr ref) { found |= ref.getValue() == name; });
    return found ? WalkResult::interrupt() : WalkResult::advance();
  });
  return found;
}

SymbolUseIndex::SymbolUseIndex(Operation *table) : context(table->getContext()) {
  for (Region &region : table->getRegions())
    for (Operation &op : region.getOps())
      if (auto name = op.getAttrOfType<StringAttr>("name"); name && op.hasTrait(OpTrait::Symbol)) {
        defined.insert(name.getImpl(), &op);
        if (Attribute type = op.getAttr("type"))
          byType[type.getImpl()].push_back(&op);
      }
  table->walk([&](Operation *op) {
    for (const NamedAttribute &attr : op->getAttrs())
      forEachSymbolRef(attr.value, [&](SymbolRefAttr ref) {
        std::vector<Operation *> &list = users[StringAttr::get(context, ref.getValue()).getImpl()];
        if (list.empty() || list.back() != op)
          list.push_back(op);
      });
  });
}

ArrayRef<Operation *> SymbolUseIndex::getUsers(StringRef name) const {
  const std::vector<Operation *> *found = users.lookupPtr(StringAttr::get(context, name).getImpl());
  return found ? ArrayRef<Operation *>(*found) : ArrayRef<Operation *>();
}

bool SymbolUseIndex::isDefined(StringRef name) const {
  return defined.contains(StringAttr::get(context, name).getImpl());
}

Operation *SymbolUseIndex::lookup(StringRef name) const { return defined.lookup(StringAttr::get(context, name).getImpl()); }

ArrayRef<Operation *> SymbolUseIndex::getDefinitionsOfType(Attribute type) const {
  const std::vector<Operation *> *found = type ? byType.lookupPtr(type.getImpl()) : nullptr;
  return found ? ArrayRef<Operation *>(*found) : ArrayRef<Operation *>();
}

namespace {
enum GenericKind : unsigned {
  DropBlockArgument,
  MergeIntoPredecessor,
  DropAttribute,
  EraseUnreachableBlock,
  EraseUnreachableBlocks,
  DropSuccessor,
  RedirectSuccessor,
  ForwardOperand,
  ContinueWithUnreachable,
  InlineRegion,
  DropUnusedResult,
  MergeAllIntoPredecessors,
  EraseAllUnreachableBlocks,
  RunLoopInEntry
};

/// A generic step over every block of a region that can take it, tried
/// before the op's other steps.
bool isRegionWide(const StructuralAlternative &alt) {
  return !alt.owner && (alt.kind == MergeAllIntoPredecessors || alt.kind == EraseAllUnreachableBlocks);
}

/// Whether region `r` of the unregistered `op` can take the op's place: one
/// block without arguments, and, where the op has results, a last op without
/// results that passes out as many values of the same types.
bool canInlineRegion(Operation *op, unsigned r) {
  if (op->isRegistered() || isa<ModuleOp>(op) || op->getNumSuccessors() || !op->getBlock() ||
      r >= op->getNumRegions())
    return false;
  Region &region = op->getRegion(r);
  if (!region.hasOneBlock() || region.front().getNumArguments() || region.front().empty())
    return false;
  if (op->getNumResults() == 0)
    return true;
  Operation &last = region.front().back();
  if (last.getNumResults() || last.getNumRegions() || last.getNumSuccessors() ||
      last.getNumOperands() != op->getNumResults())
    return false;
  for (unsigned i = 0; i < last.getNumOperands(); ++i)
    if (last.getOperand(i).getType() != op->getResult(i).getType())
      return false;
  return true;
}

/// The predecessor terminator of `block` if it has exactly one, an
/// unconditional branch with nothing but the block's arguments.
Operation *soleUnconditionalPredecessor(Block *block) {
  BlockOperand *use = block->getFirstPredecessorUse();
  if (!use || use->getNextUse())
    return nullptr;
  Operation *branch = use->getOwner();
  if (branch->getNumSuccessors() != 1 || branch->getNumNonSuccessorOperands() || branch->getNumResults() ||
      branch->getNumRegions() || branch->getBlock() == block)
    return nullptr;
  return branch;
}

/// Whether every use of argument `a` of `block` is an operand that a branch
/// passes back to the same argument (none at all included).
bool onlyPassedBack(Block *block, unsigned a) {
  BlockArgument arg = block->getArgument(a);
  for (OpOperand &use : arg.getUses()) {
    Operation *user = use.getOwner();
    unsigned number = use.getOperandNumber();
    bool back = false;
    for (unsigned s = 0; s < user->getNumSuccessors() && !back; ++s)
      back = user->getSuccessor(s) == block && number == user->getSuccessorOperandStart(s) + a;
    if (!back)
      return false;
  }
  return true;
}

/// Whether every predecessor of `block` passes each of its arguments as a
/// successor operand.
bool branchesOnly(Block *block) {
  for (BlockOperand *use = block->getFirstPredecessorUse(); use; use = use->getNextUse())
    if (use->getNumSuccessorOperands() != block->getNumArguments())
      return false;
  return true;
}

/// Whether `block` has no predecessor but itself.
bool onlySelfPredecessors(Block *block) {
  for (BlockOperand *use = block->getFirstPredecessorUse(); use; use = use->getNextUse())
    if (use->getOwner()->getBlock() != block)
      return false;
  return true;
}

/// For each successor of `op`, the first successor before it that is
/// another block taking the same argument types, or -1. One pass: per list
/// of argument types, the first successor taking it and the first one after
/// that in another block (a switch has up to 65535 successors).
std::vector<int> sameSuccessorsBefore(Operation *op) {
  struct Firsts {
    int first = -1, firstOther = -1;
  };
  std::map<std::vector<const void *>, Firsts> byTypes;
  std::vector<int> out(op->getNumSuccessors(), -1);
  std::vector<const void *> types;
  for (unsigned s = 0; s < op->getNumSuccessors(); ++s) {
    Block *block = op->getSuccessor(s);
    types.clear();
    for (BlockArgument arg : block->getArguments())
      types.push_back(arg.getType().getImpl());
    Firsts &f = byTypes[types];
    if (f.first < 0) {
      f.first = int(s);
      continue;
    }
    if (op->getSuccessor(unsigned(f.first)) != block)
      out[s] = f.first;
    else
      out[s] = f.firstOther;
    if (f.firstOther < 0 && op->getSuccessor(unsigned(f.first)) != block)
      f.firstOther = int(s);
  }
  return out;
}

/// The nearest value in scope of operand `i`'s type that is defined after
/// the operand's value in the same block (so each step moves it nearer), or
/// null.
Value nearerValue(Operation *op, unsigned i) {
  Value current = op->getOperand(i);
  if (!current)
    return Value();
  Value v = findInScope(op, [&](Value v) { return v == current || v.getType() == current.getType(); });
  return v == current ? Value() : v;
}

/// Gives each argument of `block` the nearest value of its type in scope at
/// `at`; false, and nothing changed, when one has none.
bool argumentsFromScope(Block *block, Operation *at) {
  std::vector<Value> with;
  for (Value arg : block->getArguments()) {
    with.push_back(findInScope(at, [&](Value v) { return v.getType() == arg.getType(); }));
    if (!with.back())
      return false;
  }
  for (unsigned a = 0; a < block->getNumArguments(); ++a)
    block->getArgument(a).replaceAllUsesWith(with[a]);
  return true;
}

/// The blocks of `region` that no path from the entry reaches.
DenseMap<Block *, bool> unreachableSet(Region &region) {
  DenseMap<Block *, bool> unreachable;
  for (Block *block : unreachableBlocks(region))
    unreachable.insert(block, true);
  return unreachable;
}

/// Erases `block`. Values of an unreachable block may only be used in
/// blocks that are unreachable too; those uses are left for the verifier to
/// refuse.
void eraseBlock(Block *block) {
  block->dropAllDefinedValueUses();
  block->dropAllReferences();
  block->erase();
}

/// Merges `block` into its only predecessor when that ends in an
/// unconditional branch to it; false when it has no such predecessor.
bool mergeIntoPredecessor(Block *block) {
  Operation *branch = soleUnconditionalPredecessor(block);
  if (!branch)
    return false;
  Block *pred = branch->getBlock();
  for (unsigned a = 0; a < block->getNumArguments(); ++a)
    block->getArgument(a).replaceAllUsesWith(branch->getOperand(a));
  branch->erase();
  pred->takeOpsFrom(*block);
  block->erase();
  return true;
}

void collectGeneric(Operation *op, SmallVectorImpl<StructuralAlternative> &out) {
  for (unsigned r = 0; r < op->getNumRegions(); ++r) {
    Region &region = op->getRegion(r);
    DenseMap<Block *, bool> unreachable = unreachableSet(region);
    unsigned b = 0;
    bool cycles = false;
    size_t merges = 0, erases = 0;
    for (Block &block : region) {
      bool isUnreachable = unreachable.contains(&block);
      if (b != 0 && isUnreachable && onlySelfPredecessors(&block)) {
        ++erases;
        out.push_back({nullptr, EraseUnreachableBlock, r, b});
        // Or it is what the entry goes on with, in place of its terminator.
        if (block.hasNoPredecessors() && !block.empty() && !region.front().empty())
          out.push_back({nullptr, ContinueWithUnreachable, r, b});
        // One that only loops to itself: its body once, before the entry's
        // terminator.
        if (!block.hasNoPredecessors() && !block.empty() && &block.front() != &block.back() &&
            !region.front().empty())
          out.push_back({nullptr, RunLoopInEntry, r, b});
      } else if (b != 0) {
        cycles |= isUnreachable;
        for (unsigned a = 0; b < 0x10000 && branchesOnly(&block) && a < block.getNumArguments() && a < 0x10000; ++a)
          if (onlyPassedBack(&block, a))
            out.push_back({nullptr, DropBlockArgument, r, (b << 16) | a});
        if (soleUnconditionalPredecessor(&block)) {
          ++merges;
          out.push_back({nullptr, MergeIntoPredecessor, r, b});
        }
      }
      ++b;
    }
    // Every such merge in one test (none changes what the code does), and
    // every such erasure (unless one holds what the test looks for): a
    // function of many blocks may hold thousands.
    if (merges > 1)
      out.push_back({nullptr, MergeAllIntoPredecessors, r, 0});
    if (erases > 1)
      out.push_back({nullptr, EraseAllUnreachableBlocks, r, 0});
    // Blocks that only other unreachable blocks reach go together.
    if (cycles)
      out.push_back({nullptr, EraseUnreachableBlocks, r, 0});
  }
  if (op->getNumSuccessors() > 1) {
    std::vector<int> same = sameSuccessorsBefore(op);
    for (unsigned s = 0; s < op->getNumSuccessors(); ++s) {
      out.push_back({nullptr, DropSuccessor, s, 0});
      if (same[s] >= 0)
        out.push_back({nullptr, RedirectSuccessor, s, unsigned(same[s])});
    }
  }
  // An op the reducer cannot see into may give way to one of its regions
  // (the values the region's last op passes out taking its results' place).
  for (unsigned r = 0; r < op->getNumRegions(); ++r)
    if (canInlineRegion(op, r))
      out.push_back({nullptr, InlineRegion, r, 0});
  // Its operands may take nearer values (what they used may then go) and
  // its unused results may go. (Dropping an operand is no step: what the
  // operand kept alive would go with it, a state later steps cannot undo.)
  if (!op->isRegistered() && !isa<ModuleOp>(op) && op->getBlock()) {
    for (unsigned i = 0; i < op->getNumOperands() && i < 0x10000; ++i)
      if (Value nearer = nearerValue(op, i))
        out.push_back({nullptr, ForwardOperand, i, 0, /*allowSameSize=*/true, /*sameSizeIsSmaller=*/false});
    for (unsigned i = 0; i < op->getNumResults(); ++i)
      if (op->getResult(i).use_empty())
        out.push_back({nullptr, DropUnusedResult, i, 0});
  }
  if (!op->isRegistered() && !isa<ModuleOp>(op))
    for (unsigned i = 0; i < op->getAttrs().size(); ++i)
      out.push_back({nullptr, DropAttribute, i, 0});
}

LogicalResult applyGeneric(Operation *op, const StructuralAlternative &alt) {
  switch (alt.kind) {
  case DropBlockArgument: {
    if (alt.index >= op->getNumRegions())
      return failure();
    Block *block = blockAt(op->getRegion(alt.index), alt.sub >> 16);
    unsigned arg = alt.sub & 0xffff;
    if (!block || block->isEntryBlock() || arg >= block->getNumArguments() || !branchesOnly(block) ||
        !onlyPassedBack(block, arg))
      return failure();
    // A branch may name the block more than once: each branch is rebuilt
    // once, without every operand it passes to the argument.
    std::vector<std::pair<Operation *, unsigned>> operands;
    for (BlockOperand *use = block->getFirstPredecessorUse(); use; use = use->getNextUse()) {
      Operation *branch = use->getOwner();
      operands.push_back({branch, branch->getSuccessorOperandStart(use->getOperandNumber()) + arg});
    }
    std::sort(operands.begin(), operands.end());
    SmallVector<unsigned, 4> indices;
    for (size_t i = 0; i < operands.size();) {
      Operation *branch = operands[i].first;
      indices.clear();
      for (; i < operands.size() && operands[i].first == branch; ++i)
        indices.push_back(operands[i].second);
      rebuildWithout(branch, indices, {});
    }
    // What a self-loop passed back went with its branch's operands.
    block->eraseArgument(arg);
    return success();
  }
  case MergeIntoPredecessor: {
    if (alt.index >= op->getNumRegions())
      return failure();
    Block *block = blockAt(op->getRegion(alt.index), alt.sub);
    return success(block && mergeIntoPredecessor(block));
  }
  case MergeAllIntoPredecessors: {
    if (alt.index >= op->getNumRegions())
      return failure();
    // From the last: a merge erases only the block merged.
    std::vector<Block *> blocks;
    for (Block &block : op->getRegion(alt.index))
      if (!block.isEntryBlock())
        blocks.push_back(&block);
    bool merged = false;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
      merged |= mergeIntoPredecessor(*it);
    return success(merged);
  }
  case EraseUnreachableBlock: {
    if (alt.index >= op->getNumRegions())
      return failure();
    Block *block = blockAt(op->getRegion(alt.index), alt.sub);
    if (!block || block->isEntryBlock() || !onlySelfPredecessors(block))
      return failure();
    eraseBlock(block);
    return success();
  }
  case EraseAllUnreachableBlocks: {
    if (alt.index >= op->getNumRegions())
      return failure();
    // Those nothing else branches to now; what only they reach stays.
    Region &region = op->getRegion(alt.index);
    DenseMap<Block *, bool> unreachable = unreachableSet(region);
    std::vector<Block *> erased;
    for (Block &block : region)
      if (!block.isEntryBlock() && unreachable.contains(&block) && onlySelfPredecessors(&block))
        erased.push_back(&block);
    for (Block *block : erased)
      eraseBlock(block);
    return success(!erased.empty());
  }
  case EraseUnreachableBlocks:
    if (alt.index >= op->getNumRegions() || !eraseUnreachableBlocks(op->getRegion(alt.index)))
      return failure();
    return success();
  case DropSuccessor: {
    if (op->getNumSuccessors() < 2 || alt.index >= op->getNumSuccessors())
      return failure();
    rebuildWithoutSuccessor(op, alt.index);
    return success();
  }
  case RedirectSuccessor: {
    if (alt.index >= op->getNumSuccessors() || sameSuccessorsBefore(op)[alt.index] != int(alt.sub))
      return failure();
    Region *region = op->getParentRegion();
    op->setSuccessor(op->getSuccessor(alt.sub), alt.index);
    // Alone it prints no smaller: the block it no longer reaches goes too.
    (void)eraseUnreachableBlocks(*region);
    return success();
  }
  case ContinueWithUnreachable: {
    if (alt.index >= op->getNumRegions())
      return failure();
    Region &region = op->getRegion(alt.index);
    Block *block = blockAt(region, alt.sub);
    if (!block || block->isEntryBlock() || !block->hasNoPredecessors() || block->empty() || region.front().empty())
      return failure();
    if (!mergeIntoEntry(block))
      return failure();
    (void)eraseUnreachableBlocks(region);
    return success();
  }
  case RunLoopInEntry: {
    if (alt.index >= op->getNumRegions())
      return failure();
    Region &region = op->getRegion(alt.index);
    Block *block = blockAt(region, alt.sub);
    if (!block || block->isEntryBlock() || block->hasNoPredecessors() || !onlySelfPredecessors(block) ||
        block->empty() || &block->front() == &block->back() || region.front().empty())
      return failure();
    Operation *terminator = &region.front().back();
    if (!argumentsFromScope(block, terminator))
      return failure();
    Operation *back = &block->back();
    back->dropAllUses();
    back->erase();
    region.front().getOperations().splice(Block::iterator(terminator), block->getOperations());
    block->erase();
    return success();
  }
  case DropUnusedResult:
    if (op->isRegistered() || alt.index >= op->getNumResults() || !op->getResult(alt.index).use_empty())
      return failure();
    rebuildWithout(op, {}, ArrayRef<unsigned>(alt.index));
    return success();
  case InlineRegion: {
    if (!canInlineRegion(op, alt.index))
      return failure();
    Block &body = op->getRegion(alt.index).front();
    if (op->getNumResults()) {
      Operation &last = body.back();
      std::vector<Value> values = last.getOperands().vec();
      op->replaceAllUsesWith(ValueRange(values));
      last.erase();
    }
    op->getBlock()->getOperations().splice(Block::iterator(op), body.getOperations());
    op->erase();
    return success();
  }
  case ForwardOperand: {
    Value nearer = alt.index < op->getNumOperands() ? nearerValue(op, alt.index) : Value();
    if (!nearer)
      return failure();
    op->setOperand(alt.index, nearer);
    return success();
  }
  case DropAttribute: {
    if (alt.index >= op->getAttrs().size())
      return failure();
    op->removeAttr(op->getAttrs()[alt.index].getNameStr());
    return success();
  }
  }
  return failure();
}

std::string describeGeneric(Operation *op, const StructuralAlternative &alt) {
  switch (alt.kind) {
  case DropBlockArgument:
    return "drop unused argument " + std::to_string(alt.sub & 0xffff) + " of block " +
           std::to_string(alt.sub >> 16) + " of region " + std::to_string(alt.index);
  case MergeIntoPredecessor:
    return "merge block " + std::to_string(alt.sub) + " of region " + std::to_string(alt.index) +
           " into its only predecessor";
  case MergeAllIntoPredecessors:
    return "merge every block of region " + std::to_string(alt.index) + " that can into its only predecessor";
  case EraseUnreachableBlock:
    return "erase unreachable block " + std::to_string(alt.sub) + " of region " + std::to_string(alt.index);
  case EraseAllUnreachableBlocks:
    return "erase every unreachable block that nothing else branches to in region " + std::to_string(alt.index);
  case EraseUnreachableBlocks:
    return "erase the blocks no path from the entry reaches in region " + std::to_string(alt.index);
  case DropSuccessor:
    return "drop successor " + std::to_string(alt.index);
  case RedirectSuccessor:
    return "make successor " + std::to_string(alt.index) + " successor " + std::to_string(alt.sub);
  case ContinueWithUnreachable:
    return "end the entry block of region " + std::to_string(alt.index) + " with the ops of unreachable block " +
           std::to_string(alt.sub);
  case RunLoopInEntry:
    return "run the body of block " + std::to_string(alt.sub) + " of region " + std::to_string(alt.index) +
           ", which only loops to itself, once at the end of the entry";
  case InlineRegion:
    return "replace the op by region " + std::to_string(alt.index);
  case DropUnusedResult:
    return "drop unused result " + std::to_string(alt.index);
  case ForwardOperand:
    return "use a nearer value of its type for operand " + std::to_string(alt.index);
  case DropAttribute:
    return "drop attribute '" +
           (alt.index < op->getAttrs().size() ? op->getAttrs()[alt.index].getNameStr().str() : std::string()) + "'";
  }
  return "?";
}

const DialectStructuralReductionInterface *interfaceFor(Operation *op) {
  Dialect *dialect = op->getDialect();
  return dialect ? dialect->getRegisteredInterface<DialectStructuralReductionInterface>() : nullptr;
}
} // namespace

Block *vorl::blockAt(Region &region, unsigned number) {
  unsigned i = 0;
  for (Block &block : region)
    if (i++ == number)
      return &block;
  return nullptr;
}

Operation *vorl::rebuildWithoutSuccessor(Operation *op, unsigned dropped) {
  SmallVector<Block *, 4> successors;
  SmallVector<unsigned, 4> counts;
  SmallVector<Value, 8> operands;
  unsigned start = op->getSuccessorOperandStart(dropped);
  unsigned n = op->getBlockOperands()[dropped].getNumSuccessorOperands();
  for (unsigned i = 0; i < op->getNumOperands(); ++i)
    if (i < start || i >= start + n)
      operands.push_back(op->getOperand(i));
  for (unsigned s = 0; s < op->getNumSuccessors(); ++s)
    if (s != dropped) {
      successors.push_back(op->getSuccessor(s));
      counts.push_back(op->getBlockOperands()[s].getNumSuccessorOperands());
    }
  Operation *copy = Operation::create(op->getLoc(), op->getName(), op->getResultTypes(), ValueRange(operands),
                                      op->getAttrDictionary(), successors, counts, op->getNumRegions());
  for (unsigned r = 0; r < op->getNumRegions(); ++r)
    copy->getRegion(r).takeBody(op->getRegion(r));
  op->getBlock()->getOperations().insert(Block::iterator(op), copy);
  op->replaceAllUsesWith(copy);
  op->erase();
  return copy;
}

Block *vorl::mergeIntoEntry(Block *block) {
  Block &entry = block->getParent()->front();
  Operation *terminator = &entry.back();
  if (!argumentsFromScope(block, terminator))
    return nullptr;
  terminator->dropAllUses();
  terminator->erase();
  entry.takeOpsFrom(*block);
  block->erase();
  return &entry;
}

Value vorl::findInScope(Operation *op, function_ref<bool(Value)> predicate) {
  auto found = [&](Value v) { return predicate(v); };
  for (Operation *at = op; at && at->getBlock(); at = at->getParentOp()) {
    Block *block = at->getBlock();
    for (Operation *before = at->getPrevNode(); before; before = before->getPrevNode())
      for (unsigned r = before->getNumResults(); r-- > 0;)
        if (found(before->getResult(r)))
          return before->getResult(r);
    for (unsigned a = block->getNumArguments(); a-- > 0;)
      if (found(block->getArgument(a)))
        return block->getArgument(a);
    // The entry block dominates the others of its region.
    if (!block->isEntryBlock() && block->getParent()) {
      Block &entry = block->getParent()->front();
      for (Operation &before : entry)
        if (&before != &entry.back())
          for (unsigned r = before.getNumResults(); r-- > 0;)
            if (found(before.getResult(r)))
              return before.getResult(r);
      for (unsigned a = entry.getNumArguments(); a-- > 0;)
        if (found(entry.getArgument(a)))
          return entry.getArgument(a);
    }
    Operation *parent = block->getParentOp();
    if (!parent || parent->hasTrait(OpTrait::IsolatedFromAbove))
      break;
  }
  return Value();
}

std::vector<Value> vorl::valuesInScope(Operation *op) {
  std::vector<Value> values;
  (void)findInScope(op, [&](Value v) {
    values.push_back(v);
    return false;
  });
  return values;
}

std::vector<Block *> vorl::unreachableBlocks(Region &region) {
  std::vector<Block *> unreachable;
  if (region.empty())
    return unreachable;
  DenseMap<Block *, bool> reached;
  std::vector<Block *> work{&region.front()};
  reached.insert(&region.front(), true);
  while (!work.empty()) {
    Block *block = work.back();
    work.pop_back();
    if (block->empty())
      continue;
    Operation &last = block->back();
    for (unsigned s = 0; s < last.getNumSuccessors(); ++s)
      if (Block *next = last.getSuccessor(s); next && !reached.contains(next)) {
        reached.insert(next, true);
        work.push_back(next);
      }
  }
  for (Block &block : region)
    if (!reached.contains(&block))
      unreachable.push_back(&block);
  return unreachable;
}

bool vorl::eraseUnreachableBlocks(Region &region) {
  std::vector<Block *> unreachable = unreachableBlocks(region);
  // Their values may only be used in blocks that are unreachable too; all
  // references go first, so they can go in any order.
  for (Block *block : unreachable) {
    block->dropAllDefinedValueUses();
    block->dropAllReferences();
  }
  for (Block *block : unreachable)
    block->erase();
  return !unreachable.empty();
}

std::vector<std::pair<Operation *, StructuralAlternative>> vorl::collectStructuralReductions(ModuleOp module) {
  std::vector<std::pair<Operation *, StructuralAlternative>> all;
  SmallVector<StructuralAlternative, 8> alternatives;
  SymbolUseIndex symbols(module.getOperation());
  module.getOperation()->walk(
      [&](Operation *op) {
        alternatives.clear();
        if (const DialectStructuralReductionInterface *interface = interfaceFor(op))
          interface->collect(op, symbols, alternatives);
        collectGeneric(op, alternatives);
        std::stable_partition(alternatives.begin(), alternatives.end(), isRegionWide);
        for (const StructuralAlternative &alt : alternatives)
          all.push_back({op, alt});
      },
      WalkOrder::PreOrder);
  return all;
}

LogicalResult vorl::applyStructuralReduction(Operation *op, const StructuralAlternative &alternative) {
  return alternative.owner ? alternative.owner->apply(op, alternative) : applyGeneric(op, alternative);
}

std::string vorl::describeStructuralReduction(Operation *op, const StructuralAlternative &alternative) {
  std::string text = alternative.owner ? alternative.owner->describe(op, alternative) : describeGeneric(op, alternative);
  text += " ('" + op->getName().getStringRef().str() + "'";
  if (!op->getLoc().getFile().empty()) {
    text += " at " + op->getLoc().getFile().str() + ":" + std::to_string(op->getLoc().getLine()) + ":" +
            std::to_string(op->getLoc().getColumn());
  }
  return text + ")";
}

Operation *vorl::rebuildWithout(Operation *op, ArrayRef<unsigned> droppedOperands, ArrayRef<unsigned> droppedResults) {
  auto dropped = [](ArrayRef<unsigned> list, unsigned i) { return std::find(list.begin(), list.end(), i) != list.end(); };
  SmallVector<Value, 8> operands;
  for (unsigned i = 0; i < op->getNumOperands(); ++i)
    if (!dropped(droppedOperands, i))
      operands.push_back(op->getOperand(i));
  SmallVector<Type, 4> types;
  for (unsigned i = 0; i < op->getNumResults(); ++i)
    if (!dropped(droppedResults, i))
      types.push_back(op->getResult(i).getType());
  SmallVector<Block *, 2> successors;
  SmallVector<unsigned, 2> counts;
  for (unsigned s = 0; s < op->getNumSuccessors(); ++s) {
    successors.push_back(op->getSuccessor(s));
    unsigned start = op->getSuccessorOperandStart(s), n = op->getBlockOperands()[s].getNumSuccessorOperands();
    unsigned kept = 0;
    for (unsigned i = start; i < start + n; ++i)
      kept += !dropped(droppedOperands, i);
    counts.push_back(kept);
  }
  Operation *copy = Operation::create(op->getLoc(), op->getName(), TypeRange(types), ValueRange(operands),
                                      op->getAttrDictionary(), successors, counts, op->getNumRegions());
  for (unsigned r = 0; r < op->getNumRegions(); ++r)
    copy->getRegion(r).takeBody(op->getRegion(r));
  op->getBlock()->getOperations().insert(Block::iterator(op), copy);
  unsigned next = 0;
  for (unsigned i = 0; i < op->getNumResults(); ++i)
    if (!dropped(droppedResults, i))
      op->getResult(i).replaceAllUsesWith(copy->getResult(next++));
  op->dropAllUses();
  op->erase();
  return copy;
}
