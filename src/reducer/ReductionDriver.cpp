//===- ReductionDriver.cpp - One whole reduction of a module ---------------===//
#include "vorl/reducer/ReductionDriver.h"

#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/reducer/Minimality.h"
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/Passes.h"
#include "vorl/reducer/ReductionSession.h"
#include "vorl/reducer/TestCommand.h"

#include <filesystem>
#include <mutex>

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
    // Also at the same size: a pass's kept same-size step (a constant shrunk
    // in value) must reach the result.
    if (report.verdict == Tester::Interesting && isSimpler(report.text, *driver.best)) {
      size_t previous = driver.best->size();
      driver.best = std::make_shared<const std::string>(report.text.data(), report.text.size());
      driver.runner->retestAhead(*driver.best);
      if (driver.observer)
        driver.observer->newBestShared(driver.best, previous, driver.pass);
    }
  }
  bool firstTimedOut = false;
  std::chrono::microseconds firstTime{0}; ///< the input's test wall time

private:
  ReductionDriver &driver;
};

namespace {
/// A time limit derived from the preflight is at least this.
constexpr std::chrono::milliseconds leastDerivedTimeout{10000};

std::string printed(Operation *op) {
  std::string text;
  raw_string_ostream os(text);
  op->print(os);
  return text;
}

/// The reduction passes of `pm`, in the order they run (null for another
/// pass).
std::vector<TestedPass *> reductionPasses(OpPassManager &pm, std::vector<Pass *> &passes) {
  std::vector<TestedPass *> tested;
  pm.forEachPass([&](Pass &p) {
    passes.push_back(&p);
    tested.push_back(dynamic_cast<TestedPass *>(&p));
  });
  return tested;
}

/// What follows the `index`-th pass of `tested` (the pipeline's passes, null
/// for one that is not a reduction pass): the plans of the passes after it,
/// then of the next round's first, up to one that makes no plan.
FollowingPlans followingPlans(std::vector<TestedPass *> tested, size_t index) {
  return [tested = std::move(tested), index](size_t k, ModuleOp module) -> std::unique_ptr<SearchPlan> {
    size_t n = tested.size();
    if (k >= n - index)
      return nullptr;
    TestedPass *pass = tested[(index + 1 + k) % n];
    return pass ? pass->planOn(module) : nullptr;
  };
}

/// Names each pass to the runner and the observer as it starts.
class PhaseTracker : public PassInstrumentation {
public:
  PhaseTracker(std::string &pass, TestRunner &runner, std::function<void(const std::string &)> nameOthers,
               ReductionObserver *observer, unsigned round)
      : pass(pass), runner(runner), nameOthers(std::move(nameOthers)), observer(observer), round(round) {}
  void runBeforePass(Pass *p, Operation *) override {
    pass = p->getArgument().str();
    runner.setPhase(pass);
    nameOthers(pass);
    if (observer) {
      observer->passStarted(pass, round);
      observer->passDetails(*p);
    }
  }

private:
  std::string &pass;
  TestRunner &runner;
  std::function<void(const std::string &)> nameOthers;
  ReductionObserver *observer;
  unsigned round;
};

} // namespace

ReductionDriver::ReductionDriver(VORLContext &context, ReductionOptions opts, ReductionObserver *observer)
    : context(context), options(std::move(opts)), observer(observer), watcher(std::make_unique<Watcher>(*this)) {
  // The default pipeline is built from text: its passes must be known, also
  // to a host that registered none.
  static std::once_flag registered;
  std::call_once(registered, [] {
    registerStandardPasses();
    registerReducerPasses();
  });
}

ReductionDriver::~ReductionDriver() = default;

ArrayRef<PipelineStage> vorl::getDefaultPipeline(size_t inputBytes) {
  // Past what the halving search keeps: the optimisation pipelines' results,
  // single ops with their results forwarded, then the structural rewrites.
  static const PipelineStage stages[] = {
      {"reduction-tree", {}},
      {"opt-reduction-pass", {{"opt-pass", "canonicalize"}}},
      {"opt-reduction-pass", {{"opt-pass", "symbol-dce"}}},
      {"opt-reduction-pass", {{"opt-pass", "cse"}}},
      {"delta-reduction", {}},
      {"structural-reduction", {}},
  };
  // A big module first loses whole functions to delta-reduction: it skips
  // without a test every set whose removal would leave a call (or another
  // use of a symbol) behind, where the halving search copies, verifies and
  // tests a module per set, and most sets of a real module's functions are
  // called by the others.
  static const PipelineStage bigStages[] = {
      {"delta-reduction", {}},
      {"reduction-tree", {}},
      {"opt-reduction-pass", {{"opt-pass", "canonicalize"}}},
      {"opt-reduction-pass", {{"opt-pass", "symbol-dce"}}},
      {"opt-reduction-pass", {{"opt-pass", "cse"}}},
      {"structural-reduction", {}},
  };
  if (inputBytes >= bigInputBytes)
    return bigStages;
  return stages;
}

std::string vorl::printPipeline(ArrayRef<PipelineStage> stages) {
  std::string text = "builtin.module(";
  for (size_t i = 0; i < stages.size(); ++i) {
    if (i)
      text += ',';
    text += stages[i].pass;
    for (size_t k = 0; k < stages[i].options.size(); ++k) {
      text += k ? ' ' : '{';
      text += stages[i].options[k].first;
      text += '=';
      text += stages[i].options[k].second;
    }
    if (!stages[i].options.empty())
      text += '}';
  }
  return text + ")";
}

LogicalResult ReductionDriver::buildPipeline(OpPassManager &pm, std::string &message) const {
  // The default pipeline is built from its text, as a pipeline given as text is.
  std::string text = options.pipeline.empty() ? printPipeline(getDefaultPipeline(inputBytes)) : options.pipeline;
  std::string parseErrors;
  raw_string_ostream errorStream(parseErrors);
  if (failed(parsePassPipeline(text, pm, errorStream))) {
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
  if (failed(buildPipeline(pm, message)))
    return failure();
  // A pipeline that a pass runs (opt-pass) is text too: checked here, before
  // any test, and not only once the pass gets to it.
  LogicalResult result = success();
  pm.forEachPass([&](Pass &p) {
    using StringOption = detail::PassOptions::Option<std::string>;
    for (detail::PassOptions::OptionBase *option : p.getPassOptions().getOptions()) {
      auto *text = option->getArgStr() == "opt-pass" ? dynamic_cast<StringOption *>(option) : nullptr;
      if (failed(result) || !text || text->getValue().empty())
        continue;
      PassManager inner(&context, "builtin.module", OpPassManager::Nesting::Explicit); // as the pass parses it
      std::string errors;
      raw_string_ostream errorStream(errors);
      if (failed(parsePassPipeline(text->getValue(), inner, errorStream))) {
        errorStream.flush();
        StringRef rest(errors);
        rest.consume_front("error: ");
        message = "error: in the opt-pass option of '" + p.getArgument().str() + "': " + rest.str();
        result = failure();
      }
    }
  });
  return result;
}

ReductionSummary ReductionDriver::getSummary() const {
  ReductionSummary summary;
  summary.inputBytes = inputBytes;
  summary.bestBytes = best->size();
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
  summary.testTimeout = getTestTimeout();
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
  runnerOptions.launcher = options.launcher;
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
  std::vector<Pass *> passes;
  std::vector<TestedPass *> tested = reductionPasses(pm, passes);
  for (size_t i = 0; i < tested.size(); ++i)
    if (tested[i]) {
      tested[i]->setTestOracle(&runnerFor(tested[i]->getTestProgram(), tested[i]->getTestArgs()));
      tested[i]->setFollowingPlans(followingPlans(tested, i));
    }
}

std::string ReductionDriver::runnerFailure() const {
  if (runner && runner->hasFailed())
    return runner->getFailure();
  for (const OtherTest &other : otherTests)
    if (other.runner->hasFailed())
      return other.runner->getFailure();
  return "";
}

ReductionStatus ReductionDriver::startRun(ModuleOp module, OpPassManager *pipeline,
                                         std::shared_ptr<const std::string> text) {
  start = std::chrono::steady_clock::now();
  best = text ? std::move(text) : std::make_shared<const std::string>(printed(module.getOperation()));
  inputBytes = best->size();
  runner.reset();
  otherTests.clear();
  runner = std::make_unique<TestRunner>(runnerOptions(), watcher.get());

  // The preflight: interesting on the input, and (a warning) not on an
  // empty module.
  pass = "preflight";
  if (observer)
    observer->passStarted(pass, 0);
  // Both at once: the second answer is only a warning.
  std::shared_ptr<const std::string> input = best;
  StringRef candidates[] = {*input, "builtin.module {\n}\n"};
  Tester::Interestingness verdicts[2] = {Tester::Untested, Tester::Untested};
  {
    // Meanwhile, for the other jobs: what the first pass asks first.
    ScopedTestOracle attached(context, *runner);
    std::unique_ptr<SearchPlan> firstPlan;
    std::optional<IdlePath> first;
    TestedPass *firstPass = nullptr;
    if (pipeline) {
      handOverRunners(*pipeline);
      std::vector<Pass *> passes;
      std::vector<TestedPass *> tested = reductionPasses(*pipeline, passes);
      firstPass = tested.empty() ? nullptr : tested.front();
    }
    // While the time limit is still to be derived from the preflight,
    // guesses run under the least it can be.
    if (options.deriveTimeout && options.testTimeout == 0)
      runner->setGuessTimeout(leastDerivedTimeout);
    // Not on a big input: there the first steps' candidates cost more to
    // make and hold than the preflight's test time they would save.
    if (firstPass && runner->takesGuesses() && inputBytes < bigInputBytes &&
        (firstPlan = firstPass->planOn(module))) {
      runner->askSoon(candidates);
      guessFirstSteps(*firstPlan, firstPass->getFollowingPlans(), *runner);
      first.emplace(runner->makeTester(), context, *firstPlan, firstPass->getFollowingPlans());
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
        std::chrono::duration_cast<std::chrono::milliseconds>(10 * watcher->firstTime), leastDerivedTimeout));
  return ReductionStatus::Reduced;
}

bool ReductionDriver::retestBest(std::string &failure, bool &ranAlone) {
  ranAlone = false;
  if (runner)
    if (std::optional<Tester::Interestingness> verdict = runner->retestedVerdict(*best))
      return *verdict == Tester::Interesting;
  ranAlone = true;
  return isStillInteresting(runnerOptions(), *best, failure);
}

MinimalityReport ReductionDriver::checkMinimal(ModuleOp module, ReductionStatus &status) {
  status = startRun(module, nullptr);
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

ReductionStatus ReductionDriver::run(ModuleOp module, std::shared_ptr<const std::string> text) {
  // The default pipeline fits the size.
  inputBytes = text ? text->size() : getPrintedSize(module.getOperation());
  auto firstRound = std::make_unique<PassManager>(&context);
  if (failed(buildPipeline(*firstRound, error)))
    return ReductionStatus::PipelineFailed;
  ReductionStatus started = startRun(module, firstRound.get(), std::move(text));
  if (started != ReductionStatus::Reduced)
    return started;
  ScopedTestOracle attached(context, *runner);
  for (rounds = 1; options.maxRounds == 0 || rounds <= options.maxRounds; ++rounds) {
    size_t before = best->size();
    std::unique_ptr<PassManager> next = std::move(firstRound);
    if (!next) {
      next = std::make_unique<PassManager>(&context);
      if (failed(buildPipeline(*next, error)))
        return ReductionStatus::PipelineFailed;
    }
    PassManager &pm = *next;
    handOverRunners(pm);
    pm.addInstrumentation(std::make_unique<PhaseTracker>(
                                  pass, *runner,
                                  [this](const std::string &phase) {
                                    for (OtherTest &other : otherTests)
                                      other.runner->setPhase(phase);
                                  },
                                  observer, rounds));
    LogicalResult ran = pm.run(module.getOperation());
    if (std::string failed = runnerFailure(); !failed.empty()) {
      error = failed;
      return ReductionStatus::TestFailed;
    }
    if (failed(ran)) {
      error = "the pass '" + pass + "' stopped in round " + std::to_string(rounds);
      return ReductionStatus::PipelineFailed;
    }
    // A pass with a test of its own may leave a smaller module that this
    // test has not seen: it becomes the best only if this test agrees. One
    // as large as the best becomes it too (a cache hit, as a pass kept it):
    // the passes build on their kept same-size steps (an operand moved
    // nearer), so the result is the module they would go on from.
    std::string result = printed(module.getOperation());
    if (result != *best && result.size() <= best->size() && runner->test(result) == Tester::Interesting &&
        result != *best) {
      size_t previous = best->size();
      best = std::make_shared<const std::string>(std::move(result));
      runner->retestAhead(*best);
      if (observer)
        observer->newBestShared(best, previous, pass);
    }
    if (best->size() >= before)
      break;
  }
  if (options.maxRounds && rounds > options.maxRounds)
    rounds = options.maxRounds;
  return ReductionStatus::Reduced;
}
