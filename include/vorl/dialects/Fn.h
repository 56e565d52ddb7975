//===- Fn.h - Functions: fn.def, fn.call, fn.ret ---------------*- C++ -*-===//
//
// fn.def <name = "f", type = (i32) -> i32, private> { body } defines a
// function symbol; a body with no blocks is a declaration. fn.call calls a
// function of the enclosing symbol table by name; fn.ret returns from the
// function that holds it.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_DIALECTS_FN_H
#define VORL_DIALECTS_FN_H

#include "vorl/host/ir/Dialect.h"
#include "vorl/host/ir/OpDefinition.h"

namespace vorl::fn {

class FnDialect : public Dialect {
public:
  explicit FnDialect(VORLContext *context);
  static StringRef getDialectNamespace() { return "fn"; }
};

class DefOp : public Op<DefOp, OpTrait::Symbol | OpTrait::IsolatedFromAbove> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "fn.def"; }
  /// A function with an entry block whose arguments match `type`'s inputs.
  static void build(OpBuilder &builder, OperationState &state, StringRef name, FunctionType type,
                    bool isPrivate = false);

  StringRef getSymName() const;
  FunctionType getFunctionType() const;
  bool isPrivate() const { return state->hasAttr("private"); }
  bool isDeclaration() const { return getBody().empty(); }
  Region &getBody() const { return state->getRegion(0); }
  LogicalResult verify();
};

class CallOp : public Op<CallOp> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "fn.call"; }
  static void build(OpBuilder &builder, OperationState &state, StringRef callee, TypeRange results,
                    ValueRange operands);
  StringRef getCallee() const;
  LogicalResult verify();
  LogicalResult verifySymbolUses(function_ref<Operation *(StringRef)> lookup);
};

class RetOp : public Op<RetOp, OpTrait::IsTerminator> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "fn.ret"; }
  static void build(OpBuilder &builder, OperationState &state, ValueRange operands = {});
  LogicalResult verify();
};

} // namespace vorl::fn

#endif // VORL_DIALECTS_FN_H
