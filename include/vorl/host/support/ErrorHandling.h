//===- ErrorHandling.h - Ending the process on a fatal error ---*- C++ -*-===//
//
// report_fatal_error is for a broken environment or an internal
// contradiction, never for bad input: it prints the message, removes the
// registered temporary files, and ends the process. It never returns.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_ERRORHANDLING_H
#define VORL_SUPPORT_ERRORHANDLING_H

#include "vorl/host/support/StringRef.h"

namespace vorl {

class Twine;

/// Prints "fatal error: <message>" on one line on standard error, removes the
/// files registered for removal, then aborts (genCrashDiag) or exits with
/// status 1.
[[noreturn]] void report_fatal_error(const char *message, bool genCrashDiag = true);
[[noreturn]] void report_fatal_error(StringRef message, bool genCrashDiag = true);
[[noreturn]] void report_fatal_error(const std::string &message, bool genCrashDiag = true);
[[noreturn]] void report_fatal_error(const Twine &message, bool genCrashDiag = true);

/// Called by report_fatal_error once the message is printed, before the
/// interrupt callback runs and the files are removed; a handler may end the process its
/// own way. One at a time; null removes it.
using FatalErrorHandler = void (*)(const char *message, bool genCrashDiag);
void install_fatal_error_handler(FatalErrorHandler handler);

/// Marks code that cannot be reached; reports an internal error if it is.
[[noreturn]] void vorl_unreachable_internal(const char *message, const char *file, unsigned line);

} // namespace vorl

#define vorl_unreachable(msg) ::vorl::vorl_unreachable_internal(msg, __FILE__, __LINE__)

#endif // VORL_SUPPORT_ERRORHANDLING_H
