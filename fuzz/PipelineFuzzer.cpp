// Any pipeline text parses or fails with a message, and what parses prints
// and is parsed again without crashing. (Printing follows the option rule of
// the reduction passes, under which a value holding quotes, or braces before
// its first space, or a list element holding a comma, does not survive.)
#include "vorl/host/ir/Context.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/reducer/Passes.h"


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
  if (succeeded(parsePassPipeline(printed, again, nulls())))
    (void)again.str();
  return 0;
}
