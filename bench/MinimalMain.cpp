// vorl-bench-minimal [RUNS] [FIRST]: the default pipeline on RUNS random
// modules (seeds FIRST, FIRST + 1, ...; the seeded reduction test's
// generator and random tests, at one job), then the minimality check on each
// result under the same test. Prints how many results it finds a change in
// by the pipeline's own steps, how many only beyond them, the changes by
// kind, and the results' total bytes.
#include "RandomReduction.h"
#include "ReducerTestUtil.h"

#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/reducer/Minimality.h"
#include "vorl/reducer/ReductionDriver.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using namespace vorl;
using namespace vorl::testing;

int main(int argc, char **argv) {
  unsigned runs = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 500;
  unsigned first = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 0;
  VORLContext context;
  loadReducerSetup(context);
  unsigned own = 0, beyond = 0, failed = 0;
  size_t bytes = 0;
  std::map<std::string, unsigned> kinds;
  const std::string beyondTag = "(beyond the pipeline) ";
  for (unsigned seed = first; seed < first + runs; ++seed) {
    SeededCase made = makeSeededCase(context, seed);
    const std::string &input = made.input;
    const RandomTest &test = made.test;
    std::string result;
    if (input.empty() || !checkReduction(context, input, "", test, 1, true, &result).empty()) {
      std::printf("seed %u: the reduction failed its checks\n", seed);
      ++failed;
      continue;
    }
    bytes += result.size();
    ScopedDiagnosticHandler diagnostics(&context);
    OwningOpRef<ModuleOp> module = parseSourceString(result, &context, "result.vorl");
    ReductionOptions options;
    options.testProgram = "in-process";
    options.inProcessTest = [&](StringRef text) { return test.holds(text) ? 1 : 0; };
    ReductionDriver driver(context, options);
    ReductionStatus status;
    MinimalityReport report = driver.checkMinimal(module.get(), status);
    const MinimalityFinding *byOwn = nullptr;
    for (const MinimalityFinding &finding : report.findings) {
      bool isBeyond = finding.description.rfind(beyondTag, 0) == 0;
      if (!isBeyond && !byOwn)
        byOwn = &finding;
      std::string kind = finding.description.substr(isBeyond ? beyondTag.size() : 0);
      kind = kind.substr(0, kind.find_first_of("0123456789('"));
      ++kinds[(isBeyond ? "beyond: " : "own: ") + kind];
    }
    if (byOwn) {
      ++own;
      std::printf("seed %u: %s\n", seed, byOwn->description.c_str());
    } else if (!report.isMinimal()) {
      ++beyond;
    }
  }
  std::printf("%u runs: %u results with a change by the pipeline's own steps, %u only beyond them; "
              "%u runs failed; %zu result bytes\n",
              runs, own, beyond, failed, bytes);
  for (const auto &[kind, n] : kinds)
    std::printf("  %5u  %s\n", n, kind.c_str());
  return 0;
}
