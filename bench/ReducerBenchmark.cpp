// What one interestingness test costs the reducer: Tester::isInteresting
// (verify, print, write, spawn, remove) against writing the same bytes to a
// new file and spawning the same program, on a 10,000-operation module.
#include "ModuleGenerator.h"

#include "dialects/Dialects.h"
#include "host/ir/AsmParser.h"
#include "host/ir/Context.h"
#include "host/ir/Verifier.h"
#include "host/support/FileSystem.h"
#include "host/support/Program.h"
#include "host/support/SmallString.h"
#include "reducer/Tester.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace vorl;

namespace {
struct Fixture {
  Fixture() {
    DialectRegistry registry;
    registerAllDialects(registry);
    context.loadDialects(registry);
    module = parseSourceString(bench::generateModule(10000), &context, "gen.vorl");
    raw_string_ostream os(text);
    module.get()->print(os);
  }
  VORLContext context;
  OwningOpRef<ModuleOp> module;
  std::string text;
};
Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_TesterIsInteresting(benchmark::State &state) {
  Fixture &f = fixture();
  Tester tester("/bin/true", {});
  for (auto _ : state) {
    auto result = tester.isInteresting(f.module.get());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.text.size()));
}
BENCHMARK(BM_TesterIsInteresting)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// The floor: the same bytes to a new file, the same program, the file removed.
void BM_BareWriteAndSpawn(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state) {
    int fd;
    SmallString<128> path;
    if (sys::fs::createTemporaryFile("bare", "vorl", fd, path))
      state.SkipWithError("no temporary file");
    if (::write(fd, f.text.data(), f.text.size()) != ssize_t(f.text.size()))
      state.SkipWithError("short write");
    ::close(fd);
    StringRef args[] = {path.str(), path.str()};
    sys::ExecuteAndWait("/bin/true", args);
    ::unlink(path.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.text.size()));
}
BENCHMARK(BM_BareWriteAndSpawn)->Unit(benchmark::kMicrosecond)->UseRealTime();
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
      out.os() << f.text;
    out.os().close();
    StringRef args[] = {path.str(), path.str()};
    sys::ExecuteAndWait("/bin/true", args);
  }
}
BENCHMARK(BM_TesterStepsInline)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
