// What one candidate costs the reducer on modules of 20, 200 and 2,000
// functions of the same shape (about 100 ops each): cloning, printing,
// hashing and verifying the whole module, against the same steps for a
// candidate that changes one function.
#include "ModuleGenerator.h"

#include "vorl/dialects/Dialects.h"
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/AsmPrinter.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/ir/ModuleEdit.h"
#include "vorl/host/ir/ModuleText.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/Program.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/raw_ostream.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <map>
#include <memory>
#include <malloc.h>
#include <unistd.h>

using namespace vorl;

namespace {
void loadAllDialects(VORLContext &context) {
  DialectRegistry registry;
  registerAllDialects(registry);
  context.loadDialects(registry);
}

/// The first op nested in `top`.
Operation *firstNested(Operation *top) {
  Operation *first = nullptr;
  top->walk([&](Operation *op) {
    if (!first && op != top)
      first = op;
  });
  return first;
}

/// Writes a new file with `write`, runs /bin/true on it and removes it.
template <typename Write> void writeAndSpawn(benchmark::State &state, Write write) {
  int fd;
  SmallString<128> path;
  if (sys::fs::createTemporaryFile("vorl-bench", "vorl", fd, path) || write(fd))
    state.SkipWithError("cannot write");
  ::close(fd);
  StringRef args[] = {"/bin/true", path.str()};
  sys::ExecuteAndWait("/bin/true", args);
  ::unlink(path.c_str());
}

/// A module of N generated functions, parsed once per size.
struct Functions {
  explicit Functions(unsigned n) : text(bench::generateFunctions(n)) {
    loadAllDialects(context);
    module = parseSourceString(text, &context, "gen.vorl");
    if (!module)
      std::abort();
    raw_string_ostream os(printed);
    module.get()->print(os);
    // The function edited by the one-function benchmarks: f10, the same
    // function at every size (the generator makes f0, f1, ... alike).
    edited = &module.get().getBody()->front();
    for (int i = 0; i < 10; ++i)
      edited = edited->getNextNode();
    // The op of the edit: the first nested op of that function.
    inner = firstNested(edited);
    cache.reset(module.get().getOperation());
    checker.reset(module.get().getOperation());
  }
  /// The one-function edit and its undo: an attribute on one nested op.
  void edit() { inner->setAttr("edited", UnitAttr::get(&context)); }
  void undo() { inner->removeAttr("edited"); }
  VORLContext context;
  std::string text, printed;
  OwningOpRef<ModuleOp> module;
  Operation *edited = nullptr, *inner = nullptr;
  ModuleTextCache cache;
  ModuleVerifier checker;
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

/// The same with a mapping from the original to the copy, as the reducer's
/// nodes clone.
void BM_WholeCloneMapped(benchmark::State &state) {
  Functions &f = fixture(state);
  for (auto _ : state) {
    IRMapping mapping;
    Operation *copy = f.module.get()->clone(mapping);
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    copy->erase();
    mapping.clear();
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

/// The edited function's text printed anew, the rest reused, as pieces.
void BM_EditPrint(benchmark::State &state) {
  Functions &f = fixture(state);
  Operation *changed[] = {f.inner};
  f.edit();
  for (auto _ : state)
    benchmark::DoNotOptimize(f.cache.candidate({changed, {}}).size());
  f.undo();
}

/// The cache's key of a candidate's text (from the pieces' hashes).
void BM_EditKey(benchmark::State &state) {
  Functions &f = fixture(state);
  Operation *changed[] = {f.inner};
  f.edit();
  const ModuleText &text = f.cache.candidate({changed, {}});
  for (auto _ : state)
    benchmark::DoNotOptimize(text.key());
  f.undo();
}

void BM_EditVerify(benchmark::State &state) {
  Functions &f = fixture(state);
  Operation *changed[] = {f.inner};
  f.edit();
  for (auto _ : state)
    if (failed(f.checker.verifyCandidate({changed, {}})))
      state.SkipWithError("does not verify");
  f.undo();
}

/// A whole candidate as an edit with an undo: edit, text, key, verify, undo.
void BM_EditCandidate(benchmark::State &state) {
  Functions &f = fixture(state);
  Operation *changed[] = {f.inner};
  for (auto _ : state) {
    f.edit();
    const ModuleText &text = f.cache.candidate({changed, {}});
    benchmark::DoNotOptimize(text.key());
    if (failed(f.checker.verifyCandidate({changed, {}})))
      state.SkipWithError("does not verify");
    f.undo();
  }
}

/// The same as a copy of the one function swapped in for the original
/// (which the best module keeps) through a ModuleEdit: copy, edit, text,
/// key, verify, undo.
void BM_EditCandidateCopy(benchmark::State &state) {
  Functions &f = fixture(state);
  Operation *root = f.module.get().getOperation();
  for (auto _ : state) {
    ModuleEdit edit(root);
    Operation *copy = edit.copy(f.edited);
    firstNested(copy)->setAttr("edited", UnitAttr::get(&f.context));
    TopLevelChanges changes = edit.changes();
    const ModuleText &text = f.cache.candidate(changes);
    benchmark::DoNotOptimize(text.key());
    if (failed(f.checker.verifyCandidate(changes)))
      state.SkipWithError("does not verify");
  }
}

/// A candidate through to the test: the edit as above, then a new file
/// written from the pieces, /bin/true run on it, the file removed.
void BM_EditTest(benchmark::State &state) {
  Functions &f = fixture(state);
  Operation *changed[] = {f.inner};
  for (auto _ : state) {
    f.edit();
    const ModuleText &text = f.cache.candidate({changed, {}});
    benchmark::DoNotOptimize(text.key());
    if (failed(f.checker.verifyCandidate({changed, {}})))
      state.SkipWithError("does not verify");
    writeAndSpawn(state, [&](int fd) { return text.writeTo(fd); });
    f.undo();
  }
}

/// The floor of a test of a file that size: write it from one buffer, run
/// /bin/true on it, remove it.
void BM_WriteAndSpawnFloor(benchmark::State &state) {
  Functions &f = fixture(state);
  for (auto _ : state)
    writeAndSpawn(state, [&](int fd) { return sys::fs::writeAll(fd, f.printed.data(), f.printed.size()); });
}

/// Heap bytes held by the parsed module, by the text cache and by the
/// module verifier's symbol index, against the printed size.
void BM_Memory(benchmark::State &state) {
  unsigned n = unsigned(state.range(0));
  std::string source = bench::generateFunctions(n);
  double module = 0, text = 0, symbols = 0;
  for (auto _ : state) {
    VORLContext context;
    loadAllDialects(context);
    size_t start = mallinfo2().uordblks;
    auto parsed = parseSourceString(source, &context, "gen.vorl");
    size_t afterParse = mallinfo2().uordblks;
    auto cache = std::make_unique<ModuleTextCache>();
    cache->reset(parsed.get().getOperation());
    size_t afterText = mallinfo2().uordblks;
    auto checker = std::make_unique<ModuleVerifier>();
    checker->reset(parsed.get().getOperation());
    size_t afterSymbols = mallinfo2().uordblks;
    module = double(afterParse - start), text = double(afterText - afterParse);
    symbols = double(afterSymbols - afterText);
  }
  state.counters["printed"] = double(source.size());
  state.counters["module"] = module;
  state.counters["text_cache"] = text;
  state.counters["symbols"] = symbols;
}

#define SIZES ->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_WholeClone) SIZES;
BENCHMARK(BM_WholeCloneMapped) SIZES;
BENCHMARK(BM_WholePrint) SIZES;
BENCHMARK(BM_WholeHash) SIZES;
BENCHMARK(BM_WholeVerify) SIZES;
BENCHMARK(BM_WholeVerifyAndPrint) SIZES;
BENCHMARK(BM_EditCloneFunction) SIZES;
BENCHMARK(BM_EditPrint) SIZES;
BENCHMARK(BM_EditKey) SIZES;
BENCHMARK(BM_EditVerify) SIZES;
BENCHMARK(BM_EditCandidate) SIZES;
BENCHMARK(BM_EditCandidateCopy) SIZES;
BENCHMARK(BM_EditTest) SIZES->UseRealTime();
BENCHMARK(BM_WriteAndSpawnFloor) SIZES->UseRealTime();
BENCHMARK(BM_Memory)->Arg(20)->Arg(200)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
