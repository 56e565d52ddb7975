//===- ErrorHandling.cpp - Ending the process on a fatal error -------------===//
#include "vorl/host/support/ErrorHandling.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/Program.h"
#include "vorl/host/support/Signals.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/Twine.h"
#include "vorl/host/support/raw_ostream.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

using namespace vorl;

// Ends the process when it cannot go on. The overloads turn their message into a Twine and meet in
// one function, which prints it, calls the installed handler if there is one, cleans up and then
// aborts or exits. The handler is atomic, so it can be set while another thread is failing.
static std::atomic<FatalErrorHandler> fatalErrorHandler{nullptr};

void vorl::install_fatal_error_handler(FatalErrorHandler handler) { fatalErrorHandler.store(handler); }

void vorl::report_fatal_error(const Twine &message, bool genCrashDiag) {
  // Lets buffered normal output appear ahead of the error message.
  outs().flush();
  SmallString<256> text;
  raw_svector_ostream os(text);
  os << "fatal error: " << message << '\n';
  // Straight to the descriptor: the stream may be in any state by now.
  (void)sys::fs::writeAll(STDERR_FILENO, text.data(), text.size());
  // A handler that returns does not stop the shutdown; the cleanup below still runs.
  if (FatalErrorHandler handler = fatalErrorHandler.load()) {
    std::string whole = message.str();
    handler(whole.c_str(), genCrashDiag);
  }
  sys::killAllProcessGroups();
  sys::RunInterruptCallback(0);
  sys::RunRemoveFilesOnSignal();
  // abort raises SIGABRT and skips exit handlers and static destructors, which std::exit runs.
  if (genCrashDiag)
    std::abort();
  std::exit(1);
}

void vorl::report_fatal_error(const char *message, bool genCrashDiag) {
  // The explicit Twine picks the overload that does the work; the bare pointer would call this one
  // again.
  report_fatal_error(Twine(message), genCrashDiag);
}

void vorl::report_fatal_error(StringRef message, bool genCrashDiag) {
  report_fatal_error(Twine(message), genCrashDiag);
}

void vorl::report_fatal_error(const std::string &message, bool genCrashDiag) {
  report_fatal_error(Twine(message), genCrashDiag);
}

void vorl::vorl_unreachable_internal(const char *message, const char *file, unsigned line) {
  report_fatal_error(Twine("internal error: ") + message + " at " + file + ":" + Twine(line), true);
}
