//===- Passes.h - The standard passes --------------------------*- C++ -*-===//
//
//  canonicalize  the ops' canonicalization patterns and folders, and removal
//                of dead pure ops, to a fixed point
//  cse           merges identical pure ops where the first dominates the rest
//  symbol-dce    erases private symbols that nothing refers to
//
//===----------------------------------------------------------------------===//
#ifndef VORL_PASS_PASSES_H
#define VORL_PASS_PASSES_H

#include "vorl/host/pass/Pass.h"

#include <memory>

namespace vorl {

std::unique_ptr<Pass> createCanonicalizerPass();
std::unique_ptr<Pass> createCSEPass();
std::unique_ptr<Pass> createSymbolDCEPass();

/// Registers the three standard passes in the pass registry.
void registerStandardPasses();

} // namespace vorl

#endif // VORL_PASS_PASSES_H
