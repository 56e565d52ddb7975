//===- vorl-reduce.cpp - Shrink an IR file while a test finds it interesting -===//
//
// Runs "reduction-tree", then "opt-reduction-pass" with canonicalize, with
// symbol-dce and with cse, then "delta-reduction" and "structural-reduction",
// all with the user's test, and repeats while a round makes the module
// smaller. Every module the test finds interesting and
// smaller than the best so far becomes the new best: with -o it is written
// there at once (atomically), so an interrupted run still leaves the best
// result; with standard output it is written when the run ends, however it
// ends. Exit status: 0 done, 1 the input or the run failed, 2 bad usage,
// 130/143 interrupted.
//
//===----------------------------------------------------------------------===//
#include "host/ir/AsmParser.h"
#include "host/ir/Context.h"
#include "host/pass/PassManager.h"
#include "host/support/CommandLine.h"
#include "host/support/FileSystem.h"
#include "host/support/MemoryBuffer.h"
#include "host/support/Program.h"
#include "host/support/Signals.h"
#include "host/support/SmallString.h"
#include "host/support/raw_ostream.h"
#include "reducer/Passes.h"
#include "reducer/ReductionNode.h"
#include "reducer/Tester.h"
#include "tools/ToolRegistration.h"

#include <cstring>

#include <atomic>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace vorl;
using Clock = std::chrono::steady_clock;

namespace {
cl::opt<std::string> inputFile(cl::Positional, cl::desc("<input file>"), cl::Required);
cl::opt<std::string> testProgram("test", cl::desc("The interestingness test: exits non-zero when its file (the last argument) still shows the behaviour"),
                                 cl::value_desc("program"), cl::Required);
cl::list<std::string> testArgs("test-arg", cl::desc("An argument passed to the test before the file (repeatable)"));
cl::opt<std::string> outputFile("o", cl::desc("Where the reduced module goes (default: standard output)"),
                                cl::value_desc("file"), cl::init(std::string("-")));
cl::opt<std::string> passPipeline("pass-pipeline", cl::desc("A pipeline to run instead of the default one"),
                                  cl::value_desc("pipeline"));
cl::opt<unsigned> maxRounds("rounds", cl::desc("Rounds of the default pipeline at most (0: until nothing shrinks)"),
                            cl::init(0u));
cl::opt<bool> allowUnregistered("allow-unregistered-dialect", cl::desc("Accept operations of dialects that are not loaded"));
cl::opt<unsigned> testTimeout("test-timeout",
                              cl::desc("Seconds a test may run; a test that runs longer is killed with all its children and "
                                       "counts as not interesting (default: no limit)"),
                              cl::value_desc("seconds"), cl::init(0u));
cl::opt<std::string> progressMode("progress", cl::desc("Progress on standard error: auto (when it is a terminal), always or never"),
                                  cl::value_desc("when"), cl::init(std::string("auto")));
cl::opt<bool> showStats("stats", cl::desc("Also print the cost per test (test program against reducer), the mean size of a "
                                          "tested file, peak memory and the most module copies alive at once"));

/// What the run knows about the tests so far.
struct RunState {
  Clock::time_point start = Clock::now();
  Clock::time_point lastProgress;
  unsigned tests = 0;
  std::chrono::microseconds testTime{0};
  unsigned long long testedBytes = 0;
  size_t inputSize = 0, bestSize = 0;
  std::string passName = "preflight";
  unsigned round = 0;
  bool progress = false;
  bool toStdout = true;
} state;

/// The best module so far, for the signal handler: swapped atomically,
/// never freed while it may be read.
std::atomic<std::string *> bestText{nullptr};

/// On SIGINT/SIGTERM: stop the running test and, when writing to standard
/// output, write the best module. Async-signal-safe.
void onInterrupt() {
  if (int child = sys::getRunningChild())
    ::kill(child, SIGKILL);
  if (state.toStdout)
    if (std::string *best = bestText.load())
      (void)sys::fs::writeAll(STDOUT_FILENO, best->data(), best->size());
}

double seconds(std::chrono::microseconds us) { return double(us.count()) / 1e6; }
double elapsed() {
  return seconds(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - state.start));
}

void showProgress(bool force = false) {
  if (!state.progress)
    return;
  auto now = Clock::now();
  if (!force && now - state.lastProgress < std::chrono::milliseconds(100))
    return;
  state.lastProgress = now;
  char line[256];
  double pct = state.inputSize ? 100.0 * double(state.bestSize) / double(state.inputSize) : 100.0;
  std::snprintf(line, sizeof(line), "\r\033[Ktests %u | best %zu bytes (%.1f%%) | round %u: %s | %.1fs", state.tests,
                state.bestSize, pct, state.round, state.passName.c_str(), elapsed());
  errs() << line;
}

class TrackPasses : public PassInstrumentation {
public:
  void runBeforePass(Pass *pass, Operation *) override {
    state.passName = pass->getArgument().str();
    showProgress(true);
  }
};

std::string printModule(Operation *op) {
  std::string text;
  raw_string_ostream os(text);
  op->print(os);
  return text;
}

std::string runProgram;
std::vector<std::string> runArgs;

/// Runs the test on `text` with its output captured; returns the exit status.
int probe(const std::string &text, std::string &output) {
  int fd;
  SmallString<128> path, logPath;
  int logFd;
  if (sys::fs::createTemporaryFile("vorl-reduce", "vorl", fd, path) ||
      sys::fs::createTemporaryFile("vorl-reduce-log", "txt", logFd, logPath))
    return -1;
  ToolOutputFile file(path.str(), fd), log(logPath.str(), logFd);
  file.os() << text;
  file.os().close();
  std::vector<StringRef> args{path.str()};
  for (const std::string &a : runArgs)
    args.push_back(a);
  args.push_back(path.str());
  std::optional<StringRef> redirects[] = {StringRef(""), logPath.str(), logPath.str()};
  std::string err;
  int status = sys::ExecuteAndWait(runProgram, args, std::nullopt, redirects, 0, 0, &err);
  if (status < 0)
    output = err;
  else if (auto buffer = MemoryBuffer::getFile(logPath.str()))
    output = (*buffer)->getBuffer().str();
  return status;
}

std::string tail(const std::string &text, unsigned lines) {
  size_t pos = text.size();
  while (lines-- && pos != std::string::npos && pos > 0)
    pos = text.rfind('\n', pos - 1);
  return pos == std::string::npos ? text : text.substr(pos + 1);
}
constexpr const char *timeoutWrapperFlag = "--vorl-test-timeout-wrapper";

/// The wrapper that runs a test with a time limit. Its argument vector is the
/// test protocol's with three entries after the file: the flag, the seconds
/// and the test program; the test gets the protocol's vector back. It runs in
/// a process group of its own, which is killed when time runs out; that run
/// counts as not interesting (status 0).
int runTestWithTimeout(int argc, char **argv) {
  if (argc < 5)
    return 0;
  unsigned seconds = unsigned(std::strtoul(argv[2], nullptr, 10));
  const char *program = argv[3];
  std::vector<char *> childArgs{argv[0]};
  for (int i = 4; i < argc; ++i)
    childArgs.push_back(argv[i]);
  childArgs.push_back(nullptr);
  std::string path = program;
  if (!StringRef(program).contains('/')) {
    auto found = sys::findProgramByName(program);
    if (!found) {
      errs() << "vorl-reduce: cannot find test program '" << program << "'\n";
      return 0;
    }
    path = *found;
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, childArgs.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errs() << "vorl-reduce: cannot run test program '" << program << "': " << std::strerror(rc) << '\n';
    return 0;
  }
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid)
      break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ::kill(-pid, SIGKILL); // the test and everything it started
      ::waitpid(pid, &status, 0);
      return 0;
    }
    if (pidfd >= 0) {
      pollfd pfd = {pidfd, POLLIN, 0};
      ::poll(&pfd, 1, int(std::min<long long>(left, 1000)));
    } else {
      ::usleep(10000);
    }
  }
  ::kill(-pid, SIGKILL); // leftovers of the test
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}
} // namespace

int main(int argc, char **argv) {
  if (argc > 1 && StringRef(argv[1]) == timeoutWrapperFlag)
    return runTestWithTimeout(argc, argv);
  registerToolPasses();
  cl::ParseCommandLineOptions(argc, argv,
                              "vorl-reduce: shrink an IR file while a test program keeps finding it interesting.\n"
                              "The test gets the candidate file as its last argument and exits non-zero when the\n"
                              "file still shows the behaviour (zero means not interesting).");
  if (progressMode.getValue() != "auto" && progressMode.getValue() != "always" && progressMode.getValue() != "never") {
    errs() << "vorl-reduce: error: --progress must be auto, always or never, not '" << progressMode.getValue() << "'\n";
    return 2;
  }
  state.progress = progressMode.getValue() == "always" || (progressMode.getValue() == "auto" && ::isatty(2));
  // The program and arguments every test run gets.
  runProgram = testProgram.getValue();
  runArgs.assign(testArgs.begin(), testArgs.end());
  if (testTimeout) {
    // The wrapper is this binary itself.
    char resolved[4096];
    ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
    if (n > 0) {
      runProgram.assign(resolved, size_t(n));
    } else {
      auto self = sys::findProgramByName(argv[0]);
      runProgram = self ? *self : std::string(argv[0]);
    }
    runArgs.insert(runArgs.begin(), {timeoutWrapperFlag, std::to_string(testTimeout.getValue()), testProgram.getValue()});
  }
  state.toStdout = outputFile.getValue() == "-";

  std::unique_ptr<VORLContext> contextOwner = createToolContext(allowUnregistered);
  VORLContext &context = *contextOwner;

  OwningOpRef<ModuleOp> module = parseSourceFile(inputFile.getValue(), &context);
  if (!module)
    return 1;
  std::string original = printModule(module.get());
  state.inputSize = state.bestSize = original.size();

  // Preflight: the test must find the input interesting.
  std::string output;
  int status = probe(original, output);
  if (status < 0) {
    errs() << "vorl-reduce: error: cannot run the test: " << output << '\n';
    return 1;
  }
  if (status == 0) {
    errs() << "vorl-reduce: error: the test does not find the input interesting (it exited with status 0; "
              "an interesting file needs a non-zero status)\n";
    if (!output.empty())
      errs() << "the end of its output:\n" << tail(output, 10);
    return 1;
  }
  std::string empty = "builtin.module {\n}\n";
  if (probe(empty, output) > 0)
    errs() << "vorl-reduce: warning: the test also finds an empty module interesting; it probably ignores its file\n";

  // The best module so far, from every interesting test run.
  bestText.store(new std::string(original));
  sys::SetInterruptCallback(onInterrupt);
  std::error_code writeError;
  auto keepBest = [&](const std::string &text) {
    std::string *previous = bestText.exchange(new std::string(text));
    delete previous;
    state.bestSize = text.size();
    if (!state.toStdout && !writeError)
      writeError = sys::fs::writeFileAtomically(outputFile.getValue(), [&](raw_ostream &os) { os << text; });
  };
  if (!state.toStdout)
    keepBest(original);
  // The candidate as the reducer wrote it, read before the test runs: the
  // test may change or delete its file.
  std::string candidate;
  bool haveCandidate = false;
  sys::setExecuteObserver(sys::ExecuteObserver{
      [&](ArrayRef<StringRef> args) {
        haveCandidate = false;
        if (args.empty())
          return;
        struct stat st;
        std::string path = args.back().str();
        if (::stat(path.c_str(), &st) != 0)
          return;
        state.testedBytes += (unsigned long long)st.st_size;
        if (size_t(st.st_size) >= state.bestSize)
          return; // cannot become the best
        if (auto buffer = MemoryBuffer::getFile(path)) {
          candidate = (*buffer)->getBuffer().str();
          haveCandidate = true;
        }
      },
      [&](ArrayRef<StringRef>, int result, const sys::ProcessStatistics &stats) {
        ++state.tests;
        state.testTime += stats.wallTime;
        if (result > 0 && haveCandidate && candidate.size() < state.bestSize)
          keepBest(candidate);
        showProgress();
      }});

  auto buildPipeline = [&](PassManager &pm) -> LogicalResult {
    if (!passPipeline.getValue().empty())
      return parsePassPipeline(passPipeline.getValue(), pm, errs());
    ReductionTreePassOptions tree;
    tree.test = runProgram;
    tree.testArgs.assign(runArgs.begin(), runArgs.end());
    if (failed(pm.addPass(createReductionTreePass(std::move(tree)))))
      return failure();
    for (const char *opt : {"canonicalize", "symbol-dce", "cse"}) {
      OptReductionPassOptions o;
      o.optPass = opt;
      o.test = runProgram;
      o.testArgs.assign(runArgs.begin(), runArgs.end());
      if (failed(pm.addPass(createOptReductionPass(std::move(o)))))
        return failure();
    }
    DeltaReductionPassOptions delta;
    delta.test = runProgram;
    delta.testArgs.assign(runArgs.begin(), runArgs.end());
    if (failed(pm.addPass(createDeltaReductionPass(std::move(delta)))))
      return failure();
    StructuralReductionPassOptions structural;
    structural.test = runProgram;
    structural.testArgs.assign(runArgs.begin(), runArgs.end());
    if (failed(pm.addPass(createStructuralReductionPass(std::move(structural)))))
      return failure();
    return success();
  };

  bool failedRun = false;
  for (unsigned round = 1; maxRounds == 0u || round <= maxRounds.getValue(); ++round) {
    state.round = round;
    size_t before = printModule(module.get()).size();
    PassManager pm(&context);
    if (failed(buildPipeline(pm)))
      return 1;
    pm.addInstrumentation(std::make_unique<TrackPasses>());
    if (failed(pm.run(module.get()))) {
      failedRun = true;
      break;
    }
    size_t after = printModule(module.get()).size();
    if (!passPipeline.getValue().empty() || after >= before)
      break;
  }
  sys::setExecuteObserver({});

  // The result: the reduced module, which the last tests found interesting.
  std::string result = printModule(module.get());
  if (result.size() <= state.bestSize)
    keepBest(result);
  std::string *best = bestText.load();
  if (state.progress)
    errs() << "\r\033[K";
  if (state.toStdout) {
    sys::SetInterruptCallback(nullptr);
    outs() << *best;
    outs().flush();
  } else if (writeError) {
    errs() << "vorl-reduce: error: cannot write '" << outputFile.getValue() << "': " << writeError.message() << '\n';
    return 1;
  }
  double total = elapsed(), testSeconds = seconds(state.testTime);
  double reducerSeconds = total > testSeconds ? total - testSeconds : 0.0;
  char summary[320];
  std::snprintf(summary, sizeof(summary),
                "vorl-reduce: %u tests, %zu -> %zu bytes (%.1f%% smaller) in %.2fs: %.2fs in the test, %.2fs in the reducer\n",
                state.tests, state.inputSize, best->size(),
                state.inputSize ? 100.0 * double(state.inputSize - best->size()) / double(state.inputSize) : 0.0, total,
                testSeconds, reducerSeconds);
  errs() << summary;
  if (showStats) {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    double perTest = state.tests ? 1000.0 / state.tests : 0.0;
    std::snprintf(summary, sizeof(summary),
                  "vorl-reduce: per test: %.3f ms in the test, %.3f ms in the reducer; %.0f bytes per tested file\n"
                  "vorl-reduce: peak memory %ld KiB; at most %zu module copies alive at once\n",
                  testSeconds * perTest, reducerSeconds * perTest,
                  state.tests ? double(state.testedBytes) / state.tests : 0.0, long(usage.ru_maxrss),
                  ReductionNode::getCopyCounts().peak);
    errs() << summary;
  }
  return failedRun ? 1 : 0;
}
