//===- BuiltinOps.h - builtin.module and the builtin dialect ---*- C++ -*-===//
//
// builtin.module is the top of every IR file: one region with one block,
// a symbol table, no terminator. The builtin dialect is always loaded.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_BUILTINOPS_H
#define VORL_IR_BUILTINOPS_H

#include "vorl/host/ir/Dialect.h"
#include "vorl/host/ir/OpDefinition.h"

namespace vorl {

class ModuleOp
    : public Op<ModuleOp, OpTrait::SymbolTable | OpTrait::NoTerminator | OpTrait::SingleBlock |
                              OpTrait::IsolatedFromAbove> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "builtin.module"; }
  static void build(OpBuilder &builder, OperationState &state);
  /// A new module with an empty body block and no parent.
  static ModuleOp create(Location loc, VORLContext *context);

  Region &getBodyRegion() const { return state->getRegion(0); }
  Block *getBody() const { return &getBodyRegion().front(); }
  LogicalResult verify();
};

class BuiltinDialect : public Dialect {
public:
  explicit BuiltinDialect(VORLContext *context);
  static StringRef getDialectNamespace() { return "builtin"; }
};

} // namespace vorl

#endif // VORL_IR_BUILTINOPS_H
