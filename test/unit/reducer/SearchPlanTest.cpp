// A search written as a SearchPlan: the same answers with one job or four,
// and with four, tests of later steps run ahead without any scheduling code
// in the search.
#include "IRTestUtil.h"
#include "RandomReduction.h"
#include "ReducerTestUtil.h"
#include "TempDir.h"

#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/IRMapping.h"
#include "vorl/reducer/Passes.h"
#include "vorl/reducer/SearchPlan.h"
#include "vorl/reducer/TestRunner.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace vorl;

namespace {
/// What making a candidate costs a plan and its copies: a sleep, and a
/// count of candidates made.
struct MakeCost {
  std::chrono::milliseconds sleep{0};
  std::atomic<size_t> made{0};
};

/// A toy search: each step offers one candidate, the module without its
/// first op; a kept one is removed, and the search ends at the first that
/// is not kept.
class DropFirstPlan : public SearchPlan {
public:
  explicit DropFirstPlan(ModuleOp module, std::shared_ptr<MakeCost> cost = nullptr)
      : module(module), cost(std::move(cost)) {}
  size_t count() override { return !done && !body().empty() ? 1 : 0; }
  OwningOpRef<ModuleOp> make(size_t) override {
    if (cost) {
      ++cost->made;
      std::this_thread::sleep_for(cost->sleep);
    }
    OwningOpRef<ModuleOp> copy(ModuleOp(module.getOperation()->clone(Operation::CloneOptions::all())));
    copy.get().getBody()->front().erase();
    return copy;
  }
  void advance(std::optional<size_t> kept, size_t) override {
    if (kept)
      body().front().erase();
    else
      done = true;
  }
  std::unique_ptr<SearchPlan> copy() const override {
    OwningOpRef<ModuleOp> clone(ModuleOp(module.getOperation()->clone(Operation::CloneOptions::all())));
    auto plan = std::make_unique<DropFirstPlan>(clone.get(), cost);
    plan->owned = std::move(clone);
    plan->done = done;
    return plan;
  }
  ModuleOp getModule() const override { return module; }

private:
  Block &body() const { return *module.getBody(); }
  OwningOpRef<ModuleOp> owned;
  ModuleOp module;
  std::shared_ptr<MakeCost> cost;
  bool done = false;
};

/// A toy search whose steps compare their candidates: each offers the
/// module without its first op and without its last; the smaller
/// interesting one (the first of equal ones) is kept, and the search ends
/// when neither is interesting.
class DropEndsPlan : public SearchPlan {
public:
  explicit DropEndsPlan(ModuleOp module) : module(module) {}
  size_t count() override { return !done && !body().empty() ? 2 : 0; }
  StepKind kind() override { return StepKind::Every; }
  OwningOpRef<ModuleOp> make(size_t i) override {
    OwningOpRef<ModuleOp> copy(ModuleOp(module.getOperation()->clone(Operation::CloneOptions::all())));
    Block &copied = *copy.get().getBody();
    (i ? copied.back() : copied.front()).erase();
    return copy;
  }
  void advance(std::optional<size_t>, size_t) override {}
  void advanceEvery(ArrayRef<Verdict> verdicts) override {
    std::optional<size_t> chosen;
    for (size_t i = 0; i < verdicts.size(); ++i)
      if (verdicts[i].first == Tester::Interesting && (!chosen || verdicts[i].second < verdicts[*chosen].second))
        chosen = i;
    if (!chosen)
      done = true;
    else
      (*chosen ? body().back() : body().front()).erase();
  }
  std::unique_ptr<SearchPlan> copy() const override {
    OwningOpRef<ModuleOp> clone(ModuleOp(module.getOperation()->clone(Operation::CloneOptions::all())));
    auto plan = std::make_unique<DropEndsPlan>(clone.get());
    plan->owned = std::move(clone);
    plan->done = done;
    return plan;
  }
  ModuleOp getModule() const override { return module; }

private:
  Block &body() const { return *module.getBody(); }
  OwningOpRef<ModuleOp> owned;
  ModuleOp module;
  bool done = false;
};

/// A toy search that goes on past what is not kept, as most do: step k
/// offers the module without its k-th op (a kept one is removed). It counts
/// the candidates it and its copies make once `failed` has failed.
class DropEachPlan : public SearchPlan {
public:
  DropEachPlan(ModuleOp module, const TestOracle &failed, size_t &madeAfter)
      : module(module), failed(failed), madeAfter(madeAfter) {}
  size_t count() override { return next < ops() ? 1 : 0; }
  OwningOpRef<ModuleOp> make(size_t) override {
    madeAfter += failed.hasFailed();
    OwningOpRef<ModuleOp> copy(ModuleOp(module.getOperation()->clone(Operation::CloneOptions::all())));
    at(copy.get()).erase();
    return copy;
  }
  void advance(std::optional<size_t> kept, size_t) override {
    if (kept)
      at(module).erase();
    else
      ++next;
  }
  std::unique_ptr<SearchPlan> copy() const override {
    OwningOpRef<ModuleOp> clone(ModuleOp(module.getOperation()->clone(Operation::CloneOptions::all())));
    auto plan = std::make_unique<DropEachPlan>(clone.get(), failed, madeAfter);
    plan->owned = std::move(clone);
    plan->next = next;
    return plan;
  }
  ModuleOp getModule() const override { return module; }

private:
  size_t ops() const { return module.getBody()->getOperations().size(); }
  Operation &at(ModuleOp in) const {
    auto it = in.getBody()->begin();
    for (size_t k = 0; k < next; ++k)
      ++it;
    return *it;
  }
  OwningOpRef<ModuleOp> owned;
  ModuleOp module;
  const TestOracle &failed;
  size_t &madeAfter;
  size_t next = 0;
};

/// Records when each candidate's test starts and when its answer is given.
struct Timeline : TestWatcher {
  void testFinished(const TestReport &report) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("answer " + report.text.str());
  }
  void started(StringRef text) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("test " + text.str());
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

/// An in-process test of `ms` milliseconds (default 20) that keeps modules
/// with x.keep, run with `jobs` jobs; `timeline` is told when each starts.
TestRunnerOptions keepTestOptions(unsigned jobs, Timeline &timeline, int ms = 20) {
  TestRunnerOptions options;
  options.testProgram = "in-process";
  options.jobs = jobs;
  options.inProcessTest = [&timeline, ms](StringRef text) {
    timeline.started(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return text.contains("x.keep") ? 1 : 0;
  };
  return options;
}

class SearchPlanTest : public vorl::testing::IRTest {};
} // namespace

TEST_F(SearchPlanTest, APlanGetsLookaheadWithoutSchedulingCode) {
  const char *input = "x.a\nx.b\nx.c\nx.d\nx.e\nx.keep\nx.f";
  // Steps that take the first kept candidate (one each), and steps that
  // compare theirs (two each: the batch, then guesses).
  for (bool every : {false, true}) {
    SCOPED_TRACE(every ? "every verdict" : "first kept");
    std::string results[2];
    for (unsigned jobs : {1u, 4u}) {
      auto module = parse(input);
      ASSERT_TRUE(module);
      Timeline timeline;
      {
        TestRunner runner(keepTestOptions(jobs, timeline), &timeline);
        std::unique_ptr<SearchPlan> plan;
        if (every)
          plan = std::make_unique<DropEndsPlan>(module.get());
        else
          plan = std::make_unique<DropFirstPlan>(module.get());
        EXPECT_TRUE(runSearchPlan(*plan, runner.makeTester(), context));
        results[jobs == 1] = print(module.get());
      }
      // With four jobs, tests of later steps' candidates start before the
      // first step is answered.
      size_t testsBeforeFirstAnswer = 0;
      for (const std::string &event : timeline.events) {
        if (StringRef(event).starts_with("answer "))
          break;
        ++testsBeforeFirstAnswer;
      }
      size_t firstStep = every ? 2 : 1;
      if (jobs == 1)
        EXPECT_EQ(testsBeforeFirstAnswer, 1u);
      else
        EXPECT_GT(testsBeforeFirstAnswer, firstStep);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0].find("x.a"), std::string::npos);
    EXPECT_NE(results[0].find("x.keep"), std::string::npos);
    // Dropping from the front comes first; the back goes only in the other.
    EXPECT_EQ(results[0].find("x.f") != std::string::npos, !every);
  }
}

TEST_F(SearchPlanTest, GuessesAreMadeOnlyWhileTheyCostLessThanATest) {
  // The same search, once with candidates cheap to make and a test of 20
  // ms, once with candidates of 20 ms to make (a big module) and a quick
  // test: a guess then costs more than the test it may spare.
  const char *input = "x.a\nx.b\nx.c\nx.d\nx.e\nx.f\nx.keep\nx.g";
  size_t made[2];
  for (bool slowMake : {false, true}) {
    SCOPED_TRACE(slowMake ? "slow to make" : "slow to test");
    auto module = parse(input);
    ASSERT_TRUE(module);
    auto cost = std::make_shared<MakeCost>();
    cost->sleep = std::chrono::milliseconds(slowMake ? 20 : 0);
    Timeline timeline;
    TestRunner runner(keepTestOptions(4, timeline, slowMake ? 0 : 20), &timeline);
    DropFirstPlan plan(module.get(), cost);
    EXPECT_TRUE(runSearchPlan(plan, runner.makeTester(), context));
    EXPECT_EQ(print(module.get()).find("x.f"), std::string::npos);
    made[slowMake] = cost->made;
  }
  // Seven steps are asked for; a cheap lookahead makes more than that, a
  // dear one gives up after its first guess.
  EXPECT_GT(made[false], 7u + 3u);
  EXPECT_LE(made[true], 7u + 2u);
}

TEST_F(SearchPlanTest, AGuessRefusedForItsCostIsTriedAgainLater) {
  // Guesses were dear once (a big module): refused, but not for ever, since
  // the module shrinks and its candidates grow cheap.
  Timeline timeline;
  TestRunner runner(keepTestOptions(4, timeline, 0), &timeline);
  EXPECT_EQ(runner.test("x.keep"), Tester::Interesting);
  // A test quicker than the clock's tick still counts as timed.
  runner.noteGuessCost(100000);
  EXPECT_FALSE(runner.affordsGuess(0));
  size_t refused = 1;
  while (!runner.affordsGuess(0) && refused < 1000)
    ++refused;
  EXPECT_GT(refused, 10u);
  EXPECT_LT(refused, 100u);
}

TEST_F(SearchPlanTest, TheLookaheadGoesOnIntoThePlansThatFollow) {
  // The first plan drops ops from the front up to x.keep; the one after it
  // drops them from either end. Candidates with x.c and without x.z are
  // the second's.
  const char *input = "x.a\nx.b\nx.keep\nx.c\nx.z";
  FollowingPlans following = [](size_t k, ModuleOp module) -> std::unique_ptr<SearchPlan> {
    return k == 0 ? std::make_unique<DropEndsPlan>(module) : nullptr;
  };
  std::string results[2];
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    auto module = parse(input);
    ASSERT_TRUE(module);
    Timeline timeline;
    TestRunner runner(keepTestOptions(jobs, timeline), &timeline);
    DropFirstPlan first(module.get());
    EXPECT_TRUE(runSearchPlan(first, runner.makeTester(), context, following));
    size_t aheadOfSecond = 0;
    {
      std::lock_guard<std::mutex> lock(timeline.mutex);
      for (const std::string &event : timeline.events)
        aheadOfSecond += StringRef(event).starts_with("test ") && StringRef(event).contains("x.c") &&
                         !StringRef(event).contains("x.z");
    }
    // One job tests what is asked only; four test the second plan's first
    // candidates while the first plan still runs.
    if (jobs == 1)
      EXPECT_EQ(aheadOfSecond, 0u);
    else
      EXPECT_GT(aheadOfSecond, 0u);
    std::unique_ptr<SearchPlan> second = following(0, module.get());
    EXPECT_TRUE(runSearchPlan(*second, runner.makeTester(), context));
    results[jobs == 1] = print(module.get());
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0].find("x.z"), std::string::npos);
  EXPECT_NE(results[0].find("x.keep"), std::string::npos);
}

TEST_F(SearchPlanTest, WhileTheModuleIsTestedSpareJobsTestThePlansFirstSteps) {
  const char *input = "x.a\nx.b\nx.keep\nx.c";
  for (bool every : {false, true}) {
    SCOPED_TRACE(every ? "every verdict" : "first kept");
    auto module = parse(input);
    ASSERT_TRUE(module);
    Timeline timeline;
    TestRunner runner(keepTestOptions(4, timeline), &timeline);
    std::unique_ptr<SearchPlan> plan;
    if (every)
      plan = std::make_unique<DropEndsPlan>(module.get());
    else
      plan = std::make_unique<DropFirstPlan>(module.get());
    std::string text = print(module.get());
    StringRef asked[] = {text};
    // As a preflight does: the module's test first, then what the plan asks.
    runner.askSoon(asked);
    guessFirstSteps(*plan, {}, runner);
    Tester::Interestingness verdict = Tester::Untested;
    runner.evaluate(asked, MutableArrayRef<Tester::Interestingness>(&verdict, 1));
    EXPECT_EQ(verdict, Tester::Interesting);
    std::lock_guard<std::mutex> lock(timeline.mutex);
    bool firstStepAhead = false;
    for (const std::string &event : timeline.events) {
      if (StringRef(event).starts_with("answer "))
        break;
      // The first step's candidate without x.a.
      firstStepAhead |= StringRef(event).starts_with("test ") && !StringRef(event).contains("x.a") &&
                        StringRef(event).contains("x.c");
    }
    EXPECT_TRUE(firstStepAhead);
    // Nothing of the module's was changed.
    EXPECT_EQ(print(module.get()), text);
  }
}

namespace {
class PlanCopyTest : public ::testing::Test {
protected:
  PlanCopyTest() { vorl::testing::loadReducerSetup(context); }
  OwningOpRef<ModuleOp> parse(const std::string &text) { return parseSourceString(text, &context, "input.vorl"); }
  static std::string print(ModuleOp module) {
    std::string out;
    raw_string_ostream os(out);
    module.getOperation()->print(os);
    return out;
  }
  VORLContext context;
};

/// The texts of a step's candidates (nothing for one that is not made).
using StepTexts = std::vector<std::optional<std::string>>;
StepTexts textsOf(SearchPlan &plan, size_t n) {
  StepTexts texts(n);
  for (size_t i = 0; i < n; ++i)
    if (std::string text; plan.makeText(i, text))
      texts[i] = std::move(text);
  return texts;
}
/// The first candidate that `holds`, as a first-kept step keeps it.
std::optional<size_t> firstHolding(const StepTexts &texts, const std::function<bool(StringRef)> &holds) {
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i] && holds(*texts[i]))
      return i;
  return std::nullopt;
}
} // namespace

/// delta-reduction's plan on random modules under random tests: a copy made
/// at any step, driven ahead by the same verdicts (copied again on the way,
/// the copy before it gone), makes the very candidates the plan makes when
/// it gets there, leaves the plan's module as it was, and ends on the
/// plan's result.
TEST_F(PlanCopyTest, DeltaPlanCopiesMakeThePlansCandidates) {
  for (uint64_t seed = 0; seed < 16; ++seed) {
    vorl::testing::SeededCase made = vorl::testing::makeSeededCase(context, seed);
    OwningOpRef<ModuleOp> module = parse(made.input);
    ASSERT_TRUE(module) << "seed " << seed;
    std::unique_ptr<Pass> pass = createDeltaReductionPass();
    std::unique_ptr<SearchPlan> plan = dynamic_cast<TestedPass &>(*pass).planOn(module.get());
    std::map<size_t, std::vector<StepTexts>> expected; // by step
    std::string expectedEnd;
    for (size_t step = 0;; ++step) {
      std::string before = print(module.get());
      // Ahead from here: to the end from the start, else a few steps.
      std::unique_ptr<SearchPlan> ahead = plan->copy();
      for (size_t k = 0; step == 0 || k < 4; ++k) {
        size_t n = ahead->count();
        if (!n) {
          if (step == 0)
            expectedEnd = print(ahead->getModule());
          break;
        }
        StepTexts texts = textsOf(*ahead, n);
        std::optional<size_t> kept = firstHolding(texts, made.test.holds);
        expected[step + k].push_back(texts);
        ahead->advance(kept, 0);
        if (k % 3 == 1)
          ahead = ahead->copy();
      }
      ahead.reset();
      ASSERT_EQ(print(module.get()), before) << "seed " << seed << ", step " << step;
      size_t n = plan->count();
      if (!n)
        break;
      StepTexts texts = textsOf(*plan, n);
      for (const StepTexts &fromCopy : expected[step])
        ASSERT_EQ(fromCopy, texts) << "seed " << seed << ", step " << step;
      std::optional<size_t> kept = firstHolding(texts, made.test.holds);
      plan->advance(kept, kept ? texts[*kept]->size() : 0);
    }
    EXPECT_EQ(print(module.get()), expectedEnd) << "seed " << seed;
  }
}

TEST_F(SearchPlanTest, ASearchStopsOnceItsTestCannotBeRun) {
  // Every candidate is interesting, but the test's program is gone after
  // its second run: the search then makes no candidates for nothing.
  vorl::testing::TempDir work;
  std::string script = work.file("vanishing.sh"), log = work.file("log");
  std::string input;
  for (int i = 0; i < 40; ++i)
    input += "x.keep\n";
  for (unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(jobs);
    std::filesystem::remove(log);
    work.write("vanishing.sh",
               "#!/bin/sh\necho run >> " + log + "\n[ $(wc -l < " + log + ") -ge 2 ] && rm -f " + script +
                   "\ngrep -q x.keep \"$1\" || exit 0\nexit 1\n",
               0755);
    auto module = parse(input);
    ASSERT_TRUE(module);
    size_t madeAfter = 0;
    TestRunnerOptions options;
    options.testProgram = script;
    options.jobs = jobs;
    TestRunner runner(options);
    DropEachPlan plan(module.get(), runner, madeAfter);
    (void)runSearchPlan(plan, runner.makeTester(), context);
    EXPECT_TRUE(runner.hasFailed());
    EXPECT_EQ(madeAfter, 0u);
  }
}
