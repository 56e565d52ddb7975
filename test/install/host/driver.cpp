// A host that drives the reducer without the ready entry: ReductionDriver
// over the bundled dialects, no session of its own. Usage: driver-host FILE --test TEST
// (four jobs; the result on standard output).
#include "vorl/dialects/Dialects.h"
#include "vorl/dialects/Reductions.h"
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/reducer/ReductionDriver.h"

#include <string>

using namespace vorl;

int main(int argc, char **argv) {
  if (argc != 4 || std::string(argv[2]) != "--test")
    return 2;
  DialectRegistry registry;
  registerAllDialects(registry);
  registerReductionPatternInterfaces(registry);
  VORLContext context(registry);
  OwningOpRef<ModuleOp> module = parseSourceFile(argv[1], &context);
  if (!module)
    return 1;
  ReductionOptions options;
  options.testProgram = argv[3];
  options.jobs = 4;
  ReductionDriver driver(context, options);
  ReductionStatus status = driver.run(module.get());
  if (!driver.getError().empty())
    errs() << "driver-host: " << driver.getError() << "\n";
  outs() << driver.getBest();
  return status == ReductionStatus::Reduced ? 0 : 1;
}
