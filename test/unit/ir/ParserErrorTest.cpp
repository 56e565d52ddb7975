// Malformed inputs: each gives exactly one error, at the right place.
#include "IRTestUtil.h"
#include "TempDir.h"

using namespace vorl;
using vorl::testing::IRTest;

namespace {
// One row of the table. The name becomes part of the gtest name, so it must be unique and made of
// letters, digits or underscores.
struct BadInput {
  const char *name;
  const char *text;
  // Both count from 1 and give the place the error points at, which need not be where parsing
  // stopped: an unclosed region is reported at its opening brace.
  unsigned line, column;
  const char *message;
};

// Where something is absent, the position is that of the token found instead. In "%0 x.op -> i32"
// the '=' is missed at column 4, where x.op starts. In "%0 = x.op\n" the missing types are
// reported at 2:1, because the line break is skipped before the parser looks for '->'.
const BadInput badInputs[] = {
    {"NoDialectPrefix", "foo", 1, 1, "operation name 'foo' needs a dialect prefix"},
    {"MissingEqualAfterResults", "%0 x.op -> i32", 1, 4, "expected '=' after the result names"},
    {"ResultCountMismatch", "%0, %1 = x.op -> i32", 1, 15, "has 2 result names but 1 result types"},
    {"ResultsWithoutTypes", "%0 = x.op\n", 2, 1, "expected '->' and the result types of 'x.op'"},
    {"UndefinedValue", "x.a {\n  x.use(%nope)\n}", 2, 9, "use of undefined value '%nope'"},
    {"UndefinedBlock", "x.a {\n  x.br [^missing]\n}", 2, 9, "reference to an undefined block '^missing'"},
    {"RedefinedValue", "%0 = x.a -> i32\n%0 = x.b -> i32", 2, 1, "redefinition of value '%0'"},
    {"RedefinedBlock", "x.a {\n^bb0:\n  x.t\n^bb0:\n  x.t\n}", 4, 1, "redefinition of block '^bb0'"},
    {"UnclosedRegion", "x.a {\n  x.b\n", 1, 5, "missing '}' for this region"},
    {"StrayBrace", "x.a\n}", 2, 1, "unexpected '}' with no region to close"},
    {"LabelAtTopLevel", "^bb0:\n", 1, 1, "a block label is only allowed inside a region"},
    {"BadType", "%0 = x.a -> i0", 1, 13, "integer width must be between 1 and 128"},
    {"TooWideType", "%0 = x.a -> i129", 1, 13, "integer width must be between 1 and 128"},
    {"NotAType", "%0 = x.a -> 42", 1, 13, "expected a type, found '42'"},
    {"IntegerTooBig", "x.a <v = 256 : i8>", 1, 10, "integer value 256 does not fit i8"},
    {"FloatForInteger", "x.a <v = 1.5 : i32>", 1, 10, "a floating-point value needs a float type, not i32"},
    {"IntegerForString", "x.a <v = 1 : !d.t>", 1, 10, "an integer value needs an integer or index type"},
    {"UnterminatedString", "x.a <v = \"abc>", 1, 10, "missing '\"' at the end of the string"},
    {"BadEscape", "x.a <v = \"a\\qb\">", 1, 12, "unknown escape in string"},
    {"UnbalancedOpaque", "%0 = x.a -> !d.t<<>", 1, 13, "unbalanced '<' in the body of this type"},
    {"DuplicateAttribute", "x.a <k = 1, k = 2>", 1, 13, "attribute 'k' is given twice"},
    {"UnclosedAttributes", "x.a <k = 1\nx.b", 2, 1, "expected '>' or ',' in the attribute list"},
    {"UnknownRegisteredOp", "num.frobnicate", 1, 1, "unknown operation 'num.frobnicate' in dialect 'num'"},
    {"BadCharacter", "x.a ? x.b", 1, 5, "unexpected character '?'"},
    {"ControlByte", "x.a \x01", 1, 5, "unexpected byte 0x01"},
    {"BadLocation", "x.a loc(\"f\":x)", 1, 13, "expected a line number"},
    {"MissingArgType", "x.a {\n^bb0(%x):\n}", 2, 8, "expected ':' and the type of the block argument"},
    {"IsolatedScope", "%0 = x.a -> i32\nfn.def <name = \"f\", type = () -> ()> {\n  x.use(%0)\n  fn.ret\n}", 3, 9,
     "use of undefined value '%0'"},
    {"EmptySuccessorList", "x.a [", 1, 6, "expected a successor block like '^bb1'"},
    {"NumberWithLetter", "x.a <v = 12ab>", 1, 10, "unexpected letter in number"},
    {"MissingFunctionArrow", "x.a <t = (i32)>", 1, 15, "expected '->' in a function type"},
};

// Joins the shared parsing fixture with a table row as parameter; it needs no state of its own.
class ParserErrorTest : public IRTest, public ::testing::WithParamInterface<BadInput> {};
} // namespace

TEST_P(ParserErrorTest, ReportsOneErrorAtTheRightPlace) {
  const BadInput &c = GetParam();
  auto module = parse(c.text);
  EXPECT_FALSE(module);
  // One mistake must not set off follow-on errors. The assert also stops the test before the first
  // entry is read from an empty list.
  ASSERT_EQ(diagnostics.size(), 1u) << errors;
  const Diagnostic &d = diagnostics[0];
  EXPECT_EQ(d.getSeverity(), DiagnosticSeverity::Error);
  EXPECT_EQ(d.getLocation().getFile(), "test.vorl");
  EXPECT_EQ(d.getLocation().getLine(), c.line) << errors;
  EXPECT_EQ(d.getLocation().getColumn(), c.column) << errors;
  // A substring match, so a row may give just the telling part of the message.
  EXPECT_NE(d.getMessage().find(c.message), std::string::npos) << errors;
}

// Names each case after its row rather than its index, so a failure or a test filter refers to
// something like Table/ParserErrorTest.BadType.
INSTANTIATE_TEST_SUITE_P(Table, ParserErrorTest, ::testing::ValuesIn(badInputs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(IRTest, DefaultHandlerQuotesTheLineWithACaret) {
  auto module = parse("x.a {\n  x.use(%nope)\n}");
  EXPECT_FALSE(module);
  // The source line is quoted with its own indentation, and eight spaces put the caret under
  // column 9, the '%' of the undefined name.
  EXPECT_EQ(errors, "test.vorl:2:9: error: use of undefined value '%nope'\n  x.use(%nope)\n        ^\n");
}

TEST_F(IRTest, UnregisteredDialectsNeedPermission) {
  // The other tests lean on made-up x.* ops being accepted. This has to be switched off before
  // parsing, since the parser is what rejects the op.
  context.allowUnregisteredDialects(false);
  auto module = parse("x.op");
  EXPECT_FALSE(module);
  EXPECT_NE(errors.find("test.vorl:1:1: error: operation 'x.op' is from dialect 'x', which is not loaded"),
            std::string::npos)
      << errors;
}

TEST_F(IRTest, UnreadableFileGivesItsPathAndReason) {
  vorl::testing::TempDir dir;
  ScopedDiagnosticHandler capture(&context);
  EXPECT_FALSE(parseSourceFile(dir.file("missing.vorl"), &context));
  // No source text was read, so the error has neither a line and column in front nor a quoted line
  // after it.
  EXPECT_EQ(capture.str(), "error: cannot read '" + dir.file("missing.vorl") + "': No such file or directory\n");
}

TEST_F(IRTest, ParsesFilesAndVerifiesByDefault) {
  vorl::testing::TempDir dir;
  // The text is well formed but the function's block ends in num.const. The failure therefore
  // comes from verification, which parseSourceFile runs without being asked.
  std::string path = dir.write("bad.vorl", "fn.def <name = \"f\", type = () -> ()> {\n  %0 = num.const <value = 1 : i32> -> i32\n}\n");
  ScopedDiagnosticHandler capture(&context);
  EXPECT_FALSE(parseSourceFile(path, &context));
  EXPECT_NE(capture.str().find(path + ":2:3: error: 'num.const' op ends a block of 'fn.def' but is not a terminator"),
            std::string::npos)
      << capture.str();
}

TEST_F(IRTest, DeepNestingIsRejectedBeyondTheLimit) {
  // 10,000 nested regions: the parser stops at its limit with a clear error.
  std::string deep;
  for (int i = 0; i < 10000; ++i)
    deep += "x.n {\n";
  for (int i = 0; i < 10000; ++i)
    deep += "}\n";
  auto module = parse(deep);
  EXPECT_FALSE(module);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].getLocation().getLine(), 257u);
  EXPECT_NE(errors.find("regions are nested more than 256 deep"), std::string::npos) << errors.substr(0, 200);
}

TEST_F(IRTest, NestingAtTheLimitWorksEverywhere) {
  // Defined outside all the nesting and used by the innermost op, so the value is looked up
  // through 256 regions. Parsing, printing, verifying, cloning and erasing all have to cope with
  // that depth.
  std::string deep = "%top = x.top -> i32\n";
  for (int i = 0; i < 256; ++i)
    deep += "%v" + std::to_string(i) + " = x.n -> i32 {\n";
  deep += "x.leaf(%top)\n";
  for (int i = 0; i < 256; ++i)
    deep += "}\n";
  auto module = parse(deep);
  ASSERT_TRUE(module) << errors.substr(0, 300);
  std::string printed = print(module.get());
  EXPECT_TRUE(succeeded(verifyOp(module.get())));
  Operation *copy = module.get()->clone();
  EXPECT_EQ(print(copy), printed);
  copy->erase();
  // The printed text also spells out the builtin.module around the 256 regions. Its own brace must
  // not use up a level, or output at the limit could not be read back.
  auto reparsed = parse(printed);
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(print(reparsed.get()), printed);
}

TEST_F(IRTest, TypesAndAttributesParseAlone) {
  EXPECT_EQ(parseType("(i32, f16) -> index", &context).str(), "(i32, f16) -> index");
  EXPECT_EQ(parseAttribute("[1 : i8, \"s\"]", &context).str(), "[1 : i8, \"s\"]");
  ScopedDiagnosticHandler capture(&context);
  // A type parsed alone must take up the whole text. The second i32 starts at column 5, and the
  // diagnostic uses <type> where a file name would stand.
  EXPECT_FALSE(parseType("i32 i32", &context));
  EXPECT_EQ(capture.str(), "<type>:1:5: error: unexpected 'i32' after the type\n");
}

TEST_F(IRTest, IntegerLiteralsFitOneRuleForEveryWidthAndRadix) {
  // From -2^(w-1) to 2^w - 1, in decimal and in hexadecimal alike; the
  // unsigned range prints as the signed value with the same bits.
  const struct {
    // 255 as i8 has the bits 0xFF and prints as -1. An i1 is the exception to signed printing: 1
    // and -1 are the same single bit and both print as 1. The index rows use 64 bits, where 2^64 -
    // 1 becomes -1.
    const char *literal, *type, *printed; // null: out of range
  } cases[] = {
      {"255", "i8", "-1 : i8"},
      {"0xFF", "i8", "-1 : i8"},
      {"-128", "i8", "-128 : i8"},
      {"-0x80", "i8", "-128 : i8"},
      {"256", "i8", nullptr},
      {"0x100", "i8", nullptr},
      {"-129", "i8", nullptr},
      {"1", "i1", "1 : i1"},
      {"-1", "i1", "1 : i1"},
      {"2", "i1", nullptr},
      {"18446744073709551615", "index", "-1 : index"},
      {"18446744073709551616", "i64", nullptr},
      {"340282366920938463463374607431768211455", "i128", "-1 : i128"},
      {"0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "i128", "-1 : i128"},
      {"170141183460469231731687303715884105728", "i128", "-170141183460469231731687303715884105728 : i128"},
      {"-170141183460469231731687303715884105728", "i128", "-170141183460469231731687303715884105728 : i128"},
      {"-170141183460469231731687303715884105729", "i128", nullptr},
      {"340282366920938463463374607431768211456", "i128", nullptr},
      {"0x100000000000000000000000000000000", "i128", nullptr},
      {"0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "i8", nullptr}, // no wrap through 128 bits
  };
  for (const auto &c : cases) {
    std::string text = std::string(c.literal) + " : " + c.type;
    ScopedDiagnosticHandler capture(&context);
    Attribute attr = parseAttribute(text, &context);
    if (!c.printed) {
      EXPECT_FALSE(attr) << text;
      // The error repeats the literal as it was written, so 0x100 is reported in hexadecimal and
      // not as 256.
      EXPECT_NE(capture.str().find("integer value " + std::string(c.literal) + " does not fit " + c.type),
                std::string::npos)
          << text << ": " << capture.str();
      // A rejected literal has no attribute, so the checks below would have nothing to print.
      continue;
    }
    ASSERT_TRUE(attr) << text << ": " << capture.str();
    EXPECT_EQ(attr.str(), c.printed) << text;
  }
}
