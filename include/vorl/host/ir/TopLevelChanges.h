//===- TopLevelChanges.h - What an edit did to a module's top level -*- C++ -*-===//
//
// The maker of a candidate knows which top-level ops of the module its edit
// touched; caches over a module (its text, its symbols) take that list
// instead of looking at the whole module again.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_TOPLEVELCHANGES_H
#define VORL_IR_TOPLEVELCHANGES_H

#include "vorl/host/support/ArrayRef.h"

namespace vorl {

class Operation;

/// What an edit did to the top-level ops of a module, as its maker knows it.
struct TopLevelChanges {
  /// Ops now in the module that may differ from the cached state: changed
  /// in place, or inserted. A nested op stands for its top-level op.
  ArrayRef<Operation *> changed;
  /// Ops of the cached state that are no longer in the module (erased or
  /// unlinked; never dereferenced). An op moved elsewhere in the module is
  /// given in both lists.
  ArrayRef<Operation *> removed;
};

} // namespace vorl

#endif // VORL_IR_TOPLEVELCHANGES_H
