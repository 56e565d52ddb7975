// The interestingness tester: verdicts, the argument vector, the size, and
// the temporary file's lifetime.
#include "IRTestUtil.h"
#include "TempDir.h"

#include "vorl/reducer/Tester.h"

#include <csignal>

using namespace vorl;
using vorl::testing::readFile;
using vorl::testing::ScopedEnv;
using vorl::testing::TempDir;

namespace {
// Runs the interestingness tester against the helper program at VORL_TEST_CHILD and checks the
// verdict, the size and what stays on disk. The fixture points TMPDIR at one folder, tmp, and the
// tests keep their own files in another, work, so an empty tmp after a call shows that the tester
// removed what it made. The helper's arguments tell it to exit with a status, raise a signal or
// copy its input, and VORL_CHILD_OUT names the file in which it records its arguments. A module
// yields a pair of verdict and size, a file path a verdict alone.
class TesterTest : public vorl::testing::IRTest {
protected:
  // Members are built in declaration order, so tmp must stay declared above tmpdir: its path is
  // read here.
  TesterTest() : tmpdir("TMPDIR", tmp.path()) {}
  std::vector<std::string> lines(const std::string &path) {
    std::vector<std::string> out;
    std::string text = readFile(path);
    StringRef rest = text;
    while (!rest.empty()) {
      // The last line leaves an empty tail and ends the loop, so a final newline adds no element:
      // "a\nb\n" gives {"a", "b"}.
      auto [line, tail] = rest.split('\n');
      out.push_back(line.str());
      rest = tail;
    }
    return out;
  }
  TempDir tmp, work;
  ScopedEnv tmpdir;
  const char *child = VORL_TEST_CHILD;
};
} // namespace

TEST_F(TesterTest, ExitStatusesGiveVerdicts) {
  auto module = parse("x.a");
  ASSERT_TRUE(module);
  const struct {
    const char *status;
    Tester::Interestingness verdict;
  } cases[] = {{"0", Tester::Uninteresting}, {"1", Tester::Interesting}, {"2", Tester::Interesting},
               {"255", Tester::Interesting}};
  for (const auto &c : cases) {
    std::vector<std::string> args{"exit", c.status};
    Tester tester(child, args);
    EXPECT_EQ(tester.isInteresting(module.get()).first, c.verdict) << c.status;
    EXPECT_TRUE(tmp.entries().empty());
  }
  // A killed program has no exit status, so this case stands apart from the table.
  std::vector<std::string> killed{"signal", std::to_string(SIGSEGV)};
  EXPECT_EQ(Tester(child, killed).isInteresting(module.get()).first, Tester::Interesting);
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(TesterTest, TheProgramSeesFileArgumentsFile) {
  auto module = parse("x.a");
  ASSERT_TRUE(module);
  ScopedEnv out("VORL_CHILD_OUT", work.file("argv"));
  for (std::vector<std::string> extra : {std::vector<std::string>{"A", "B c"}, std::vector<std::string>{}}) {
    Tester tester(child, extra);
    EXPECT_EQ(tester.isInteresting(module.get()).first, Tester::Uninteresting);
    std::vector<std::string> argv = lines(work.file("argv"));
    // The file comes first and last, hence + 2: four lines for {"A", "B c"}, two for no extra
    // arguments. "B c" must arrive as one argument. ASSERT, because the indexing below needs this
    // size.
    ASSERT_EQ(argv.size(), extra.size() + 2);
    EXPECT_EQ(argv.front(), argv.back());
    // In a folder of its own in the temporary folder.
    EXPECT_TRUE(StringRef(argv.front()).starts_with(tmp.path() + "/vorl-test-")) << argv.front();
    EXPECT_TRUE(StringRef(argv.front()).ends_with("/candidate.vorl")) << argv.front();
    for (size_t i = 0; i < extra.size(); ++i)
      EXPECT_EQ(argv[i + 1], extra[i]);
    EXPECT_TRUE(tmp.entries().empty()); // removed once the test returned
  }
}

TEST_F(TesterTest, SizeIsThePrintedLengthAndTheFileHoldsThePrintedText) {
  // Small, then far larger than any buffer (the text's memory grows while
  // printing), then small again (nothing of the large one is left over).
  std::string big = "fn.def <name = \"f\", type = () -> ()> {\n";
  // Each line has at least 42 characters, so the text passes 126,000 bytes.
  for (int i = 0; i < 3000; ++i)
    big += "  %" + std::to_string(i) + " = num.const <value = " + std::to_string(i) + " : i32> -> i32\n";
  big += "  fn.ret\n}";
  for (const std::string &text : {std::string("fn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n}"), big,
                                  std::string("x.a")}) {
    auto module = parse(text);
    ASSERT_TRUE(module);
    std::string copy = work.file("copy");
    // The candidate is gone when the call returns, so the helper copies it to work first, then
    // exits with 3.
    std::vector<std::string> args{"copy", copy, "exit", "3"};
    auto [verdict, size] = Tester(child, args).isInteresting(module.get());
    EXPECT_EQ(verdict, Tester::Interesting);
    // The expected text is the module printed again, not the input: "x.a" prints inside a
    // builtin.module.
    std::string printed = print(module.get());
    EXPECT_EQ(size, printed.size());
    EXPECT_EQ(readFile(copy), printed);
    EXPECT_TRUE(tmp.entries().empty());
  }
}

TEST_F(TesterTest, AModuleThatDoesNotVerifyIsNotRun) {
  // The body has no fn.ret, unlike the functions in the test above, and parse must be told not to
  // verify or it would refuse the text.
  auto module = parse("fn.def <name = \"f\", type = () -> ()> {\n  %0 = num.const <value = 1 : i32> -> i32\n}",
                      /*verifyAfter=*/false);
  ASSERT_TRUE(module);
  ScopedEnv out("VORL_CHILD_OUT", work.file("ran"));
  // Status 1 would mean Interesting, so the Uninteresting below cannot come from a run of the
  // helper.
  std::vector<std::string> args{"exit", "1"};
  ScopedDiagnosticHandler capture(&context);
  auto result = Tester(child, args).isInteresting(module.get());
  EXPECT_EQ(result.first, Tester::Uninteresting);
  EXPECT_EQ(result.second, 0u);
  EXPECT_FALSE(std::filesystem::exists(work.file("ran"))); // never started
  EXPECT_TRUE(tmp.entries().empty());                       // no file made
  EXPECT_TRUE(capture.getDiagnostics().empty());            // nothing reported
}

TEST_F(TesterTest, TestingAFileLeavesItInPlace) {
  std::string file = work.write("case.vorl", "x.a\n");
  std::vector<std::string> args{"exit", "1"};
  EXPECT_EQ(Tester(child, args).isInteresting(StringRef(file)), Tester::Interesting);
  EXPECT_EQ(readFile(file), "x.a\n");
  // A relative path is found from the test's own folder too.
  std::string cwd = std::filesystem::current_path().string();
  // The current folder belongs to the whole process and is put back below. The check in between is
  // an EXPECT, which goes on after a failure, so that line is still reached.
  std::filesystem::current_path(work.path());
  EXPECT_EQ(Tester(child, std::vector<std::string>{"copy", work.file("copied"), "exit", "1"})
                .isInteresting(StringRef("case.vorl")),
            Tester::Interesting);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(readFile(work.file("copied")), "x.a\n");
}

TEST_F(TesterTest, ALongTemporaryPathBehavesTheSame) {
  std::string deep = tmp.path();
  for (int i = 0; i < 6; ++i) {
    deep += "/a-rather-long-directory-name-" + std::to_string(i);
    // create_directory makes one level at a time, so each parent is made before its child. Six
    // parts of 31 characters add 186, well over the 128 asserted below.
    std::filesystem::create_directory(deep);
  }
  ASSERT_GT(deep.size(), 128u);
  ScopedEnv longTmp("TMPDIR", deep);
  auto module = parse("x.a");
  std::string copy = work.file("copy");
  std::vector<std::string> args{"copy", copy, "exit", "1"};
  auto [verdict, size] = Tester(child, args).isInteresting(module.get());
  EXPECT_EQ(verdict, Tester::Interesting);
  EXPECT_EQ(size, readFile(copy).size());
  // tmp itself now holds the nested folders, so the innermost one is checked instead.
  EXPECT_TRUE(std::filesystem::is_empty(deep));
}

using TesterDeathTest = TesterTest;

TEST_F(TesterDeathTest, AProgramThatCannotRunEndsTheProcess) {
  auto module = parse("x.a");
  ASSERT_TRUE(module);
  std::string plain = work.write("plain.sh", "#!/bin/sh\nexit 1\n", 0644);
  // A missing path, a file without execute permission, a folder, and a bare name that has to be
  // searched for.
  const std::string programs[] = {work.file("missing"), plain, work.path(), "vorl-no-such-test-on-path"};
  for (const std::string &program : programs) {
    // Built outside EXPECT_EXIT: the constructor must return even for a bad program, and only the
    // run may end the process.
    Tester tester(program, {});
    EXPECT_EXIT(tester.isInteresting(module.get()), ::testing::ExitedWithCode(1),
                "fatal error: Error running interestingness test: cannot run the test: cannot (find|execute)");
    EXPECT_TRUE(tmp.entries().empty()) << program;
  }
}
