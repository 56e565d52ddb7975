//===- Diagnostics.cpp - Errors and warnings about IR ----------------------===//
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/host/support/MemoryBuffer.h"
#include "vorl/host/support/raw_ostream.h"

using namespace vorl;

namespace vorl::detail {
// Builds diagnostics, hands them to handlers and prints those that no handler takes. The emit
// functions return an in-flight object that still accepts text; report() then passes its
// diagnostic to the engine of its context, or writes it straight to errs() when there is none. The
// engine offers it to its handlers and otherwise prints it with the quoted source line. A scoped
// handler joins that list for its own lifetime and can collect diagnostics for later printing.
extern thread_local VORLContext *currentContext;
}

static StringRef severityName(DiagnosticSeverity s) {
  switch (s) {
  case DiagnosticSeverity::Note: return "note";
  case DiagnosticSeverity::Warning: return "warning";
  case DiagnosticSeverity::Error: return "error";
  case DiagnosticSeverity::Remark: return "remark";
  }
  // Reached only by a value outside the enumerators, which then reads as an error.
  return "error";
}

Diagnostic &Diagnostic::operator<<(const Twine &text) {
  raw_string_ostream os(message);
  os << text;
  return *this;
}

Diagnostic &Diagnostic::operator<<(Type type) {
  raw_string_ostream os(message);
  if (type)
    os << type;
  else
    os << "<<null type>>";
  return *this;
}

Diagnostic &Diagnostic::operator<<(Attribute attr) {
  raw_string_ostream os(message);
  if (attr)
    os << attr;
  else
    os << "<<null attribute>>";
  return *this;
}

// Writes just the quoted name, not the whole op. The op is dereferenced, so it must not be null.
Diagnostic &Diagnostic::operator<<(Operation *op) {
  return *this << "'" << op->getName().getStringRef() << "'";
}

// Returns the stored note, not this diagnostic, so text streamed into the result lands in the
// note.
Diagnostic &Diagnostic::attachNote(Location noteLoc) {
  notes.emplace_back(noteLoc, DiagnosticSeverity::Note);
  return notes.back();
}

// Locations are left out. Notes go through the same function, so notes of notes are included too.
std::string Diagnostic::str() const {
  std::string s = severityName(severity).str() + ": " + message;
  for (const Diagnostic &note : notes)
    s += "\n" + note.str();
  return s;
}

InFlightDiagnostic &InFlightDiagnostic::operator=(InFlightDiagnostic &&other) {
  // A diagnostic still pending here is reported first; the assignment would otherwise drop it.
  report();
  owner = other.owner;
  impl = std::move(other.impl);
  // The source is left empty, so the message comes out once.
  other.impl.reset();
  return *this;
}

void InFlightDiagnostic::report() {
  if (!impl)
    return;
  // Moved out and cleared before emitting, so a second report() does nothing.
  Diagnostic diag = std::move(*impl);
  impl.reset();
  if (owner)
    owner->emit(std::move(diag));
  else
    errs() << diag.str() << '\n';
}

DiagnosticEngine::HandlerID DiagnosticEngine::registerHandler(Handler handler) {
  handlers.emplace_back(nextID, std::move(handler));
  return nextID++;
}

void DiagnosticEngine::eraseHandler(HandlerID id) {
  std::erase_if(handlers, [id](const auto &h) { return h.first == id; });
}

void DiagnosticEngine::emit(Diagnostic diag) {
  // The newest handler goes first, and the first success ends the search. A failing handler passes
  // the diagnostic on, with any changes it made to it.
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
    if (succeeded(it->second(diag)))
      return;
  printDiagnostic(errs(), diag);
}

void DiagnosticEngine::printDiagnostic(raw_ostream &os, const Diagnostic &diag) const {
  Location loc = diag.getLocation();
  if (loc.isFileLineCol())
    os << loc.str() << ": ";
  os << severityName(diag.getSeverity()) << ": " << diag.getMessage() << '\n';
  // Quote the source line, with a caret under the column.
  if (loc.isFileLineCol() && context) {
    if (const MemoryBuffer *buffer = context->getSourceBuffer(loc.getFile())) {
      StringRef text = buffer->getBuffer();
      size_t start = 0;
      for (unsigned line = 1; line < loc.getLine() && start != StringRef::npos; ++line) {
        start = text.find('\n', start);
        if (start != StringRef::npos)
          ++start;
      }
      if (start != StringRef::npos && start <= text.size()) {
        StringRef lineText = text.slice(start, text.find('\n', start));
        size_t col = loc.getColumn() ? loc.getColumn() - 1 : 0;
        // Long lines are shown as a window around the column.
        constexpr size_t window = 80;
        // For column 101 of a 300-character line, col is 100 and from is 20: characters 20 to 179
        // are shown with dots on both sides, and the caret follows 3 + 80 blanks.
        size_t from = col > window ? col - window : 0;
        StringRef shown = lineText.substr(from, 2 * window);
        std::string quoted = (from ? "..." : "") + shown.str() + (from + shown.size() < lineText.size() ? "..." : "");
        std::string caret(from ? 3 : 0, ' ');
        // Tabs are copied so the caret lines up at any tab width; the padding stops at the end of
        // the line.
        for (size_t i = from; i < col && i < lineText.size(); ++i)
          caret += lineText[i] == '\t' ? '\t' : ' ';
        os << quoted << '\n' << caret << "^\n";
      }
    }
  }
  for (const Diagnostic &note : diag.getNotes())
    printDiagnostic(os, note);
}

ScopedDiagnosticHandler::ScopedDiagnosticHandler(VORLContext *context, DiagnosticEngine::Handler handler)
    : context(context), id(context->getDiagEngine().registerHandler(std::move(handler))) {}

// The handler captures this and returns success, so older handlers and errs() do not see what it
// collects.
ScopedDiagnosticHandler::ScopedDiagnosticHandler(VORLContext *context)
    : context(context), id(context->getDiagEngine().registerHandler([this](Diagnostic &d) {
        collected.push_back(d);
        return success();
      })) {}

ScopedDiagnosticHandler::~ScopedDiagnosticHandler() { context->getDiagEngine().eraseHandler(id); }

std::string ScopedDiagnosticHandler::str() const {
  std::string out;
  raw_string_ostream os(out);
  for (const Diagnostic &d : collected)
    context->getDiagEngine().printDiagnostic(os, d);
  return out;
}

InFlightDiagnostic vorl::emitError(Location loc, VORLContext *context, const Twine &message) {
  InFlightDiagnostic diag(context ? &context->getDiagEngine() : nullptr,
                          Diagnostic(loc, DiagnosticSeverity::Error));
  diag << message;
  return diag;
}

InFlightDiagnostic vorl::emitError(Location loc, const Twine &message) {
  return emitError(loc, detail::currentContext, message);
}

InFlightDiagnostic vorl::emitWarning(Location loc, VORLContext *context, const Twine &message) {
  InFlightDiagnostic diag(context ? &context->getDiagEngine() : nullptr,
                          Diagnostic(loc, DiagnosticSeverity::Warning));
  diag << message;
  return diag;
}
