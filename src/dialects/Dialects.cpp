//===- Dialects.cpp - The dialects shipped with vorl -----------------------===//
#include "vorl/dialects/Dialects.h"
#include "vorl/dialects/Ctl.h"
#include "vorl/dialects/Fn.h"
#include "vorl/dialects/Num.h"
#include "vorl/dialects/Wasm.h"

// Adds the fn, num, ctl and wasm dialects to the registry in one call, so callers need not name
// each.
void vorl::registerAllDialects(DialectRegistry &registry) {
  registry.insert<fn::FnDialect, num::NumDialect, ctl::CtlDialect, wasm::WasmDialect>();
}
