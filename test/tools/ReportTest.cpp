// What vorl-reduce tells about a run afterwards: the per-pass table of
// --stats, which adds up and does not depend on the job count, and the
// --report page: its path checked before any test, whole after an
// interrupt, and shown by a real browser (when one is installed).
#include "vorl/host/support/Program.h"
#include "vorl/host/support/StringRef.h"

#include "HtmlCheck.h"
#include "Png.h"
#include "SmallInput.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace vorl;
using vorl::testing::checkHtml;
using vorl::testing::readFile;
using vorl::testing::TempDir;

namespace {
class ReportToolTest : public ::testing::Test {
protected:
  /// Runs vorl-reduce with `args`; standard output and error go to files.
  int reduce(std::vector<std::string> args, unsigned timeout = 120) {
    return vorl::testing::runTool(VORL_TOOLS_DIR, "vorl-reduce", std::move(args), tmp.path(), outPath, errPath, timeout);
  }

  TempDir tmp, work;
  std::string outPath = work.file("stdout"), errPath = work.file("stderr");
  std::string examples = std::string(VORL_TEST_SOURCE_DIR) + "/../examples";
};

struct TableRow {
  std::string pass;
  unsigned long long rounds = 0, tests = 0, cached = 0, kept = 0, removed = 0;
  double seconds = 0;
};

/// The rows of --stats' per-pass table, the total last.
std::vector<TableRow> parseTable(const std::string &err) {
  std::vector<TableRow> rows;
  std::istringstream in(err.substr(std::min(err.size(), err.find("vorl-reduce: pass "))));
  std::string line;
  std::getline(in, line); // the header
  while (std::getline(in, line) && StringRef(line).starts_with("vorl-reduce: ")) {
    std::istringstream fields(line.substr(13));
    TableRow row;
    fields >> row.pass;
    if (row.pass != "total")
      fields >> row.rounds;
    std::string time;
    fields >> row.tests >> row.cached >> row.kept >> row.removed >> time;
    row.seconds = std::atof(time.c_str());
    rows.push_back(row);
  }
  return rows;
}
} // namespace

TEST_F(ReportToolTest, StatsTableAddsUpAndIsTheSameAtAnyJobCount) {
  std::string dir = examples + "/missed-fold";
  std::vector<TableRow> byJobs[2];
  for (int i = 0; i < 2; ++i) {
    std::string output = work.file("out.vorl");
    ASSERT_EQ(reduce({dir + "/input.vorl", "--test", dir + "/test.sh", "-o", output, "--stats", "-j", i ? "4" : "1"}),
              0)
        << readFile(errPath);
    std::vector<TableRow> rows = parseTable(readFile(errPath));
    ASSERT_GE(rows.size(), 3u) << readFile(errPath);
    const char *expected[] = {"preflight",
                              "reduction-tree",
                              "opt-reduction-pass{opt-pass=canonicalize}",
                              "opt-reduction-pass{opt-pass=symbol-dce}",
                              "opt-reduction-pass{opt-pass=cse}",
                              "delta-reduction",
                              "structural-reduction",
                              "total"};
    ASSERT_EQ(rows.size(), std::size(expected)) << readFile(errPath);
    TableRow sum;
    for (size_t r = 0; r < rows.size(); ++r) {
      EXPECT_EQ(rows[r].pass, expected[r]);
      if (r + 1 == rows.size())
        break;
      sum.tests += rows[r].tests, sum.cached += rows[r].cached, sum.kept += rows[r].kept;
      sum.removed += rows[r].removed, sum.seconds += rows[r].seconds;
    }
    const TableRow &total = rows.back();
    EXPECT_EQ(rows.front().tests, 2u); // the input and an empty module
    EXPECT_EQ(total.tests, sum.tests);
    EXPECT_EQ(total.cached, sum.cached);
    EXPECT_EQ(total.kept, sum.kept);
    EXPECT_GT(total.kept, 5u);
    EXPECT_EQ(total.removed, sum.removed);
    // As much as the summary says came off the (printed) input.
    size_t before = 0, after = 0;
    std::string err = readFile(errPath);
    ASSERT_EQ(std::sscanf(err.c_str() + err.find(" tests, ") + 8, "%zu -> %zu bytes", &before, &after), 2) << err;
    EXPECT_EQ(after, readFile(output).size());
    EXPECT_EQ(total.removed, before - after);
    EXPECT_NEAR(total.seconds, sum.seconds, 0.01 * double(rows.size()));
    byJobs[i] = rows;
  }
  // Answers come in one-job order whatever the job count, so every count
  // but the time is the same.
  for (size_t r = 0; r < byJobs[0].size(); ++r) {
    SCOPED_TRACE(byJobs[0][r].pass);
    EXPECT_EQ(byJobs[0][r].rounds, byJobs[1][r].rounds);
    EXPECT_EQ(byJobs[0][r].tests, byJobs[1][r].tests);
    EXPECT_EQ(byJobs[0][r].cached, byJobs[1][r].cached);
    EXPECT_EQ(byJobs[0][r].kept, byJobs[1][r].kept);
    EXPECT_EQ(byJobs[0][r].removed, byJobs[1][r].removed);
  }
}

using vorl::testing::smallInput;

TEST_F(ReportToolTest, ABadReportPathIsFoundBeforeAnyTest) {
  std::string input = work.write("in.vorl", smallInput);
  std::string count = work.file("count");
  std::string test = work.write("t.sh", "#!/bin/sh\necho x >> " + count + "\ngrep -q num.mul \"$1\" && exit 1\nexit 0\n",
                                0755);
  std::string output = work.file("out.vorl");
  std::string missing = work.file("no/such/run.html");
  const struct {
    std::string report;
    int status;
    std::string message;
  } cases[] = {
      {missing, 1, "error: cannot write the report '" + missing + "': No such file or directory"},
      {work.path(), 1, "error: cannot write the report '" + work.path() + "': Is a directory"},
      {input, 2, "--report names the input or where the result goes"},
      {output, 2, "--report names the input or where the result goes"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(reduce({input, "--test", test, "-o", output, "--report", c.report}), c.status) << c.message;
    EXPECT_NE(readFile(errPath).find(c.message), std::string::npos) << readFile(errPath);
    EXPECT_FALSE(std::filesystem::exists(count)) << "a test ran: " << c.message;
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(readFile(input), smallInput);
  }
}

TEST_F(ReportToolTest, AReportOnStandardOutputIsOnePage) {
  std::string input = work.write("in.vorl", smallInput);
  std::string test = work.write("t.sh", "#!/bin/sh\ngrep -q num.mul \"$1\" && exit 1\nexit 0\n", 0755);
  // A descriptor is not replaced but written to: the page goes there once.
  ASSERT_EQ(reduce({input, "--test", test, "-o", work.file("out.vorl"), "--report", "/dev/stdout"}), 0)
      << readFile(errPath);
  std::string html = readFile(outPath);
  EXPECT_EQ(checkHtml(html), "") << html;
  EXPECT_EQ(html.find("<html"), html.rfind("<html")) << "more than one page";
  // Without -o the result goes there: the page may not share it.
  EXPECT_EQ(reduce({input, "--test", test, "--report", "/dev/stdout"}), 2);
  EXPECT_NE(readFile(errPath).find("--report names the input or where the result goes"), std::string::npos)
      << readFile(errPath);
  EXPECT_EQ(readFile(outPath), "");
}

TEST_F(ReportToolTest, AnInterruptedRunLeavesAWholePage) {
  std::string input = examples + "/missed-fold/input.vorl", real = examples + "/missed-fold/test.sh";
  // Quick at first, then slow: the run is stopped in the middle.
  std::string count = work.file("count");
  std::string slow = work.write("slow.sh", "#!/bin/sh\necho x >> " + count + "\n[ $(wc -l < " + count +
                                               ") -gt 30 ] && sleep 0.3\nexec " + real + " \"$@\"\n",
                                0755);
  std::string page = work.file("run.html");
  std::thread killer([&] {
    for (int i = 0; i < 600; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::filesystem::exists(page) && std::filesystem::exists(count) && readFile(count).size() > 2 * 33)
        break;
    }
    if (int child = sys::getRunningChild())
      ::kill(child, SIGINT);
  });
  int status = reduce({input, "--test", slow, "-o", work.file("out.vorl"), "--report", page, "-j", "1"});
  killer.join();
  EXPECT_EQ(status, 128 + SIGINT) << readFile(errPath);
  std::string html = readFile(page);
  EXPECT_EQ(checkHtml(html), "") << html;
  EXPECT_NE(html.find("Running: this page was written"), std::string::npos);
  EXPECT_NE(html.find("<polyline class=\"size\""), std::string::npos);
  for (const std::string &name : work.entries())
    EXPECT_FALSE(StringRef(name).ends_with(".tmp")) << name;
}

namespace {
/// Runs the browser headless on `url` with `args`; its standard output and
/// error go to the files named.
int runBrowser(const std::string &browser, const TempDir &dir, std::vector<std::string> args, const std::string &url,
               const std::string &out, const std::string &err) {
  std::vector<std::string> all{browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update", "--disable-sync",
                               "--enable-logging=stderr", "--v=0", "--user-data-dir=" + dir.file("profile")};
  if (::geteuid() == 0)
    all.push_back("--no-sandbox"); // the browser's sandbox refuses to run as root
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(url);
  std::vector<StringRef> refs(all.begin(), all.end());
  std::optional<StringRef> redirects[] = {StringRef(""), StringRef(out), StringRef(err)};
  return sys::ExecuteAndWait(browser, refs, std::nullopt, redirects, 60);
}
} // namespace

TEST_F(ReportToolTest, ABrowserShowsThePageWithItsPlot) {
  ErrorOr<std::string> browser = sys::findProgramByName("chromium");
  // CI installs the browser (.ci/run): there, a missing one is a failure.
  if (!browser && std::getenv("CI"))
    FAIL() << "no browser to look at the page with: .ci/run should have installed the Debian package 'chromium'";
  if (!browser)
    GTEST_SKIP() << "no browser to look at the page with: install the Debian package 'chromium' to run this test";
  std::string dir = examples + "/missed-fold";
  std::string page = work.file("run.html");
  ASSERT_EQ(reduce({dir + "/input.vorl", "--test", dir + "/test.sh", "-o", work.file("out.vorl"), "--report", page}),
            0)
      << readFile(errPath);
  TempDir profile;
  std::string url = "file://" + page, dom = work.file("dom.html"), log = work.file("browser.log");
  // Loaded without a complaint: the browser logs every error and every
  // load the page's policy refused as a console message.
  ASSERT_EQ(runBrowser(*browser, profile, {"--dump-dom"}, url, dom, log), 0) << readFile(log);
  EXPECT_EQ(readFile(log).find(":CONSOLE"), std::string::npos) << readFile(log);
  EXPECT_NE(readFile(dom).find("<polyline class=\"size\""), std::string::npos);
  EXPECT_NE(readFile(dom).find("Finished."), std::string::npos);
  // And drawn: the screenshot holds the size line's colour (#d0021b).
  std::string shot = work.file("shot.png");
  ASSERT_EQ(runBrowser(*browser, profile, {"--screenshot=" + shot, "--window-size=1000,800", "--hide-scrollbars"}, url,
                       work.file("shot.out"), log),
            0)
      << readFile(log);
  vorl::testing::Image image;
  std::string error;
  ASSERT_TRUE(vorl::testing::decodePng(readFile(shot), image, error)) << error;
  EXPECT_EQ(image.width, 1000u);
  size_t line = 0, white = 0;
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    int r = image.rgb[i], g = image.rgb[i + 1], b = image.rgb[i + 2];
    line += std::abs(r - 0xd0) < 24 && g < 40 && std::abs(b - 0x1b) < 30;
    white += r > 250 && g > 250 && b > 250;
  }
  EXPECT_GT(line, 500u) << "the size line is not on the screenshot";
  EXPECT_GT(white, image.rgb.size() / 3 / 4) << "the screenshot is not mostly the page's white";
}
