// Command-line options: settings, parsing, errors, help.
#include "vorl/host/support/CommandLine.h"
#include "vorl/host/support/raw_ostream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorl;

namespace {
/// Parses `args` (after a program name) against the top-level options.
bool parse(std::vector<const char *> args, std::string &errors) {
  // Errors and help show only the last part of this path, "vorl-tool". The vector is a copy, so
  // the caller's arguments stay as they were.
  args.insert(args.begin(), "/usr/bin/vorl-tool");
  raw_string_ostream os(errors);
  // With a stream given, errors are written to it and the call returns false; without one, a bad
  // command line ends the process, as the death test shows.
  return cl::ParseCommandLineOptions(int(args.size()), args.data(), "a test tool", &os);
}

/// A tool's option set, registered for one test.
struct ToolOptions {
  // Takes the argument that has no dash; "-" stays when there is none.
  cl::opt<std::string> input{cl::Positional, cl::desc("<input file>"), cl::init(std::string("-"))};
  cl::opt<std::string> output{"o", cl::desc("Output file"), cl::value_desc("file"), cl::init(std::string("-"))};
  cl::opt<std::string> test{"test", cl::desc("The interestingness test")};
  cl::list<std::string> testArgs{"test-arg", cl::desc("An argument for the test")};
  cl::opt<unsigned> rounds{"rounds", cl::desc("Rounds"), cl::init(0u)};
  cl::opt<int> offset{"offset", cl::desc("Offset")};
  cl::opt<unsigned long long> big{"big", cl::desc("Big")};
  cl::opt<bool> verify{"verify-each", cl::desc("Verify after each pass")};
  // Cannot be told from the others when parsing, but must not show up in the help.
  cl::opt<std::string> secret{"secret", cl::desc("Hidden"), cl::Hidden};
};
} // namespace

TEST(CommandLineTest, SettingsHaveTheirNumericValues) {
  EXPECT_EQ(cl::Optional, 0u);
  EXPECT_EQ(cl::ZeroOrMore, 1u);
  EXPECT_EQ(cl::NotHidden, 0u);
  EXPECT_EQ(cl::ValueRequired, 2u);
  // A registry of its own keeps these short names out of the top level. It is declared before the
  // options, so it is destroyed after them.
  cl::SubCommand registry;
  cl::opt<unsigned> u("u", cl::sub(registry), cl::init(0u));
  cl::opt<std::string> s("s", cl::sub(registry));
  cl::opt<bool> b("b", cl::sub(registry));
  cl::list<std::string> l("l", cl::sub(registry));
  EXPECT_EQ(u.getNumOccurrencesFlag(), cl::Optional);
  EXPECT_EQ(l.getNumOccurrencesFlag(), cl::ZeroOrMore);
  EXPECT_EQ(u.getOptionHiddenFlag(), cl::NotHidden);
  EXPECT_EQ(s.getValueExpectedFlag(), cl::ValueRequired);
  // A bool may stand alone, as --verify-each does in the next test, while a string option needs a
  // value.
  EXPECT_EQ(b.getValueExpectedFlag(), cl::ValueOptional);
  // compare returns true for equal values. The option s was built without cl::init, so it has no
  // default to compare with.
  EXPECT_TRUE(u.getDefault().compare(0u));
  EXPECT_FALSE(s.getDefault().hasValue());
  // Registered in their own registry, in order, and not at the top level.
  ASSERT_EQ(registry.getOptions().size(), 4u);
  EXPECT_EQ(registry.getOptions()[0], &u);
  EXPECT_EQ(registry.lookup("l"), &l);
  EXPECT_EQ(cl::SubCommand::getTopLevel().lookup("u"), nullptr);
}

TEST(CommandLineTest, ParsesValuesInEveryForm) {
  ToolOptions opts;
  std::string errors;
  // Mixes one and two dashes, and values after '=' or in the next argument. 0x10 is read as
  // hexadecimal 16, and 18446744073709551615 is 2^64 - 1, the largest value big can hold.
  ASSERT_TRUE(parse({"in.vorl", "--test=./t.sh", "--test-arg", "a b", "-test-arg=c", "-o", "out.vorl",
                     "--rounds", "0x10", "--offset=-3", "--big=18446744073709551615", "--verify-each"},
                    errors))
      << errors;
  EXPECT_EQ(opts.input.getValue(), "in.vorl");
  EXPECT_EQ(opts.test.getValue(), "./t.sh");
  // Occurrences add up in command-line order, and "a b" stays one element.
  EXPECT_EQ(opts.testArgs.getValues(), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(opts.output.getValue(), "out.vorl");
  EXPECT_EQ(opts.rounds.getValue(), 16u);
  EXPECT_EQ(opts.offset.getValue(), -3);
  EXPECT_EQ(opts.big.getValue(), ~0ULL);
  EXPECT_TRUE(opts.verify.getValue());
  EXPECT_EQ(opts.test.getNumOccurrences(), 1);
  EXPECT_EQ(opts.testArgs.getNumOccurrences(), 2);
}

TEST(CommandLineTest, AOneLetterOptionTakesAnAttachedValue) {
  std::string errors;
  {
    ToolOptions opts;
    cl::opt<unsigned> jobs{"j", cl::desc("Jobs"), cl::init(0u)};
    // No option is called j8, so it is read as j with the value 8. In -oout=1.vorl everything
    // after the o is the value, including the '='.
    ASSERT_TRUE(parse({"in.vorl", "-j8", "-oout=1.vorl", "-rounds=2"}, errors)) << errors;
    EXPECT_EQ(jobs.getValue(), 8u);
    EXPECT_EQ(opts.output.getValue(), "out=1.vorl");
    EXPECT_EQ(opts.rounds.getValue(), 2u); // a longer name that exists is taken whole
  }
  // The block above has ended, and with it the first set, so the same names can be registered
  // again.
  ToolOptions opts;
  cl::opt<unsigned> jobs{"j", cl::desc("Jobs"), cl::init(0u)};
  EXPECT_FALSE(parse({"-jx"}, errors));
  EXPECT_NE(errors.find("for the -j option: 'x' is not an unsigned integer"), std::string::npos) << errors;
}

TEST(CommandLineTest, DashDashEndsOptionsAndDefaultsStay) {
  ToolOptions opts;
  std::string errors;
  // Without the "--" before it, --weird-name would be taken for an unknown option.
  ASSERT_TRUE(parse({"--", "--weird-name"}, errors)) << errors;
  EXPECT_EQ(opts.input.getValue(), "--weird-name");
  EXPECT_EQ(opts.output.getValue(), "-");
  EXPECT_EQ(opts.rounds.getValue(), 0u);
  // verify has no cl::init and still reads as false.
  EXPECT_FALSE(opts.verify.getValue());
}

TEST(CommandLineTest, BadCommandLinesGiveOneClearError) {
  // Each message is searched for in the output, so a row may hold just a part of it. 4294967296 is
  // 2^32 and 2147483648 is 2^31, each one past the largest value of its type.
  const struct {
    std::vector<const char *> args;
    const char *message;
  } cases[] = {
      {{"--tset=x"}, "vorl-tool: error: unknown option '--tset'; did you mean '--test'?\n"},
      {{"--rounds=x"}, "vorl-tool: error: for the --rounds option: 'x' is not an unsigned integer in [0, 4294967295]\n"},
      {{"--rounds=-1"}, "is not an unsigned integer"},
      {{"--rounds=4294967296"}, "is not an unsigned integer"},
      {{"--offset=2147483648"}, "is not an integer in [-2147483648, 2147483647]"},
      {{"--verify-each=maybe"}, "'maybe' is not a boolean"},
      {{"--test"}, "option '--test' needs a value"},
      {{"--test=a", "--test=b"}, "option '--test' may only be given once"},
      {{"a", "b"}, "unexpected argument 'b'"},
      {{"--zzzzzzzzzz"}, "unknown option '--zzzzzzzzzz'\n"}, // nothing close: no suggestion
  };
  for (const auto &c : cases) {
    // A new set for each row, so that occurrences counted in one case do not carry over into the
    // next.
    ToolOptions opts;
    std::string errors;
    EXPECT_FALSE(parse(c.args, errors)) << c.args[0];
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.args[0] << " gave: " << errors;
  }
}

TEST(CommandLineTest, RequiredOptionsAndCallbacks) {
  std::vector<std::string> seen;
  // The callback keeps a reference to seen, which is therefore declared first and outlives the
  // option.
  cl::opt<std::string> must("must", cl::Required, cl::desc("Needed"),
                            cl::cb<std::string>([&](const std::string &v) { seen.push_back(v); }));
  std::string errors;
  EXPECT_FALSE(parse({}, errors));
  EXPECT_NE(errors.find("option '--must' must be given"), std::string::npos) << errors;
  // Clears what the failed parse left in the option before it is used again.
  must.reset();
  // The stream in parse appends, so the first message would otherwise still be there.
  errors.clear();
  EXPECT_TRUE(parse({"--must=yes"}, errors)) << errors;
  // One entry only: the failed parse did not run the callback.
  EXPECT_EQ(seen, std::vector<std::string>{"yes"});
}

TEST(CommandLineTest, ListsReplaceTheirDefaultsOnFirstOccurrence) {
  cl::SubCommand registry;
  std::vector<std::string> initial = {"d1", "d2"};
  cl::list<std::string> l("l", cl::sub(registry), cl::list_init<std::string>(initial));
  EXPECT_TRUE(l.isDefaultAssigned());
  EXPECT_EQ(l.getValues(), initial);
  // addOccurrence returns true on error, so false means the value was taken. The first one drops
  // d1 and d2, the second is appended.
  EXPECT_FALSE(l.addOccurrence(1, "l", "x"));
  EXPECT_FALSE(l.addOccurrence(2, "l", "y"));
  EXPECT_FALSE(l.isDefaultAssigned());
  EXPECT_EQ(l.getValues(), (std::vector<std::string>{"x", "y"}));
  // The default is stored apart from the current values, so setDefault can bring it back.
  ASSERT_EQ(l.getDefault().size(), 2u);
  EXPECT_TRUE(l.getDefault()[1].compare("d2"));
  l.setDefault();
  EXPECT_EQ(l.getValues(), initial);

  cl::list<unsigned> numbers("n", cl::sub(registry), cl::CommaSeparated);
  ToolOptions opts; // the top level is separate
  (void)opts;
}

TEST(CommandLineTest, HelpListsVisibleOptionsAligned) {
  ToolOptions opts;
  std::string errors;
  ASSERT_TRUE(parse({}, errors)); // sets the program name and overview
  std::string help;
  raw_string_ostream os(help);
  cl::PrintHelpMessage(os);
  EXPECT_NE(help.find("OVERVIEW: a test tool\n"), std::string::npos) << help;
  EXPECT_NE(help.find("USAGE: vorl-tool [options] <input file>\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  -o <file>            - Output file\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  --rounds=<uint>      - Rounds\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  --test-arg=<string>  - An argument for the test\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  --verify-each        - Verify after each pass\n"), std::string::npos) << help;
  EXPECT_NE(help.find("--help"), std::string::npos);
  EXPECT_NE(help.find("--version"), std::string::npos);
  EXPECT_EQ(help.find("secret"), std::string::npos); // hidden
  // Sorted by name.
  EXPECT_LT(help.find("--big"), help.find("-o <file>"));
  // The dashes do not count in the sorting: "o" comes before "offset" although one has a single
  // dash and the other two.
  EXPECT_LT(help.find("-o <file>"), help.find("--offset"));
  EXPECT_LT(help.find("--test="), help.find("--test-arg"));
}

TEST(CommandLineDeathTest, HelpVersionAndErrorsEndTheProcess) {
  auto run = [](std::vector<const char *> args) {
    ToolOptions opts;
    args.insert(args.begin(), "vorl-tool");
    // No error stream is passed, so a bad command line has to end the process here.
    cl::ParseCommandLineOptions(int(args.size()), args.data(), "overview");
    // Reached only if parsing returns, so status 42 sets a normal return apart from the 0 of
    // --help and --version and the 2 of an error.
    std::exit(42);
  };
  EXPECT_EXIT(run({"--help"}), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run({"--version"}), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run({"--nope"}), ::testing::ExitedWithCode(2),
              "vorl-tool: error: unknown option '--nope'.*\nRun 'vorl-tool --help' for the options.");
  EXPECT_EXIT(run({"in"}), ::testing::ExitedWithCode(42), "");
}
