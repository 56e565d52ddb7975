//===- ModuleCandidates.cpp - Candidates as edits of a plan's module -------===//
#include "ModuleCandidates.h"

#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/Operation.h"

using namespace vorl;

namespace {
/// Keeps a candidate's verifier diagnostics off the terminal.
struct Quiet {
  explicit Quiet(Operation *op) : handler(op->getContext(), [](Diagnostic &) { return success(); }) {}
  ScopedDiagnosticHandler handler;
};
} // namespace

void ModuleCandidates::fill() {
  Quiet quiet(module);
  text.reset(module);
  // The verifier checks a candidate against its cached state, which must
  // verify; a module that does not is verified whole.
  verifies = succeeded(verify(module));
  if (verifies)
    verifier.reset(module);
  filled = true;
}

bool ModuleCandidates::hasPieces() {
  if (!filled)
    fill();
  return text.hasPieces();
}

bool ModuleCandidates::print(TopLevelChanges changes, std::string &out) {
  if (!filled)
    fill();
  Quiet quiet(module);
  if (failed(verifies ? verifier.verifyCandidate(changes) : verify(module)))
    return false;
  const ModuleText &candidate = text.candidate(changes);
  out.reserve(out.size() + candidate.size());
  for (StringRef piece : candidate.getPieces())
    out.append(piece.data(), piece.size());
  return true;
}

void ModuleCandidates::commit(TopLevelChanges changes) {
  if (!filled)
    return;
  Quiet quiet(module);
  text.commit(changes);
  if (verifies && succeeded(verifier.verifyCandidate(changes))) {
    verifier.commit(changes);
    return;
  }
  // A state that does not verify is verified whole until one does again.
  verifies = succeeded(verify(module));
  if (verifies)
    verifier.reset(module);
}

Operation *vorl::topLevelOpOf(Operation *module, Operation *op) {
  while (op && op->getParentOp() != module)
    op = op->getParentOp();
  return op;
}
