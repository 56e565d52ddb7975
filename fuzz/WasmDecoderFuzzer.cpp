// Any bytes: a decoded module or a decode error with an offset inside the
// input; never a crash, a leak or a hang.
#include "vorl/wasm/WasmModule.h"

#include <cstdlib>

using namespace vorl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  wasm::Module module;
  wasm::DecodeError error;
  if (!wasm::decodeModule(StringRef(reinterpret_cast<const char *>(data), size), module, error) &&
      (error.offset > size || error.message.empty()))
    std::abort();
  return 0;
}
