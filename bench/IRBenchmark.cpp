// The IR's speed on a generated module of 1,000 to 100,000 operations with
// nested regions: parse and print in bytes/s; clone, verify and erase in
// operations/s; verify on a long chain of blocks; and the memory one simple
// operation takes.
#include "ModuleGenerator.h"

#include "vorl/dialects/Dialects.h"
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/support/raw_ostream.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace vorl;

namespace {
using Fixture = bench::GeneratedModule;
Fixture &fixture(unsigned numOps = 10000) { return bench::generatedModule(numOps); }

void BM_Parse(benchmark::State &state) {
  Fixture &f = fixture(unsigned(state.range(0)));
  ParserConfig config;
  config.verifyAfterParse = false;
  for (auto _ : state) {
    auto m = parseSourceString(f.text, &f.context, "gen.vorl", config);
    benchmark::DoNotOptimize(m.get().getOperation());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.text.size()));
  state.counters["ops"] = double(f.ops);
}

/// Printing to a file stream, as the tester does (here /dev/null).
void BM_Print(benchmark::State &state) {
  Fixture &f = fixture(unsigned(state.range(0)));
  std::error_code ec;
  raw_fd_ostream os("/dev/null", ec);
  uint64_t start = os.tell();
  for (auto _ : state) {
    f.module.get()->print(os);
    os.flush();
  }
  state.SetBytesProcessed(int64_t(os.tell() - start));
}

/// Printing into a std::string (unbuffered), for comparison.
void BM_PrintToString(benchmark::State &state) {
  Fixture &f = fixture(unsigned(state.range(0)));
  std::string out;
  out.reserve(f.text.size());
  for (auto _ : state) {
    out.clear();
    raw_string_ostream os(out);
    f.module.get()->print(os);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * out.size()));
}

void BM_Clone(benchmark::State &state) {
  Fixture &f = fixture(unsigned(state.range(0)));
  for (auto _ : state) {
    Operation *copy = f.module.get()->clone();
    state.PauseTiming();
    copy->erase();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * f.ops));
}

void BM_Verify(benchmark::State &state) {
  Fixture &f = fixture(unsigned(state.range(0)));
  for (auto _ : state)
    if (failed(verify(f.module.get(), true)))
      state.SkipWithError("verification failed");
  state.SetItemsProcessed(int64_t(state.iterations() * f.ops));
}

/// A function of N blocks in a chain, each using the entry's argument: the
/// dominator tree is N deep, so a dominance query must not walk it.
void BM_VerifyBlockChain(benchmark::State &state) {
  unsigned n = unsigned(state.range(0));
  std::string text = "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%a: i32):\n  ctl.br [^b1]\n";
  for (unsigned i = 1; i <= n; ++i)
    text += "^b" + std::to_string(i) + ":\n  %" + std::to_string(i) + " = num.add(%a, %a) -> i32\n" +
            (i < n ? "  ctl.br [^b" + std::to_string(i + 1) + "]\n" : std::string("  fn.ret(%a)\n"));
  text += "}\n";
  Fixture &f = fixture(1000);
  ParserConfig config;
  config.verifyAfterParse = false;
  auto m = parseSourceString(text, &f.context, "chain.vorl", config);
  for (auto _ : state)
    if (!m || failed(verify(m.get(), true)))
      state.SkipWithError("verification failed");
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
void BM_Erase(benchmark::State &state) {
  Fixture &f = fixture(unsigned(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Operation *copy = f.module.get()->clone();
    state.ResumeTiming();
    copy->erase();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * f.ops));
}

/// Heap bytes per simple op: two operands, one result, no attributes.
void BM_MemoryPerSimpleOp(benchmark::State &state) {
  unsigned n = unsigned(state.range(0));
  VORLContext context;
  DialectRegistry registry;
  registerAllDialects(registry);
  context.loadDialects(registry);
  auto module = parseSourceString(bench::generateSimpleOps(n), &context, "simple.vorl");
  double perOp = 0;
  for (auto _ : state) {
    size_t before = mallinfo2().uordblks;
    Operation *copy = module.get()->clone();
    size_t after = mallinfo2().uordblks;
    perOp = double(after - before) / n;
    copy->erase();
  }
  state.counters["bytes_per_op"] = perOp;
}

#define SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Parse) SIZES;
BENCHMARK(BM_Print) SIZES;
BENCHMARK(BM_PrintToString) SIZES;
BENCHMARK(BM_Clone) SIZES;
BENCHMARK(BM_Verify) SIZES;
BENCHMARK(BM_VerifyBlockChain)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Erase) SIZES;
BENCHMARK(BM_MemoryPerSimpleOp)->Arg(100000)->Iterations(3);
} // namespace

BENCHMARK_MAIN();
