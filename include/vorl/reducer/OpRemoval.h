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
#include "vorl/host/support/DenseMap.h"
#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/STLFunctionalExtras.h"

#include <optional>
#include <utility>
#include <vector>

namespace vorl {

/// Whether `op` (in a block) may be the terminator of an unregistered op's
/// region: unregistered itself, last in its block, passing values out and
/// defining none. The removal passes keep it as they keep a terminator: the
/// dialect that knows the op likely needs it there, and what it keeps alive
/// would go for good (an if keeping the same value alive could go instead).
bool mayBeUnknownTerminator(Operation *op);

/// The top-level ops of `region` (every block, in order) that a removal may
/// take: all but terminators (mayBeUnknownTerminator's too), and but
/// constants that are still used (their forward would be another constant).
std::vector<Operation *> collectRemovableOps(Region &region);

/// Whether removing `ops` (top-level ops of one region) would leave a
/// reference to a symbol that one of them defines; no IR changes. Walks the
/// region: for many sets of one region, ask a RegionSymbolUses.
bool removalBreaksSymbolUses(ArrayRef<Operation *> ops);

/// For the symbols defined by the top-level ops of one region, the top-level
/// ops of that region that refer to each, found in one walk. Answers
/// removalBreaksSymbolUses in time proportional to the set and the uses of
/// the symbols it defines; valid until the region changes but by forget().
class RegionSymbolUses {
public:
  explicit RegionSymbolUses(Region &region);
  /// As removalBreaksSymbolUses, for `ops` of this region.
  bool removalBreaksUses(ArrayRef<Operation *> ops) const;
  /// The ops of `ops` (of this region, in their order) that can go
  /// together: all but those defining a symbol that an op staying refers
  /// to, directly or through others of `ops` that stay.
  std::vector<Operation *> removableSubset(ArrayRef<Operation *> ops) const;
  /// Keeps the index valid across the removal of `ops` (top-level ops of
  /// the region, as removeOpsWithForwarding takes them): called before it.
  void forget(ArrayRef<Operation *> ops);
  Region *getRegion() const { return region; }

private:
  Region *region;
  /// By the name's storage: the holders of references, each once.
  DenseMap<const void *, std::vector<Operation *>> holders;
};

/// Removes `ops`, top-level ops of one region in their order there,
/// forwarding every use of their results from outside the set. Fails when a
/// result has no forward (no operand of its type, and no zero of it); the IR
/// is then partly changed, so callers edit a copy first.
LogicalResult removeOpsWithForwarding(ArrayRef<Operation *> ops);

/// The printed size of `op` in bytes (as a Tester counts it).
size_t getPrintedSize(Operation *op);

/// The top-level op of `module` that holds `op` (nested inside one), with
/// the bytes it adds to the print of `module`, when the module prints as one
/// piece per top-level op: an edit inside that op changes the printed size
/// of the module by the change of that piece alone. Nothing when `op` is a
/// top-level op itself or some top-level op prints in terms of the others.
std::optional<std::pair<Operation *, size_t>> getTopLevelPiece(ModuleOp module, Operation *op);

/// The bytes the top-level op `top` adds to the print of `module` (its
/// piece, as getTopLevelPiece gives it), or nothing if it has none.
std::optional<size_t> getTopLevelPrintedSize(ModuleOp module, Operation *top);

/// A copy of `module` edited by `edit`, which gets the mapping from the
/// originals to the copy; null when `edit` fails.
OwningOpRef<ModuleOp> copyAndEdit(ModuleOp module, function_ref<LogicalResult(IRMapping &)> edit);

} // namespace vorl

#endif // VORL_REDUCER_OPREMOVAL_H
