//===- vorl-import-wasm.cpp - A WebAssembly module as vorl IR ---------------===//
//
// Decodes a binary module, translates it, verifies the result and prints it
// to -o (written atomically) or standard output. Exit status: 0 done, 1 the
// input is unreadable, malformed or uses a feature we do not import, 2 bad usage.
//
//===----------------------------------------------------------------------===//
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/support/CommandLine.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/MemoryBuffer.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/wasm/Import.h"
#include "tools/ToolRegistration.h"

#include <filesystem>

using namespace vorl;

namespace {
cl::opt<std::string> inputFile(cl::Positional, cl::desc("<input .wasm file>"), cl::init(std::string("-")));
cl::opt<std::string> outputFile("o", cl::desc("Output file (default: standard output)"), cl::value_desc("file"),
                                cl::init(std::string("-")));
} // namespace

int main(int argc, char **argv) {
  cl::ParseCommandLineOptions(argc, argv,
                              "vorl WebAssembly importer: a binary module (MVP, sign extension, saturating "
                              "conversions, bulk memory, multi-value) as fn/num/ctl/wasm IR");
  // The IR would replace the module it came from.
  std::error_code same;
  if (inputFile.getValue() != "-" && outputFile.getValue() != "-" &&
      std::filesystem::equivalent(inputFile.getValue(), outputFile.getValue(), same)) {
    errs() << "vorl-import-wasm: error: the output '" << outputFile.getValue()
           << "' is the input file; name another one with -o\n";
    return 2;
  }
  auto buffer = MemoryBuffer::getFileOrSTDIN(inputFile.getValue());
  if (!buffer) {
    errs() << "vorl-import-wasm: cannot read '" << inputFile.getValue() << "': " << buffer.getError().message()
           << '\n';
    return 1;
  }
  std::unique_ptr<VORLContext> context = createToolContext(false);
  OwningOpRef<ModuleOp> module =
      wasm::importModule((*buffer)->getBuffer(), inputFile.getValue(), context.get());
  if (!module)
    return 1;
  if (failed(verify(module.get()))) {
    errs() << "vorl-import-wasm: the imported IR does not verify (a fault of the importer)\n";
    return 1;
  }
  return writeToolOutput(module.get(), outputFile.getValue(), "vorl-import-wasm");
}
