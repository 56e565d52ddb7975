//===- Dialects.cpp - The dialects shipped with vorl -----------------------===//
#include "dialects/Dialects.h"
#include "dialects/Ctl.h"
#include "dialects/Fn.h"
#include "dialects/Num.h"

void vorl::registerAllDialects(DialectRegistry &registry) {
  registry.insert<fn::FnDialect, num::NumDialect, ctl::CtlDialect>();
}
