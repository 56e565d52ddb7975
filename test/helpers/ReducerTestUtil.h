// What the reducer tests load: every dialect with its reduction patterns and
// structural reductions, unregistered ops allowed, and the standard and
// reduction passes registered.
#ifndef VORL_TEST_REDUCERTESTUTIL_H
#define VORL_TEST_REDUCERTESTUTIL_H

#include "vorl/dialects/Dialects.h"
#include "vorl/dialects/Reductions.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/reducer/Passes.h"

namespace vorl::testing {

inline void loadReducerSetup(VORLContext &context) {
  DialectRegistry registry;
  registerAllDialects(registry);
  registerReductionPatternInterfaces(registry);
  context.loadDialects(registry);
  context.allowUnregisteredDialects();
  registerStandardPasses();
  registerReducerPasses();
}

} // namespace vorl::testing

#endif // VORL_TEST_REDUCERTESTUTIL_H
