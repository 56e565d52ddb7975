//===- AsmParser.h - Reading IR from text ----------------------*- C++ -*-===//
//
// Any text yields either a module or one error diagnostic with its location
// (`file:line:col: error: ...`); the parser never crashes, hangs or recurses
// without bound: regions nested deeper than ParserConfig::maxNesting are
// rejected. A file whose top level is not one builtin.module is wrapped in
// one.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_ASMPARSER_H
#define VORL_IR_ASMPARSER_H

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/support/StringRef.h"

#include <memory>

namespace vorl {

class MemoryBuffer;

struct ParserConfig {
  /// Verify the module after parsing; a module that fails is not returned.
  bool verifyAfterParse = true;
  /// Regions nested deeper than this are an error.
  unsigned maxNesting = 256;
};

/// Parses `text`; diagnostics name `filename`.
OwningOpRef<ModuleOp> parseSourceString(StringRef text, VORLContext *context, StringRef filename = "<string>",
                                        const ParserConfig &config = ParserConfig());
/// Reads and parses the file at `path` ("-" is standard input). A file that
/// cannot be read is reported with its path and the system's reason.
OwningOpRef<ModuleOp> parseSourceFile(StringRef path, VORLContext *context,
                                      const ParserConfig &config = ParserConfig());
/// Parses an already loaded buffer; the context keeps it for diagnostics.
OwningOpRef<ModuleOp> parseSourceBuffer(std::shared_ptr<const MemoryBuffer> buffer, VORLContext *context,
                                        const ParserConfig &config = ParserConfig());

/// Parses one type or attribute from the whole of `text`; null on error
/// (reported as a diagnostic).
Type parseType(StringRef text, VORLContext *context);
Attribute parseAttribute(StringRef text, VORLContext *context);

} // namespace vorl

#endif // VORL_IR_ASMPARSER_H
