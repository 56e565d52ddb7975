//===- StructuralReductionsDetail.h - Shared by the dialects' steps -*- C++ -*-===//
//
// Helpers that the fn and ctl structural reductions share, and the makers of
// each dialect's interface, which registerStructuralReductionInterfaces
// attaches.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_DIALECTS_STRUCTURALREDUCTIONSDETAIL_H
#define VORL_DIALECTS_STRUCTURALREDUCTIONSDETAIL_H

#include "vorl/host/ir/Dialect.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/reducer/StructuralReduction.h"

#include <memory>

namespace vorl::detail {

/// The module (or other symbol table) that holds `op`.
Operation *symbolTableOf(Operation *op);

/// Sets the "type" of function `op` to (inputs) -> (results).
void setFunctionType(Operation *op, ArrayRef<Type> inputs, ArrayRef<Type> results);

std::unique_ptr<DialectStructuralReductionInterface> makeFnStructuralReductions(Dialect *fn);
std::unique_ptr<DialectStructuralReductionInterface> makeCtlStructuralReductions(Dialect *ctl);
std::unique_ptr<DialectStructuralReductionInterface> makeWasmStructuralReductions(Dialect *wasm);

} // namespace vorl::detail

#endif // VORL_DIALECTS_STRUCTURALREDUCTIONSDETAIL_H
