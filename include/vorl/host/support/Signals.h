//===- Signals.h - Files removed when the process is stopped ---*- C++ -*-===//
//
// A process-wide list of files to remove if the process ends abnormally: on
// report_fatal_error, or a signal whose default action ends the process
// without a fault (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, ...,
// the real-time signals). The handler kills every test's process group
// (killAllProcessGroups), uses only async-signal-safe calls, keeps errno, then
// re-raises the signal with its previous disposition so the process ends as
// it would have. A signal ignored when the handlers are installed stays
// ignored; one that a handler of the program's own takes is left to it,
// except SIGINT, SIGTERM, SIGHUP and SIGQUIT, whose handler runs after ours.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_SIGNALS_H
#define VORL_SUPPORT_SIGNALS_H

#include "vorl/host/support/StringRef.h"

namespace vorl::sys {

/// Adds `path` (a file, or a folder removed with all it holds) to the list; installs the signal handlers on first use.
void RemoveFileOnSignal(StringRef path);
/// Takes `path` off the list (the file itself is left alone).
void DontRemoveFileOnSignal(StringRef path);
/// Removes every listed file now and empties the list. Async-signal-safe.
void RunRemoveFilesOnSignal();
/// Installs the handlers (once per process).
void InstallSignalHandlers();
/// Runs `callback` (with the signal, 0 for report_fatal_error) first when a
/// handled signal arrives or report_fatal_error ends the process; it must be
/// async-signal-safe. Installs the handlers if needed. Null removes it.
void SetInterruptCallback(void (*callback)(int signal));
/// Bracket the making of a file that will be registered: RunRemoveFilesOnSignal
/// waits a moment for a file in between (made by another thread). Once it has
/// started, BeginFileCreation returns false and the file must not be made:
/// the process is ending, and a file made now could outlive it unregistered.
bool BeginFileCreation();
void EndFileCreation();
/// Runs the interrupt callback, if any, once.
void RunInterruptCallback(int signal);

} // namespace vorl::sys

#endif // VORL_SUPPORT_SIGNALS_H
