// The reduction driver and its test runner: the cache, parallel answers that
// match one-job answers, speculation, failures, timeouts and kept candidates.
#include "IRTestUtil.h"
#include "ReducerTestUtil.h"
#include "TempDir.h"

#include "vorl/dialects/Reductions.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/reducer/Minimality.h"
#include "vorl/reducer/Passes.h"
#include "vorl/reducer/ReductionDriver.h"
#include "vorl/reducer/TestRunner.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace vorl;
using vorl::testing::readFile;
using vorl::testing::ScopedEnv;
using vorl::testing::TempDir;

namespace {
/// Records what the watcher hears.
struct Recorder : TestWatcher {
  void testFinished(const TestReport &report) override {
    reports.push_back(report);
    texts.push_back(report.text.str());
    reports.back().text = StringRef(); // valid only during the call
  }
  std::vector<TestReport> reports;
  std::vector<std::string> texts;
};

/// Records the best results and the passes.
struct BestRecorder : ReductionObserver {
  void newBest(StringRef text, size_t, StringRef pass) override {
    bests.push_back(text.str());
    passes.push_back(pass.str());
  }
  std::vector<std::string> bests, passes;
};

class ReductionDriverTest : public vorl::testing::IRTest {
protected:
  ReductionDriverTest() : tmpdir("TMPDIR", tmp.path()) {
    vorl::testing::loadReducerSetup(context);
  }

  /// A test script that appends one line per run to `log` and finds a file
  /// interesting while it contains `needle`.
  std::string grepTest(const std::string &needle) {
    return work.write("test.sh",
                      "#!/bin/sh\necho run >> " + log + "\ngrep -q '" + needle + "' \"$1\" && exit 1\nexit 0\n", 0755);
  }
  size_t runs() { return std::filesystem::exists(log) ? lines(readFile(log)) : 0; }
  static size_t lines(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

  TempDir tmp, work;
  ScopedEnv tmpdir;
  std::string log = work.file("log");
};

/// Interesting while the candidate still multiplies.
int keepsMul(StringRef text) { return text.contains("num.mul") ? 1 : 0; }
} // namespace

TEST_F(ReductionDriverTest, ACacheHitGivesTheEarlierVerdictWithoutRunningTheTest) {
  TestRunnerOptions options;
  options.testProgram = grepTest("keep");
  Recorder recorder;
  {
    TestRunner runner(options, &recorder);
    EXPECT_EQ(runner.test("keep me\n"), Tester::Interesting);
    EXPECT_EQ(runner.test("drop me\n"), Tester::Uninteresting);
    EXPECT_EQ(runner.test("keep me\n"), Tester::Interesting);
    EXPECT_EQ(runner.test("drop me\n"), Tester::Uninteresting);
    EXPECT_EQ(runs(), 2u);
    TestRunnerStatistics stats = runner.getStatistics();
    EXPECT_EQ(stats.testsRun, 2u);
    EXPECT_EQ(stats.cacheHits, 2u);
    EXPECT_EQ(stats.answers, 4u);
  }
  ASSERT_EQ(recorder.reports.size(), 4u);
  EXPECT_FALSE(recorder.reports[1].cacheHit);
  EXPECT_TRUE(recorder.reports[2].cacheHit);
  EXPECT_EQ(recorder.reports[3].number, 4u);
  // Without the cache every answer is a test.
  options.cache = false;
  TestRunner uncached(options);
  EXPECT_EQ(uncached.test("keep me\n"), Tester::Interesting);
  EXPECT_EQ(uncached.test("keep me\n"), Tester::Interesting);
  EXPECT_EQ(runs(), 4u);
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(ReductionDriverTest, AnOracleAnswersForTheTestersOfItsContext) {
  auto module = parse(vorl::testing::callingFixture);
  ASSERT_TRUE(module);
  std::atomic<int> calls{0};
  TestRunnerOptions options;
  options.testProgram = "fake";
  options.inProcessTest = [&](StringRef text) { return ++calls, keepsMul(text); };
  TestRunner runner(options);
  std::vector<std::string> noArgs, otherArgs{"x"};
  {
    ScopedTestOracle attached(context, runner);
    Tester tester("fake", noArgs);
    EXPECT_EQ(tester.isInteresting(module.get()).first, Tester::Interesting);
    EXPECT_EQ(tester.isInteresting(module.get()).first, Tester::Interesting);
    EXPECT_EQ(calls.load(), 1);
    // Another test is not the oracle's: it runs its program (which is missing).
    EXPECT_FALSE(runner.answersFor(Tester("fake", otherArgs)));
  }
  EXPECT_EQ(TestOracle::get(context), nullptr);
}

TEST_F(ReductionDriverTest, FirstInterestingIsTheSameWithOneJobOrMany) {
  auto module = parse(vorl::testing::callingFixture);
  ASSERT_TRUE(module);
  for (unsigned jobs : {1u, 4u}) {
    TestRunnerOptions options;
    options.testProgram = "fake";
    options.jobs = jobs;
    // Candidate i says "i"; 5 and 7 are interesting.
    options.inProcessTest = [](StringRef text) { return text == "5" || text == "7"; };
    Recorder recorder;
    TestRunner runner(options, &recorder);
    size_t found = runner.evaluateFirst(10, [](size_t i, std::string &text) {
      if (i == 2)
        return false; // did not verify
      text = std::to_string(i);
      return true;
    });
    EXPECT_EQ(found, 5u) << jobs;
    ASSERT_EQ(recorder.reports.size(), 5u) << jobs; // 0, 1, 3, 4, 5
    EXPECT_EQ(recorder.texts.back(), "5");
    if (jobs == 1) {
      EXPECT_EQ(runner.getStatistics().speculativeUnused, 0u);
    }
    // What ran ahead answers later questions from the cache.
    EXPECT_EQ(runner.test("5"), Tester::Interesting);
    EXPECT_EQ(runner.getStatistics().cacheHits, 1u);
  }
}

TEST_F(ReductionDriverTest, GuessesPushedOutAreStillAnsweredByATest) {
  TestRunnerOptions options;
  options.testProgram = "fake";
  options.jobs = 2;
  std::atomic<int> runs{0};
  options.inProcessTest = [&](StringRef text) {
    ++runs;
    usleep(2000);
    return text == "h" ? 1 : 0;
  };
  Recorder recorder;
  TestRunner runner(options, &recorder);
  // Far more guesses than the runner keeps waiting: most are dropped.
  const char *texts[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  for (const char *t : texts)
    runner.speculate(t);
  size_t found = runner.evaluateFirst(10, [&](size_t i, std::string &text) {
    text = texts[i];
    return true;
  });
  EXPECT_EQ(found, 7u);
  ASSERT_EQ(recorder.reports.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(recorder.texts[i], texts[i]);
    EXPECT_EQ(recorder.reports[i].verdict, i == 7 ? Tester::Interesting : Tester::Uninteresting) << i;
  }
  EXPECT_GE(runs.load(), 8);
}

TEST_F(ReductionDriverTest, IdleGuessesFillFreeJobsAndAnswerLater) {
  for (unsigned jobs : {1u, 3u}) {
    TestRunnerOptions options;
    options.testProgram = "fake";
    options.jobs = jobs;
    std::mutex mutex;
    std::vector<std::string> tested;
    options.inProcessTest = [&](StringRef text) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        tested.push_back(text.str());
      }
      if (text == "slow")
        usleep(100000);
      return text.starts_with("i") ? 1 : 0;
    };
    TestRunner runner(options);
    // Two sources: the newer one is used up first.
    std::vector<std::string> older{"i-old"}, newer{"i1", "u2", "i3"};
    size_t olderAsked = 0, newerAsked = 0;
    auto from = [](std::vector<std::string> &texts, size_t &asked) {
      return [&texts, &asked](std::string &text) {
        if (asked == texts.size())
          return false;
        text = texts[asked++];
        return true;
      };
    };
    runner.pushIdleGuesses(from(older, olderAsked));
    runner.pushIdleGuesses(from(newer, newerAsked));
    EXPECT_EQ(runner.test("slow"), Tester::Uninteresting);
    runner.popIdleGuesses();
    runner.popIdleGuesses();
    if (jobs == 1) {
      // No job to spare: nothing is guessed.
      EXPECT_EQ(newerAsked + olderAsked, 0u);
      continue;
    }
    EXPECT_EQ(newerAsked, newer.size());
    EXPECT_EQ(olderAsked, older.size());
    // What they tested answers from the cache, with its own verdict.
    EXPECT_EQ(runner.test("i1"), Tester::Interesting);
    EXPECT_EQ(runner.test("u2"), Tester::Uninteresting);
    EXPECT_EQ(runner.test("i-old"), Tester::Interesting);
    EXPECT_EQ(runner.getStatistics().answers, 4u);
    EXPECT_EQ(tested.size(), 5u);
  }
}

TEST_F(ReductionDriverTest, TheRunnerTellsTheVerdictsItHasWithoutAnswering) {
  // What a lookahead asks before it guesses: known verdicts, none counted.
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache ? "cache" : "no cache");
    TestRunnerOptions options;
    options.testProgram = "in-process";
    options.jobs = 2;
    options.cache = cache;
    options.inProcessTest = [](StringRef text) { return text.contains("keep") ? 1 : 0; };
    TestRunner runner(options);
    EXPECT_EQ(runner.test("keep"), Tester::Interesting);
    EXPECT_EQ(runner.test("drop"), Tester::Uninteresting);
    using Known = std::optional<Tester::Interestingness>;
    EXPECT_EQ(runner.knownVerdict("keep"), cache ? Known(Tester::Interesting) : std::nullopt);
    EXPECT_EQ(runner.knownVerdict("drop"), cache ? Known(Tester::Uninteresting) : std::nullopt);
    EXPECT_EQ(runner.knownVerdict("never tested"), std::nullopt);
    EXPECT_EQ(runner.getStatistics().answers, 2u);
  }
}

TEST_F(ReductionDriverTest, GuessesTimedOutUnderTheGuessLimitRunAgainUnderALongerOne) {
  // Every run is logged, takes 0.3 s, and finds its file interesting.
  std::string test = work.write("test.sh", "#!/bin/sh\necho \"$(cat \"$1\")\" >> " + log + "\nsleep 0.3\nexit 1\n", 0755);
  for (bool longer : {true, false}) {
    SCOPED_TRACE(longer ? "a longer limit" : "the same limit");
    std::filesystem::remove(log);
    TestRunnerOptions options;
    options.testProgram = test;
    options.jobs = 2;
    TestRunner runner(options);
    runner.setGuessTimeout(std::chrono::milliseconds(50));
    runner.speculate("slow");
    for (int i = 0; i < 400 && !std::filesystem::exists(log); ++i)
      usleep(5000);
    usleep(400000); // timed out by now
    runner.setTimeout(std::chrono::milliseconds(longer ? 5000 : 50));
    EXPECT_EQ(runner.test("slow"), longer ? Tester::Interesting : Tester::Uninteresting);
    EXPECT_EQ(readFile(log), longer ? "slow\nslow\n" : "slow\n");
  }
}

TEST_F(ReductionDriverTest, IdleAndSupersededGuessesYieldTheirJobs) {
  // The first run of "long" takes long; later runs do not.
  std::string slept = work.file("slept");
  std::string test = work.write("test.sh",
                                "#!/bin/sh\necho \"$(cat \"$1\")\" >> " + log +
                                    "\nif grep -q long \"$1\" && [ ! -f " + slept + " ]; then touch " + slept +
                                    "; sleep 20; fi\ngrep -q keep \"$1\" && exit 1\nexit 0\n",
                                0755);
  TestRunnerOptions options;
  options.testProgram = test;
  options.jobs = 2;
  TestRunner runner(options);
  runner.speculate("long");
  for (int i = 0; i < 2000 && !std::filesystem::exists(slept); ++i)
    usleep(5000);
  ASSERT_TRUE(std::filesystem::exists(slept));
  // Superseded, it gives way to newer guesses and to what is asked for.
  runner.supersedeGuesses();
  runner.speculate("keep a");
  runner.speculate("keep b");
  EXPECT_EQ(runner.test("keep a"), Tester::Interesting);
  EXPECT_EQ(runner.test("keep b"), Tester::Interesting);
  // Its test was stopped, not taken as a verdict: asked for, it runs again.
  EXPECT_EQ(runner.test("long"), Tester::Uninteresting);
  std::istringstream runsOf(readFile(log));
  std::map<std::string, int> counts;
  for (std::string line; std::getline(runsOf, line);)
    ++counts[line];
  EXPECT_EQ(counts, (std::map<std::string, int>{{"long", 2}, {"keep a", 1}, {"keep b", 1}}));
  EXPECT_EQ(runner.getStatistics().answers, 3u);
}

TEST_F(ReductionDriverTest, OneJobAndFourGiveTheSameResultAndBests) {
  std::vector<std::string> results, firstBests;
  for (unsigned jobs : {1u, 4u}) {
    auto module = parse(vorl::testing::callingFixture);
    ASSERT_TRUE(module);
    ReductionOptions options;
    options.testProgram = "fake";
    options.jobs = jobs;
    options.inProcessTest = keepsMul;
    BestRecorder bests;
    ReductionDriver driver(context, options, &bests);
    ASSERT_EQ(driver.run(module.get()), ReductionStatus::Reduced);
    EXPECT_NE(driver.getBest().find("num.mul"), std::string::npos);
    EXPECT_LT(driver.getBest().size(), driver.getSummary().inputBytes);
    EXPECT_GT(driver.getSummary().tests.cacheHits, 0u);
    EXPECT_FALSE(driver.emptyModuleIsInteresting());
    results.push_back(driver.getBest());
    if (jobs == 1) {
      firstBests = bests.bests;
    } else {
      EXPECT_EQ(bests.bests, firstBests);
    }
    // Each best is no larger than the one before.
    for (size_t i = 1; i < bests.bests.size(); ++i)
      EXPECT_LE(bests.bests[i].size(), bests.bests[i - 1].size());
  }
  EXPECT_EQ(results[0], results[1]);
}

TEST_F(ReductionDriverTest, OnlyATestedModuleBecomesTheBest) {
  // canonicalize alone shrinks the module without testing it: the driver
  // tests the result once, and keeps it only if the test agrees.
  for (bool agrees : {false, true}) {
    auto module = parse(R"(
fn.def <name = "f", type = (i32) -> i32> {
^bb0(%x: i32):
  %dead = num.add(%x, %x) -> i32
  %m = num.mul(%x, %x) -> i32
  fn.ret(%m)
}
)");
    ASSERT_TRUE(module);
    std::string input = print(module.get());
    ReductionOptions options;
    options.testProgram = "fake";
    options.pipeline = "builtin.module(canonicalize)";
    options.inProcessTest = [&](StringRef text) { return text == input || (agrees && text.contains("num.mul")); };
    ReductionDriver driver(context, options);
    ASSERT_EQ(driver.run(module.get()), ReductionStatus::Reduced);
    EXPECT_EQ(driver.getSummary().tests.testsRun, 3u); // the preflight's two and the result
    if (agrees) {
      EXPECT_LT(driver.getBest().size(), input.size());
      EXPECT_EQ(driver.getBest(), print(module.get()));
    } else {
      EXPECT_EQ(driver.getBest(), input);
    }
  }
}

TEST_F(ReductionDriverTest, SameSizeStepsReachTheResult) {
  // Steps that print no smaller: a constant shrunk in value (earlier in
  // byte order, so the best moves at once) and an operand of an unknown op
  // moved nearer (later in byte order: the best becomes the module the
  // passes left after the round). Either way the result is what the passes
  // kept, and the check finds nothing left.
  const struct {
    const char *input;
    std::function<bool(StringRef)> interesting;
    const char *kept;
  } cases[] = {
      {"fn.def <name = \"f\", type = () -> i32> {\n  %c = num.const <value = 7 : i32> -> i32\n  fn.ret(%c)\n}\n",
       [](StringRef t) { return t.contains("num.const"); }, "<value = 0 : i32>"},
      {"fn.def <name = \"f\", type = (index) -> ()> {\n^bb0(%a: index):\n  %b = x.op0(%a) -> index\n"
       "  x.op1(%a)\n  fn.ret\n}\n",
       [](StringRef t) { return t.contains("= x.op0") && t.contains("x.op1"); }, "x.op1(%1)"},
  };
  for (const auto &c : cases) {
    auto module = parse(c.input);
    ASSERT_TRUE(module);
    ReductionOptions options;
    options.testProgram = "fake";
    options.inProcessTest = c.interesting;
    BestRecorder bests;
    ReductionDriver driver(context, options, &bests);
    ASSERT_EQ(driver.run(module.get()), ReductionStatus::Reduced);
    EXPECT_NE(driver.getBest().find(c.kept), std::string::npos) << driver.getBest();
    EXPECT_EQ(driver.getBest(), print(module.get()));
    ASSERT_FALSE(bests.bests.empty());
    EXPECT_EQ(bests.bests.back(), driver.getBest());

    auto result = parse(driver.getBest());
    ASSERT_TRUE(result);
    ReductionDriver checker(context, options);
    ReductionStatus status;
    MinimalityReport report = checker.checkMinimal(result.get(), status);
    EXPECT_EQ(status, ReductionStatus::Reduced);
    EXPECT_TRUE(report.isMinimal()) << report.findings.front().description;
  }
}

TEST_F(ReductionDriverTest, PipelinesAreCheckedAndTakeTheDriversTest) {
  ReductionOptions options;
  options.testProgram = grepTest("num.mul");
  options.pipeline = "builtin.module(reduction-tree)";
  ReductionDriver driver(context, options);
  std::string error;
  EXPECT_TRUE(succeeded(driver.checkPipeline(error))) << error;
  auto module = parse(vorl::testing::callingFixture);
  ASSERT_TRUE(module);
  ASSERT_EQ(driver.run(module.get()), ReductionStatus::Reduced);
  EXPECT_NE(driver.getBest().find("num.mul"), std::string::npos);
  EXPECT_LT(driver.getBest().size(), driver.getSummary().inputBytes);

  // Arguments reach the passes as they are, commas, braces and quotes too,
  // also where the pipeline names an empty test.
  options.testProgram = work.write("args.sh", "#!/bin/sh\n[ \"$1\" = 'x,y}z \"q' ] || exit 0\n"
                                              "grep -q num.mul \"$2\" && exit 1\nexit 0\n",
                                   0755);
  options.testArgs = {"x,y}z \"q"};
  for (const char *pipeline : {"builtin.module(reduction-tree)", "builtin.module(delta-reduction{test=})"}) {
    options.pipeline = pipeline;
    auto again = parse(vorl::testing::callingFixture);
    ASSERT_TRUE(again);
    ReductionDriver withArgs(context, options);
    EXPECT_TRUE(succeeded(withArgs.checkPipeline(error))) << error;
    ASSERT_EQ(withArgs.run(again.get()), ReductionStatus::Reduced) << pipeline;
    EXPECT_LT(withArgs.getBest().size(), withArgs.getSummary().inputBytes) << pipeline;
  }

  options.pipeline = "builtin.module(no-such-pass)";
  ReductionDriver bad(context, options);
  EXPECT_TRUE(failed(bad.checkPipeline(error)));
  EXPECT_NE(error.find("no-such-pass"), std::string::npos) << error;
}

TEST_F(ReductionDriverTest, PreflightFailuresSayWhy) {
  std::string never = work.write("never.sh", "#!/bin/sh\nexit 0\n", 0755);
  std::string hang = work.write("hang.sh", "#!/bin/sh\nsleep 30\nexit 1\n", 0755);
  const struct {
    std::string test;
    unsigned timeout;
    ReductionStatus status;
    const char *error;
  } cases[] = {
      {never, 0, ReductionStatus::NotInteresting, ""},
      {hang, 1, ReductionStatus::TimedOutOnInput, ""},
      {work.file("missing.sh"), 0, ReductionStatus::TestFailed, "cannot run the test: cannot execute"},
  };
  for (const auto &c : cases) {
    auto module = parse(vorl::testing::callingFixture);
    ASSERT_TRUE(module);
    ReductionOptions options;
    options.testProgram = c.test;
    options.testTimeout = c.timeout;
    ReductionDriver driver(context, options);
    std::string input = print(module.get());
    EXPECT_EQ(driver.run(module.get()), c.status) << c.test;
    EXPECT_NE(driver.getError().find(c.error), std::string::npos) << driver.getError();
    EXPECT_EQ(driver.getBest(), input);
    EXPECT_TRUE(tmp.entries().empty());
  }
}

TEST_F(ReductionDriverTest, ATestThatStopsWorkingEndsTheRunWithTheBestKept) {
  // The test works 3 times (the preflight and one more), then its program is gone.
  std::string script = work.file("vanishing.sh");
  work.write("vanishing.sh",
             "#!/bin/sh\necho run >> " + log + "\n[ $(wc -l < " + log + ") -ge 3 ] && rm -f " + script +
                 "\ngrep -q num.mul \"$1\" && exit 1\nexit 0\n",
             0755);
  auto module = parse(vorl::testing::callingFixture);
  ASSERT_TRUE(module);
  ReductionOptions options;
  options.testProgram = script;
  options.jobs = 2;
  {
    ReductionDriver driver(context, options);
    EXPECT_EQ(driver.run(module.get()), ReductionStatus::TestFailed);
    EXPECT_NE(driver.getError().find("cannot run the test"), std::string::npos) << driver.getError();
    EXPECT_NE(driver.getBest().find("num.mul"), std::string::npos);
  }
  // The tests it had started ahead are gone with it.
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(ReductionDriverTest, SavedCandidatesAndTheirLog) {
  std::string dir = work.file("temps");
  std::filesystem::create_directory(dir);
  TestRunnerOptions options;
  options.testProgram = work.write("noisy.sh", "#!/bin/sh\necho said-so\ngrep -q keep \"$1\" && exit 1\nexit 0\n", 0755);
  options.saveTempsDir = dir;
  {
    TestRunner runner(options);
    runner.setPhase("first-pass");
    EXPECT_EQ(runner.test("keep\n"), Tester::Interesting);
    EXPECT_EQ(runner.test("drop\n"), Tester::Uninteresting);
    EXPECT_EQ(runner.test("keep\n"), Tester::Interesting);
  }
  EXPECT_EQ(readFile(dir + "/00001.vorl"), "keep\n");
  EXPECT_EQ(readFile(dir + "/00002.vorl"), "drop\n");
  EXPECT_EQ(readFile(dir + "/00001.out"), "said-so\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/00003.vorl"));
  // Every field but the milliseconds.
  std::string tsv = readFile(dir + "/log.tsv");
  std::vector<std::string> rows;
  std::istringstream in(tsv);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');)
      fields.push_back(cell);
    ASSERT_EQ(fields.size(), 7u) << line;
    rows.push_back(fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] + " " + fields[4] + " " + fields[6]);
  }
  std::vector<std::string> expected{"answer file pass verdict bytes cache", "1 00001 first-pass interesting 5 -",
                                    "2 00002 first-pass uninteresting 5 -", "3 00001 first-pass interesting 5 hit"};
  EXPECT_EQ(rows, expected);
}

TEST_F(ReductionDriverTest, CandidatesKeptAheadAreWrittenOnceAndGoWithTheRunner) {
  // Each run logs the name and content of its file; "keep" is interesting.
  std::string test = work.write("test.sh",
                                "#!/bin/sh\necho \"$(basename \"$1\") $(cat \"$1\")\" >> " + log +
                                    "\ngrep -q keep \"$1\" && exit 1\nexit 0\n",
                                0755);
  // A launcher that fails the first call for each candidate (by its
  // content, whatever the jobs' order), the wrapper recording the status.
  std::string marks = work.file("marks");
  std::filesystem::create_directory(marks);
  std::string launcher = work.write("launcher.sh",
                                    "#!/bin/sh\neval f=\\${$#}\nm=" + marks +
                                        "/$(cksum < \"$f\" | cut -d' ' -f1)\n[ -e \"$m\" ] || { : > \"$m\"; echo >> " +
                                        marks + "/failed; exit 1; }\nexec \"$@\"\n",
                                    0755);
  std::string wrapper = work.write(
      "wrapper.sh", "#!/bin/sh\nd=$1; shift\ncd \"$d\" && \"$@\"; echo $? > \"$d/.vorl-status\"\n", 0755);
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how == 0 ? "run here" : how == 1 ? "saved" : "through a launcher");
    std::filesystem::remove(log);
    std::string dir = work.file("temps" + std::to_string(how));
    TestRunnerOptions options;
    options.testProgram = test;
    options.candidateName = "input.vorl";
    options.jobs = 2;
    options.stageFromBytes = 0;
    if (how == 1) {
      std::filesystem::create_directory(dir);
      options.saveTempsDir = dir;
    }
    if (how == 2) {
      options.launcher.prefix = {launcher};
      options.launcher.wrapper = {wrapper};
      options.launcher.retryPause = std::chrono::milliseconds(1);
    }
    // What the answers that were interesting reported as their candidate.
    struct : TestWatcher {
      void testFinished(const TestReport &report) override {
        if (report.verdict == Tester::Interesting)
          texts.push_back(report.text.str());
      }
      std::vector<std::string> texts;
    } interesting;
    {
      TestRunner runner(options, &interesting);
      // More guesses than the runner keeps: the oldest are dropped untested.
      for (const char *guess : {"drop 1", "drop 2", "drop 3", "drop 4", "drop 5", "keep 6"})
        runner.speculate(guess);
      // Readied first and handed later: kept as the file only.
      PreparedGuess later = runner.prepareGuess("keep 10"), unused = runner.prepareGuess("drop 11");
      EXPECT_TRUE(later.text.empty() && unused.text.empty());
      runner.speculatePrepared(std::move(later));
      // One it has already is kept as its key alone, and tested once.
      PreparedGuess again = runner.prepareGuess("keep 10");
      EXPECT_TRUE(again.text.empty() && again.kept);
      runner.speculatePrepared(std::move(again));
      // Made ahead, each one's only copy in its file: the one kept is printed
      // again for its answer.
      const char *made[] = {"drop 7", "drop 8", "keep 12", "drop 9"};
      size_t first = runner.evaluateFirst(4, [&](size_t i, std::string &text) {
        text = made[i];
        return true;
      });
      EXPECT_EQ(first, 2u);
      EXPECT_EQ(interesting.texts, std::vector<std::string>{"keep 12"});
      EXPECT_EQ(runner.test("keep 6"), Tester::Interesting);
      EXPECT_EQ(runner.test("drop 5"), Tester::Uninteresting);
      EXPECT_EQ(runner.test("keep 10"), Tester::Interesting);
      EXPECT_FALSE(runner.hasFailed()) << runner.getFailure();
    }
    // Every file the test saw was whole and under the input's name.
    std::istringstream runs(readFile(log));
    std::set<std::string> seen;
    std::vector<std::string> lines;
    for (std::string line; std::getline(runs, line);) {
      EXPECT_TRUE(StringRef(line).starts_with("input.vorl ")) << line;
      seen.insert(line.substr(11));
      lines.push_back(line.substr(11));
    }
    for (const char *text : {"drop 7", "drop 8", "keep 12", "keep 6", "drop 5", "keep 10"})
      EXPECT_TRUE(seen.count(text)) << text;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "keep 10"), 1);
    // A kept copy is whole too (a test stopped at the end may not have logged).
    if (how == 1) {
      for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".vorl") {
          EXPECT_TRUE(std::regex_match(readFile(entry.path().string()), std::regex("(keep|drop) [0-9]+")))
              << entry.path();
        }
      }
    }
    // The launcher failed, and the runner tried again.
    if (how == 2) {
      EXPECT_FALSE(readFile(marks + "/failed").empty());
    }
    // Nothing is left where tests run, of the tests or of the kept files.
    EXPECT_TRUE(tmp.entries().empty());
  }
}

TEST_F(ReductionDriverTest, ZeroIsInterestingTurnsTheVerdictsAround) {
  // grep exits 0 when it finds the op: interesting only with the option.
  std::string grepZero = work.write("zero.sh", "#!/bin/sh\ngrep -q num.mul \"$1\"\n", 0755);
  const struct {
    bool inProcess, zeroIsInteresting;
    ReductionStatus status;
  } cases[] = {{false, true, ReductionStatus::Reduced},
               {false, false, ReductionStatus::NotInteresting},
               {true, true, ReductionStatus::Reduced},
               {true, false, ReductionStatus::NotInteresting}};
  for (const auto &c : cases) {
    auto module = parse(vorl::testing::callingFixture);
    ASSERT_TRUE(module);
    ReductionOptions options;
    options.testProgram = grepZero;
    options.zeroIsInteresting = c.zeroIsInteresting;
    options.jobs = 2;
    if (c.inProcess)
      options.inProcessTest = [](StringRef text) { return keepsMul(text) ? 0 : 1; };
    ReductionDriver driver(context, options);
    EXPECT_EQ(driver.run(module.get()), c.status) << c.inProcess << c.zeroIsInteresting;
    if (c.status == ReductionStatus::Reduced) {
      EXPECT_NE(driver.getBest().find("num.mul"), std::string::npos);
      EXPECT_LT(driver.getBest().size(), driver.getSummary().inputBytes);
    }
  }
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(ReductionDriverTest, ATimeLimitDerivedFromThePreflight) {
  // The first run (the input) takes 1.1 s; later ones are quick.
  std::string marker = work.file("first-done");
  std::string slowFirst = work.write("slow.sh",
                                     "#!/bin/sh\n[ -e " + marker + " ] || { touch " + marker +
                                         "; sleep 1.1; }\ngrep -q num.mul \"$1\" && exit 1\nexit 0\n",
                                     0755);
  std::string quick = grepTest("num.mul");
  const struct {
    std::string test;
    bool derive;
    unsigned given;
    long long atLeastMs, atMostMs;
  } cases[] = {
      {quick, false, 0, 0, 0},        // off: no limit
      {quick, true, 0, 10000, 10000}, // a quick input: 10 s
      {slowFirst, true, 0, 11000, 15000},
      {quick, true, 3, 3000, 3000}, // a limit given is kept
  };
  for (const auto &c : cases) {
    auto module = parse(vorl::testing::callingFixture);
    ASSERT_TRUE(module);
    ReductionOptions options;
    options.testProgram = c.test;
    options.deriveTimeout = c.derive;
    options.testTimeout = c.given;
    options.maxRounds = 1;
    ReductionDriver driver(context, options);
    ASSERT_EQ(driver.run(module.get()), ReductionStatus::Reduced);
    long long limit = driver.getTestTimeout().count();
    EXPECT_GE(limit, c.atLeastMs) << c.test;
    EXPECT_LE(limit, c.atMostMs) << c.test;
    EXPECT_EQ(driver.getSummary().tests.timedOut, 0u);
  }
}

TEST_F(ReductionDriverTest, ATestNoLongerNeededIsStoppedSoThatItCanCleanUp) {
  // It cleans up on SIGTERM, leaving a file where it runs: that goes with
  // its folder.
  std::string started = work.file("started"), cleaned = work.file("cleaned");
  TestRunnerOptions options;
  options.testProgram = work.write("slow.sh",
                                   "#!/bin/sh\ntrap 'echo cleaned > " + cleaned +
                                       "; touch left-behind; exit 0' TERM\ntouch " + started +
                                       "\nsleep 30 &\nwait\n",
                                   0755);
  options.jobs = 2;
  auto begin = std::chrono::steady_clock::now();
  {
    TestRunner runner(options);
    runner.speculate("guessed\n");
    for (int i = 0; i < 500 && !std::filesystem::exists(started); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(started));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_EQ(readFile(cleaned), "cleaned\n");
  EXPECT_TRUE(tmp.entries().empty());
}
