// What starting a child costs, from a small process and from one with a
// large touched heap. posix_spawn should not care about the heap; a plain
// fork+exec, shown for contrast, copies the page tables of all of it.
#include "vorl/host/support/Program.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vorl;

namespace {
/// Holds `mib` MiB of heap with every page written, for the whole run.
std::vector<char> &touchedHeap(size_t mib) {
  static std::vector<char> heap;
  if (heap.size() != (mib << 20)) {
    std::vector<char>().swap(heap); // give the old pages back first
    heap.assign(mib << 20, 0);
    for (size_t i = 0; i < heap.size(); i += 4096)
      heap[i] = 1;
  }
  return heap;
}

void BM_ExecuteAndWaitTrue(benchmark::State &state) {
  auto &heap = touchedHeap(size_t(state.range(0)));
  benchmark::DoNotOptimize(heap.data());
  for (auto _ : state) {
    std::string err;
    if (sys::ExecuteAndWait("/bin/true", {"true"}, std::nullopt, {}, 0, 0, &err) != 0) {
      state.SkipWithError(err.c_str());
      break;
    }
  }
  state.counters["heap_MiB"] = double(state.range(0));
}
BENCHMARK(BM_ExecuteAndWaitTrue)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ForkExecTrueForContrast(benchmark::State &state) {
  auto &heap = touchedHeap(size_t(state.range(0)));
  benchmark::DoNotOptimize(heap.data());
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/true", "true", nullptr);
      _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
  }
  state.counters["heap_MiB"] = double(state.range(0));
}
BENCHMARK(BM_ForkExecTrueForContrast)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
