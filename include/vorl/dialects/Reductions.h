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

#include "vorl/host/ir/Dialect.h"

namespace vorl {

/// Attaches the reduction interfaces to fn, num and ctl whenever `registry`
/// loads them: the reduction patterns and the structural reductions.
void registerReductionPatternInterfaces(DialectRegistry &registry);

/// Attaches wasm's reduction patterns (part of the above): a trapping op
/// replaced by its num twin, a load, a global read, a memory size or grow and
/// an indirect call's results by zeros.
void registerWasmReductionPatterns(DialectRegistry &registry);

/// Attaches only the structural reductions (DialectStructuralReductionInterface):
/// drop unused function arguments and results; in a function nothing calls,
/// return another value of the returning block or replace an op by new
/// arguments; rename a function shorter, drop 'private', replace a call by
/// zeros, an if by one of its regions, drop an unused result of an if, a loop
/// by its initial values or one iteration, drop a loop-carried value whose
/// result is unused, shrink a constant (to 0, 1 or half).
void registerStructuralReductionInterfaces(DialectRegistry &registry);

} // namespace vorl

#endif // VORL_DIALECTS_REDUCTIONS_H
