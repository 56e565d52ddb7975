//===- vorl-opt.cpp - Run a pass pipeline over an IR file ------------------===//
//
// Parses and verifies a file, runs the pipeline given with --pass-pipeline
// (none: a plain round trip), and prints the result to -o (written
// atomically) or standard output. Exit status: 0 done, 1 the input or a
// pass failed, 2 bad usage.
//
//===----------------------------------------------------------------------===//
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/host/support/CommandLine.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/raw_ostream.h"
#include "tools/ToolRegistration.h"

using namespace vorl;

namespace {
cl::opt<std::string> inputFile(cl::Positional, cl::desc("<input file>"), cl::init(std::string("-")));
cl::opt<std::string> outputFile("o", cl::desc("Output file (default: standard output)"), cl::value_desc("file"),
                                cl::init(std::string("-")));
cl::opt<std::string> passPipeline("pass-pipeline", cl::desc("The pass pipeline to run, e.g. 'builtin.module(canonicalize)'"),
                                  cl::value_desc("pipeline"));
cl::opt<bool> verifyEach("verify-each", cl::desc("Verify the IR after every pass, and show the IR before a pass that breaks it"));
cl::opt<bool> allowUnregistered("allow-unregistered-dialect", cl::desc("Accept operations of dialects that are not loaded"));
cl::opt<bool> listPasses("list-passes", cl::desc("List the registered passes and exit"));
cl::opt<bool> printAfterAll("print-ir-after-all", cl::desc("Print the IR to standard error after every pass"));

/// Keeps the IR from before each pass, to show it when the pass breaks it.
class VerifyEachInstrumentation : public PassInstrumentation {
public:
  // Clears the text first, so it holds the IR from just before the latest pass and does not grow
  // over a long pipeline.
  void runBeforePass(Pass *, Operation *op) override {
    before.clear();
    raw_string_ostream os(before);
    op->print(os);
  }
  // The hook returns nothing, so it can report a broken module but cannot stop the run. That is
  // why main also calls enableVerifier() on the pass manager when it adds this instrumentation.
  void runAfterPass(Pass *pass, Operation *op) override {
    if (succeeded(verify(op, true)))
      return;
    errs() << "vorl-opt: the IR does not verify after pass '" << pass->getArgument() << "'; the IR before it was:\n"
           << before;
  }

private:
  std::string before;
};

class PrintAfterAllInstrumentation : public PassInstrumentation {
public:
  // Goes to standard error because the final module may go to standard output, and the two must
  // not mix.
  void runAfterPass(Pass *pass, Operation *op) override {
    errs() << "// ----- IR after " << pass->getArgument() << " ----- //\n";
    op->print(errs());
  }
};
} // namespace

int main(int argc, char **argv) {
  // Must come before both uses of the registered passes: the --list-passes output and the lookup
  // of names in parsePassPipeline.
  registerToolPasses();
  cl::ParseCommandLineOptions(argc, argv, "vorl optimiser driver: parse, verify, run passes, print");
  // Returns before the input is opened, so listing needs no input file.
  if (listPasses) {
    outs() << "Registered passes:\n";
    printRegisteredPasses(outs());
    return 0;
  }

  // Declared before the module, so it is destroyed after it; the module's IR must not outlive its
  // context.
  std::unique_ptr<VORLContext> contextOwner = createToolContext(allowUnregistered);
  VORLContext &context = *contextOwner;

  OwningOpRef<ModuleOp> module = parseSourceFile(inputFile.getValue(), &context);
  if (!module)
    return 1;

  // With an empty pipeline no pass manager is made, so --verify-each and --print-ir-after-all
  // print nothing.
  if (!passPipeline.getValue().empty()) {
    PassManager pm(&context);
    // The parser gets errs() for its own message, so nothing is added here.
    if (failed(parsePassPipeline(passPipeline.getValue(), pm, errs())))
      return 1;
    if (verifyEach) {
      pm.addInstrumentation(std::make_unique<VerifyEachInstrumentation>());
      pm.enableVerifier();
    }
    if (printAfterAll)
      pm.addInstrumentation(std::make_unique<PrintAfterAllInstrumentation>());
    // A failed pipeline returns before writeToolOutput, so a file already at -o keeps its old
    // content.
    if (failed(pm.run(module.get()))) {
      errs() << "vorl-opt: the pass pipeline failed; no output was written\n";
      return 1;
    }
  }

  return writeToolOutput(module.get(), outputFile.getValue(), "vorl-opt");
}
