// The dialects' folders and constant materialisation.
#include "IRTestUtil.h"

#include "vorl/dialects/Num.h"
#include "vorl/host/ir/Builder.h"

#include "TempDir.h"

#include <filesystem>

using namespace vorl;
using vorl::testing::IRTest;

namespace {
/// Folds the last op of the module's body given constant operands.
std::string foldLast(Operation *module) {
  // The module must start with an op whose region 0 has a block, as the fn.def wrapper in the
  // tests below gives it.
  Block &body = ModuleOp(module).getBody()->front().getRegion(0).front();
  // The op to fold has to stand directly before the terminator; with fn.ret alone in the block,
  // getPrevNode() has no op to give.
  Operation &op = *body.back().getPrevNode(); // before fn.ret
  SmallVector<Attribute, 3> operands;
  for (Value v : op.getOperands()) {
    Operation *def = v.getDefiningOp();
    // An operand without a num.const behind it, such as the result of x.v, becomes a null
    // Attribute, which tells the folder that its value is unknown.
    operands.push_back(def && isa<num::ConstOp>(def) ? num::ConstOp(def).getValue() : Attribute());
  }
  SmallVector<OpFoldResult, 1> results;
  // The fold hook is called directly through the op's registered info, so the result is only
  // reported and the module is not rewritten.
  if (failed(op.getName().getInfo()->fold(&op, operands, results)))
    return "no fold";
  if (results[0].isAttribute())
    return results[0].attr.str();
  // A folder may also answer with an existing value. Reading operands 1 and 2 presupposes a
  // three-operand op such as num.select, whose operand 0 is the condition. When both arms are the
  // same value, operand 1 is reported because it is compared first.
  Value v = results[0].getValue();
  return v == op.getOperand(1) ? "operand 1" : v == op.getOperand(2) ? "operand 2" : "other value";
}
} // namespace

// Integer results wrap to the type's width: 300 * 300 is 90000, and 90000 - 65536 gives 24464 for
// i16. Division truncates toward zero, so -7 / 2 is -3 with remainder -1. The minimum divided by
// -1 wraps back to itself, while a zero divisor must leave the op unfolded. In f16 the step above
// 1.0 is about 0.001, so adding 0.0001 is lost.
TEST_F(IRTest, NumFoldsConstants) {
  const struct {
    const char *type, *a, *b, *op, *want;
  } cases[] = {
      {"i32", "7", "5", "num.add", "12 : i32"},
      {"i8", "127", "1", "num.add", "-128 : i8"}, // wraps at the width
      {"i8", "-128", "1", "num.sub", "127 : i8"},
      {"i16", "300", "300", "num.mul", "24464 : i16"},
      {"i32", "-7", "2", "num.div", "-3 : i32"},
      {"i32", "-7", "2", "num.rem", "-1 : i32"},
      {"i32", "1", "0", "num.div", "no fold"},
      {"i32", "1", "0", "num.rem", "no fold"},
      {"i8", "-128", "-1", "num.div", "-128 : i8"},
      {"i128", "-170141183460469231731687303715884105728", "-1", "num.div", "-170141183460469231731687303715884105728 : i128"},
      {"i32", "12", "10", "num.and", "8 : i32"},
      {"i32", "12", "10", "num.or", "14 : i32"},
      {"i32", "12", "10", "num.xor", "6 : i32"},
      {"index", "5", "6", "num.mul", "30 : index"},
      {"f32", "1.5", "2.25", "num.add", "3.75 : f32"},
      {"f64", "1.0", "3.0", "num.div", "0.3333333333333333 : f64"},
      {"f16", "1.0", "0.0001", "num.add", "1.0 : f16"}, // rounded to half precision
  };
  for (const auto &c : cases) {
    // Both operands are spelled as num.const so that foldLast finds attributes for them, and %r
    // comes last before fn.ret because that is the op it picks.
    std::string text = std::string("fn.def <name = \"f\", type = () -> ()> {\n") +
                       "  %a = num.const <value = " + c.a + " : " + c.type + "> -> " + c.type + "\n" +
                       "  %b = num.const <value = " + c.b + " : " + c.type + "> -> " + c.type + "\n" +
                       "  %r = " + c.op + "(%a, %b) -> " + c.type + "\n  fn.ret\n}";
    auto module = parse(text);
    // A row that does not parse ends the whole test, whereas a wrong fold below is recorded and
    // the remaining rows still run.
    ASSERT_TRUE(module) << errors << text;
    EXPECT_EQ(foldLast(module.get()), c.want) << c.op << " " << c.a << ", " << c.b << " : " << c.type;
  }
}

TEST_F(IRTest, NumComparisonsAreSignedOnIntegersAndOrderedOnFloats) {
  // Integers compare as signed values of their width: 255 in i8 is 255 - 256 = -1, hence less than
  // 0. Floats compare by value, so -0.0 equals 0.0, and a NaN does not even equal itself.
  const struct {
    const char *type, *a, *b, *preds; // the predicates that hold; the others must not
  } cases[] = {
      {"f32", "0x7FC00000", "1.0", ""}, // a NaN: nothing holds, ne neither
      {"f64", "1.0", "0x7FF8000000000001", ""},
      {"f16", "0x7E00", "0x7E00", ""},
      {"f32", "1.0", "2.0", "ne lt le"},
      {"f32", "-0.0", "0.0", "eq le ge"},
      {"i1", "1", "0", "ne lt le"}, // i1 is signed: 1 is -1
      {"i1", "1", "1", "eq le ge"},
      {"i8", "255", "0", "ne lt le"},
      {"index", "-1", "0", "ne lt le"},
      {"i32", "7", "-7", "ne gt ge"},
  };
  for (const auto &c : cases) {
    // Each row is tried with all six predicates, so a row states both what must fold to true and
    // what must fold to false.
    for (const char *pred : {"eq", "ne", "lt", "le", "gt", "ge"}) {
      std::string text = std::string("fn.def <name = \"f\", type = () -> ()> {\n") +
                         "  %a = num.const <value = " + c.a + " : " + c.type + "> -> " + c.type + "\n" +
                         "  %b = num.const <value = " + c.b + " : " + c.type + "> -> " + c.type + "\n" +
                         "  %r = num.cmp(%a, %b) <pred = \"" + pred + "\"> -> i1\n  fn.ret\n}";
      auto module = parse(text);
      ASSERT_TRUE(module) << errors << text;
      // The spaces around the list and the predicate make the search match whole words. An empty
      // list becomes two spaces, in which no predicate is found. For "eq le ge", the predicate le
      // is found and expects "1 : i1", while lt is not and expects "0 : i1".
      bool holds = (std::string(" ") + c.preds + " ").find(std::string(" ") + pred + " ") != std::string::npos;
      EXPECT_EQ(foldLast(module.get()), holds ? "1 : i1" : "0 : i1") << c.a << " " << pred << " " << c.b << " : " << c.type;
    }
  }
}

// The x ops stand for values unknown at fold time. A select with a constant condition yields
// operand 1 for 1 and operand 2 for 0; with an unknown condition it folds only if both arms are
// the same value. Negating -128 in i8 wraps to -128. Float negation is a sign flip, not 0 - x,
// which would turn 0.0 into 0.0 instead of -0.0.
TEST_F(IRTest, NumFoldsComparisonsSelectsAndNegation) {
  const struct {
    const char *body, *want;
  } cases[] = {
      {"%a = num.const <value = 3 : i32> -> i32\n%r = num.cmp(%a, %a) <pred = \"le\"> -> i1", "1 : i1"},
      {"%a = num.const <value = 3 : i32> -> i32\n%b = num.const <value = -3 : i32> -> i32\n"
       "%r = num.cmp(%a, %b) <pred = \"lt\"> -> i1",
       "0 : i1"},
      {"%a = num.const <value = 0.5 : f64> -> f64\n%r = num.cmp(%a, %a) <pred = \"ne\"> -> i1", "0 : i1"},
      {"%a = num.const <value = 5 : i8> -> i8\n%r = num.neg(%a) -> i8", "-5 : i8"},
      {"%a = num.const <value = -128 : i8> -> i8\n%r = num.neg(%a) -> i8", "-128 : i8"},
      // Negation flips the sign bit of any float, a NaN's payload kept.
      {"%a = num.const <value = 0x7E00 : f16> -> f16\n%r = num.neg(%a) -> f16", "0xFE00 : f16"},
      {"%a = num.const <value = 0xFD01 : f16> -> f16\n%r = num.neg(%a) -> f16", "0x7D01 : f16"},
      {"%a = num.const <value = 0x7F800001 : f32> -> f32\n%r = num.neg(%a) -> f32", "0xFF800001 : f32"},
      {"%a = num.const <value = 0.0 : f64> -> f64\n%r = num.neg(%a) -> f64", "-0.0 : f64"},
      {"%c = num.const <value = 1 : i1> -> i1\n%x = x.v -> i32\n%y = x.w -> i32\n%r = num.select(%c, %x, %y) -> i32",
       "operand 1"},
      {"%c = num.const <value = 0 : i1> -> i1\n%x = x.v -> i32\n%y = x.w -> i32\n%r = num.select(%c, %x, %y) -> i32",
       "operand 2"},
      {"%c = x.c -> i1\n%x = x.v -> i32\n%r = num.select(%c, %x, %x) -> i32", "operand 1"},
      {"%c = x.c -> i1\n%x = x.v -> i32\n%y = x.w -> i32\n%r = num.select(%c, %x, %y) -> i32", "no fold"},
  };
  for (const auto &c : cases) {
    std::string text = std::string("fn.def <name = \"f\", type = () -> ()> {\n") + c.body + "\n  fn.ret\n}";
    auto module = parse(text);
    ASSERT_TRUE(module) << errors << text;
    EXPECT_EQ(foldLast(module.get()), c.want) << c.body;
  }
}

TEST_F(IRTest, NumMaterialisesConstants) {
  // The owning reference destroys the module at the end of the test, together with the constant
  // inserted into its body.
  OwningOpRef<ModuleOp> module(ModuleOp::create(Location(), &context));
  OpBuilder builder(&context);
  builder.setInsertionPointToEnd(module.get().getBody());
  Dialect *num = context.getLoadedDialect("num");
  ASSERT_NE(num, nullptr);
  Attribute i8 = builder.getIntegerAttr(builder.getI8Type(), 4);
  Operation *made = num->materializeConstant(builder, i8, builder.getI8Type(), Location());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(print(made), "%0 = num.const <value = 4 : i8> -> i8");
  // The requested type has to match the attribute's: an i8 value is refused for i32 with a null
  // result, not converted. A string attribute below is refused the same way.
  EXPECT_EQ(num->materializeConstant(builder, i8, builder.getI32Type(), Location()), nullptr);
  EXPECT_EQ(num->materializeConstant(builder, builder.getStringAttr("s"), builder.getI8Type(), Location()), nullptr);
}

TEST_F(IRTest, MutatedInputsNeverCrashTheParser) {
  // Every fixture, cut and corrupted at many places, must give a module or
  // exactly one error.
  std::vector<std::string> seeds;
  for (const auto &entry : std::filesystem::directory_iterator(VORL_TEST_SOURCE_DIR "/ir/roundtrip"))
    if (entry.path().extension() == ".vorl")
      seeds.push_back(vorl::testing::readFile(entry.path().string()));
  // Directory iteration has no specified order; sorting keeps each index bound to the same
  // fixture.
  std::sort(seeds.begin(), seeds.end());
  const char junk[] = "{}()[]<>%^@!#\",:=-0x9.e\n\\";
  // A fixed start value makes the draws repeat, so a failing input comes up again on the next run.
  uint64_t state = 42;
  auto next = [&] {
    // This is a linear congruential step modulo 2^64. The low bits of such a state have short
    // periods, so only the top 31 bits are handed out.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return unsigned(state >> 33);
  };
  int parsed = 0, rejected = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[next() % seeds.size()];
    switch (next() % 3) {
    case 0:
      // The + 1 allows the full length, so a cut may leave the text as it was.
      text.resize(next() % (text.size() + 1));
      break;
    case 1:
      // The modulo needs a non-empty fixture. The - 1 leaves out the string's terminating NUL.
      text[next() % text.size()] = junk[next() % (sizeof(junk) - 1)];
      break;
    default:
      text.insert(next() % text.size(), 1, junk[next() % (sizeof(junk) - 1)]);
      break;
    }
    auto module = parse(text);
    if (module) {
      ++parsed;
      // This check and the one for rejected input rely on diagnostics holding the messages of this
      // parse alone.
      EXPECT_TRUE(diagnostics.empty()) << text;
    } else {
      ++rejected;
      EXPECT_EQ(diagnostics.size(), 1u) << errors << "\nfor:\n" << text;
    }
  }
  // If either count stayed at zero, one of the two checks above would never have run.
  EXPECT_GT(parsed, 0);
  EXPECT_GT(rejected, 0);
}
