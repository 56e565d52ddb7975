// canonicalize and the greedy driver on generated modules, in operations/s.
#include "ModuleGenerator.h"

#include "vorl/dialects/Dialects.h"
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/host/rewrite/GreedyPatternRewriteDriver.h"

#include <benchmark/benchmark.h>

#include <map>

using namespace vorl;

namespace {
using Fixture = bench::GeneratedModule;
Fixture &fixture(unsigned numOps = 10000) { return bench::generatedModule(numOps); }

void BM_Canonicalize(benchmark::State &state) {
  Fixture &f = fixture(unsigned(state.range(0)));
  PassManager pm(&f.context);
  if (failed(pm.addPass(createCanonicalizerPass())))
    std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    // The pass changes the module it runs on, and the fixture is shared by every run of this size,
    // so each iteration gets a fresh clone. Cloning and erasing happen with the timer paused.
    Operation *copy = f.module.get()->clone();
    state.ResumeTiming();
    if (failed(pm.run(copy)))
      state.SkipWithError("canonicalize failed");
    state.PauseTiming();
    copy->erase();
    state.ResumeTiming();
  }
  // Counts the operations of the input, nested ones included, whatever the pass removes.
  state.SetItemsProcessed(int64_t(state.iterations() * f.ops));
}

/// The reducer's use of the driver: one top-level op of a function at a time.
void BM_GreedyDriverOneOpAtATime(benchmark::State &state) {
  Fixture &f = fixture(unsigned(state.range(0)));
  // Stays empty, so the time measured is the driver's own and not that of any pattern.
  FrozenRewritePatternSet patterns;
  size_t handled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Operation *copy = f.module.get()->clone();
    std::vector<Operation *> ops;
    // Takes only the ops directly in a function's blocks, not those nested in their regions.
    // Region 0 is read on each module-level op, so all of them must have one.
    for (Operation &fn : copy->getRegion(0).front())
      for (Operation &op : fn.getRegion(0).getOps())
        ops.push_back(&op);
    state.ResumeTiming();
    for (Operation *op : ops)
      (void)applyOpPatternsGreedily({op}, patterns, GreedyRewriteConfig());
    // Adds up the ops handed to the driver, not `f.ops`, so nested ops do not raise this rate.
    handled += ops.size();
    state.PauseTiming();
    copy->erase();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(handled));
}

#define SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Canonicalize) SIZES;
BENCHMARK(BM_GreedyDriverOneOpAtATime) SIZES;
} // namespace

BENCHMARK_MAIN();
