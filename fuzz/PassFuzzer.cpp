// The input picks a pipeline of canonicalize, cse and symbol-dce (one pass or
// an ordered pair) and, byte by byte, a valid module (of the extended shapes
// for half the inputs, unregistered ops among them). The pipeline must
// succeed and leave a module that verifies and prints, parses and prints to
// the same text.
#include "RandomModule.h"

#include "vorl/dialects/Dialects.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/pass/Passes.h"

#include <cstdio>
#include <cstdlib>

using namespace vorl;
using namespace vorl::testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static VORLContext *context = [] {
    registerStandardPasses();
    DialectRegistry registry;
    registerAllDialects(registry);
    auto *c = new VORLContext(registry);
    c->allowUnregisteredDialects();
    return c;
  }();
  ByteChoices choices(data, size);
  const std::vector<std::string> &pipelines = checkedPipelines();
  const std::string &pipeline = pipelines[choices.pick(unsigned(pipelines.size()))];
  RandomModuleOptions options;
  options.maxOps = 120;
  options.extended = choices.pick(2);
  options.unregistered = choices.pick(2);
  std::string text = generateRandomModule(choices, options);
  std::string problem = checkPipeline(*context, text, pipeline);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\nmodule:\n%s", problem.c_str(), text.c_str());
    std::abort();
  }
  return 0;
}
