// The list splitter never reads out of bounds, and the elements it hands
// over lie inside the text.
#include "vorl/host/support/CommaSeparatedList.h"

#include <cstdlib>

using namespace vorl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StringRef text(reinterpret_cast<const char *>(data), size);
  std::string message;
  (void)parseCommaSeparatedList(
      text,
      [&](StringRef element) {
        if (element.size() && (element.begin() < text.begin() || element.end() > text.end()))
          std::abort();
        return success();
      },
      &message);
  return 0;
}
