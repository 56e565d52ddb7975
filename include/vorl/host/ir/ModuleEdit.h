//===- ModuleEdit.h - A candidate as copies of a few top-level ops -*- C++ -*-===//
//
// A ModuleEdit makes a candidate out of a module by changing a few of its
// top-level ops and nothing else: a top-level op to change is copied and
// the copy takes its place (the original is kept aside), ops are removed
// (kept aside too) or inserted. Unless keep() is called, ending the edit
// puts the module back as it was, the very same ops in the same order, so
// that caches over the module (ModuleTextCache, ModuleVerifier) stay valid
// with no work. changes() is what those caches take for the candidate.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_MODULEEDIT_H
#define VORL_IR_MODULEEDIT_H

#include "vorl/host/ir/TopLevelChanges.h"

#include <vector>

namespace vorl {

class IRMapping;
class Operation;

class ModuleEdit {
public:
  /// An edit of `module`, an op whose first region's first block holds its
  /// top-level ops.
  explicit ModuleEdit(Operation *module) : module(module) {}
  ModuleEdit(const ModuleEdit &) = delete;
  ModuleEdit &operator=(const ModuleEdit &) = delete;
  /// Undoes the edit unless it was kept.
  ~ModuleEdit();

  /// A copy of the top-level op `op` in its place, to be changed freely;
  /// the uses of its results go to the copy's. `mapping`, if given, maps
  /// everything in `op` to its copy. Copying an op twice gives the first
  /// copy again.
  Operation *copy(Operation *op, IRMapping *mapping = nullptr);
  /// Takes the top-level op `op` (an original or a copy) out of the module.
  /// Its results must be unused.
  void remove(Operation *op);
  /// Inserts `op` (without a block) before the top-level op `before`, or at
  /// the end; the edit owns it until kept.
  void insert(Operation *op, Operation *before = nullptr);

  /// The candidate as the caches take it: copies and inserted ops changed,
  /// originals and removed ops removed. Valid until the next call.
  TopLevelChanges changes();

  /// Keeps the candidate: the originals and removed ops are destroyed.
  void keep();
  /// Puts the module back as it was (also done at the end).
  void undo();

private:
  enum class Kind { Copy, Remove, Insert };
  struct Step {
    Kind kind;
    Operation *op;   // the copy, the removed op or the inserted op
    Operation *from; // Copy: the original; Remove: the next op then (or null)
  };
  Operation *module;
  std::vector<Step> steps;
  std::vector<Operation *> changed, removed;
};

} // namespace vorl

#endif // VORL_IR_MODULEEDIT_H
