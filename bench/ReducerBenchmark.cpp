// What one interestingness test costs the reducer: Tester::isInteresting
// (verify, print, write, spawn, remove) against writing the same bytes to a
// new file and spawning the same program, on a 10,000-operation module.
#include "ModuleGenerator.h"

#include "vorl/dialects/Dialects.h"
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/Program.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/reducer/ReductionNode.h"
#include "vorl/reducer/TestRunner.h"
#include "vorl/reducer/Tester.h"

#include <map>
#include <memory>

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace vorl;

namespace {
using Fixture = bench::GeneratedModule;
Fixture &fixture(unsigned numOps = 10000) { return bench::generatedModule(numOps); }

void BM_TesterIsInteresting(benchmark::State &state) {
  Fixture &f = fixture(unsigned(state.range(0)));
  Tester tester("/bin/true", {});
  for (auto _ : state) {
    auto result = tester.isInteresting(f.module.get());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.printed.size()));
}
BENCHMARK(BM_TesterIsInteresting)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// `ask(tester, fixture)` in a loop with an attached TestRunner (cache off,
/// so that every call runs the program).
template <typename Ask> void runnerBenchmark(benchmark::State &state, Ask ask) {
  Fixture &f = fixture(unsigned(state.range(0)));
  TestRunnerOptions options;
  options.testProgram = "/bin/true";
  options.cache = false;
  TestRunner runner(options);
  ScopedTestOracle attached(*f.module.get()->getContext(), runner);
  Tester tester = runner.makeTester();
  for (auto _ : state) {
    auto result = ask(tester, f);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.printed.size()));
}

/// The same test through the reduction driver's path: the tester hands the
/// printed module to an attached TestRunner (hash, hand-over to a worker,
/// which writes the file and runs the program in a process group).
void BM_RunnerIsInteresting(benchmark::State &state) {
  runnerBenchmark(state, [](const Tester &tester, Fixture &f) { return tester.isInteresting(f.module.get()); });
}
BENCHMARK(BM_RunnerIsInteresting)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// The runner's part alone, for a candidate a plan made as text (from
/// reused pieces): hash, hand-over, folder, write, spawn, clean-up.
void BM_RunnerIsInterestingText(benchmark::State &state) {
  runnerBenchmark(state, [](const Tester &tester, Fixture &f) {
    return tester.isInteresting(*f.module.get()->getContext(), StringRef(f.printed));
  });
}
BENCHMARK(BM_RunnerIsInterestingText)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// The floor: the same bytes to a new file, the same program, the file removed.
void BM_BareWriteAndSpawn(benchmark::State &state) {
  Fixture &f = fixture(unsigned(state.range(0)));
  for (auto _ : state) {
    int fd;
    SmallString<128> path;
    if (sys::fs::createTemporaryFile("bare", "vorl", fd, path))
      state.SkipWithError("no temporary file");
    if (::write(fd, f.printed.data(), f.printed.size()) != ssize_t(f.printed.size()))
      state.SkipWithError("short write");
    ::close(fd);
    StringRef args[] = {path.str(), path.str()};
    sys::ExecuteAndWait("/bin/true", args);
    ::unlink(path.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.printed.size()));
}
BENCHMARK(BM_BareWriteAndSpawn)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// One splitting call on a root: two children, each a full module copy.
void BM_GenerateNewVariants(benchmark::State &state) {
  Fixture &f = fixture(unsigned(state.range(0)));
  Region &body = f.module.get().getBodyRegion();
  int count = 0;
  for (Operation &op : body.getOps())
    (void)op, ++count;
  size_t ops = 0;
  f.module.get()->walk([&](Operation *) { ++ops; });
  for (auto _ : state) {
    state.PauseTiming();
    SpecificBumpPtrAllocator<ReductionNode> arena;
    auto *root = new (arena.Allocate()) ReductionNode(nullptr, {{0, count}}, arena);
    (void)root->initialize(f.module.get(), body);
    root->update({Tester::Interesting, 1});
    state.ResumeTiming();
    benchmark::DoNotOptimize(root->generateNewVariants().size());
    state.PauseTiming();
    arena.DestroyAll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * 2 * ops)); // operations copied
}
BENCHMARK(BM_GenerateNewVariants)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
} // namespace


namespace {
/// The parts of a test, to see where its time goes.
void BM_TesterPartVerify(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(verify(f.module.get(), true));
}
BENCHMARK(BM_TesterPartVerify)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TesterPartPrintToNewFile(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state) {
    int fd;
    SmallString<128> path;
    (void)sys::fs::createTemporaryFile("part", "vorl", fd, path);
    ToolOutputFile out(path.str(), fd);
    f.module.get()->print(out.os());
    out.os().close();
  }
}
BENCHMARK(BM_TesterPartPrintToNewFile)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

namespace {
/// The tester's steps done inline, to compare with the call.
void BM_TesterStepsInline(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state) {
    if (state.range(0) & 1)
      benchmark::DoNotOptimize(verify(f.module.get(), true));
    int fd;
    SmallString<128> path;
    (void)sys::fs::createTemporaryFile("part", "vorl", fd, path);
    ToolOutputFile out(path.str(), fd);
    if (state.range(0) & 2)
      f.module.get()->print(out.os());
    else
      out.os() << f.printed;
    out.os().close();
    StringRef args[] = {path.str(), path.str()};
    sys::ExecuteAndWait("/bin/true", args);
  }
}
BENCHMARK(BM_TesterStepsInline)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
