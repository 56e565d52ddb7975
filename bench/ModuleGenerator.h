// Deterministic generator of valid modules for benchmarks: functions with
// nested ctl.if and ctl.loop regions, several blocks with branches, long use
// chains, constants, calls between functions, and one marker op (a constant
// carrying the unit attribute `marker`).
#ifndef VORL_BENCH_MODULEGENERATOR_H
#define VORL_BENCH_MODULEGENERATOR_H

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/ir/Context.h"

#include <cstdint>
#include <string>

namespace vorl::bench {

/// A module of about `numOps` operations (within one function's worth).
std::string generateModule(unsigned numOps, uint64_t seed = 1);

/// A module of exactly `numFunctions` functions of the same shape as
/// generateModule's (about 100 ops each).
std::string generateFunctions(unsigned numFunctions, uint64_t seed = 1);

/// A module whose body is one function holding `numOps` simple ops: two
/// operands, one result, no attributes.
std::string generateSimpleOps(unsigned numOps);

/// A generated module parsed in a context with every dialect, made once per
/// size and kept for the whole benchmark run.
struct GeneratedModule {
  explicit GeneratedModule(unsigned numOps);
  VORLContext context;
  std::string text;    ///< as generated
  std::string printed; ///< as the printer writes it
  OwningOpRef<ModuleOp> module;
  size_t ops = 0;      ///< all operations, nested ones included
};
GeneratedModule &generatedModule(unsigned numOps);

} // namespace vorl::bench

#endif // VORL_BENCH_MODULEGENERATOR_H
