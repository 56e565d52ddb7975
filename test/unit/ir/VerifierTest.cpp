// The verifier: structure, SSA dominance, terminators, symbols, op rules.
#include "IRTestUtil.h"

#include "vorl/dialects/Fn.h"
#include "vorl/host/ir/AsmPrinter.h"

using namespace vorl;
using vorl::testing::IRTest;

namespace {
// One broken program and the error it must cause. Rows are independent, and the name becomes the
// suffix of the gtest name, so it has to be unique.
struct Invalid {
  const char *name;
  // May leave out the builtin.module, since the parser then supplies one. Lines are counted in
  // this text as written, so adding a line to a program can shift the expected position.
  const char *text;
  unsigned line;
  // Matched as a substring, so a row can leave out the op's name or give the whole message where
  // operand and successor numbers matter.
  const char *message;
};

// Each is parsed without verification, then verified: one error at `line`.
const Invalid invalidIR[] = {
    {"UseBeforeDefinition",
     "fn.def <name = \"f\", type = () -> ()> {\n  %0 = num.add(%1, %1) -> i32\n  %1 = num.const <value = 1 : i32> -> i32\n  fn.ret\n}",
     2, "'num.add' op operand #0 is used before its definition"},
    {"NestedUseBeforeDefinition", // the second use shares the first one's walk up to the function's block
     "fn.def <name = \"f\", type = () -> ()> {\n  %c = num.const <value = 1 : i1> -> i1\n"
     "  %a = num.const <value = 1 : i32> -> i32\n  ctl.if(%c) {\n    %x = num.add(%a, %a) -> i32\n"
     "    %y = num.add(%b, %b) -> i32\n    ctl.yield\n  } {\n  }\n  %b = num.const <value = 2 : i32> -> i32\n  fn.ret\n}",
     6, "'num.add' op operand #0 is used before its definition"},
    {"NonDominatingBlock",
     "fn.def <name = \"f\", type = (i1) -> i32> {\n^bb0(%c: i1):\n  ctl.cond_br(%c) [^a, ^b]\n^a:\n"
     "  %x = num.const <value = 1 : i32> -> i32\n  ctl.br [^b]\n^b:\n  fn.ret(%x)\n}",
     8, "'fn.ret' op operand #0 is defined in a block that does not dominate its use"},
    {"NonDominatingBlockBesideADominatedChain", // %x dominates ^c, below ^a in the tree, but not the join ^d
     "fn.def <name = \"f\", type = (i1) -> i32> {\n^bb0(%c: i1):\n  ctl.cond_br(%c) [^a, ^b]\n^a:\n"
     "  %x = num.const <value = 1 : i32> -> i32\n  ctl.br [^c]\n^c:\n  %y = num.add(%x, %x) -> i32\n  ctl.br [^d]\n"
     "^b:\n  ctl.br [^d]\n^d:\n  fn.ret(%x)\n}",
     13, "'fn.ret' op operand #0 is defined in a block that does not dominate its use"},
    {"MissingTerminator", "fn.def <name = \"f\", type = () -> ()> {\n  %0 = num.const <value = 1 : i32> -> i32\n}", 2,
     "'num.const' op ends a block of 'fn.def' but is not a terminator"},
    {"EmptyBlockNeedsTerminator", "fn.def <name = \"f\", type = () -> ()> {\n^bb0:\n}", 1,
     "'fn.def' op has a block without a terminator in region #0"},
    {"TerminatorInTheMiddle", "fn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n  fn.ret\n}", 2,
     "'fn.ret' op is a terminator and must be the last operation of its block"},
    {"SuccessorArgumentCount",
     "fn.def <name = \"f\", type = () -> ()> {\n  ctl.br [^bb1]\n^bb1(%x: i32):\n  fn.ret\n}", 2,
     "passes 0 operands to successor #0, which takes 1"},
    {"SuccessorArgumentType",
     "fn.def <name = \"f\", type = (i64) -> ()> {\n^bb0(%a: i64):\n  ctl.br [^bb1(%a)]\n^bb1(%x: i32):\n  fn.ret\n}", 3,
     "passes a value of type i64 to argument #0 of successor #0, which has type i32"},
    {"BranchToEntry", "fn.def <name = \"f\", type = () -> ()> {\n^bb0:\n  ctl.br [^bb0]\n}", 3,
     "successor #0 is the entry block of its region"},
    {"SymbolRedefined",
     "fn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n}\nfn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n}", 4,
     "redefines symbol 'f'"},
    {"ConstTypeMismatch", "%0 = num.const <value = 1 : i64> -> i32", 1, "value has type i64 but the result has type i32"},
    {"ConstWithoutValue", "%0 = num.const -> i32", 1, "needs an integer or float attribute 'value'"},
    {"AddTypeMismatch",
     "%0 = num.const <value = 1 : i32> -> i32\n%1 = num.const <value = 1 : i64> -> i64\n%2 = num.add(%0, %1) -> i32", 3,
     "'num.add' op operands and result must have one type"},
    {"AndOnFloats", "%0 = num.const <value = 1.0 : f32> -> f32\n%1 = num.and(%0, %0) -> f32", 2,
     "'num.and' op does not work on f32"},
    {"CmpBadPredicate", "%0 = num.const <value = 1 : i32> -> i32\n%1 = num.cmp(%0, %0) <pred = \"lt_\"> -> i1", 2,
     "needs a string attribute 'pred'"},
    {"CmpResultNotI1", "%0 = num.const <value = 1 : i32> -> i32\n%1 = num.cmp(%0, %0) <pred = \"lt\"> -> i32", 2,
     "result must be i1"},
    {"SelectCondition", "%0 = num.const <value = 1 : i32> -> i32\n%1 = num.select(%0, %0, %0) -> i32", 2,
     "condition must be i1"},
    {"DefWithoutName", "fn.def <type = () -> ()> {\n  fn.ret\n}", 1, "needs a non-empty string attribute 'name'"},
    {"DefWithoutFunctionType", "fn.def <name = \"f\", type = i32> {\n  fn.ret\n}", 1, "needs a function type attribute 'type'"},
    {"DefEntryArguments", "fn.def <name = \"f\", type = (i32) -> ()> {\n  fn.ret\n}", 1,
     "entry block has 0 arguments but the type has 1 inputs"},
    {"CallUndefined", "fn.def <name = \"f\", type = () -> ()> {\n  fn.call <callee = @g>\n  fn.ret\n}", 2,
     "calls '@g', which is not a function of the enclosing module"},
    {"CallTypes",
     "fn.def <name = \"g\", type = (i32) -> ()> {\n^bb0(%a: i32):\n  fn.ret\n}\n"
     "fn.def <name = \"f\", type = () -> ()> {\n  fn.call <callee = @g>\n  fn.ret\n}",
     6, "operand types do not match the inputs of '@g'"},
    {"CallResultTypes",
     "fn.def <name = \"g\", type = () -> i32> {\n  %0 = num.const <value = 1 : i32> -> i32\n  fn.ret(%0)\n}\n"
     "fn.def <name = \"f\", type = () -> ()> {\n  %0 = fn.call <callee = @g> -> i64\n  fn.ret\n}",
     6, "result types do not match the results of '@g'"},
    {"RetOutsideFunction", "x.wrap {\n  fn.ret\n}", 2, "'fn.ret' op must be directly inside 'fn.def'"},
    {"RetTypes", "fn.def <name = \"f\", type = () -> i32> {\n  fn.ret\n}", 2,
     "returns 0 values whose types do not match the function's results"},
    {"CondBrCondition",
     "fn.def <name = \"f\", type = (i32) -> ()> {\n^bb0(%c: i32):\n  ctl.cond_br(%c) [^bb1, ^bb1]\n^bb1:\n  fn.ret\n}", 3,
     "'ctl.cond_br' op condition must be i1"},
    {"IfYieldTypes",
     "%c = num.const <value = 1 : i1> -> i1\n%0 = ctl.if(%c) -> i32 {\n  ctl.yield\n} {\n  ctl.yield\n}", 3,
     "'ctl.yield' op yields values whose types do not match the results of 'ctl.if'"},
    {"IfWithResultsNeedsElse",
     "%c = num.const <value = 1 : i1> -> i1\n%v = num.const <value = 1 : i32> -> i32\n"
     "%0 = ctl.if(%c) -> i32 {\n  ctl.yield(%v)\n} {\n}", 3, "else region must have exactly one block"},
    {"LoopBounds", "%0 = num.const <value = 1 : i32> -> i32\nctl.loop(%0, %0, %0) {\n^bb0(%i: index):\n  ctl.yield\n}", 2,
     "bounds and step must be index values"},
    {"YieldOutside", "fn.def <name = \"f\", type = () -> ()> {\n  ctl.yield\n}", 2,
     "'ctl.yield' op must be directly inside 'ctl.if' or 'ctl.loop'"},
    {"ModuleWithArguments", "builtin.module {\n^bb0(%a: i32):\n}", 1, "body block takes no arguments"},
};

// Gives each table row a fresh fixture, so the diagnostics counted in one case cannot come from
// another.
class VerifierTableTest : public IRTest, public ::testing::WithParamInterface<Invalid> {};
} // namespace

TEST_P(VerifierTableTest, ReportsTheBrokenRule) {
  const Invalid &c = GetParam();
  // With verification on, parse would report the error itself and return no module, leaving
  // nothing to pass to verifyOp. This also proves that the text is valid syntax and that the
  // verifier alone rejects it.
  auto module = parse(c.text, /*verifyAfter=*/false);
  ASSERT_TRUE(module) << errors;
  EXPECT_TRUE(failed(verifyOp(module.get())));
  // The verifier must report one problem, not a chain of them: in NestedUseBeforeDefinition both
  // operands of num.add are used too early, yet just operand #0 is named.
  ASSERT_EQ(diagnostics.size(), 1u) << errors;
  EXPECT_EQ(diagnostics[0].getLocation().getLine(), c.line) << errors;
  EXPECT_NE(diagnostics[0].getMessage().find(c.message), std::string::npos) << errors;

  // Verifying while printing finds the same first problem.
  ScopedDiagnosticHandler capture(&context);
  std::string text;
  raw_string_ostream os(text);
  // The printed text is not looked at here; what matters is the failure and its diagnostic, which
  // must have the same line and message as the plain verifier's.
  EXPECT_TRUE(failed(verifyAndPrint(module.get(), os)));
  ASSERT_EQ(capture.getDiagnostics().size(), 1u) << capture.str();
  EXPECT_EQ(capture.getDiagnostics()[0].getLocation().getLine(), c.line) << capture.str();
  EXPECT_EQ(capture.getDiagnostics()[0].getMessage(), diagnostics[0].getMessage());
}

// Uses the row's name in place of an index, so a failing rule can be recognised from the test
// name.
INSTANTIATE_TEST_SUITE_P(Table, VerifierTableTest, ::testing::ValuesIn(invalidIR),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(IRTest, OperandWithoutValueFailsVerification) {
  auto module = parse("fn.def <name = \"f\", type = () -> i32> {\n  %0 = num.const <value = 1 : i32> -> i32\n"
                      "  %1 = num.add(%0, %0) -> i32\n  fn.ret(%1)\n}");
  ASSERT_TRUE(module) << errors;
  Block &body = module.get().getBody()->front().getRegion(0).front();
  Operation *constant = &body.front();
  constant->erase(); // its users stay, with operands that have no value
  // With the constant gone, num.add is the first op with a result and prints as %0, though the
  // source called it %1. Printing has to work here even though the module is no longer valid.
  EXPECT_EQ(print(module.get()),
            "builtin.module {\n  fn.def <name = \"f\", type = () -> i32> {\n"
            "    %0 = num.add(<<null value>>, <<null value>>) -> i32\n    fn.ret(%0)\n  }\n}\n");
  EXPECT_TRUE(failed(verifyOp(module.get())));
  // Both operands are empty, but the first one is what gets reported. The position is still 3:3,
  // where num.add stood in the source, since erasing an op before it does not change its location.
  EXPECT_NE(errors.find("test.vorl:3:3: error: 'num.add' op operand #0 has no value"), std::string::npos) << errors;
}

TEST_F(IRTest, UseAcrossAnIsolatedBoundaryFailsVerification) {
  auto module = parse("%0 = x.outer -> i32\nfn.def <name = \"f\", type = () -> ()> {\n  x.inner\n  fn.ret\n}");
  ASSERT_TRUE(module) << errors;
  Operation &outer = module.get().getBody()->front();
  // The module's last op is fn.def, and the first op of its body is x.inner, which marks the place
  // for the new user.
  Operation &inner = module.get().getBody()->back().getRegion(0).front().front();
  // Only code can build this: the parser does not see outer names inside fn.def.
  OperationState state(inner.getLoc(), "x.user", &context);
  // The definition comes before fn.def in the module, so its position alone would make it visible.
  // The rule broken here is the isolation of fn.def, not the order of definition and use.
  state.addOperands(outer.getResult(0));
  // Inserts before x.inner, so the new op lands inside the isolated body and fn.ret stays last.
  // Placed after the terminator, it would break a second rule and blur what is tested.
  OpBuilder builder(&inner);
  builder.create(state);
  EXPECT_TRUE(failed(verifyOp(module.get())));
  EXPECT_NE(errors.find("'x.user' op operand #0 uses a value defined outside the isolated-from-above op 'fn.def'"),
            std::string::npos)
      << errors;
}

TEST_F(IRTest, ValidIRVerifies) {
  // The loop body takes the index plus one argument for each carried value, and its yield supplies
  // the next carried value; the types must agree with the loop's results. The declaration in the
  // last program is a private function without blocks, which is why it needs no terminator and can
  // still be called.
  const std::string valid[] = {
      // A loop over index values carrying an i32.
      "fn.def <name = \"f\", type = (index) -> i32> {\n^bb0(%n: index):\n  %z = num.const <value = 0 : index> -> index\n"
      "  %o = num.const <value = 1 : index> -> index\n  %i0 = num.const <value = 0 : i32> -> i32\n"
      "  %r = ctl.loop(%z, %n, %o, %i0) -> i32 {\n  ^bb0(%i: index, %acc: i32):\n    ctl.yield(%acc)\n  }\n  fn.ret(%r)\n}",
      // Unreachable blocks may use anything in their own block.
      "fn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n^bb1:\n  %0 = num.const <value = 1 : i8> -> i8\n  ctl.br [^bb1]\n}",
      // A value of the entry block used in a loop of blocks.
      "fn.def <name = \"f\", type = (i1) -> ()> {\n^bb0(%c: i1):\n  ctl.br [^bb1]\n^bb1:\n  ctl.cond_br(%c) [^bb1, ^bb2]\n^bb2:\n  fn.ret\n}",
      // A call to a declaration.
      std::string("fn.def <name = \"d\", private, type = (i32) -> i32> {\n}\nfn.def <name = \"f\", type = (i32) -> i32> {\n") +
          "^bb0(%a: i32):\n  %r = fn.call(%a) <callee = @d> -> i32\n  fn.ret(%r)\n}",
  };
  // parse verifies unless told otherwise, so getting a module back means that both the syntax and
  // the rules were accepted. The check is an EXPECT so that one bad program does not hide the
  // result of the others.
  for (const std::string &text : valid) {
    auto module = parse(text);
    EXPECT_TRUE(module) << errors << "\nin:\n" << text;
  }
}

TEST_F(IRTest, ParentHooksSurviveBrokenChildren) {
  // A loop whose yield lost its operand: the loop's own rules run before the
  // yield is checked, and must not trip over the missing value.
  auto module = parse("%z = num.const <value = 0 : index> -> index\n%i = num.const <value = 0 : i32> -> i32\n"
                      "%r = ctl.loop(%z, %z, %z, %i) -> i32 {\n^bb0(%k: index, %acc: i32):\n"
                      "  %n = num.add(%acc, %acc) -> i32\n  ctl.yield(%n)\n}");
  ASSERT_TRUE(module) << errors;
  Operation &loop = module.get().getBody()->back();
  // The first op of the loop's body is num.add, and its result is what ctl.yield passes on. After
  // the erase the yield still has one operand, but that operand has no value and so no type to
  // compare with the loop's result.
  loop.getRegion(0).front().front().erase();
  EXPECT_TRUE(failed(verifyOp(module.get())));
  // The missing value must be reported once. A second entry would mean that the loop complained
  // about the same damage as well as the yield.
  EXPECT_EQ(diagnostics.size(), 1u) << errors;
}

TEST_F(IRTest, ShallowVerifyChecksOnlyTheOpAndItsBlocks) {
  // A terminator in the middle of the function body: the function's own check
  // sees it; checking only the module does not, since the body is one level down.
  auto module = parse("fn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n  fn.ret\n}", /*verifyAfter=*/false);
  ASSERT_TRUE(module) << errors;
  Operation &fn = module.get().getBody()->front();
  ScopedDiagnosticHandler capture(&context);
  // Without recursion the check covers the module and the ops listed in its own block as
  // neighbours, but not what is inside fn.def, so the misplaced terminator goes unseen and no
  // error is emitted.
  EXPECT_TRUE(succeeded(verify(module.get().getOperation(), /*verifyRecursively=*/false))) << capture.str();
  // The same shallow check one level down now has the function's block in view. The first fn.ret,
  // at 2:3, is the one reported, because another op follows it; the second is last and therefore
  // in its proper place.
  EXPECT_TRUE(failed(verify(&fn, /*verifyRecursively=*/false)));
  EXPECT_NE(capture.str().find("test.vorl:2:3: error: 'fn.ret' op is a terminator and must be the last operation of its block"),
            std::string::npos)
      << capture.str();
}
