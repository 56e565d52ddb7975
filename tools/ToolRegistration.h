//===- ToolRegistration.h - What the tools know about ----------*- C++ -*-===//
#ifndef VORL_TOOLS_TOOLREGISTRATION_H
#define VORL_TOOLS_TOOLREGISTRATION_H

#include <memory>

namespace vorl {
class VORLContext;
class ModuleOp;
class StringRef;

/// Registers every pass the tools can run.
void registerToolPasses();
/// A context with every dialect and its reduction patterns loaded.
std::unique_ptr<VORLContext> createToolContext(bool allowUnregisteredDialects);
/// Prints `module` to `path` (written atomically) or, for "-", to standard
/// output; 0, or 1 after a message that names `tool`.
int writeToolOutput(ModuleOp module, StringRef path, StringRef tool);
} // namespace vorl

#endif // VORL_TOOLS_TOOLREGISTRATION_H
