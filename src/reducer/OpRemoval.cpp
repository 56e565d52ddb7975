//===- OpRemoval.cpp - Removing ops while keeping the IR valid -------------===//
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/Tester.h"

#include "vorl/host/ir/Builder.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/ir/ModuleText.h"
#include "vorl/host/support/DenseMap.h"
#include "vorl/host/support/raw_ostream.h"

#include <optional>

using namespace vorl;

// Removes chosen ops of a region while keeping the IR usable, and measures what is left by its
// printed size. Collection offers the ops that may go. An index from each top-level symbol to the
// ops holding references to it then tells whether a set can go, or which part of it can. The index
// keeps plain op pointers, so it has to forget ops before they are erased. Erasing looks at values
// alone and not at symbols, so the symbol question has to be asked first.
bool vorl::mayBeUnknownTerminator(Operation *op) {
  Operation *parent = op->getParentOp();
  return !op->isRegistered() && op->getNumOperands() && !op->getNumResults() && !op->getNumRegions() &&
         op->getBlock() && &op->getBlock()->back() == op && parent && !parent->isRegistered();
}

std::vector<Operation *> vorl::collectRemovableOps(Region &region) {
  std::vector<Operation *> ops;
  for (Operation &op : region.getOps()) {
    if (op.hasTrait(OpTrait::IsTerminator) || mayBeUnknownTerminator(&op))
      continue;
    // A constant in use has no operand to forward, so removing it would at best put a fresh zero
    // constant in its place. An unused one is still offered.
    if (op.hasTrait(OpTrait::ConstantLike) && !op.use_empty())
      continue;
    ops.push_back(&op);
  }
  return ops;
}

/// The symbol `op` defines, or an empty name.
static StringRef definedSymbol(Operation *op) {
  if (!op->hasTrait(OpTrait::Symbol))
    return StringRef();
  auto name = op->getAttrOfType<StringAttr>("name");
  return name ? name.getValue() : StringRef();
}

bool vorl::removalBreaksSymbolUses(ArrayRef<Operation *> ops) {
  if (ops.empty())
    return false;
  bool definesSymbol = false;
  for (Operation *op : ops)
    definesSymbol |= !definedSymbol(op).empty();
  // Building the index walks the whole region, so it is done only if some op of the set defines a
  // symbol. The ops must share the region of the first one.
  return definesSymbol && RegionSymbolUses(*ops.front()->getParentRegion()).removalBreaksUses(ops);
}

RegionSymbolUses::RegionSymbolUses(Region &region) : region(&region) {
  // All names are entered with empty lists before any reference is looked at, so a reference to a
  // symbol defined further down is recorded too, and names not defined directly in this region are
  // ignored.
  for (Operation &top : region.getOps())
    if (StringRef name = definedSymbol(&top); !name.empty())
      holders.insert(StringAttr::get(top.getContext(), name).getImpl(), {});
  if (holders.empty())
    return;
  VORLContext *context = region.getContext();
  for (Operation &top : region.getOps())
    top.walk([&](Operation *op) {
      for (const NamedAttribute &attr : op->getAttrs())
        forEachSymbolRef(attr.value, [&](SymbolRefAttr ref) {
          std::vector<Operation *> *list = holders.lookupPtr(StringAttr::get(context, ref.getValue()).getImpl());
          // One top-level op is walked completely before the next, so comparing with the last
          // entry is enough to keep duplicates out: three references to a symbol from one function
          // store that function once.
          if (list && (list->empty() || list->back() != &top))
            list->push_back(&top);
        });
    });
}

// A reference blocks removal only if its holder stays. If f refers to g, removing g alone breaks a
// use, while removing f and g together does not.
bool RegionSymbolUses::removalBreaksUses(ArrayRef<Operation *> ops) const {
  DenseMap<Operation *, bool> removed;
  for (Operation *op : ops)
    removed.insert(op, true);
  for (Operation *op : ops) {
    StringRef name = definedSymbol(op);
    if (name.empty())
      continue;
    const std::vector<Operation *> *list = holders.lookupPtr(StringAttr::get(op->getContext(), name).getImpl());
    if (list)
      for (Operation *holder : *list)
        if (!removed.contains(holder))
          return true;
  }
  return false;
}

// Starts with the whole set going and takes out ops until no staying op refers to a going one.
// With a, b and c given, an outside op referring to a, and a referring to b, first a stays, then b
// because of a, and only c is returned.
std::vector<Operation *> RegionSymbolUses::removableSubset(ArrayRef<Operation *> ops) const {
  VORLContext *context = region->getContext();
  auto key = [&](StringRef name) -> const void * { return StringAttr::get(context, name).getImpl(); };
  DenseMap<Operation *, bool> going;
  DenseMap<const void *, Operation *> definers;
  for (Operation *op : ops) {
    going.insert(op, true);
    if (StringRef name = definedSymbol(op); !name.empty())
      definers.insert(key(name), op);
  }
  if (definers.empty())
    return std::vector<Operation *>(ops.begin(), ops.end());
  // Each op that stays is walked once for the set's symbols it holds.
  std::vector<Operation *> staying;
  auto stay = [&](Operation *op) {
    // The erase succeeds only once per op, so each op enters the worklist at most once and the
    // loop ends even if symbols refer to each other in a cycle.
    if (going.erase(op))
      staying.push_back(op);
  };
  for (Operation *op : ops) {
    StringRef name = definedSymbol(op);
    const std::vector<Operation *> *list = name.empty() ? nullptr : holders.lookupPtr(key(name));
    if (list)
      for (Operation *holder : *list)
        if (!going.contains(holder)) {
          stay(op);
          break;
        }
  }
  while (!staying.empty()) {
    Operation *holder = staying.back();
    staying.pop_back();
    // The index leads from a symbol to its holders; here the opposite is needed, so the op that
    // stays is walked for the symbols it refers to.
    holder->walk([&](Operation *nested) {
      for (const NamedAttribute &attr : nested->getAttrs())
        forEachSymbolRef(attr.value, [&](SymbolRefAttr ref) {
          if (Operation *const *definer = definers.lookupPtr(key(ref.getValue())))
            stay(*definer);
        });
    });
  }
  std::vector<Operation *> subset;
  for (Operation *op : ops)
    if (going.contains(op))
      subset.push_back(op);
  return subset;
}

// Call this while the ops are still alive, since their names are read and their bodies walked.
void RegionSymbolUses::forget(ArrayRef<Operation *> ops) {
  VORLContext *context = region->getContext();
  for (Operation *op : ops) {
    if (StringRef name = definedSymbol(op); !name.empty())
      holders.erase(StringAttr::get(context, name).getImpl());
    op->walk([&](Operation *nested) {
      for (const NamedAttribute &attr : nested->getAttrs())
        forEachSymbolRef(attr.value, [&](SymbolRefAttr ref) {
          if (std::vector<Operation *> *list = holders.lookupPtr(StringAttr::get(context, ref.getValue()).getImpl()))
            std::erase(*list, op);
        });
    });
  }
}

/// A zero of `type` made before `op` by the first loaded dialect that can.
static Value materializeZero(Operation *op, Type type) {
  // A type without a zero attribute gives a null value, which makes the removal fail if the result
  // is used outside the set.
  Attribute zero = Builder::getZeroAttr(type);
  if (!zero)
    return Value();
  OpBuilder builder(op->getContext());
  builder.setInsertionPoint(op);
  for (Dialect *dialect : op->getContext()->getLoadedDialects())
    if (Operation *constant = dialect->materializeConstant(builder, zero, type, op->getLoc()))
      return constant->getResult(0);
  return Value();
}

// The ops must lie in one region, with definitions before their users. On failure none of them is
// erased, but uses already rerouted and zeros already made stay in the IR.
LogicalResult vorl::removeOpsWithForwarding(ArrayRef<Operation *> ops) {
  if (ops.empty())
    return success();
  DenseMap<Operation *, bool> removed;
  for (Operation *op : ops)
    removed.insert(op, true);
  Region *region = ops.front()->getParentRegion();
  auto usedOutside = [&](Value v) {
    // A use nested in a region of a removed op counts as inside, because it is looked up by its
    // ancestor in the shared region.
    for (OpOperand &use : v.getUses())
      if (!removed.contains(region->findAncestorOpInRegion(*use.getOwner())))
        return true;
    return false;
  };
  // What each removed result forwards to, so that a forward never names a
  // value of the set (which would leave its uses without one); in order,
  // so an operand made earlier in the set is known.
  DenseMap<detail::ValueImpl *, Value> forwards;
  auto resolved = [&](Value operand) -> Value {
    Operation *def = operand.getDefiningOp();
    if (!def || !removed.contains(region->findAncestorOpInRegion(*def)))
      return operand;
    // Null if no forward was recorded for the operand, and the caller then skips it.
    return forwards.lookup(operand.getImpl());
  };
  for (Operation *op : ops) {
    for (Value result : op->getResults()) {
      bool outside = usedOutside(result);
      // A result used only inside the set still gets a forward, as a later op may need it. If b is
      // computed from a, c from b, and both go, b forwards to a, and outside uses of c then reach
      // a through b.
      if (!outside && result.use_empty())
        continue;
      // A value that is not a constant keeps the data flow opaque to
      // folders, which is what a test usually depends on.
      Value forward, constantForward;
      for (Value operand : op->getOperands()) {
        if (!operand || operand.getType() != result.getType() || !(operand = resolved(operand)))
          continue;
        Operation *def = operand.getDefiningOp();
        if (def && def->hasTrait(OpTrait::ConstantLike)) {
          if (!constantForward)
            constantForward = operand;
          continue;
        }
        forward = operand;
        break;
      }
      if (!forward)
        forward = constantForward;
      if (!forward && outside)
        forward = materializeZero(op, result.getType());
      if (!forward) {
        if (outside)
          return failure();
        continue;
      }
      forwards.insert(result.getImpl(), forward);
      // Uses inside the set are left alone, since they disappear with their ops.
      if (outside)
        result.replaceUsesWithIf(forward, [&](OpOperand &use) {
          return !removed.contains(region->findAncestorOpInRegion(*use.getOwner()));
        });
    }
  }
  // Going backwards erases users before the ops that define their operands.
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    (*it)->dropAllUses();
    (*it)->erase();
  }
  return success();
}

size_t vorl::getPrintedSize(Operation *op) {
  // The stream discards the text but counts its bytes.
  raw_null_ostream counter; // buffered: the printer's fast paths apply
  op->print(counter);
  return size_t(counter.tell());
}

std::optional<std::pair<Operation *, size_t>> vorl::getTopLevelPiece(ModuleOp module, Operation *op) {
  Operation *root = module.getOperation();
  Operation *top = op->getParentOp();
  if (!top || top == root)
    return std::nullopt;
  // `op` must be nested in `module`, or the climb would run past the outermost op.
  while (top->getParentOp() != root)
    top = top->getParentOp();
  if (!printsByTopLevelOp(root))
    return std::nullopt;
  std::optional<size_t> size = getTopLevelPrintedSize(module, top);
  if (!size)
    return std::nullopt;
  return std::make_pair(top, *size);
}

std::optional<size_t> vorl::getTopLevelPrintedSize(ModuleOp module, Operation *top) {
  raw_null_ostream counter;
  if (!printTopLevelOp(module.getOperation(), top, counter))
    return std::nullopt;
  return size_t(counter.tell());
}

OwningOpRef<ModuleOp> vorl::copyAndEdit(ModuleOp module, function_ref<LogicalResult(IRMapping &)> edit) {
  IRMapping mapping;
  OwningOpRef<ModuleOp> copy(ModuleOp(module.getOperation()->clone(mapping, Operation::CloneOptions::all())));
  // Returning here destroys the copy along with its owner, so a half-done edit is never handed
  // out.
  if (failed(edit(mapping)))
    return nullptr;
  return copy;
}
