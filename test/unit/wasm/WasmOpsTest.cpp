// What the verifier checks of the ops the import needs: the new num ops,
// ctl.switch and ctl.unreachable, and the wasm dialect.
#include "IRTestUtil.h"

#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/Passes.h"

using namespace vorl;
using vorl::testing::IRTest;

namespace {
// Parses small pieces of IR and checks that badly formed ops are refused with a fitting message,
// and that canonicalization simplifies control flow without losing a trap. The parse and print
// helpers and the captured `errors` come from the shared IRTest base. Refusals are seen through
// parse, which returns nothing when an op breaks its rules, so those cases need no separate call
// to the verifier.
class WasmOpsTest : public IRTest {};

// Put in front of a case to define its operand, %a here and %f below; the snippet after it must
// use that name.
const char *i32 = "%a = num.const <value = 1 : i32> -> i32\n";
const char *f32 = "%f = num.const <value = 1.0 : f32> -> f32\n";
} // namespace

TEST_F(WasmOpsTest, RejectsOpsOfTheWrongShape) {
  // Each text breaks one rule and is otherwise meant to be well formed, so the message identifies
  // the check that fired. `align` is an exponent: 3 means 8 bytes, more than the 4 an i32 load
  // touches. The call_indirect case passes one operand where its type needs an argument and also a
  // table index. A global without a mark of mutability counts as immutable, so the global_set is
  // refused. The last cases name symbols that do not exist, which takes a look beyond the op
  // itself.
  const struct {
    std::string text;
    const char *message;
  } cases[] = {
      {std::string(f32) + "%0 = num.shl(%f, %f) -> f32", "'num.shl' op does not work on f32"},
      {std::string(i32) + "%0 = num.min(%a, %a) -> i32", "'num.min' op does not work on i32"},
      {std::string(f32) + "%0 = num.clz(%f) -> f32", "'num.clz' op does not work on f32"},
      {std::string(i32) + "%0 = num.sqrt(%a) -> i32", "'num.sqrt' op does not work on i32"},
      {std::string(i32) + "%0 = num.wrap(%a) -> i64", "converts an integer to a narrower one, not from i32 to i64"},
      {std::string(i32) + "%0 = num.sext(%a) -> i8", "converts an integer to a wider one"},
      {std::string(i32) + "%0 = num.ftoi_sat(%a) -> i32", "converts a float to an integer"},
      {std::string(f32) + "%0 = num.fwiden(%f) -> f32", "converts a float to a wider one"},
      {std::string(i32) + "%0 = num.bitcast(%a) -> f64", "converts between two numeric types of one width"},
      {std::string(i32) + "%0 = num.cmp(%a, %a) <pred = \"ult_\"> -> i1", "one of eq, ne, lt, le, gt, ge, ult"},
      {std::string("fn.def <name = \"f\", type = (f32) -> ()> {\n^bb0(%x: f32):\n  ctl.switch(%x) [^bb1]\n^bb1:\n  fn.ret\n}"),
       "'ctl.switch' op index must be an integer"},
      {std::string("fn.def <name = \"f\", type = (i32) -> ()> {\n^bb0(%x: i32):\n  ctl.switch(%x)\n}"),
       "'ctl.switch' op takes an index and a default successor"},
      {std::string(f32) + "%0 = wasm.load(%f) -> i32", "'wasm.load' op operand #0 must be i32"},
      {std::string(i32) + "%0 = wasm.load(%a) -> i1", "only 8, 16, 32 and 64 bits are memory accesses"},
      {std::string(i32) + "%0 = wasm.load(%a) <align = 3 : i64> -> i32", "alignment is larger than the access"},
      {std::string(i32) + "wasm.store(%a, %a) <offset = -1 : i64>", "attribute 'offset' must be an integer"},
      {std::string(i32) + "%0 = wasm.div_s(%a, %a) -> i64", "operands and result must have one type"},
      {std::string(i32) + "%0 = wasm.trunc_u(%a) -> i32", "operand must be a float"},
      {std::string(i32) + "wasm.call_indirect(%a) <type = (i32) -> ()>", "then an i32 table index"},
      {"wasm.memory <max = 2 : i64>", "needs an integer attribute 'min'"},
      {"wasm.data <segment = 0 : i64>", "needs a string attribute 'bytes'"},
      {"wasm.global <name = \"g\", type = i32, init = 1.0 : f32>", "'init' must be a constant of type i32"},
      {"wasm.global <name = \"g\", type = i32>\nfn.def <name = \"f\", type = () -> ()> {\n"
       "  %0 = num.const <value = 1 : i32> -> i32\n  wasm.global_set(%0) <global = @g>\n  fn.ret\n}",
       "sets the immutable global '@g'"},
      {"fn.def <name = \"f\", type = () -> ()> {\n  %0 = wasm.global_get <global = @nope> -> i32\n  fn.ret\n}",
       "names '@nope', which is not a global"},
      {"wasm.elem <segment = 0 : i64, funcs = [@missing]>", "names '@missing', which is not a function"},
      {"wasm.start <func = @missing>", "names '@missing', which is not a function"},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(parse(c.text)) << c.text;
    // Matched as a part of the output, because the diagnostics may add a location or further text.
    // On failure the snippet is printed with all the errors, since the table has no names for its
    // cases.
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.text << "\n" << errors;
  }
}

TEST_F(WasmOpsTest, CanonicalizeTakesASwitchOnAConstantAndKeepsTraps) {
  // Case 1 is taken. The trap stays: a division by zero is not folded away.
  auto module = parse("fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%x: i32):\n"
                      "  %one = num.const <value = 1 : i32> -> i32\n  %zero = num.const <value = 0 : i32> -> i32\n"
                      "  %q = wasm.div_u(%x, %zero) -> i32\n"
                      "  ctl.switch(%one) [^bb1(%x), ^bb2, ^bb3]\n^bb1(%v: i32):\n  fn.ret(%v)\n"
                      "^bb2:\n  ctl.unreachable\n^bb3:\n  fn.ret(%q)\n}");
  // Without this check, a mistake in the snippet would leave the pass manager with no module to
  // run on.
  ASSERT_TRUE(module) << errors;
  PassManager pm(&context);
  ASSERT_TRUE(succeeded(pm.addPass(createCanonicalizerPass())));
  ASSERT_TRUE(succeeded(pm.run(module.get())));
  std::string text = print(module.get());
  // The first successor is the default and the cases follow from 0, so the constant 1 selects
  // ^bb3. The switch must be gone, and the block it led to returns the quotient.
  EXPECT_EQ(text.find("ctl.switch"), std::string::npos) << text;
  // The divisor is the constant 0, which makes the division trap at run time; removing or folding
  // it would change what the program does.
  EXPECT_NE(text.find("wasm.div_u"), std::string::npos) << text;
  EXPECT_NE(text.find("fn.ret(%2)"), std::string::npos) << text; // the block of case 1
}
