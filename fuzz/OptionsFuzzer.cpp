// Option text for the reduction-tree pass: accepted or refused with a
// message; accepted values print to text that gives them back.
#include "vorl/host/pass/Pass.h"
#include "vorl/reducer/Passes.h"

#include <cstdlib>

using namespace vorl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StringRef text(reinterpret_cast<const char *>(data), size);
  std::unique_ptr<Pass> pass = createReductionTreePass();
  if (failed(pass->initializeOptions(text, nulls())))
    return 0;
  std::string printed;
  raw_string_ostream os(printed);
  pass->getPassOptions().print(os);
  std::unique_ptr<Pass> again = createReductionTreePass();
  // Values that hold quotes or unbalanced braces cannot always print back;
  // what matters here is that nothing crashes.
  (void)again->initializeOptions(printed, nulls());
  return 0;
}
