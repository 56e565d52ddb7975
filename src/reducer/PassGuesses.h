//===- PassGuesses.h - What the reduction passes will ask -------*- C++ -*-===//
//
// For the driver's guesses: the candidates a run of a reduction pass on a
// module asks for, in order, should it keep none of them. Each is made when
// asked for (null: no more); the module must stay as it is meanwhile.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SRC_REDUCER_PASSGUESSES_H
#define VORL_SRC_REDUCER_PASSGUESSES_H

#include "vorl/host/ir/BuiltinOps.h"

#include "vorl/reducer/SearchPlan.h"

#include <functional>

namespace vorl {

class Tester;

using CandidateSource = std::function<OwningOpRef<ModuleOp>()>;

/// "reduction-tree" with `tester` (for the dialects' tester-aware patterns).
CandidateSource reductionTreeGuesses(ModuleOp module, const Tester &tester);
/// The searches of "delta-reduction" and "structural-reduction" on the
/// whole of `module`, which they change as they go.
std::unique_ptr<SearchPlan> createDeltaReductionPlan(ModuleOp module);
std::unique_ptr<SearchPlan> createStructuralReductionPlan(ModuleOp module);

} // namespace vorl

#endif // VORL_SRC_REDUCER_PASSGUESSES_H
