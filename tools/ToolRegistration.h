//===- ToolRegistration.h - What the tools know about ----------*- C++ -*-===//
#ifndef VORL_TOOLS_TOOLREGISTRATION_H
#define VORL_TOOLS_TOOLREGISTRATION_H

#include <memory>

namespace vorl {
class VORLContext;

/// Registers every pass the tools can run.
void registerToolPasses();
/// A context with every dialect and its reduction patterns loaded.
std::unique_ptr<VORLContext> createToolContext(bool allowUnregisteredDialects);
} // namespace vorl

#endif // VORL_TOOLS_TOOLREGISTRATION_H
