//===- ToolRegistration.cpp - What the tools know about --------------------===//
#include "tools/ToolRegistration.h"
#include "host/pass/Passes.h"

void vorl::registerToolPasses() { registerStandardPasses(); }
