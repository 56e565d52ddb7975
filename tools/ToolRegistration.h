//===- ToolRegistration.h - What the tools know about ----------*- C++ -*-===//
#ifndef VORL_TOOLS_TOOLREGISTRATION_H
#define VORL_TOOLS_TOOLREGISTRATION_H

namespace vorl {
/// Registers every pass the tools can run.
void registerToolPasses();
} // namespace vorl

#endif // VORL_TOOLS_TOOLREGISTRATION_H
