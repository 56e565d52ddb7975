//===- ReductionDriver.cpp - One whole reduction of a module ---------------===//
#include "vorl/reducer/ReductionDriver.h"

#include "PassGuesses.h"

#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/reducer/Minimality.h"
#include "vorl/reducer/Passes.h"
#include "vorl/reducer/TestCommand.h"

#include <filesystem>

using namespace vorl;

ReductionObserver::~ReductionObserver() = default;

/// Keeps the best module from the answers, in the order they are given.
class ReductionDriver::Watcher : public TestWatcher {
public:
  explicit Watcher(ReductionDriver &driver) : driver(driver) {}
  void testFinished(const TestReport &report) override {
    if (report.number == 1) {
      firstTimedOut = report.timedOut;
      firstTime = report.time;
    }
    if (driver.observer)
      driver.observer->testFinished(report);
    if (report.verdict == Tester::Interesting && report.bytes < driver.best.size()) {
      size_t previous = driver.best.size();
      driver.best.assign(report.text.data(), report.text.size());
      if (driver.observer)
        driver.observer->newBest(driver.best, previous, driver.pass);
    }
  }
  bool firstTimedOut = false;
  std::chrono::microseconds firstTime{0}; ///< the input's test wall time

private:
  ReductionDriver &driver;
};

namespace {
std::string printed(Operation *op) {
  std::string text;
  raw_string_ostream os(text);
  op->print(os);
  return text;
}

/// Names each pass to the runner and the observer as it starts.
/// The optimisation pipelines of the default pipeline's opt-reduction-pass
/// runs, in order.
const char *const defaultOptPipelines[] = {"canonicalize", "symbol-dce", "cse"};

/// What a run of opt-reduction-passes with `pipelines` will test on
/// `input`: each pass's output, both when the one before kept its output and
/// when it did not; nearest first, owned by the caller.
/// A copy of `input` after the optimisation pipeline `pipeline`, or null if
/// it fails; the caller owns it.
Operation *runOptPipeline(Operation *input, const char *pipeline) {
  Operation *output = input->clone(Operation::CloneOptions::all());
  PassManager pm(input->getName(), OpPassManager::Nesting(1));
  std::string errors;
  raw_string_ostream quiet(errors);
  if (succeeded(parsePassPipeline(pipeline, pm, quiet)) && succeeded(pm.run(output)))
    return output;
  output->destroy();
  return nullptr;
}

void collectOptChain(Operation *input, ArrayRef<const char *> pipelines, std::vector<Operation *> &out,
                     std::vector<Operation *> &outcomes) {
  if (pipelines.empty()) {
    outcomes.push_back(input);
    return;
  }
  Operation *output = runOptPipeline(input, pipelines.front());
  if (!output) {
    collectOptChain(input, pipelines.drop_front(), out, outcomes);
    return;
  }
  out.push_back(output);
  collectOptChain(input, pipelines.drop_front(), out, outcomes);
  collectOptChain(output, pipelines.drop_front(), out, outcomes);
}

/// Hands the runner the guesses of collectOptChain, the nearest last.
void guessOptChain(Operation *input, ArrayRef<const char *> pipelines, const Tester &tester) {
  std::vector<Operation *> guesses, outcomes;
  collectOptChain(input, pipelines, guesses, outcomes);
  // Further off: the first question of delta-reduction (which follows them
  // in the default pipeline) on each distinct outcome.
  std::vector<std::string> seen;
  for (Operation *outcome : outcomes) {
    std::string text = printed(outcome);
    if (std::find(seen.begin(), seen.end(), text) != seen.end())
      continue;
    seen.push_back(std::move(text));
    CandidateSource next = unchangedPath(*createDeltaReductionPlan(ModuleOp(outcome)));
    for (int i = 0; i < 4; ++i)
      if (OwningOpRef<ModuleOp> candidate = next())
        tester.speculate(candidate.get().getOperation());
  }
  for (auto it = guesses.rbegin(); it != guesses.rend(); ++it)
    tester.speculate(*it);
  for (Operation *op : guesses)
    op->destroy();
}

/// What the default pipeline asks, from the pass after the `done`-th on
/// (0: from the first optimisation pass) to the next round's reduction-tree,
/// should no pass keep anything more of the best module `best` (which the
/// running pass may change meanwhile: the guesses then start again on the
/// new one). Candidates made one at a time, for the runner's idle jobs.
CandidateSource defaultPipelineGuesses(VORLContext &context, const std::string &best, size_t done,
                                       const Tester &tester) {
  struct Guesses {
    Guesses(VORLContext &context, const std::string &best, const Tester &tester, size_t done)
        : context(context), best(best), tester(tester), done(done) {}
    VORLContext &context;
    const std::string &best;
    Tester tester;
    size_t done;
    OwningOpRef<ModuleOp> module; ///< the best, parsed
    size_t bytes = 0;             ///< its size
    size_t next = 0;              ///< the pass whose guesses come next (0: reduction-tree)
    CandidateSource current;
  };
  auto guesses = std::make_shared<Guesses>(context, best, tester, done);
  constexpr size_t optPasses = std::size(defaultOptPipelines);
  return [guesses]() -> OwningOpRef<ModuleOp> {
    Guesses &g = *guesses;
    if (!g.module || g.bytes != g.best.size()) {
      g.current = nullptr;
      ScopedDiagnosticHandler quiet(&g.context, [](Diagnostic &) { return success(); });
      g.module = parseSourceString(g.best, &g.context);
      g.bytes = g.best.size();
      g.next = g.done + 1;
      if (!g.module)
        return nullptr;
    }
    for (;;) {
      if (g.current) {
        if (OwningOpRef<ModuleOp> candidate = g.current())
          return candidate;
        g.current = nullptr;
      }
      size_t pass = g.next++;
      ModuleOp m = g.module.get();
      if (pass >= 1 && pass <= optPasses) {
        // Its output on the module as it is.
        if (Operation *output = runOptPipeline(m.getOperation(), defaultOptPipelines[pass - 1]))
          return OwningOpRef<ModuleOp>(ModuleOp(output));
      } else if (pass == optPasses + 1) {
        g.current = unchangedPath(*createDeltaReductionPlan(m));
      } else if (pass == optPasses + 2) {
        g.current = unchangedPath(*createStructuralReductionPlan(m));
      } else if (pass == optPasses + 3) {
        g.current = reductionTreeGuesses(m, g.tester);
      } else {
        return nullptr;
      }
    }
  };
}

/// Names each pass to the runner and the observer as it starts; before the
/// default pipeline's optimisation passes, hands the runner their guesses.
class PhaseTracker : public PassInstrumentation {
public:
  PhaseTracker(std::string &pass, const std::string &best, TestRunner &runner,
               std::function<void(const std::string &)> nameOthers, ReductionObserver *observer, unsigned round,
               bool guessOpts)
      : pass(pass), best(best), runner(runner), nameOthers(std::move(nameOthers)), observer(observer), round(round),
        guessOpts(guessOpts) {}
  void runBeforePass(Pass *p, Operation *op) override {
    bool firstOpt = p->getArgument() == "opt-reduction-pass" && pass != "opt-reduction-pass";
    pass = p->getArgument().str();
    runner.setPhase(pass);
    nameOthers(pass);
    if (observer)
      observer->passStarted(pass, round);
    bool guessing = guessOpts && runner.getOptions().jobs > 1 && runner.getOptions().cache;
    if (firstOpt && guessing)
      guessOptChain(op, defaultOptPipelines, runner.makeTester());
    // For jobs the pass leaves idle: what the passes after it ask should
    // this one keep nothing more.
    if (guessing && isa<ModuleOp>(op)) {
      Tester tester = runner.makeTester();
      later.emplace(tester, *op->getContext(), defaultPipelineGuesses(*op->getContext(), best, passIndex, tester));
    }
    ++passIndex;
  }
  void runAfterPass(Pass *, Operation *) override { later.reset(); }
  void runAfterPassFailed(Pass *, Operation *) override { later.reset(); }

private:
  std::string &pass;
  const std::string &best;
  TestRunner &runner;
  std::function<void(const std::string &)> nameOthers;
  ReductionObserver *observer;
  unsigned round;
  bool guessOpts;
  size_t passIndex = 0;
  std::optional<IdleGuesses> later;
};

} // namespace

ReductionDriver::ReductionDriver(VORLContext &context, ReductionOptions opts, ReductionObserver *observer)
    : context(context), options(std::move(opts)), observer(observer), watcher(std::make_unique<Watcher>(*this)) {}

ReductionDriver::~ReductionDriver() = default;

LogicalResult ReductionDriver::buildPipeline(OpPassManager &pm, std::string &message) const {
  if (options.pipeline.empty()) {
    ReductionTreePassOptions tree;
    tree.test = options.testProgram;
    tree.testArgs.assign(options.testArgs.begin(), options.testArgs.end());
    if (failed(pm.addPass(createReductionTreePass(std::move(tree)))))
      return failure();
    for (const char *opt : defaultOptPipelines) {
      OptReductionPassOptions o;
      o.optPass = opt;
      o.test = options.testProgram;
      o.testArgs.assign(options.testArgs.begin(), options.testArgs.end());
      if (failed(pm.addPass(createOptReductionPass(std::move(o)))))
        return failure();
    }
    // Past what the halving search keeps: single ops with their results
    // forwarded, then the structural rewrites.
    DeltaReductionPassOptions delta;
    delta.test = options.testProgram;
    delta.testArgs.assign(options.testArgs.begin(), options.testArgs.end());
    if (failed(pm.addPass(createDeltaReductionPass(std::move(delta)))))
      return failure();
    StructuralReductionPassOptions structural;
    structural.test = options.testProgram;
    structural.testArgs.assign(options.testArgs.begin(), options.testArgs.end());
    return pm.addPass(createStructuralReductionPass(std::move(structural)));
  }
  std::string parseErrors;
  raw_string_ostream errorStream(parseErrors);
  if (failed(parsePassPipeline(options.pipeline, pm, errorStream))) {
    errorStream.flush();
    message = parseErrors;
    return failure();
  }
  // Reduction passes that name no test (or an empty one) take the
  // driver's, set as values: no quoting to get wrong.
  pm.forEachPass([&](Pass &p) {
    using StringOption = detail::PassOptions::Option<std::string>;
    using StringList = detail::PassOptions::ListOption<std::string>;
    StringOption *test = nullptr;
    StringList *args = nullptr;
    for (detail::PassOptions::OptionBase *option : p.getPassOptions().getOptions()) {
      if (option->getArgStr() == "test")
        test = dynamic_cast<StringOption *>(option);
      else if (option->getArgStr() == "test-arg")
        args = dynamic_cast<StringList *>(option);
    }
    if (!test || !test->getValue().empty())
      return;
    *test = options.testProgram;
    if (args && args->empty())
      *args = ArrayRef<std::string>(options.testArgs);
  });
  return success();
}

LogicalResult ReductionDriver::checkPipeline(std::string &message) {
  PassManager pm(&context);
  return buildPipeline(pm, message);
}

ReductionSummary ReductionDriver::getSummary() const {
  ReductionSummary summary;
  summary.inputBytes = inputBytes;
  summary.bestBytes = best.size();
  summary.rounds = rounds;
  if (runner)
    summary.tests = runner->getStatistics();
  // The passes' other tests count too.
  for (const OtherTest &other : otherTests) {
    TestRunnerStatistics stats = other.runner->getStatistics();
    summary.tests.answers += stats.answers;
    summary.tests.testsRun += stats.testsRun;
    summary.tests.cacheHits += stats.cacheHits;
    summary.tests.timedOut += stats.timedOut;
    summary.tests.speculativeUnused += stats.speculativeUnused;
    summary.tests.testTime += stats.testTime;
  }
  summary.wallTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return summary;
}

std::chrono::milliseconds ReductionDriver::getTestTimeout() const {
  return runner ? runner->getTimeout() : std::chrono::seconds(options.testTimeout);
}

TestRunnerOptions ReductionDriver::runnerOptions() const {
  TestRunnerOptions runnerOptions;
  runnerOptions.testProgram = options.testProgram;
  runnerOptions.testArgs = options.testArgs;
  runnerOptions.candidateName = options.inputName;
  runnerOptions.zeroIsInteresting = options.zeroIsInteresting;
  runnerOptions.jobs = options.jobs;
  runnerOptions.cache = options.cache;
  runnerOptions.timeout = runner ? runner->getTimeout() : std::chrono::seconds(options.testTimeout);
  runnerOptions.showTestErrors = options.showTestErrors;
  runnerOptions.saveTempsDir = options.saveTempsDir;
  runnerOptions.inProcessTest = options.inProcessTest;
  return runnerOptions;
}

namespace {
/// `program` resolved as a test starts it, with links followed: two names
/// of one program give one string.
std::string programIdentity(StringRef program) {
  std::string resolved = TestCommand::resolveProgram(program);
  if (char *real = ::realpath(resolved.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  return resolved;
}
} // namespace

TestRunner &ReductionDriver::runnerFor(StringRef program, ArrayRef<std::string> args) {
  std::string identity = programIdentity(program);
  auto sameArgs = [&](ArrayRef<std::string> other) { return std::equal(args.begin(), args.end(), other.begin(), other.end()); };
  if (identity == programIdentity(options.testProgram) && sameArgs(options.testArgs))
    return *runner;
  for (OtherTest &other : otherTests)
    if (other.program == identity && sameArgs(other.args))
      return *other.runner;
  // Another test: a runner of its own with the run's settings.
  TestRunnerOptions settings = runnerOptions();
  settings.testProgram = program.str();
  settings.testArgs.assign(args.begin(), args.end());
  settings.inProcessTest = nullptr;
  if (!settings.saveTempsDir.empty()) {
    settings.saveTempsDir += "/test-" + std::to_string(otherTests.size() + 2);
    std::error_code ec;
    std::filesystem::create_directory(settings.saveTempsDir, ec);
  }
  otherTests.push_back({identity, settings.testArgs, std::make_unique<TestRunner>(std::move(settings))});
  otherTests.back().runner->setPhase(pass);
  return *otherTests.back().runner;
}

void ReductionDriver::handOverRunners(OpPassManager &pm) {
  pm.forEachPass([&](Pass &p) {
    if (auto *tested = dynamic_cast<TestedPass *>(&p))
      tested->setTestOracle(&runnerFor(tested->getTestProgram(), tested->getTestArgs()));
  });
}

std::string ReductionDriver::runnerFailure() const {
  if (runner && runner->hasFailed())
    return runner->getFailure();
  for (const OtherTest &other : otherTests)
    if (other.runner->hasFailed())
      return other.runner->getFailure();
  return "";
}

ReductionStatus ReductionDriver::startRun(ModuleOp module) {
  start = std::chrono::steady_clock::now();
  best = printed(module.getOperation());
  inputBytes = best.size();
  runner.reset();
  otherTests.clear();
  runner = std::make_unique<TestRunner>(runnerOptions(), watcher.get());

  // The preflight: interesting on the input, and (a warning) not on an
  // empty module.
  pass = "preflight";
  if (observer)
    observer->passStarted(pass, 0);
  // Both at once: the second answer is only a warning.
  std::string input = best;
  StringRef candidates[] = {input, "builtin.module {\n}\n"};
  Tester::Interestingness verdicts[2] = {Tester::Untested, Tester::Untested};
  {
    // Meanwhile, for the other jobs: what the first pass asks first.
    ScopedTestOracle attached(context, *runner);
    std::optional<IdleGuesses> first;
    if (options.pipeline.empty() && options.jobs > 1 && options.cache) {
      auto snapshot = std::make_shared<OwningOpRef<ModuleOp>>(
          ModuleOp(module.getOperation()->clone(Operation::CloneOptions::all())));
      Tester tester = runner->makeTester();
      first.emplace(tester, context,
                    [snapshot, guesses = reductionTreeGuesses(snapshot->get(), tester)] { return guesses(); });
    }
    runner->evaluate(candidates, MutableArrayRef<Tester::Interestingness>(verdicts, 2));
  }
  if (runner->hasFailed()) {
    error = runner->getFailure();
    return ReductionStatus::TestFailed;
  }
  if (verdicts[0] != Tester::Interesting)
    return watcher->firstTimedOut ? ReductionStatus::TimedOutOnInput : ReductionStatus::NotInteresting;
  emptyInteresting = verdicts[1] == Tester::Interesting;
  if (options.deriveTimeout && options.testTimeout == 0)
    runner->setTimeout(std::max<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(10 * watcher->firstTime), std::chrono::seconds(10)));
  return ReductionStatus::Reduced;
}

MinimalityReport ReductionDriver::checkMinimal(ModuleOp module, ReductionStatus &status) {
  status = startRun(module);
  if (status != ReductionStatus::Reduced)
    return {};
  ScopedTestOracle attached(context, *runner);
  pass = "check-minimal";
  runner->setPhase(pass);
  MinimalityReport report = checkMinimality(module, runner->makeTester());
  if (runner->hasFailed()) {
    error = runner->getFailure();
    status = ReductionStatus::TestFailed;
  }
  return report;
}

ReductionStatus ReductionDriver::run(ModuleOp module) {
  ReductionStatus started = startRun(module);
  if (started != ReductionStatus::Reduced)
    return started;
  ScopedTestOracle attached(context, *runner);
  for (rounds = 1; options.maxRounds == 0 || rounds <= options.maxRounds; ++rounds) {
    size_t before = best.size();
    PassManager pm(&context);
    if (failed(buildPipeline(pm, error)))
      return ReductionStatus::PipelineFailed;
    handOverRunners(pm);
    pm.addInstrumentation(std::make_unique<PhaseTracker>(
                                  pass, best, *runner,
                                  [this](const std::string &phase) {
                                    for (OtherTest &other : otherTests)
                                      other.runner->setPhase(phase);
                                  },
                                  observer, rounds,
                                                         /*guessOpts=*/options.pipeline.empty()));
    LogicalResult ran = pm.run(module.getOperation());
    if (std::string failed = runnerFailure(); !failed.empty()) {
      error = failed;
      return ReductionStatus::TestFailed;
    }
    if (failed(ran))
      return ReductionStatus::PipelineFailed;
    // A pass with a test of its own may leave a smaller module that this
    // test has not seen: it becomes the best only if this test agrees.
    std::string result = printed(module.getOperation());
    if (result.size() < best.size())
      (void)runner->test(result);
    if (best.size() >= before)
      break;
  }
  if (options.maxRounds && rounds > options.maxRounds)
    rounds = options.maxRounds;
  return ReductionStatus::Reduced;
}
