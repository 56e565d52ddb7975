//===- ModuleCandidates.h - Candidates as edits of a plan's module -*- C++ -*-===//
//
// A plan makes a candidate by editing a few top-level ops of its module and
// undoing the edit once the candidate is printed. ModuleCandidates keeps the
// module's text by top-level op and its symbols, so that verifying and
// printing a candidate costs the ops it changed plus joining the pieces.
// Its cached state is the module as it was last reset or committed.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SRC_REDUCER_MODULECANDIDATES_H
#define VORL_SRC_REDUCER_MODULECANDIDATES_H

#include "vorl/host/ir/ModuleText.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/host/ir/TopLevelChanges.h"
#include "vorl/host/ir/Verifier.h"

#include <string>
#include <vector>

namespace vorl {

class ModuleCandidates {
public:
  /// Caches over `module`, filled when first asked.
  explicit ModuleCandidates(Operation *module) : module(module) {}
  ModuleCandidates(const ModuleCandidates &) = delete;
  ModuleCandidates &operator=(const ModuleCandidates &) = delete;

  Operation *getModule() const { return module; }

  /// Whether edits of top-level ops cost what they change: every top-level
  /// op prints and verifies on its own (no results, operands or successors;
  /// regions isolated from above). Otherwise plans clone as before.
  bool hasPieces();

  /// Verifies the module as it is now, where only the ops in `changes`
  /// differ from the cached state, and appends its print to `text`; false
  /// (the text unspecified) if it does not verify. verify() and print()
  /// of the whole module would give the same verdict and bytes.
  bool print(TopLevelChanges changes, std::string &text);

  /// The module as it is now becomes the cached state; only the ops in
  /// `changes` differ from the one before.
  void commit(TopLevelChanges changes);

private:
  void fill();

  Operation *module;
  bool filled = false;
  bool verifies = false; ///< the cached state does: the verifier may take changes
  ModuleTextCache text;
  ModuleVerifier verifier;
};

/// A plan copy's own version of a module it shares with the plan it was
/// copied from (and that plan's ModuleCandidates): copies of the few
/// top-level ops it changed, swapped in for their originals, and the
/// originals it removed. Entered, the module is the copy's; left, it is
/// again the very same ops in the same order, as the shared caches hold it.
/// So a copy costs what it changed, not the module. The shared module must
/// not change while an overlay over it lives.
class TopLevelOverlay {
public:
  explicit TopLevelOverlay(Operation *module) : module(module) {}
  /// A copy of `other` (left): its copies copied again, `mapping` leading
  /// from their ops to the new ones.
  TopLevelOverlay(const TopLevelOverlay &other, IRMapping &mapping);
  TopLevelOverlay(const TopLevelOverlay &) = delete;
  TopLevelOverlay &operator=(const TopLevelOverlay &) = delete;
  ~TopLevelOverlay();

  /// Makes the module the copy's; calls nest.
  void enter();
  /// Puts the module back as the shared caches hold it.
  void leave();

  /// Entered: `top` (a top-level op as the copy sees it) if it is the
  /// copy's own, else a copy of it in its place; `mapping` gets the ops of
  /// a new copy.
  Operation *own(Operation *top, IRMapping &mapping);
  /// Entered: takes the top-level op `top` out of the copy's module.
  void remove(Operation *top);
  /// Whether `top` is one of the copy's own ops.
  bool owns(const Operation *top) const;
  bool hasCopies() const { return !swaps.empty(); }
  /// Calls `f` on each of the copy's own ops.
  template <typename F> void forEachCopy(F f) const {
    for (const Swap &swap : swaps)
      f(swap.copy);
  }

  /// Entered: the module as it is now, where a candidate changed the ops
  /// in `changed` and `removed` of the copy's module, as the shared caches
  /// take it (a copy the candidate took out is no change). Valid until the
  /// next call.
  TopLevelChanges changes(ArrayRef<Operation *> changed, ArrayRef<Operation *> removed);

private:
  struct Swap {
    Operation *original, *copy;
  };
  Operation *module;
  std::vector<Swap> swaps;
  std::vector<Operation *> removedOriginals; ///< in the order removed
  std::vector<Operation *> nextOf;           ///< while entered: the op each was taken from before
  unsigned depth = 0;
  std::vector<Operation *> changedScratch, removedScratch;
};

/// Enters `overlay` (if any) for its lifetime.
class EnteredOverlay {
public:
  explicit EnteredOverlay(TopLevelOverlay *overlay) : overlay(overlay) {
    if (overlay)
      overlay->enter();
  }
  ~EnteredOverlay() {
    if (overlay)
      overlay->leave();
  }
  EnteredOverlay(const EnteredOverlay &) = delete;
  EnteredOverlay &operator=(const EnteredOverlay &) = delete;

private:
  TopLevelOverlay *overlay;
};

/// Swaps `replacement` (an op without a block) in for the top-level op
/// `top` while `body` runs, then takes it out and puts `top` back; `body`
/// gets the changes as the caches take them.
template <typename Body> auto withSwapped(Operation *top, Operation *replacement, Body body) {
  replacement->moveBefore(top);
  top->remove();
  Operation *changed[] = {replacement}, *removed[] = {top};
  auto result = body(TopLevelChanges{changed, removed});
  top->moveBefore(replacement);
  replacement->remove();
  return result;
}

/// The top-level op of `module` that holds `op`; null for `module` itself.
Operation *topLevelOpOf(Operation *module, Operation *op);

} // namespace vorl

#endif // VORL_SRC_REDUCER_MODULECANDIDATES_H
