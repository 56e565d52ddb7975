//===- Dialects.h - The dialects shipped with vorl -------------*- C++ -*-===//
#ifndef VORL_DIALECTS_DIALECTS_H
#define VORL_DIALECTS_DIALECTS_H

#include "vorl/host/ir/Dialect.h"

namespace vorl {

/// Adds fn, num, ctl and wasm (builtin is always loaded).
void registerAllDialects(DialectRegistry &registry);

} // namespace vorl

#endif // VORL_DIALECTS_DIALECTS_H
