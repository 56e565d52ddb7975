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

} // namespace vorl

#endif // VORL_REDUCER_OPREMOVAL_H
