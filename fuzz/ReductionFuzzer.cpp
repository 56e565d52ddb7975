// The input picks a reduction (a reduction pass alone, the default pipeline
// or the minimality check), byte by byte a valid module of the extended
// shapes (with unregistered ops, mostly), and a test of properties that hold
// on it. Run at one job and at four (mostly with the cache), the reduction
// must pass every check of checkReduction: no failure, a result that
// verifies, is interesting, is no larger than the input and was shown to the
// test, the same at both job counts.
#include "RandomReduction.h"
#include "ReducerTestUtil.h"

#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/support/raw_ostream.h"

#include <cstdio>
#include <cstdlib>

using namespace vorl;
using namespace vorl::testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static VORLContext *context = [] {
    auto *c = new VORLContext();
    loadReducerSetup(*c);
    return c;
  }();
  ByteChoices choices(data, size);
  const std::vector<std::string> &reductions = checkedReductions();
  const std::string &reduction = reductions[choices.pick(unsigned(reductions.size()))];
  RandomModuleOptions options;
  options.extended = true;
  options.unregistered = choices.pick(4) != 0;
  options.maxOps = 80;
  bool cache = choices.pick(5) != 0;
  std::string text = generateRandomModule(choices, options);
  std::string input;
  {
    ScopedDiagnosticHandler diagnostics(context);
    OwningOpRef<ModuleOp> module = parseSourceString(text, context, "random.vorl");
    if (!module) {
      std::fprintf(stderr, "a generated module does not parse:\n%s%s", diagnostics.str().c_str(), text.c_str());
      std::abort();
    }
    raw_string_ostream os(input);
    module.get()->print(os);
  }
  RandomTest test = makeRandomTest(choices, input);
  std::string problem = checkReduction(*context, input, reduction, test, 4, cache);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\ninput:\n%s", problem.c_str(), input.c_str());
    std::abort();
  }
  return 0;
}
