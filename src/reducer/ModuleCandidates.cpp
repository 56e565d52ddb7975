//===- ModuleCandidates.cpp - Candidates as edits of a plan's module -------===//
#include "ModuleCandidates.h"

#include "vorl/host/ir/Block.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/ir/Operation.h"

#include <algorithm>
#include <cassert>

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

TopLevelOverlay::TopLevelOverlay(const TopLevelOverlay &other, IRMapping &mapping)
    : module(other.module), removedOriginals(other.removedOriginals) {
  assert(!other.depth && "an overlay is copied while left");
  swaps.reserve(other.swaps.size());
  for (const Swap &swap : other.swaps)
    swaps.push_back({swap.original, swap.copy->clone(mapping)});
}

TopLevelOverlay::~TopLevelOverlay() {
  assert(!depth && "an overlay ends while entered");
  for (const Swap &swap : swaps)
    swap.copy->destroy();
}

void TopLevelOverlay::enter() {
  if (depth++)
    return;
  // Copies first, so that each removal's neighbour is as the copy sees it.
  for (const Swap &swap : swaps) {
    swap.copy->moveBefore(swap.original);
    swap.original->remove();
  }
  nextOf.clear();
  for (Operation *op : removedOriginals) {
    nextOf.push_back(op->getNextNode());
    op->remove();
  }
}

void TopLevelOverlay::leave() {
  assert(depth && "an overlay is left more often than entered");
  if (--depth)
    return;
  // In reverse: each op put back finds its neighbour back in place.
  Block &body = module->getRegion(0).front();
  for (size_t i = removedOriginals.size(); i-- > 0;) {
    if (nextOf[i])
      removedOriginals[i]->moveBefore(nextOf[i]);
    else
      body.push_back(removedOriginals[i]);
  }
  for (const Swap &swap : swaps) {
    swap.original->moveBefore(swap.copy);
    swap.copy->remove();
  }
}

bool TopLevelOverlay::owns(const Operation *top) const {
  return std::any_of(swaps.begin(), swaps.end(), [&](const Swap &swap) { return swap.copy == top; });
}

Operation *TopLevelOverlay::own(Operation *top, IRMapping &mapping) {
  assert(depth && top->getParentOp() == module && "own() takes a top-level op of the entered module");
  if (owns(top))
    return top;
  Operation *copy = top->clone(mapping);
  copy->moveBefore(top);
  top->remove();
  swaps.push_back({top, copy});
  // A removal's neighbour now is the copy.
  std::replace(nextOf.begin(), nextOf.end(), top, copy);
  return copy;
}

void TopLevelOverlay::remove(Operation *top) {
  assert(depth && top->getParentOp() == module && "remove() takes a top-level op of the entered module");
  // As enter() would take it out: after every earlier removal.
  nextOf.push_back(top->getNextNode());
  top->remove();
  auto swap = std::find_if(swaps.begin(), swaps.end(), [&](const Swap &s) { return s.copy == top; });
  if (swap == swaps.end()) {
    removedOriginals.push_back(top);
    return;
  }
  // The original, out since enter(), goes back where its copy was, and
  // takes the copy's place as a neighbour.
  removedOriginals.push_back(swap->original);
  std::replace(nextOf.begin(), nextOf.end(), top, swap->original);
  top->destroy();
  swaps.erase(swap);
}

TopLevelChanges TopLevelOverlay::changes(ArrayRef<Operation *> changed, ArrayRef<Operation *> removed) {
  changedScratch.clear();
  removedScratch.assign(removedOriginals.begin(), removedOriginals.end());
  for (const Swap &swap : swaps) {
    if (swap.copy->getBlock())
      changedScratch.push_back(swap.copy);
    removedScratch.push_back(swap.original);
  }
  changedScratch.insert(changedScratch.end(), changed.begin(), changed.end());
  removedScratch.insert(removedScratch.end(), removed.begin(), removed.end());
  return {changedScratch, removedScratch};
}
