//===- OpRemoval.h - Removing ops while keeping the IR valid ---*- C++ -*-===//
//
// Removing an op forwards its results first: each use takes the op's first
// operand of the same type (one that is not a constant if there is such), or
// else a zero constant of the type that a loaded dialect materializes. Ops of one region are removed as a set, so
// that values passed between members need no forwarding.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_OPREMOVAL_H
#define VORL_REDUCER_OPREMOVAL_H

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/STLFunctionalExtras.h"

#include <vector>

namespace vorl {

/// The top-level ops of `region` (every block, in order) that a removal may
/// take: all but terminators, and but constants that are still used (their
/// forward would be another constant).
std::vector<Operation *> collectRemovableOps(Region &region);

/// Whether removing `ops` (top-level ops of one region) would leave a
/// reference to a symbol that one of them defines; cheap, no IR changes.
bool removalBreaksSymbolUses(ArrayRef<Operation *> ops);

/// Removes `ops`, top-level ops of one region in their order there,
/// forwarding every use of their results from outside the set. Fails when a
/// result has no forward (no operand of its type, and no zero of it); the IR
/// is then partly changed, so callers edit a copy first.
LogicalResult removeOpsWithForwarding(ArrayRef<Operation *> ops);

/// The printed size of `op` in bytes (as a Tester counts it).
size_t getPrintedSize(Operation *op);

/// A copy of `module` edited by `edit`, which gets the mapping from the
/// originals to the copy; null when `edit` fails.
OwningOpRef<ModuleOp> copyAndEdit(ModuleOp module, function_ref<LogicalResult(IRMapping &)> edit);

class Tester;

/// The next steps of a greedy search, as guesses for them see it: each step
/// tries candidates in order on the module the last kept one made.
class GreedySteps {
public:
  virtual ~GreedySteps() = default;
  /// Prepares the step that would follow on `module`; how many candidates
  /// it has.
  virtual size_t plan(ModuleOp module) = 0;
  /// Candidate `k` of the planned step, made from `module`, or null when
  /// there is none at `k`.
  virtual OwningOpRef<ModuleOp> make(ModuleOp module, size_t k) = 0;
  /// Candidate `k` of the planned step is taken as kept.
  virtual void keep(size_t k) = 0;
};

/// Hands `tester` up to `budget` guesses for what a greedy search asks next
/// should it keep `kept`: the chain in which every step keeps its first
/// candidate, with the first step's second candidate too.
void guessKeptChain(const Tester &tester, OwningOpRef<ModuleOp> kept, GreedySteps &steps, size_t budget);

} // namespace vorl

#endif // VORL_REDUCER_OPREMOVAL_H
