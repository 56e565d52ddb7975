//===- ModuleEdit.cpp - A candidate as copies of a few top-level ops -------===//
//
// Every step is logged and undone in reverse order, so each op put back
// finds the neighbour it was taken from already back in place.
//
//===----------------------------------------------------------------------===//
#include "vorl/host/ir/ModuleEdit.h"
#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/ir/Operation.h"

#include <algorithm>
#include <cassert>

using namespace vorl;

ModuleEdit::~ModuleEdit() { undo(); }

Operation *ModuleEdit::copy(Operation *op, IRMapping *mapping) {
  assert(op->getParentOp() == module && "copy() takes a top-level op of the module");
  for (const Step &step : steps)
    if (step.kind == Kind::Copy && (step.from == op || step.op == op))
      return step.op;
  Operation *copy = mapping ? op->clone(*mapping) : op->clone();
  copy->moveBefore(op);
  if (op->getNumResults())
    op->replaceAllUsesWith(copy);
  op->remove();
  steps.push_back({Kind::Copy, copy, op});
  return copy;
}

void ModuleEdit::remove(Operation *op) {
  assert(op->getParentOp() == module && "remove() takes a top-level op of the module");
  Operation *next = op->getNextNode();
  op->remove();
  steps.push_back({Kind::Remove, op, next});
}

void ModuleEdit::insert(Operation *op, Operation *before) {
  Block &body = module->getRegion(0).front();
  if (before)
    op->moveBefore(before);
  else
    body.push_back(op);
  steps.push_back({Kind::Insert, op, nullptr});
}

TopLevelChanges ModuleEdit::changes() {
  changed.clear();
  removed.clear();
  // An op made by the edit and taken out again is no change at all. (An
  // edit that only removes makes none: no search, however many it removes.)
  bool makes = std::any_of(steps.begin(), steps.end(), [](const Step &s) { return s.kind != Kind::Remove; });
  auto madeHere = [&](Operation *op) {
    return makes && std::any_of(steps.begin(), steps.end(), [&](const Step &s) {
      return s.op == op && (s.kind == Kind::Copy || s.kind == Kind::Insert);
    });
  };
  for (const Step &step : steps) {
    switch (step.kind) {
    case Kind::Copy:
      removed.push_back(step.from);
      if (step.op->getBlock())
        changed.push_back(step.op);
      break;
    case Kind::Insert:
      if (step.op->getBlock())
        changed.push_back(step.op);
      break;
    case Kind::Remove:
      if (!madeHere(step.op))
        removed.push_back(step.op);
      break;
    }
  }
  return {changed, removed};
}

void ModuleEdit::keep() {
  // What is out of the module now is no longer wanted: originals of copies,
  // removed ops (which may be copies or inserted ops).
  for (const Step &step : steps) {
    Operation *gone = step.kind == Kind::Copy ? step.from : step.kind == Kind::Remove ? step.op : nullptr;
    if (gone && !gone->getBlock())
      gone->destroy();
  }
  steps.clear();
}

void ModuleEdit::undo() {
  Block &body = module->getRegion(0).front();
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    switch (it->kind) {
    case Kind::Copy:
      it->from->moveBefore(it->op);
      if (it->op->getNumResults())
        it->op->replaceAllUsesWith(it->from);
      it->op->erase();
      break;
    case Kind::Remove:
      if (it->from)
        it->op->moveBefore(it->from);
      else
        body.push_back(it->op);
      break;
    case Kind::Insert:
      it->op->erase();
      break;
    }
  }
  steps.clear();
}
