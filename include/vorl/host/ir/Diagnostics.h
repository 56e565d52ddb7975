//===- Diagnostics.h - Errors and warnings about IR ------------*- C++ -*-===//
//
// A diagnostic is a severity, a location and a message, with optional notes.
// emitError() returns an InFlightDiagnostic to which text is appended with
// <<; it is reported when report() is called or when it ends, whichever
// comes first, and converts to failure(). The context's engine hands each
// diagnostic to its handlers, newest first, until one accepts it; the
// default prints `file:line:col: error: message` with the source line.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_DIAGNOSTICS_H
#define VORL_IR_DIAGNOSTICS_H

#include "vorl/host/ir/Attributes.h"
#include "vorl/host/ir/Location.h"
#include "vorl/host/support/LogicalResult.h"
#include "vorl/host/support/Twine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorl {

class Operation;
class VORLContext;

enum class DiagnosticSeverity { Note, Warning, Error, Remark };

class Diagnostic {
public:
  Diagnostic(Location loc, DiagnosticSeverity severity) : loc(loc), severity(severity) {}

  Location getLocation() const { return loc; }
  DiagnosticSeverity getSeverity() const { return severity; }
  const std::string &getMessage() const { return message; }
  const std::vector<Diagnostic> &getNotes() const { return notes; }

  Diagnostic &operator<<(const Twine &text);
  Diagnostic &operator<<(const char *text) { return *this << Twine(text); }
  Diagnostic &operator<<(StringRef text) { return *this << Twine(text); }
  Diagnostic &operator<<(const std::string &text) { return *this << Twine(text); }
  Diagnostic &operator<<(char c) { return *this << Twine(c); }
  Diagnostic &operator<<(int64_t n) { return *this << Twine((long long)n); }
  Diagnostic &operator<<(uint64_t n) { return *this << Twine((unsigned long long)n); }
  Diagnostic &operator<<(int n) { return *this << Twine(n); }
  Diagnostic &operator<<(unsigned n) { return *this << Twine(n); }
  Diagnostic &operator<<(Type type);
  Diagnostic &operator<<(Attribute attr);
  /// Appends the op's name in quotes.
  Diagnostic &operator<<(Operation *op);
  Diagnostic &operator<<(Operation &op) { return *this << &op; }

  Diagnostic &attachNote(Location noteLoc);

  /// "error: message" with notes, without the location.
  std::string str() const;

private:
  Location loc;
  DiagnosticSeverity severity;
  std::string message;
  std::vector<Diagnostic> notes;
};

class DiagnosticEngine;

class [[nodiscard]] InFlightDiagnostic {
public:
  InFlightDiagnostic() = default;
  InFlightDiagnostic(DiagnosticEngine *owner, Diagnostic diag) : owner(owner), impl(std::move(diag)) {}
  InFlightDiagnostic(InFlightDiagnostic &&other) : owner(other.owner), impl(std::move(other.impl)) {
    other.impl.reset();
  }
  InFlightDiagnostic &operator=(InFlightDiagnostic &&other);
  InFlightDiagnostic(const InFlightDiagnostic &) = delete;
  ~InFlightDiagnostic() { report(); }

  template <typename T> InFlightDiagnostic &operator<<(T &&value) & {
    if (impl)
      *impl << std::forward<T>(value);
    return *this;
  }
  template <typename T> InFlightDiagnostic &&operator<<(T &&value) && {
    if (impl)
      *impl << std::forward<T>(value);
    return std::move(*this);
  }

  Diagnostic *getDiagnostic() { return impl ? &*impl : nullptr; }
  Diagnostic &attachNote(Location loc) { return impl->attachNote(loc); }
  bool isActive() const { return impl.has_value(); }
  /// Emits now; later calls and the destructor do nothing.
  void report();
  /// Drops the diagnostic without emitting it.
  void abandon() { impl.reset(); }
  /// A diagnostic means something failed.
  operator LogicalResult() const { return failure(); }

private:
  DiagnosticEngine *owner = nullptr;
  std::optional<Diagnostic> impl;
};

class DiagnosticEngine {
public:
  using HandlerID = uint64_t;
  /// Returns success if it took the diagnostic, failure to pass it on.
  using Handler = std::function<LogicalResult(Diagnostic &)>;

  explicit DiagnosticEngine(VORLContext *context) : context(context) {}
  HandlerID registerHandler(Handler handler);
  void eraseHandler(HandlerID id);
  InFlightDiagnostic emit(Location loc, DiagnosticSeverity severity) {
    return InFlightDiagnostic(this, Diagnostic(loc, severity));
  }
  void emit(Diagnostic diag);

  /// Prints `diag` as the default handler does.
  void printDiagnostic(raw_ostream &os, const Diagnostic &diag) const;

private:
  VORLContext *context;
  std::vector<std::pair<HandlerID, Handler>> handlers;
  HandlerID nextID = 1;
};

/// Installs a handler for its lifetime. With no handler given it collects
/// the diagnostics, which tests read back.
class ScopedDiagnosticHandler {
public:
  ScopedDiagnosticHandler(VORLContext *context, DiagnosticEngine::Handler handler);
  /// Collects every diagnostic (and stops it from being printed).
  explicit ScopedDiagnosticHandler(VORLContext *context);
  ~ScopedDiagnosticHandler();
  ScopedDiagnosticHandler(const ScopedDiagnosticHandler &) = delete;

  const std::vector<Diagnostic> &getDiagnostics() const { return collected; }
  /// The collected diagnostics printed as the default handler would, one per line.
  std::string str() const;

private:
  VORLContext *context;
  DiagnosticEngine::HandlerID id;
  std::vector<Diagnostic> collected;
};

/// Emits through the context of this thread's newest live VORLContext.
InFlightDiagnostic emitError(Location loc, const Twine &message = Twine());
InFlightDiagnostic emitError(Location loc, VORLContext *context, const Twine &message = Twine());
InFlightDiagnostic emitWarning(Location loc, VORLContext *context, const Twine &message = Twine());

} // namespace vorl

#endif // VORL_IR_DIAGNOSTICS_H
