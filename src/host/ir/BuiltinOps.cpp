//===- BuiltinOps.cpp - builtin.module and the builtin dialect -------------===//
#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/ir/Context.h"

using namespace vorl;

// Registers the module operation and defines how it is built and checked: build gives it one
// region with one empty block, the shape that verify demands.
BuiltinDialect::BuiltinDialect(VORLContext *context) : Dialect(getDialectNamespace(), context) {
  addOperations<ModuleOp>();
}

void ModuleOp::build(OpBuilder &, OperationState &state) { state.addRegion()->push_back(new Block()); }

ModuleOp ModuleOp::create(Location loc, VORLContext *context) {
  OperationState state(loc, getOperationName(), context);
  OpBuilder builder(context);
  // build must fill the state first, since Operation::create reads the region from it.
  build(builder, state);
  return ModuleOp(Operation::create(state));
}

LogicalResult ModuleOp::verify() {
  // Checked before the body is touched, because getBody() below relies on that single block.
  if (state->getNumRegions() != 1 || !state->getRegion(0).hasOneBlock())
    return emitOpError("expects one region with one block");
  if (state->getNumOperands() || state->getNumResults() || state->getNumSuccessors())
    return emitOpError("takes no operands, results or successors");
  if (getBody()->getNumArguments())
    return emitOpError("body block takes no arguments");
  return success();
}
