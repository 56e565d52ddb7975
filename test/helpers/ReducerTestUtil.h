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

/// `g` calls `f`, which adds, multiplies and subtracts.
inline constexpr const char *callingFixture = R"(
fn.def <name = "f", type = (i32) -> i32> {
^bb0(%x: i32):
  %a = num.const <value = 7 : i32> -> i32
  %b = num.add(%x, %a) -> i32
  %m = num.mul(%b, %b) -> i32
  %c = num.sub(%m, %a) -> i32
  fn.ret(%c)
}
fn.def <name = "g", type = () -> i32> {
  %k = num.const <value = 3 : i32> -> i32
  %r = fn.call(%k) <callee = @f> -> i32
  fn.ret(%r)
}
)";

} // namespace vorl::testing

#endif // VORL_TEST_REDUCERTESTUTIL_H
