// A host program: runs the reduction-tree pass, made through its factory,
// in its own pass manager. Usage: host FILE TEST
#include "vorl/dialects/Dialects.h"
#include "vorl/dialects/Reductions.h"
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/reducer/Passes.h"

using namespace vorl;

int main(int argc, char **argv) {
  if (argc != 3)
    return 2;
  DialectRegistry registry;
  registerAllDialects(registry);
  registerReductionPatternInterfaces(registry);
  VORLContext context(registry);
  OwningOpRef<ModuleOp> module = parseSourceFile(argv[1], &context);
  if (!module)
    return 1;
  ReductionTreePassOptions options;
  options.test = argv[2];
  PassManager pm(&context);
  if (failed(pm.addPass(createReductionTreePass(std::move(options)))) || failed(pm.run(module.get())))
    return 1;
  module.get()->print(outs());
  return 0;
}
