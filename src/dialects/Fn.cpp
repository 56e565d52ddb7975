//===- Fn.cpp - Functions: fn.def, fn.call, fn.ret -------------------------===//
#include "vorl/dialects/Fn.h"
#include "vorl/host/ir/Context.h"

using namespace vorl;
using namespace vorl::fn;

// Defines functions, calls and returns, with their construction and validity checks. A function
// keeps its name and type as attributes, and its entry block repeats the type's inputs as
// arguments, so a change to one must be made to the other. Calls refer to a function by symbol
// name, and their types are checked once that name is looked up; returns are checked against the
// function directly around them. Accessors give an empty or null value for a missing attribute,
// and the checks rely on that.
FnDialect::FnDialect(VORLContext *context) : Dialect(getDialectNamespace(), context) {
  addOperations<DefOp, CallOp, RetOp>();
}

//===----------------------------------------------------------------------===//
// fn.def
//===----------------------------------------------------------------------===//

void DefOp::build(OpBuilder &builder, OperationState &state, StringRef name, FunctionType type, bool isPrivate) {
  state.addAttribute("name", builder.getStringAttr(name));
  state.addAttribute("type", TypeAttr::get(type));
  if (isPrivate)
    state.addAttribute("private", builder.getUnitAttr());
  // One argument per input, in order, is what verify later demands. The block has no ops yet, so
  // the caller still has to add the body and its terminator.
  Block *entry = new Block();
  for (Type t : type.getInputs())
    entry->addArgument(t, state.location);
  state.addRegion()->push_back(entry);
}

StringRef DefOp::getSymName() const {
  auto name = state->getAttrOfType<StringAttr>("name");
  return name ? name.getValue() : StringRef();
}

// Null covers both a missing attribute and a type that is not a function type, so users must test
// the result before asking for inputs or results.
FunctionType DefOp::getFunctionType() const {
  auto type = state->getAttrOfType<TypeAttr>("type");
  return type ? dyn_cast<FunctionType>(type.getValue()) : FunctionType();
}

LogicalResult DefOp::verify() {
  auto name = state->getAttrOfType<StringAttr>("name");
  if (!name || name.getValue().empty())
    return emitOpError("needs a non-empty string attribute 'name'");
  FunctionType type = getFunctionType();
  if (!type)
    return emitOpError("needs a function type attribute 'type', as in type = (i32) -> i32");
  // A missing 'private' passes, since its presence alone carries the meaning.
  if (Attribute p = state->getAttr("private"); p && !isa<UnitAttr>(p))
    return emitOpError("attribute 'private' takes no value");
  if (state->getNumRegions() != 1 || state->getNumOperands() || state->getNumResults())
    return emitOpError("has one region and no operands or results");
  // This must come before front(), because a declaration has no entry block.
  if (isDeclaration())
    return success();
  Block &entry = getBody().front();
  ArrayRef<Type> inputs = type.getInputs();
  if (entry.getNumArguments() != inputs.size())
    return emitOpError("entry block has " + Twine(entry.getNumArguments()) + " arguments but the type has " +
                       Twine(unsigned(inputs.size())) + " inputs");
  // The counts are known to be equal here, so one index serves both lists.
  for (unsigned i = 0; i < inputs.size(); ++i)
    if (entry.getArgument(i).getType() != inputs[i])
      return emitOpError() << "entry block argument #" << i << " has type " << entry.getArgument(i).getType()
                           << " but the function type says " << inputs[i];
  return success();
}

//===----------------------------------------------------------------------===//
// fn.call
//===----------------------------------------------------------------------===//

void CallOp::build(OpBuilder &builder, OperationState &state, StringRef callee, TypeRange results,
                   ValueRange operands) {
  state.addAttribute("callee", builder.getSymbolRefAttr(callee));
  state.addTypes(results);
  state.addOperands(operands);
}

StringRef CallOp::getCallee() const {
  auto callee = state->getAttrOfType<SymbolRefAttr>("callee");
  return callee ? callee.getValue() : StringRef();
}

// This looks at the call alone; whether the name leads to a function of the right type is left to
// verifySymbolUses.
LogicalResult CallOp::verify() {
  if (!state->getAttrOfType<SymbolRefAttr>("callee"))
    return emitOpError("needs a symbol attribute 'callee', as in callee = @f");
  return success();
}

LogicalResult CallOp::verifySymbolUses(function_ref<Operation *(StringRef)> lookup) {
  Operation *target = lookup(getCallee());
  auto def = target ? dyn_cast<DefOp>(target) : DefOp();
  if (!def)
    return emitOpError("calls '@" + getCallee() + "', which is not a function of the enclosing module");
  FunctionType type = def.getFunctionType();
  if (!type)
    return success(); // the definition reports its own error
  // Types are compared in order as well as in number: operands (i64, i32) do not fit inputs (i32,
  // i64).
  if (TypeRange(state->getOperands()) != TypeRange(type.getInputs()))
    return emitOpError("operand types do not match the inputs of '@" + getCallee() + "'");
  if (state->getResultTypes() != TypeRange(type.getResults()))
    return emitOpError("result types do not match the results of '@" + getCallee() + "'");
  return success();
}

//===----------------------------------------------------------------------===//
// fn.ret
//===----------------------------------------------------------------------===//

void RetOp::build(OpBuilder &, OperationState &state, ValueRange operands) { state.addOperands(operands); }

LogicalResult RetOp::verify() {
  auto def = dyn_cast<DefOp>(state->getParentOp());
  // A return nested in another op's region, such as that of a ctl.if, is refused even when a
  // function lies further out.
  if (!def)
    return emitOpError("must be directly inside 'fn.def'");
  FunctionType type = def.getFunctionType();
  if (type && state->getOperands().size() == type.getResults().size() &&
      TypeRange(state->getOperands()) == TypeRange(type.getResults()))
    return success();
  // Without a type there is nothing to compare with, and the function's own verify reports the
  // missing type.
  if (!type)
    return success();
  return emitOpError("returns " + Twine(state->getNumOperands()) +
                     " values whose types do not match the function's results");
}
