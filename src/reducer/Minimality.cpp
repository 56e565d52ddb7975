//===- Minimality.cpp - What could still be removed? -----------------------===//
//
// Beside the pipeline's own steps, a generic neighbourhood that no pass
// makes: each operand replaced by each other value of its type in scope, each
// terminator of a function's block replaced by a return of each value in
// scope (or of none), each argument of a later block dropped (its uses taking
// a value of its type in scope), each successor of an op with several
// dropped. Ops such a change leaves unused go with it, and so do the blocks it
// leaves unreached.
//
//===----------------------------------------------------------------------===//
#include "vorl/reducer/Minimality.h"

#include "vorl/host/ir/Builder.h"
#include "vorl/host/ir/Attributes.h"
#include "vorl/host/ir/Types.h"
#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/support/DenseMap.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/StructuralReduction.h"

#include <algorithm>
#include <functional>
#include <optional>

using namespace vorl;

namespace {
/// A location as "file:line:col", or nothing.
std::string where(Operation *op) {
  if (op->getLoc().getFile().empty())
    return std::string();
  return " at " + op->getLoc().getFile().str() + ":" + std::to_string(op->getLoc().getLine()) + ":" +
         std::to_string(op->getLoc().getColumn());
}

/// Nearest values first; more than this many of a type are not tried.
constexpr size_t valuesPerOperand = 16;

std::string printed(Operation *op) {
  std::string text;
  raw_string_ostream os(text);
  op->print(os);
  return text;
}

std::string describeOp(Operation *op) { return "'" + op->getName().getStringRef().str() + "'" + where(op); }

/// A value as its producer or its block sees it, for reports.
std::string describeValue(Value v) {
  if (auto arg = dyn_cast<BlockArgument>(v))
    return "argument " + std::to_string(arg.getArgNumber()) + " of its block";
  Operation *producer = v.getDefiningOp();
  return "result " + std::to_string(cast<OpResult>(v).getResultNumber()) + " of " + describeOp(producer);
}

/// Erases the ops that defined `values` if the change left them unused (and
/// so on up their operands): registered ops without regions or successors.
/// Ops, not values, are kept: a value named twice is read before its op goes.
void eraseLeftUnused(const std::vector<Value> &values) {
  std::vector<Operation *> work;
  for (Value v : values)
    if (Operation *op = v ? v.getDefiningOp() : nullptr)
      work.push_back(op);
  DenseMap<Operation *, bool> erased;
  while (!work.empty()) {
    Operation *op = work.back();
    work.pop_back();
    if (erased.contains(op) || !op->use_empty() || !op->isRegistered() || op->getNumRegions() ||
        op->getNumSuccessors() || op->hasTrait(OpTrait::IsTerminator) || op->hasTrait(OpTrait::Symbol))
      continue;
    for (Value operand : op->getOperands())
      if (Operation *producer = operand ? operand.getDefiningOp() : nullptr)
        work.push_back(producer);
    erased.insert(op, true);
    op->erase();
  }
}

/// The indices in `scope` (an op's valuesInScope, found again in a copy by
/// scopeValue) of its values of `type` other than `except`, nearest first.
std::vector<size_t> othersOfType(const std::vector<Value> &scope, Type type, Value except, size_t limit) {
  std::vector<size_t> found;
  for (size_t i = 0; i < scope.size() && found.size() < limit; ++i)
    if (scope[i] != except && scope[i].getType() == type)
      found.push_back(i);
  return found;
}

Value scopeValue(Operation *op, size_t index) {
  std::vector<Value> scope = valuesInScope(op);
  return index < scope.size() ? scope[index] : Value();
}

/// The name of a terminator without successors in `region`, or null.
std::optional<OperationName> returnIn(Region &region) {
  for (Block &block : region)
    if (!block.empty() && block.back().hasTrait(OpTrait::IsTerminator) && !block.back().getNumSuccessors())
      return block.back().getName();
  return std::nullopt;
}
} // namespace

namespace {
using AddChange = function_ref<void(std::string, std::function<LogicalResult(IRMapping &)>)>;

void addGenericNeighbourhood(ModuleOp module, AddChange add) {
  module.getOperation()->walk(
      [&](Operation *op) {
        if (isa<ModuleOp>(op) || !op->getBlock())
          return;
        // Each operand replaced by each other value of its type in scope.
        std::vector<Value> operandScope = op->getNumOperands() ? valuesInScope(op) : std::vector<Value>();
        for (unsigned i = 0; i < op->getNumOperands(); ++i) {
          Value current = op->getOperand(i);
          if (!current)
            continue;
          for (size_t at : othersOfType(operandScope, current.getType(), current, valuesPerOperand)) {
            add("replace operand " + std::to_string(i) + " of " + describeOp(op) + " by " +
                    describeValue(operandScope[at]),
                [op, i, at](IRMapping &mapping) {
                  Operation *copy = mapping.lookup(op);
                  Value with = scopeValue(copy, at);
                  if (!with)
                    return failure();
                  Value old = copy->getOperand(i);
                  copy->setOperand(i, with);
                  eraseLeftUnused({old});
                  return success();
                });
          }
        }
        // Each terminator of a function's block replaced by a return of each
        // value in scope, or of nothing; the function returns that type.
        Region *region = op->getParentRegion();
        Operation *parent = op->getParentOp();
        auto typeAttr = parent ? parent->getAttrOfType<TypeAttr>("type") : TypeAttr();
        FunctionType type = typeAttr ? dyn_cast<FunctionType>(typeAttr.getValue()) : FunctionType();
        std::optional<OperationName> ret = region ? returnIn(*region) : std::nullopt;
        if (type && ret && op->hasTrait(OpTrait::IsTerminator) && &op->getBlock()->back() == op) {
          std::vector<Value> scope = valuesInScope(op);
          for (size_t at = 0; at <= scope.size() && at <= valuesPerOperand; ++at) {
            bool nothing = at == scope.size() || at == valuesPerOperand;
            add("replace " + describeOp(op) + " by a return of " + (nothing ? "nothing" : describeValue(scope[at])),
                [op, at, nothing, name = *ret](IRMapping &mapping) {
                  Operation *copy = mapping.lookup(op);
                  Value with = nothing ? Value() : scopeValue(copy, at);
                  if (!nothing && !with)
                    return failure();
                  Operation *function = copy->getParentOp();
                  FunctionType old = cast<FunctionType>(function->getAttrOfType<TypeAttr>("type").getValue());
                  std::vector<Type> results;
                  if (with)
                    results.push_back(with.getType());
                  function->setAttr("type", TypeAttr::get(FunctionType::get(copy->getContext(), old.getInputs(),
                                                                          results)));
                  std::vector<Value> operands = copy->getOperands().vec();
                  Operation *newRet =
                      Operation::create(copy->getLoc(), name, TypeRange(), with ? ValueRange(with) : ValueRange(),
                                        DictionaryAttr(), {}, {}, 0);
                  copy->getBlock()->getOperations().insert(Block::iterator(copy), newRet);
                  Region *in = copy->getParentRegion();
                  copy->erase();
                  eraseLeftUnused(operands);
                  (void)eraseUnreachableBlocks(*in);
                  return success();
                });
          }
        }
        // Each successor of an op with several dropped.
        for (unsigned s = 0; op->getNumSuccessors() > 1 && s < op->getNumSuccessors(); ++s)
          add("drop successor " + std::to_string(s) + " of " + describeOp(op), [op, s](IRMapping &mapping) {
            Operation *copy = mapping.lookup(op);
            Region *in = copy->getParentRegion();
            std::vector<Value> operands = copy->getSuccessorOperands(s).vec();
            rebuildWithoutSuccessor(copy, s);
            eraseLeftUnused(operands);
            (void)eraseUnreachableBlocks(*in);
            return success();
          });
        // Each argument of a later block dropped, its uses taking the
        // nearest other value of its type in scope.
        for (Region &inner : op->getRegions()) {
          unsigned b = 0;
          for (Block &block : inner) {
            for (unsigned a = 0; b != 0 && !block.empty() && a < block.getNumArguments(); ++a) {
              BlockArgument arg = block.getArgument(a);
              std::vector<size_t> others = othersOfType(valuesInScope(&block.front()), arg.getType(), arg, 1);
              if (!arg.use_empty() && others.empty())
                continue;
              size_t at = others.empty() ? 0 : others.front();
              unsigned r = inner.getRegionNumber();
              add("drop argument " + std::to_string(a) + " of block " + std::to_string(b) + " in " + describeOp(op),
                  [op, r, b, a, at](IRMapping &mapping) {
                    Block *copy = blockAt(mapping.lookup(op)->getRegion(r), b);
                    if (!copy || a >= copy->getNumArguments())
                      return failure();
                    BlockArgument arg = copy->getArgument(a);
                    if (!arg.use_empty()) {
                      Value with = scopeValue(&copy->front(), at);
                      if (!with || with.getType() != arg.getType())
                        return failure();
                      arg.replaceAllUsesWith(with);
                    }
                    std::vector<Operation *> branches;
                    for (BlockOperand *use = copy->getFirstPredecessorUse(); use; use = use->getNextUse())
                      if (std::find(branches.begin(), branches.end(), use->getOwner()) == branches.end())
                        branches.push_back(use->getOwner());
                    for (Operation *branch : branches) {
                      SmallVector<unsigned, 4> dropped;
                      for (unsigned s = 0; s < branch->getNumSuccessors(); ++s)
                        if (branch->getSuccessor(s) == copy) {
                          if (branch->getBlockOperands()[s].getNumSuccessorOperands() != copy->getNumArguments())
                            return failure();
                          dropped.push_back(branch->getSuccessorOperandStart(s) + a);
                        }
                      std::sort(dropped.begin(), dropped.end());
                      rebuildWithout(branch, dropped, {});
                    }
                    copy->eraseArgument(a);
                    return success();
                  });
            }
            ++b;
          }
        }
      },
      WalkOrder::PreOrder);
}
} // namespace

MinimalityReport vorl::checkMinimality(ModuleOp module, const Tester &tester) {
  MinimalityReport report;
  size_t currentSize = getPrintedSize(module.getOperation());
  std::optional<std::string> currentText;
  auto moduleText = [&]() -> const std::string & {
    if (!currentText)
      currentText = printed(module.getOperation());
    return *currentText;
  };

  // Every change to try, as a description and an edit of a copy.
  struct Change {
    std::string description;
    std::function<LogicalResult(IRMapping &)> edit;
    bool allowSameSize = false;
  };
  std::vector<Change> changes;
  module.getOperation()->walk(
      [&](Operation *op) {
        for (Region &region : op->getRegions()) {
          std::optional<RegionSymbolUses> uses; // made for the first op defining a symbol
          for (Operation *removable : collectRemovableOps(region)) {
            if (removable->hasTrait(OpTrait::Symbol)) {
              if (!uses)
                uses.emplace(region);
              if (uses->removalBreaksUses(ArrayRef<Operation *>(removable)))
                continue;
            }
            changes.push_back({"remove '" + removable->getName().getStringRef().str() + "'" + where(removable),
                               [removable](IRMapping &mapping) {
                                 return removeOpsWithForwarding(ArrayRef<Operation *>(mapping.lookup(removable)));
                               }});
          }
        }
      },
      WalkOrder::PreOrder);
  addGenericNeighbourhood(module, [&](std::string description, std::function<LogicalResult(IRMapping &)> edit) {
    changes.push_back({"(beyond the pipeline) " + description, std::move(edit)});
  });
  for (auto &[op, alternative] : collectStructuralReductions(module)) {
    Operation *target = op;
    StructuralAlternative alt = alternative;
    changes.push_back({describeStructuralReduction(op, alt),
                       [target, alt](IRMapping &mapping) { return applyStructuralReduction(mapping.lookup(target), alt); },
                       alt.allowSameSize && alt.sameSizeIsSmaller});
  }

  // In batches, so that an oracle may test a batch at once without every
  // copy of a large module alive together.
  constexpr size_t batchSize = 32;
  for (size_t first = 0; first < changes.size(); first += batchSize) {
    std::vector<OwningOpRef<ModuleOp>> copies;
    std::vector<Operation *> ops;
    std::vector<size_t> which;
    for (size_t i = first; i < changes.size() && i < first + batchSize; ++i) {
      OwningOpRef<ModuleOp> copy = copyAndEdit(module, changes[i].edit);
      if (!copy)
        continue;
      size_t size = getPrintedSize(copy.get().getOperation());
      if (size > currentSize || (size == currentSize && !changes[i].allowSameSize))
        continue;
      // At the same size, only what the driver's best would move to.
      if (size == currentSize && !isSimpler(printed(copy.get().getOperation()), moduleText()))
        continue;
      ops.push_back(copy.get().getOperation());
      copies.push_back(std::move(copy));
      which.push_back(i);
    }
    std::vector<std::pair<Tester::Interestingness, size_t>> results(ops.size());
    tester.isInteresting(ops, results);
    for (size_t k = 0; k < ops.size(); ++k) {
      if (results[k].second == 0)
        continue; // did not verify
      ++report.candidatesTested;
      if (results[k].first == Tester::Interesting)
        report.findings.push_back({changes[which[k]].description, results[k].second});
    }
  }
  return report;
}
