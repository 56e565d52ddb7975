// vorl-check-minimal FILE --test PROG [--test-arg A]...: tries every
// single-op removal (with forwarding) and every structural reduction on FILE
// and lists those the test still finds interesting and that print smaller.
// Exit status: 0 the file is 1-minimal, 3 it is not, 1 the file or the test
// failed, 2 bad usage.
#include "host/ir/AsmParser.h"
#include "host/ir/Context.h"
#include "host/support/CommandLine.h"
#include "host/support/raw_ostream.h"
#include "reducer/Minimality.h"
#include "reducer/Tester.h"
#include "tools/ToolRegistration.h"

using namespace vorl;

int main(int argc, char **argv) {
  cl::opt<std::string> inputFile(cl::Positional, cl::desc("<input file>"), cl::Required);
  cl::opt<std::string> testProgram("test", cl::desc("The interestingness test (non-zero exit: interesting)"),
                                   cl::value_desc("program"), cl::Required);
  cl::list<std::string> testArgs("test-arg", cl::desc("An argument passed to the test before the file (repeatable)"));
  cl::opt<bool> allowUnregistered("allow-unregistered-dialect", cl::desc("Accept operations of dialects that are not loaded"));
  cl::ParseCommandLineOptions(argc, argv,
                              "vorl-check-minimal: list the single-op removals and structural reductions that the\n"
                              "test still finds interesting (none: the file is 1-minimal).");
  registerToolPasses();
  std::unique_ptr<VORLContext> context = createToolContext(allowUnregistered);
  OwningOpRef<ModuleOp> module = parseSourceFile(inputFile.getValue(), context.get());
  if (!module)
    return 1;
  std::vector<std::string> args(testArgs.begin(), testArgs.end());
  Tester tester(testProgram.getValue(), args);
  if (tester.isInteresting(module.get().getOperation()).first != Tester::Interesting) {
    errs() << "vorl-check-minimal: error: the test does not find '" << inputFile.getValue() << "' interesting\n";
    return 1;
  }
  MinimalityReport report = checkMinimality(module.get(), tester);
  for (const MinimalityFinding &finding : report.findings)
    outs() << inputFile.getValue() << ": " << finding.description << " -> " << finding.size << " bytes\n";
  if (report.isMinimal())
    outs() << inputFile.getValue() << ": 1-minimal (" << report.candidatesTested << " candidates tested)\n";
  outs().flush();
  return report.isMinimal() ? 0 : 3;
}
