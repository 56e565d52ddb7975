//===- Verifier.cpp - Checking the IR's invariants -------------------------===//
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/host/support/DenseMap.h"
#include "vorl/host/support/SmallVector.h"

#include <algorithm>
#include <vector>

using namespace vorl;

/// The name `op` defines in its symbol table, or null.
static StringAttr symbolNameAttr(Operation *op) {
  return op->hasTrait(OpTrait::Symbol) ? op->getAttrOfType<StringAttr>("name") : StringAttr();
}

namespace {

/// Immediate dominators of the blocks of one region, from its entry block,
/// and the dominator tree's entry and exit times of a depth-first walk, so
/// that a query costs O(1) however deep the tree is (a chain of 100,000
/// blocks each using an argument of the entry took 10^10 steps).
class RegionDominance {
public:
  explicit RegionDominance(Region &region) {
    // Reverse post-order from the entry block, iteratively.
    std::vector<Block *> postOrder;
    DenseMap<Block *, unsigned> state; // 1: on the stack, 2: done
    std::vector<std::pair<Block *, unsigned>> stack;
    Block *entry = &region.front();
    stack.push_back({entry, 0});
    state[entry] = 1;
    while (!stack.empty()) {
      auto &[block, next] = stack.back();
      Operation *term = block->empty() ? nullptr : &block->back();
      unsigned numSucc = term ? term->getNumSuccessors() : 0;
      if (next < numSucc) {
        Block *succ = term->getSuccessor(next++);
        if (succ && succ->getParent() == &region && !state.contains(succ)) {
          state[succ] = 1;
          stack.push_back({succ, 0});
        }
        continue;
      }
      state[block] = 2;
      postOrder.push_back(block);
      stack.pop_back();
    }
    order.reserve(postOrder.size());
    for (unsigned i = 0; i < postOrder.size(); ++i)
      order[postOrder[i]] = i; // post-order number: the entry has the highest
    idom.assign(postOrder.size(), ~0u);
    unsigned entryNum = unsigned(postOrder.size() - 1);
    idom[entryNum] = entryNum;
    // Iterate to a fixed point over the blocks in reverse post-order.
    bool changed = true;
    while (changed) {
      changed = false;
      for (unsigned i = entryNum; i-- > 0;) {
        Block *b = postOrder[i];
        unsigned newIdom = ~0u;
        for (BlockOperand *use = b->getFirstPredecessorUse(); use; use = use->getNextUse()) {
          Block *pred = use->getOwner()->getBlock();
          const unsigned *p = pred ? order.lookupPtr(pred) : nullptr;
          if (!p || idom[*p] == ~0u)
            continue;
          newIdom = newIdom == ~0u ? *p : intersect(*p, newIdom);
        }
        if (newIdom != idom[i]) {
          idom[i] = newIdom;
          changed = true;
        }
      }
    }
    // The tree's children as one array (firstChild[i] to firstChild[i + 1]),
    // then the walk's times.
    size_t n = postOrder.size();
    std::vector<unsigned> firstChild(n + 1, 0), children(n);
    for (unsigned i = 0; i < entryNum; ++i)
      if (idom[i] != ~0u)
        ++firstChild[idom[i] + 1];
    for (size_t i = 0; i < n; ++i)
      firstChild[i + 1] += firstChild[i];
    std::vector<unsigned> fill(firstChild.begin(), firstChild.end() - 1);
    for (unsigned i = 0; i < entryNum; ++i)
      if (idom[i] != ~0u)
        children[fill[idom[i]]++] = i;
    enter.assign(n, 0);
    exit.assign(n, 0);
    unsigned clock = 0;
    std::vector<std::pair<unsigned, unsigned>> walk{{entryNum, firstChild[entryNum]}};
    enter[entryNum] = clock++;
    while (!walk.empty()) {
      auto &[node, next] = walk.back();
      if (next < firstChild[node + 1]) {
        unsigned child = children[next++];
        enter[child] = clock++;
        walk.push_back({child, firstChild[child]});
        continue;
      }
      exit[node] = clock++;
      walk.pop_back();
    }
  }

  bool isReachable(Block *b) const { return order.contains(b); }

  /// True if `a` dominates `b` (a block dominates itself).
  bool dominates(Block *a, Block *b) const {
    const unsigned *bn = order.lookupPtr(b);
    if (!bn)
      return true; // nothing is required of code that never runs
    const unsigned *an = order.lookupPtr(a);
    if (!an)
      return false;
    return enter[*an] <= enter[*bn] && exit[*bn] <= exit[*an];
  }

private:
  unsigned intersect(unsigned a, unsigned b) const {
    while (a != b) {
      while (a < b)
        a = idom[a];
      while (b < a)
        b = idom[b];
    }
    return a;
  }

  DenseMap<Block *, unsigned> order;
  std::vector<unsigned> idom, enter, exit;
};

/// "operand #N <what>" on `user`; out of line, so the checks stay small.
[[gnu::noinline, gnu::cold]] LogicalResult operandError(Operation *user, unsigned index, const char *what) {
  return user->emitOpError("operand #" + Twine(index) + " " + what);
}

class OperationVerifier {
public:
  /// `rootInOrder`: whether the root's own operands are checked against
  /// the order of its block (they need not be when it has none).
  LogicalResult run(Operation *root, bool recursive, bool rootInOrder = true) {
    // The walk visits every nested op anyway: it checks their placement
    // rather than a second pass over each block.
    walkChecksPlacement = recursive;
    if (failed(rootInOrder ? verifyOp(root) : verifyOp(root, false)))
      return failure();
    if (!recursive)
      return success();
    // Pre-order, in program order: one frame per op whose regions are being
    // walked, so the stack grows with the nesting depth only.
    struct Frame {
      Operation *owner;
      unsigned region;
      Block *block;
      Operation *next;
      bool ordered; // isOrdered(block)
    };
    SmallVector<Frame, 16> stack;
    auto enter = [&](Operation *op) {
      if (op->getNumRegions())
        stack.push_back({op, 0, nullptr, nullptr, false});
    };
    enter(root);
    while (!stack.empty()) {
      Frame &f = stack.back();
      if (f.next) {
        Operation *op = f.next;
        f.next = op->getNextNode();
        if (f.next)
          f.next->prefetch();
        if (failed(verifyPlacement(op)) || failed(verifyOp(op, f.ordered)))
          return failure();
        enter(op); // may move `f`
        continue;
      }
      // Next non-empty block of this region, else of the next region.
      Block *b = f.block ? f.block->getNextNode() : nullptr;
      while (!b && f.region < f.owner->getNumRegions()) {
        Region &r = f.owner->getRegion(f.region++);
        b = r.empty() ? nullptr : &r.front();
      }
      if (!b) {
        stack.pop_back();
        continue;
      }
      f.block = b;
      f.next = b->empty() ? nullptr : &b->front();
      f.ordered = isOrdered(b);
    }
    return success();
  }

  /// The steps of run(), for a walk driven from outside.
  LogicalResult begin(Operation *root) {
    walkChecksPlacement = true;
    return verifyOp(root);
  }
  LogicalResult visit(Operation *op, bool ordered) {
    return failed(verifyPlacement(op)) ? failure() : verifyOp(op, ordered);
  }

  /// Whether the ops of `block` must come after the values they use (not so
  /// in the regions of unregistered ops); makes the op order current if so.
  static bool isOrdered(Block *block) {
    if (!block)
      return false;
    Operation *owner = block->getParentOp();
    if (owner && !owner->isRegistered())
      return false;
    if (!block->isOpOrderValid())
      block->recomputeOpOrder();
    return true;
  }

  /// Lookups in the symbol table `table` go to `lookup` instead.
  void setSymbolTable(Operation *table, function_ref<Operation *(StringRef)> lookup) {
    overlayTable = table;
    overlayLookup = lookup;
  }

  /// The symbol-use hooks of `top` and everything nested, in pre-order.
  LogicalResult verifySymbolUsesIn(Operation *top) {
    WalkResult result = top->walk(
        [&](Operation *op) {
          const OperationInfo *info = op->getName().getInfo();
          if (info && info->verifySymbolUses &&
              failed(info->verifySymbolUses(op, [&](StringRef name) { return lookupSymbol(op, name); })))
            return WalkResult::interrupt();
          return WalkResult::advance();
        },
        WalkOrder::PreOrder);
    return failure(result.wasInterrupted());
  }

  /// Only the last op of a block may be a terminator.
  static LogicalResult verifyPlacement(Operation *op) {
    if (op->getNextNode() && op->hasTrait(OpTrait::IsTerminator))
      return op->emitOpError("is a terminator and must be the last operation of its block");
    return success();
  }

private:
  LogicalResult verifyOp(Operation *op) { return verifyOp(op, isOrdered(op->getBlock())); }

  /// `ordered` is isOrdered() of the op's block.
  LogicalResult verifyOp(Operation *op, bool ordered) {
    if (unsigned e = op->getNumOperands()) {
      // The common case inline: a result of an earlier op of the same block.
      Block *block = op->getBlock();
      const OpOperand *operands = op->getOpOperands().data();
      for (unsigned i = 0; i < e; ++i) {
        Value v = operands[i].get();
        if (!v)
          return operandError(op, i, "has no value");
        Operation *def = v.getDefiningOp();
        if (ordered && def && def->getBlock() == block && def->getOrderIndex() < op->getOrderIndex())
          continue;
        if (failed(verifyDominance(op, i, v)))
          return failure();
      }
    }
    if (op->getNumSuccessors() && failed(verifySuccessors(op)))
      return failure();
    if (op->getNumRegions() && failed(verifyRegions(op)))
      return failure();
    if (const OperationInfo *info = op->getName().getInfo()) {
      if (info->verify && failed(info->verify(op)))
        return failure();
      if (info->verifySymbolUses &&
          failed(info->verifySymbolUses(op, [&](StringRef name) { return lookupSymbol(op, name); })))
        return failure();
    }
    return success();
  }

  /// The symbol `name` in the nearest symbol table around `from`, through a
  /// table built once per symbol table op.
  Operation *lookupSymbol(Operation *from, StringRef name) {
    // Uses in one block share their table: remember the last block's.
    Operation *table;
    if (from->getBlock() && from->getBlock() == lastUseBlock) {
      table = lastTable;
    } else {
      table = from->getParentOp();
      while (table && !table->hasTrait(OpTrait::SymbolTable))
        table = table->getParentOp();
      lastUseBlock = from->getBlock();
      lastTable = table;
    }
    if (!table)
      return nullptr;
    if (table == overlayTable)
      return overlayLookup(name);
    auto *symbols = symbolTables.lookupPtr(table);
    if (!symbols) // a table whose regions were not checked (a non-recursive run)
      symbols = &buildSymbolTable(table);
    Operation *const *found = symbols->lookupPtr(name);
    return found ? *found : nullptr;
  }

  /// The symbols of `table` by name; the first of a redefined name, which
  /// the caller reports.
  DenseMap<StringRef, Operation *> &buildSymbolTable(Operation *table, Operation **redefinition = nullptr) {
    DenseMap<StringRef, Operation *> &map = symbolTables[table];
    map = {};
    for (Region &region : table->getRegions())
      for (Block &block : region)
        for (Operation &nested : block)
          if (auto symName = symbolNameAttr(&nested))
            if (!map.insert(symName.getValue(), &nested).second && redefinition && !*redefinition)
              *redefinition = &nested;
    return map;
  }

  LogicalResult verifySuccessors(Operation *op) {
    for (unsigned i = 0, e = op->getNumSuccessors(); i < e; ++i) {
      Block *succ = op->getSuccessor(i);
      if (!succ)
        return op->emitOpError("successor #" + Twine(i) + " has no block");
      if (succ->getParent() != op->getParentRegion())
        return op->emitOpError("successor #" + Twine(i) + " is not a block of the region holding the op");
      if (succ->isEntryBlock())
        return op->emitOpError("successor #" + Twine(i) + " is the entry block of its region, which may not be a branch target");
      ValueRange args = op->getSuccessorOperands(i);
      if (args.size() != succ->getNumArguments())
        return op->emitOpError("passes " + Twine(unsigned(args.size())) + " operands to successor #" + Twine(i) +
                               ", which takes " + Twine(succ->getNumArguments()));
      for (unsigned a = 0; a < args.size(); ++a)
        if (args[a] && args[a].getType() != succ->getArgument(a).getType())
          return op->emitOpError() << "passes a value of type " << args[a].getType() << " to argument #" << a
                                   << " of successor #" << i << ", which has type "
                                   << succ->getArgument(a).getType();
    }
    return success();
  }

  LogicalResult verifyRegions(Operation *op) {
    bool needsTerminators = op->isRegistered() && !op->hasTrait(OpTrait::NoTerminator);
    for (Region &region : op->getRegions()) {
      for (Block &block : region) {
        if (!walkChecksPlacement)
          for (Operation &nested : block)
            if (failed(verifyPlacement(&nested)))
              return failure();
        if (!needsTerminators)
          continue;
        if (block.empty())
          return op->emitOpError("has a block without a terminator in region #" + Twine(region.getRegionNumber()));
        Operation &last = block.back();
        if (last.isRegistered() && !last.hasTrait(OpTrait::IsTerminator))
          return last.emitOpError("ends a block of '" + op->getName().getStringRef() +
                                  "' but is not a terminator");
      }
    }
    if (op->hasTrait(OpTrait::SymbolTable)) {
      Operation *redefinition = nullptr;
      buildSymbolTable(op, &redefinition);
      if (redefinition)
        return redefinition->emitOpError("redefines symbol '" +
                                         redefinition->getAttrOfType<StringAttr>("name").getValue() + "'");
    }
    return success();
  }

  /// `a` comes before `b`, both ops of one block.
  static bool isBefore(Operation *a, Operation *b) {
    Block *block = a->getBlock();
    if (!block->isOpOrderValid())
      block->recomputeOpOrder();
    return a->getOrderIndex() < b->getOrderIndex();
  }

  LogicalResult verifyDominance(Operation *user, unsigned index, Value v) {
    // The common case first: a value of the user's own block.
    Block *userBlock = user->getBlock();
    if (Operation *defOp = v.getDefiningOp()) {
      if (defOp->getBlock() == userBlock && userBlock && defOp != user) {
        Operation *owner = userBlock->getParentOp();
        if (!owner || owner->isRegistered()) {
          if (!isBefore(defOp, user))
            return operandError(user, index, "is used before its definition");
        }
        return success();
      }
    } else if (BlockArgument(v).getOwner() == userBlock && userBlock) {
      return success();
    }
    Block *defBlock = v.getParentBlock();
    Region *defRegion = defBlock ? defBlock->getParent() : nullptr;
    if (!defRegion)
      return operandError(user, index, "uses a value that is not in any region");
    // Walk up from the user to the op of the defining region that holds it.
    // Above the user's own region the walk depends on its block only: the
    // last one is remembered, since neighbouring ops use the same values.
    Operation *ancestor = user;
    if (userBlock && userBlock->getParent() != defRegion) {
      if (userBlock == lastAncestor.block && defRegion == lastAncestor.region) {
        ancestor = lastAncestor.op;
      } else {
        while (ancestor->getParentRegion() != defRegion) {
          Operation *parent = ancestor->getParentOp();
          if (!parent)
            return operandError(user, index, "uses a value defined in a region that does not enclose it");
          if (parent->hasTrait(OpTrait::IsolatedFromAbove))
            return user->emitOpError() << "operand #" << index
                                       << " uses a value defined outside the isolated-from-above op " << parent;
          ancestor = parent;
        }
        lastAncestor = {userBlock, defRegion, ancestor};
      }
    } else if (!userBlock) {
      return operandError(user, index, "uses a value defined in a region that does not enclose it");
    }
    Operation *regionOwner = defRegion->getParentOp();
    if (regionOwner && !regionOwner->isRegistered())
      return success();
    Block *useBlock = ancestor->getBlock();
    if (Operation *defOp = v.getDefiningOp()) {
      if (defOp == ancestor)
        return operandError(user, index, "uses a result of the op that contains it");
      if (defBlock == useBlock) {
        if (!isBefore(defOp, ancestor))
          return operandError(user, index, "is used before its definition");
        return success();
      }
    } else if (defBlock == useBlock) {
      return success();
    }
    if (!dominanceOf(defRegion).dominates(defBlock, useBlock))
      return operandError(user, index, "is defined in a block that does not dominate its use");
    return success();
  }

  RegionDominance &dominanceOf(Region *region) {
    auto *found = dominance.lookupPtr(region);
    if (found)
      return **found;
    return *dominance.insert(region, std::make_unique<RegionDominance>(*region)).first->second;
  }

  DenseMap<Region *, std::unique_ptr<RegionDominance>> dominance;
  bool walkChecksPlacement = false;
  Block *lastUseBlock = nullptr;
  Operation *lastTable = nullptr;
  struct {
    Block *block;
    Region *region;
    Operation *op;
  } lastAncestor = {nullptr, nullptr, nullptr};
  DenseMap<Operation *, DenseMap<StringRef, Operation *>> symbolTables;
  Operation *overlayTable = nullptr;
  function_ref<Operation *(StringRef)> overlayLookup;
};
} // namespace

LogicalResult vorl::verify(Operation *op, bool verifyRecursively) {
  return OperationVerifier().run(op, verifyRecursively);
}

class IncrementalVerifier::Impl : public OperationVerifier {};

IncrementalVerifier::IncrementalVerifier() : impl(std::make_unique<Impl>()) {}
IncrementalVerifier::~IncrementalVerifier() = default;
LogicalResult IncrementalVerifier::begin(Operation *root) { return impl->begin(root); }
bool IncrementalVerifier::enterBlock(Block *block) { return OperationVerifier::isOrdered(block); }
LogicalResult IncrementalVerifier::visit(Operation *op, bool blockIsOrdered) { return impl->visit(op, blockIsOrdered); }

//===----------------------------------------------------------------------===//
// ModuleVerifier
//===----------------------------------------------------------------------===//

/// The name `op` defines in its symbol table, as buildSymbolTable sees it.
static StringRef symbolName(Operation *op) {
  StringAttr name = symbolNameAttr(op);
  return name ? name.getValue() : StringRef();
}

ModuleVerifier::Interface ModuleVerifier::Interface::of(Operation *op) {
  Interface face;
  face.opName = op->getName().getStringRef().data();
  face.attrs = op->getAttrDictionary().getImpl(); // uniqued: equal means same
  face.numRegions = op->getNumRegions();
  for (unsigned i = 0; i < face.numRegions && i < 32; ++i) {
    Region &region = op->getRegion(i);
    face.regions |= uint64_t(region.empty() ? 0 : region.front().empty() ? 1 : 2) << (2 * i);
  }
  return face;
}

ModuleVerifier::Symbols ModuleVerifier::collect(Operation *op) const {
  Symbols symbols;
  symbols.name = symbolName(op);
  symbols.face = Interface::of(op);
  op->walk([&](Operation *nested) {
    for (const NamedAttribute &attr : nested->getAttrs())
      forEachSymbolRef(attr.value, [&](SymbolRefAttr ref) { symbols.refs.push_back(ref.getValue()); });
  });
  std::sort(symbols.refs.begin(), symbols.refs.end());
  symbols.refs.erase(std::unique(symbols.refs.begin(), symbols.refs.end()), symbols.refs.end());
  return symbols;
}

bool ModuleVerifier::standsAlone(Operation *op) const {
  return !op->getNumResults() && !op->getNumOperands() && !op->getNumSuccessors() &&
         (!op->getNumRegions() || op->hasTrait(OpTrait::IsolatedFromAbove));
}

void ModuleVerifier::add(Operation *op) {
  Symbols symbols = collect(op);
  if (!symbols.name.empty())
    definitions.insert(symbols.name, op); // keeps the first, as lookups do
  for (StringRef ref : symbols.refs)
    users[ref].push_back(op);
  symbols.alone = standsAlone(op);
  notAlone += !symbols.alone;
  symbolsOf.insert(op, std::move(symbols));
}

void ModuleVerifier::drop(Operation *op) {
  Symbols *symbols = symbolsOf.lookupPtr(op);
  if (!symbols)
    return;
  notAlone -= !symbols->alone;
  if (!symbols->name.empty())
    if (Operation **def = definitions.lookupPtr(symbols->name); def && *def == op)
      definitions.erase(symbols->name);
  for (StringRef ref : symbols->refs)
    if (std::vector<Operation *> *list = users.lookupPtr(ref)) {
      list->erase(std::find(list->begin(), list->end(), op));
      if (list->empty())
        users.erase(ref);
    }
  symbolsOf.erase(op);
}

Operation *ModuleVerifier::topLevelOf(Operation *op) const {
  while (op && op->getParentOp() != module)
    op = op->getParentOp();
  return op;
}

void ModuleVerifier::reset(Operation *newModule) {
  module = newModule;
  symbolsOf.clear();
  definitions.clear();
  users.clear();
  notAlone = 0;
  usable = !module->getBlock() && module->getNumRegions() == 1 && module->getRegion(0).hasOneBlock() &&
           module->hasTrait(OpTrait::NoTerminator) && module->hasTrait(OpTrait::SymbolTable);
  if (!usable)
    return;
  // Counted while the ops are alone; notAlone decides whether to look at
  // them one by one at all.
  for (Operation &op : module->getRegion(0).front())
    add(&op);
}

void ModuleVerifier::commit(TopLevelChanges changes) {
  if (!usable)
    return;
  for (Operation *op : changes.removed)
    drop(op);
  std::vector<Operation *> touched;
  for (Operation *changed : changes.changed)
    if (Operation *op = topLevelOf(changed); op && std::find(touched.begin(), touched.end(), op) == touched.end())
      touched.push_back(op);
  for (Operation *op : touched) {
    drop(op);
    add(op);
  }
}

LogicalResult ModuleVerifier::verifyCandidate(TopLevelChanges changes) {
  if (!usable || notAlone)
    return verify(module);
  std::vector<Operation *> touched;
  DenseMap<Operation *, bool> marks; // true: touched, false: removed
  for (Operation *op : changes.removed)
    marks.insert(op, false);
  for (Operation *changed : changes.changed) {
    if (changed == module)
      return verify(module);
    Operation *op = topLevelOf(changed);
    if (!op)
      continue;
    if (bool *mark = marks.lookupPtr(op)) {
      if (*mark)
        continue;
      *mark = true; // moved: removed from one place, touched in another
    } else {
      marks.insert(op, true);
    }
    if (!standsAlone(op))
      return verify(module);
    touched.push_back(op);
  }
  // Removed, or touched (and so looked at as it is now).
  auto isChanged = [&](Operation *op) { return marks.contains(op); };
  // The candidate's symbol table: the cached one, less the names of removed
  // and touched ops, plus the names touched ops define now (unique once the
  // check below passed, which comes before any lookup).
  DenseMap<StringRef, Operation *> defined;
  auto lookup = [&](StringRef name) -> Operation * {
    if (Operation *const *op = defined.lookupPtr(name))
      return *op;
    Operation *const *cached = definitions.lookupPtr(name);
    return cached && !isChanged(*cached) ? *cached : nullptr;
  };

  OperationVerifier verifier;
  verifier.setSymbolTable(module, lookup);
  if (const OperationInfo *info = module->getName().getInfo(); info && info->verify && failed(info->verify(module)))
    return failure();
  for (Operation *op : touched) {
    if (failed(OperationVerifier::verifyPlacement(op)))
      return failure();
    if (Operation *prev = op->getPrevNode(); prev && failed(OperationVerifier::verifyPlacement(prev)))
      return failure();
    if (StringRef name = symbolName(op); !name.empty()) {
      Operation *const *cached = definitions.lookupPtr(name);
      if (!defined.insert(name, op).second || (cached && !isChanged(*cached)))
        return op->emitOpError("redefines symbol '" + name + "'");
    }
  }
  for (Operation *op : touched)
    if (failed(verifier.run(op, true, /*rootInOrder=*/false)))
      return failure();
  // Untouched ops that refer to a name whose definition may look different
  // to them: defined by another op, or by none, or by one with another
  // interface (an op and a copy of it swapped in look the same).
  DenseMap<StringRef, bool> seen;
  std::vector<StringRef> names;
  auto consider = [&](StringRef name) {
    if (name.empty() || !seen.insert(name, true).second)
      return;
    Operation *now = lookup(name);
    Operation *const *before = definitions.lookupPtr(name);
    if (!now && !before)
      return;
    if (now && before) {
      const Symbols *cached = symbolsOf.lookupPtr(*before);
      if (cached && cached->face.same(Interface::of(now)))
        return;
    }
    names.push_back(name);
  };
  for (Operation *op : changes.removed)
    if (const Symbols *symbols = symbolsOf.lookupPtr(op))
      consider(symbols->name);
  for (Operation *op : touched) {
    if (const Symbols *symbols = symbolsOf.lookupPtr(op))
      consider(symbols->name);
    consider(symbolName(op));
  }
  DenseMap<Operation *, bool> checked;
  for (StringRef name : names)
    if (const std::vector<Operation *> *list = users.lookupPtr(name))
      for (Operation *user : *list)
        if (!isChanged(user) && checked.insert(user, true).second && failed(verifier.verifySymbolUsesIn(user)))
          return failure();
  return success();
}

//===----------------------------------------------------------------------===//
// Use lists
//===----------------------------------------------------------------------===//

namespace {
class UseListChecker {
public:
  UseListChecker(Operation *root, StringRef after) : root(root), after(after) {}

  LogicalResult run() {
    VORLContext *ctx = root->getContext();
    bool tracking = ctx->isTrackingErasedOperations();
    // Every op, operand and defined value. An op's next one in its block is
    // read from its own memory, so each op is checked before it is touched.
    std::vector<Operation *> stack{root};
    while (!stack.empty()) {
      Operation *op = stack.back();
      stack.pop_back();
      for (unsigned i = 0, e = op->getNumResults(); i < e; ++i)
        addDefinition(op->getResult(i), op, i, -1);
      for (OpOperand &operand : op->getOpOperands()) {
        owners.insert(&operand, op);
        operands.push_back(&operand);
        if (detail::ValueImpl *v = operand.get().getImpl())
          ++named[v];
      }
      for (Region &region : op->getRegions()) {
        int blockIndex = 0;
        for (Block &block : region) {
          for (unsigned i = 0, e = block.getNumArguments(); i < e; ++i)
            addDefinition(block.getArgument(i), op, i, blockIndex);
          for (Operation &nested : block) {
            if (tracking && ctx->wasErased(&nested))
              return fail(op) << "an erased op is still in block #" << unsigned(blockIndex) << " of region #"
                              << region.getRegionNumber() << " of '" << op->getName().getStringRef() << "'";
            stack.push_back(&nested);
          }
          ++blockIndex;
        }
      }
    }
    for (const Definition &d : definitions) {
      size_t count = 0;
      for (OpOperand *use = d.value->firstUse; use; use = use->getNextOperandUsingThisValue()) {
        Operation *const *owner = owners.lookupPtr(use);
        if (!owner)
          return describe(fail(d.op), d) << " has a use by an operand of no op in the IR (an erased or detached op)";
        if (use->get().getImpl() != d.value)
          return fail(*owner) << "operand #" << use->getOperandNumber() << " of '"
                              << (*owner)->getName().getStringRef()
                              << "' is on the use list of a value it does not name";
        if (++count > operands.size())
          return describe(fail(d.op), d) << " has a use list that does not end";
      }
      unsigned expected = named.lookup(d.value);
      if (count != expected)
        return describe(fail(d.op), d) << " has " << unsigned(count) << " uses on its use list, but "
                                       << expected << " operands name it";
    }
    // Inside an op isolated from above (or a whole tree), nothing names a
    // value from elsewhere.
    if (root->getBlock() && !root->hasTrait(OpTrait::IsolatedFromAbove))
      return success();
    for (OpOperand *operand : operands) {
      detail::ValueImpl *v = operand->get().getImpl();
      if (v && !defined.contains(v)) {
        Operation *owner = owners.lookup(operand);
        return fail(owner) << "operand #" << operand->getOperandNumber() << " of '"
                           << owner->getName().getStringRef() << "' names a value defined nowhere in the IR";
      }
    }
    return success();
  }

private:
  struct Definition {
    detail::ValueImpl *value;
    Operation *op; // the defining op, or the op whose region holds the block
    unsigned index;
    int block; // -1 for a result
  };

  void addDefinition(Value v, Operation *op, unsigned index, int block) {
    definitions.push_back({v.getImpl(), op, index, block});
    defined.insert(v.getImpl(), true);
  }

  InFlightDiagnostic fail(Operation *op) {
    InFlightDiagnostic diag = op->emitError();
    diag << "broken use lists";
    if (!after.empty())
      diag << " after pass '" << after << "'";
    diag << ": ";
    return diag;
  }

  static InFlightDiagnostic &&describe(InFlightDiagnostic &&diag, const Definition &d) {
    if (d.block < 0)
      diag << "result #" << d.index << " of '" << d.op->getName().getStringRef() << "'";
    else
      diag << "argument #" << d.index << " of block #" << unsigned(d.block) << " in '"
           << d.op->getName().getStringRef() << "'";
    return std::move(diag);
  }

  Operation *root;
  StringRef after;
  std::vector<Definition> definitions;
  std::vector<OpOperand *> operands;
  DenseMap<const OpOperand *, Operation *> owners;
  DenseMap<const detail::ValueImpl *, unsigned> named;
  DenseMap<const detail::ValueImpl *, bool> defined;
};
} // namespace

LogicalResult vorl::verifyUseLists(Operation *root, StringRef after) { return UseListChecker(root, after).run(); }
