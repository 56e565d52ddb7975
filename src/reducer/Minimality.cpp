//===- Minimality.cpp - What could still be removed? -----------------------===//
#include "vorl/reducer/Minimality.h"

#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/StructuralReduction.h"

#include <functional>

using namespace vorl;

namespace {
/// A location as "file:line:col", or nothing.
std::string where(Operation *op) {
  if (op->getLoc().getFile().empty())
    return std::string();
  return " at " + op->getLoc().getFile().str() + ":" + std::to_string(op->getLoc().getLine()) + ":" +
         std::to_string(op->getLoc().getColumn());
}
} // namespace

MinimalityReport vorl::checkMinimality(ModuleOp module, const Tester &tester) {
  MinimalityReport report;
  size_t currentSize = getPrintedSize(module.getOperation());

  // Every change to try, as a description and an edit of a copy.
  struct Change {
    std::string description;
    std::function<LogicalResult(IRMapping &)> edit;
    bool allowSameSize = false;
  };
  std::vector<Change> changes;
  module.getOperation()->walk(
      [&](Operation *op) {
        for (Region &region : op->getRegions())
          for (Operation *removable : collectRemovableOps(region)) {
            if (removalBreaksSymbolUses(ArrayRef<Operation *>(removable)))
              continue;
            changes.push_back({"remove '" + removable->getName().getStringRef().str() + "'" + where(removable),
                               [removable](IRMapping &mapping) {
                                 return removeOpsWithForwarding(ArrayRef<Operation *>(mapping.lookup(removable)));
                               }});
          }
      },
      WalkOrder::PreOrder);
  for (auto &[op, alternative] : collectStructuralReductions(module)) {
    Operation *target = op;
    StructuralAlternative alt = alternative;
    changes.push_back({describeStructuralReduction(op, alt),
                       [target, alt](IRMapping &mapping) { return applyStructuralReduction(mapping.lookup(target), alt); },
                       alt.allowSameSize});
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
