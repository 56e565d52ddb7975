//===- Reductions.h - The dialects' reduction patterns ---------*- C++ -*-===//
//
// fn, num and ctl implement DialectReductionPatternInterface with patterns
// that make IR smaller and simpler: results replaced by an operand or a
// zero constant, an if replaced by its first region, a conditional branch
// by a plain one, a loop by its initial values, a function body by a
// trivial return.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_DIALECTS_REDUCTIONS_H
#define VORL_DIALECTS_REDUCTIONS_H

#include "host/ir/Dialect.h"

namespace vorl {

/// Attaches the reduction interfaces to fn, num and ctl whenever `registry`
/// loads them.
void registerReductionPatternInterfaces(DialectRegistry &registry);

} // namespace vorl

#endif // VORL_DIALECTS_REDUCTIONS_H
