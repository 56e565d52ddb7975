//===- CommaSeparatedList.h - Splitting list option values -----*- C++ -*-===//
//
// Splits a list value at its top-level commas. Commas inside (), [], {} or a
// quoted run ("..." or '...') do not split. Each element is handed over
// without one pair of braces that encloses all of it, so `{x y},z` gives
// `x y` and `z`. Empty text gives no elements; otherwise n commas give n+1
// elements, which may be empty.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_COMMASEPARATEDLIST_H
#define VORL_SUPPORT_COMMASEPARATEDLIST_H

#include "vorl/host/support/LogicalResult.h"
#include "vorl/host/support/STLFunctionalExtras.h"
#include "vorl/host/support/StringRef.h"

#include <string>

namespace vorl {
namespace cl {
class Option;
}

/// The scanner under the option and pipeline parsers: the index of the first
/// `stop` at or after `from` that is outside quotes ("..." or '...') and
/// outside the braces opened since `from`; text.size() if the text ends
/// first with every quote and brace closed; StringRef::npos if one is left
/// open or a '}' closes nothing opened since `from`.
size_t findOutsideBraces(StringRef text, size_t from, char stop);

/// The index of the '}' closing the '{' at `open` in `text` (braces inside
/// quotes do not count), or StringRef::npos.
size_t findClosingBrace(StringRef text, size_t open);

/// Fails on unbalanced brackets or quotes, before any element is handed
/// over, and on the first element that `elementFn` rejects. On an
/// unbalanced input `*errorMessage` says what and where.
LogicalResult parseCommaSeparatedList(StringRef text,
                                      function_ref<LogicalResult(StringRef)> elementFn,
                                      std::string *errorMessage = nullptr);

/// As above; an unbalanced input is reported through `option`.
LogicalResult parseCommaSeparatedList(cl::Option &option, StringRef argName, StringRef text,
                                      function_ref<LogicalResult(StringRef)> elementFn);

} // namespace vorl

#endif // VORL_SUPPORT_COMMASEPARATEDLIST_H
