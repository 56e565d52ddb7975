// What one candidate costs the reducer on modules of 20, 200 and 2,000
// functions of the same shape (about 100 ops each): cloning, printing,
// hashing and verifying the whole module, against the same steps for a
// candidate that changes one function.
#include "ModuleGenerator.h"

#include "vorl/dialects/Dialects.h"
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/AsmPrinter.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/support/raw_ostream.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <map>
#include <memory>

using namespace vorl;

namespace {
/// A module of N generated functions, parsed once per size.
struct Functions {
  explicit Functions(unsigned n) : text(bench::generateFunctions(n)) {
    DialectRegistry registry;
    registerAllDialects(registry);
    context.loadDialects(registry);
    module = parseSourceString(text, &context, "gen.vorl");
    if (!module)
      std::abort();
    raw_string_ostream os(printed);
    module.get()->print(os);
    Block *body = module.get().getBody();
    // The function edited by the one-function benchmarks: the middle one.
    size_t count = 0;
    for (Operation &op : *body)
      (void)op, ++count;
    edited = &body->front();
    for (size_t i = 0; i < count / 2; ++i)
      edited = edited->getNextNode();
  }
  VORLContext context;
  std::string text, printed;
  OwningOpRef<ModuleOp> module;
  Operation *edited = nullptr;
};

Functions &functions(unsigned n) {
  static std::map<unsigned, std::unique_ptr<Functions>> cache;
  auto &f = cache[n];
  if (!f)
    f = std::make_unique<Functions>(n);
  return *f;
}

Functions &fixture(benchmark::State &state) {
  Functions &f = functions(unsigned(state.range(0)));
  state.counters["bytes"] = double(f.printed.size());
  return f;
}

//===--- The whole module, as every candidate costs today ---===//

void BM_WholeClone(benchmark::State &state) {
  Functions &f = fixture(state);
  for (auto _ : state) {
    Operation *copy = f.module.get()->clone();
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    copy->erase();
    state.ResumeTiming();
  }
}

void BM_WholePrint(benchmark::State &state) {
  Functions &f = fixture(state);
  std::string out;
  for (auto _ : state) {
    out.clear();
    raw_string_ostream os(out);
    f.module.get()->print(os);
    os.flush();
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_WholeHash(benchmark::State &state) {
  Functions &f = fixture(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(XXH3_128bits(f.printed.data(), f.printed.size()));
}

void BM_WholeVerify(benchmark::State &state) {
  Functions &f = fixture(state);
  for (auto _ : state)
    if (failed(verify(f.module.get())))
      state.SkipWithError("does not verify");
}

/// What the tester does for every candidate: verify and print in one walk.
void BM_WholeVerifyAndPrint(benchmark::State &state) {
  Functions &f = fixture(state);
  std::string out;
  for (auto _ : state) {
    out.clear();
    raw_string_ostream os(out);
    if (failed(verifyAndPrint(f.module.get(), os)))
      state.SkipWithError("does not verify");
    os.flush();
  }
}

//===--- One function ---===//

/// A copy of the edited function alone: what a candidate that shares the
/// other functions with the best module would copy.
void BM_EditCloneFunction(benchmark::State &state) {
  Functions &f = fixture(state);
  for (auto _ : state) {
    Operation *copy = f.edited->clone();
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    copy->destroy();
    state.ResumeTiming();
  }
}

#define SIZES ->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_WholeClone) SIZES;
BENCHMARK(BM_WholePrint) SIZES;
BENCHMARK(BM_WholeHash) SIZES;
BENCHMARK(BM_WholeVerify) SIZES;
BENCHMARK(BM_WholeVerifyAndPrint) SIZES;
BENCHMARK(BM_EditCloneFunction) SIZES;
} // namespace

BENCHMARK_MAIN();
