// vorl-bench-candidates FILE [COUNT] [--no-test]: the reducer's own cost per
// candidate on a real-sized module with the host's caches. FILE is parsed
// once and its text cache and module verifier set up; then COUNT candidates
// (default 100) each change one of the first 20 functions: a ModuleEdit's
// copy of it with one nested op's attributes changed, printed from the
// cache, keyed, verified, written to a new file and run through /bin/true
// (not with --no-test: a big write leaves the caches cold for the next
// candidate), then undone. Prints the set-up times, the mean time per
// candidate of our own and for the write and spawn, and the peak memory.
#include "vorl/dialects/Dialects.h"
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/ModuleEdit.h"
#include "vorl/host/ir/ModuleText.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/MemoryBuffer.h"
#include "vorl/host/support/Program.h"
#include "vorl/host/support/SmallString.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace vorl;
using Clock = std::chrono::steady_clock;

static double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int main(int argc, char **argv) {
  bool test = !(argc > 1 && StringRef(argv[argc - 1]) == "--no-test");
  if (!test)
    --argc;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vorl-bench-candidates FILE [COUNT] [--no-test]\n");
    return 2;
  }
  unsigned count = argc == 3 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 100;
  VORLContext context;
  DialectRegistry registry;
  registerAllDialects(registry);
  context.loadDialects(registry);
  context.allowUnregisteredDialects();

  auto start = Clock::now();
  OwningOpRef<ModuleOp> module = parseSourceFile(argv[1], &context);
  if (!module)
    return 1;
  double parseMs = msSince(start);
  Operation *root = module.get().getOperation();
  start = Clock::now();
  ModuleTextCache cache;
  cache.reset(root);
  double textMs = msSince(start);
  start = Clock::now();
  ModuleVerifier checker;
  checker.reset(root);
  double symbolsMs = msSince(start);
  std::vector<Operation *> functions;
  for (Operation &op : *module.get().getBody())
    if (op.getNumRegions() && !op.getRegion(0).empty())
      functions.push_back(&op);
  if (functions.empty() || !cache.hasPieces()) {
    std::fprintf(stderr, "vorl-bench-candidates: no functions with pieces of their own\n");
    return 1;
  }

  double ownMs = 0, testMs = 0;
  size_t bytes = 0;
  for (unsigned i = 0; i < count; ++i) {
    // One of the first 20 functions: the same ones at every size of a
    // generated module.
    Operation *original = functions[(size_t(i) * 7919) % std::min<size_t>(functions.size(), 20)];
    auto candidateStart = Clock::now();
    auto edit = std::make_unique<ModuleEdit>(root);
    Operation *copy = edit->copy(original);
    Operation *first = nullptr;
    copy->walk([&](Operation *op) {
      if (!first && op != copy)
        first = op;
    });
    if (first)
      first->setAttr("edited", UnitAttr::get(&context));
    TopLevelChanges changes = edit->changes();
    const ModuleText &text = cache.candidate(changes);
    TextKey key = text.key();
    bool valid = succeeded(checker.verifyCandidate(changes));
    ownMs += msSince(candidateStart);
    auto testStart = Clock::now();
    int fd = -1;
    SmallString<128> path;
    if (test) {
      if (sys::fs::createTemporaryFile("vorl-bench", "vorl", fd, path) || text.writeTo(fd)) {
        std::fprintf(stderr, "vorl-bench-candidates: cannot write a candidate\n");
        return 1;
      }
      ::close(fd);
      StringRef args[] = {"/bin/true", path.str()};
      sys::ExecuteAndWait("/bin/true", args);
      ::unlink(path.c_str());
      testMs += msSince(testStart);
    }
    bytes += text.size();
    auto undoStart = Clock::now();
    edit.reset();
    ownMs += msSince(undoStart);
    if (!valid || key.size != text.size()) {
      std::fprintf(stderr, "vorl-bench-candidates: candidate %u does not verify\n", i);
      return 1;
    }
  }
  struct rusage self;
  ::getrusage(RUSAGE_SELF, &self);
  std::printf("%zu functions, %zu bytes printed; parse %.1f ms, text cache %.1f ms, symbols %.1f ms\n",
              functions.size(), cache.current().size(), parseMs, textMs, symbolsMs);
  std::printf("per candidate: %.3f ms of our own, %.3f ms to write %zu bytes and spawn /bin/true (x%.3f); "
              "peak memory %ld KiB\n",
              ownMs / count, testMs / count, bytes / count, testMs > 0 ? ownMs / testMs : 0.0, long(self.ru_maxrss));
  return 0;
}
