//===- PassRegistry.h - Passes by their pipeline name ----------*- C++ -*-===//
#ifndef VORL_PASS_PASSREGISTRY_H
#define VORL_PASS_PASSREGISTRY_H

#include "vorl/host/pass/Pass.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorl {

using PassAllocatorFunction = std::function<std::unique_ptr<Pass>()>;

struct PassInfo {
  std::string argument, description;
  PassAllocatorFunction factory;
};

/// Registers a pass under its pipeline argument. A second registration of
/// the same argument replaces the first.
void registerPass(StringRef argument, StringRef description, PassAllocatorFunction factory);
/// Registers with the argument and description of a pass the factory makes.
void registerPass(PassAllocatorFunction factory);
const PassInfo *lookupPassInfo(StringRef argument);
/// The registered passes, sorted by argument.
std::vector<const PassInfo *> getRegisteredPasses();
/// The registered argument closest to `argument`, or "".
std::string suggestPassArgument(StringRef argument);
/// Prints "  argument  - description" lines, each followed by the pass's
/// options (name, type, default, description); passes named test-... are
/// for the project's own tests and not listed.
void printRegisteredPasses(raw_ostream &os);

} // namespace vorl

#endif // VORL_PASS_PASSREGISTRY_H
