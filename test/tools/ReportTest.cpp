// What vorl-reduce tells about a run afterwards: the per-pass table of
// --stats, which adds up and does not depend on the job count.
#include "vorl/host/support/Program.h"
#include "vorl/host/support/StringRef.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using namespace vorl;
using vorl::testing::readFile;
using vorl::testing::TempDir;

namespace {
class ReportToolTest : public ::testing::Test {
protected:
  /// Runs vorl-reduce with `args`; standard output and error go to files.
  int reduce(std::vector<std::string> args, unsigned timeout = 120) {
    args.insert(args.begin(), "vorl-reduce");
    std::vector<StringRef> refs(args.begin(), args.end());
    std::optional<StringRef> redirects[] = {StringRef(""), StringRef(outPath), StringRef(errPath)};
    std::string tools = VORL_TOOLS_DIR;
    std::string path = "PATH=" + tools + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string tmpEnv = "TMPDIR=" + tmp.path();
    StringRef env[] = {path, tmpEnv};
    return sys::ExecuteAndWait(tools + "/vorl-reduce", refs, ArrayRef<StringRef>(env), redirects, timeout);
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
