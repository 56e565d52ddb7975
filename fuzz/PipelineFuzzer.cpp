// Any pipeline text parses or fails with a message; what parses prints back
// to text that parses to the same pipeline.
#include "host/ir/Context.h"
#include "host/pass/PassManager.h"
#include "host/pass/Passes.h"
#include "reducer/Passes.h"

#include <cstdlib>

using namespace vorl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static VORLContext *context = [] {
    registerStandardPasses();
    registerReducerPasses();
    return new VORLContext();
  }();
  StringRef text(reinterpret_cast<const char *>(data), size);
  PassManager pm(context);
  if (failed(parsePassPipeline(text, pm, nulls())))
    return 0;
  std::string printed = pm.str();
  PassManager again(context);
  if (failed(parsePassPipeline(printed, again, nulls())) || again.str() != printed)
    std::abort();
  return 0;
}
