//===- vorl-reduce.cpp - Shrink an IR file while a test finds it interesting -===//
//
// The reducer library's ready entry over the bundled dialects: every option,
// the output's safety and the exit statuses live in reduceMain.
//
//===----------------------------------------------------------------------===//
#include "vorl/dialects/Dialects.h"
#include "vorl/dialects/Reductions.h"
#include "vorl/host/ir/Context.h"
#include "vorl/reducer/ReduceMain.h"

using namespace vorl;

int main(int argc, char **argv) {
  DialectRegistry registry;
  registerAllDialects(registry);
  registerReductionPatternInterfaces(registry);
  return reduceMain(argc, argv, registry);
}
