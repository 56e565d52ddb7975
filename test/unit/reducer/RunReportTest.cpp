// The run's statistics and its HTML page, driven by real reductions: the
// page is whole at every write, shows the passes and the result, escapes
// what the user gave, and its path is checked before the run.
#include "HtmlCheck.h"
#include "IRTestUtil.h"
#include "ReducerTestUtil.h"
#include "TempDir.h"

#include "vorl/reducer/RunReport.h"

#include <filesystem>
#include <unistd.h>

using namespace vorl;
using vorl::testing::checkHtml;
using vorl::testing::elementText;
using vorl::testing::readFile;
using vorl::testing::ScopedEnv;
using vorl::testing::TempDir;

namespace {
class RunReportTest : public vorl::testing::IRTest {
protected:
  RunReportTest() : tmpdir("TMPDIR", tmp.path()) { vorl::testing::loadReducerSetup(context); }

  /// Reduces `text` with the default pipeline, in process, while it holds
  /// `needle`; the page goes to `report`'s path. `during` runs at each test.
  ReductionStatus reduce(const std::string &text, const std::string &needle, RunStatistics &stats, RunReport &report,
                         std::function<void()> during = {}) {
    ReductionOptions options;
    options.testProgram = "in-process";
    options.inProcessTest = [needle, during](StringRef candidate) {
      if (during)
        during();
      return candidate.contains(needle) ? 1 : 0;
    };
    return reduce(text, options, stats, report);
  }
  ReductionStatus reduce(const std::string &text, const ReductionOptions &options, RunStatistics &stats,
                         RunReport &report) {
    auto module = parse(text);
    EXPECT_TRUE(module) << errors;
    ObserverList observers{&stats, &report};
    ReductionDriver driver(context, options, &observers);
    ReductionStatus status = driver.run(module.get());
    best = driver.getBest();
    stats.finish();
    EXPECT_FALSE(report.finish(status, driver.getError()));
    return status;
  }

  static RunReportOptions at(std::string path) {
    RunReportOptions options;
    options.path = std::move(path);
    return options;
  }

  TempDir tmp, work;
  ScopedEnv tmpdir;
  std::string best;
};
} // namespace

TEST_F(RunReportTest, EveryPageWrittenIsWholeAndTheLastShowsTheRun) {
  std::string path = work.file("run.html");
  RunStatistics stats;
  RunReport report(stats, {path, "in.vorl", "t.sh", std::chrono::milliseconds(0)});
  // Read at every test, as an interrupted run would leave it.
  size_t pagesSeen = 0;
  std::string problems;
  auto look = [&] {
    if (!std::filesystem::exists(path))
      return;
    std::string page = readFile(path);
    ++pagesSeen;
    std::string problem = checkHtml(page);
    if (!problem.empty() && problems.empty())
      problems = problem + "\n" + page;
    if (page.find("Running: this page was written") == std::string::npos && problems.empty())
      problems = "a page written mid-run does not say it is running\n" + page;
  };
  ASSERT_EQ(reduce(vorl::testing::callingFixture, "num.mul", stats, report, look), ReductionStatus::Reduced);
  EXPECT_EQ(problems, "");
  EXPECT_GT(pagesSeen, 5u);

  std::string page = readFile(path);
  EXPECT_EQ(checkHtml(page), "");
  EXPECT_NE(page.find("<p class=\"state done\">Finished.</p>"), std::string::npos);
  EXPECT_EQ(elementText(page, "pre"), best);
  // The check above would see a page cut short, or the module unescaped.
  EXPECT_NE(checkHtml(page.substr(0, page.size() / 2)), "");
  EXPECT_NE(checkHtml(page.substr(0, page.find("<pre>") + 5) + best + "</pre></body></html>\n"), "");
  // Two plots, each with the size line over bands of the passes.
  size_t lines = 0, bands = 0;
  for (size_t at = 0; (at = page.find("<polyline class=\"size\"", at)) != std::string::npos; ++at)
    ++lines;
  for (size_t at = 0; (at = page.find("<rect class=\"band\"", at)) != std::string::npos; ++at)
    ++bands;
  EXPECT_EQ(lines, 2u);
  EXPECT_GE(bands, 2 * 7u); // the preflight and six passes, in each plot
  for (const char *pass : {"preflight", "reduction-tree", "opt-reduction-pass{opt-pass=canonicalize}",
                           "opt-reduction-pass{opt-pass=symbol-dce}", "opt-reduction-pass{opt-pass=cse}",
                           "delta-reduction", "structural-reduction"})
    EXPECT_NE(page.find(std::string("<tr><td>") + pass + "</td>"), std::string::npos) << pass;
  // Nothing is fetched: no script, and a policy that forbids loading.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  for (const char *fetch : {"src=", "href=", "url("})
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  // Only the page is left: no temporary file beside it.
  EXPECT_EQ(work.entries(), std::vector<std::string>{"run.html"});

  // The statistics add up to the run.
  uint64_t tests = 0, kept = 0;
  size_t removed = 0;
  for (const RunStatistics::PassTotals &t : stats.getPassTotals())
    tests += t.tests, kept += t.kept, removed += t.bytesRemoved;
  EXPECT_EQ(tests, stats.getTests());
  EXPECT_EQ(kept + 1, stats.getSizes().size()); // the input, then each step
  EXPECT_EQ(removed, stats.getInputBytes() - best.size());
  EXPECT_EQ(stats.getBestBytes(), best.size());
  for (size_t i = 1; i < stats.getSizes().size(); ++i) {
    EXPECT_LT(stats.getSizes()[i].bytes, stats.getSizes()[i - 1].bytes);
    EXPECT_GE(stats.getSizes()[i].tests, stats.getSizes()[i - 1].tests);
  }
}

TEST_F(RunReportTest, WhatTheUserGaveIsEscaped) {
  std::string path = work.file("run.html");
  RunStatistics stats;
  const char *hostile = "<b>in\"&'</b>";
  RunReport report(stats, {path, hostile, "<script>alert(1)</script>", std::chrono::milliseconds(0)});
  const char *input = R"(x.a <s = "</pre><script>alert('&amp;')</script>">
x.b
)";
  ASSERT_EQ(reduce(input, "script", stats, report), ReductionStatus::Reduced);
  std::string page = readFile(path);
  EXPECT_EQ(checkHtml(page), "") << page;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(elementText(page, "title"), std::string("vorl-reduce: ") + hostile);
  EXPECT_EQ(elementText(page, "pre"), best);
  EXPECT_NE(best.find("</pre><script>"), std::string::npos) << best;
}

TEST_F(RunReportTest, AFailedRunSaysWhyItStopped) {
  std::string path = work.file("run.html");
  RunStatistics stats;
  RunReport report(stats, {path, "in.vorl", "t.sh", std::chrono::milliseconds(0)});
  // Interesting while the file multiplies; gone after a few runs.
  std::string count = work.file("count");
  ReductionOptions options;
  options.testProgram = work.write("t.sh",
                                   "#!/bin/sh\necho x >> " + count + "\n[ $(wc -l < " + count + ") -ge 6 ] && rm \"$0\"\n"
                                   "grep -q num.mul \"$1\" && exit 1\nexit 0\n",
                                   0755);
  ASSERT_EQ(reduce(vorl::testing::callingFixture, options, stats, report), ReductionStatus::TestFailed);
  std::string page = readFile(path);
  EXPECT_EQ(checkHtml(page), "");
  std::string state = elementText(page, "p class=\"state done\"");
  EXPECT_TRUE(StringRef(state).starts_with("Stopped: ")) << state;
  EXPECT_NE(state.find("t.sh"), std::string::npos) << state;
  EXPECT_EQ(elementText(page, "pre"), best);
}

TEST_F(RunReportTest, NothingIsWrittenBeforeThePreflightPasses) {
  std::string path = work.file("run.html");
  RunStatistics stats;
  RunReport report(stats, {path, "in.vorl", "t.sh", std::chrono::milliseconds(0)});
  EXPECT_EQ(reduce(vorl::testing::callingFixture, "not there", stats, report), ReductionStatus::NotInteresting);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RunReportTest, ThePathIsCheckedBeforeTheRun) {
  RunStatistics stats;
  std::string readOnly = work.file("read-only");
  std::filesystem::create_directory(readOnly);
  ::chmod(readOnly.c_str(), 0555);
  const struct {
    std::string path;
    std::errc error; ///< std::errc() for none
  } cases[] = {
      {work.file("run.html"), std::errc()},
      {work.file("no/such/run.html"), std::errc::no_such_file_or_directory},
      {work.path(), std::errc::is_a_directory},
      {work.write("plain", "") + "/run.html", std::errc::not_a_directory},
      {readOnly + "/run.html", ::geteuid() == 0 ? std::errc() : std::errc::permission_denied},
      {"/dev/null", std::errc()}, // written in place
  };
  for (const auto &c : cases) {
    RunReport report(stats, at(c.path));
    EXPECT_EQ(report.checkWritable().value(), int(c.error)) << c.path;
  }
  EXPECT_TRUE(std::filesystem::is_empty(readOnly));
  EXPECT_EQ(work.entries().size(), 2u); // read-only, plain: nothing made

  std::string input = work.write("in.vorl", "x.a\n");
  RunReport report(stats, at(work.path() + "/./in.vorl"));
  EXPECT_TRUE(report.namesFile(input));
  EXPECT_TRUE(report.namesFile(work.path() + "/sub/../in.vorl"));
  EXPECT_FALSE(report.namesFile(work.file("out.vorl")));
  RunReport notMadeYet(stats, at(work.file("out.vorl")));
  EXPECT_TRUE(notMadeYet.namesFile(work.path() + "//out.vorl"));
}
