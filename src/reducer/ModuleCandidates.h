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
