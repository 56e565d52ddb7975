// Pipeline text and the pass manager.
#include "IRTestUtil.h"

#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/reducer/Passes.h"

using namespace vorl;
using vorl::testing::IRTest;

namespace {
// Turns pipeline text into a pass manager, then either prints it back or runs it on a small
// module. The fixture registers the standard and reducer passes first, since the parser finds
// passes by their registered names. roundTrip serves the tests of syntax and error messages; the
// others parse IR, run the manager and compare the printed module or the captured diagnostics.
class PipelineTest : public IRTest {
protected:
  PipelineTest() {
    registerStandardPasses();
    registerReducerPasses();
  }
  std::string roundTrip(const std::string &text, std::string &errors) {
    PassManager pm(&context);
    raw_string_ostream os(errors);
    // A failed parse returns a marker that no printed pipeline equals, and the reason stays in
    // errors for the caller to search.
    if (failed(parsePassPipeline(text, pm, os)))
      return "<failed>";
    return pm.str();
  }
};
} // namespace

TEST_F(PipelineTest, ParsesAndPrintsBack) {
  // Text without an outer anchor is put inside builtin.module, and spaces are dropped. Options
  // print in full, defaults included, so "canonicalize" alone comes back with both of its
  // settings.
  const struct {
    const char *text, *printed;
  } cases[] = {
      {"builtin.module(canonicalize)", "builtin.module(canonicalize{max-iterations=10 test-convergence=false})"},
      {"cse,symbol-dce", "builtin.module(cse,symbol-dce)"},
      {"", "builtin.module()"},
      {"builtin.module()", "builtin.module()"},
      {" builtin.module( fn.def( cse , canonicalize{max-iterations=2} ) ) ",
       "builtin.module(fn.def(cse,canonicalize{max-iterations=2 test-convergence=false}))"},
      {"fn.def(ctl.if(cse))", "builtin.module(fn.def(ctl.if(cse)))"},
  };
  for (const auto &c : cases) {
    std::string errors;
    std::string printed = roundTrip(c.text, errors);
    EXPECT_EQ(printed, c.printed) << c.text << ": " << errors;
    // The printed form has to be a fixed point: parsing it and printing again changes nothing.
    EXPECT_EQ(roundTrip(printed, errors), printed) << errors;
  }
}

TEST_F(PipelineTest, ErrorsNameTheProblemAndItsPosition) {
  // Columns count from 1 over the whole text. "builtin.module(" takes 15 characters, so the
  // misspelt name after it is at column 16. An unbalanced brace is reported where it opens, at
  // column 13 after the 12 letters of "canonicalize". The newline that ends the second message
  // shows that no suggestion follows when no name is close.
  const struct {
    const char *text, *message;
  } cases[] = {
      {"builtin.module(canonicalise)", "at column 16: unknown pass 'canonicalise'; did you mean 'canonicalize'?"},
      {"cse,nothing-like-this", "at column 5: unknown pass 'nothing-like-this'\n"},
      {"canonicalize{max-iteration=2}", "at column 1: in the options of 'canonicalize': unknown option 'max-iteration'; "
                                        "did you mean 'max-iterations'?"},
      {"canonicalize{max-iterations=2", "at column 13: unbalanced '{' in the options of 'canonicalize'"},
      {"builtin.module(cse", "missing ')'"},
      {"cse)", "at column 4: unexpected ')'"},
      {"cse,,cse", "at column 5: expected a pass name, found ','"},
      {"fn.def(symbol-dce)", "at column 8: pass 'symbol-dce' cannot run on 'fn.def'"},
  };
  for (const auto &c : cases) {
    std::string errors;
    EXPECT_EQ(roundTrip(c.text, errors), "<failed>") << c.text;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.text << ": " << errors;
  }
}

TEST_F(PipelineTest, RunsNestedManagersOnMatchingChildren) {
  auto module = parse(R"(fn.def <name = "f", type = () -> i32> {
  %a = num.const <value = 1 : i32> -> i32
  %b = num.const <value = 1 : i32> -> i32
  %c = num.add(%a, %b) -> i32
  fn.ret(%c)
}
fn.def <name = "dead", private, type = () -> ()> {
  fn.ret
})");
  ASSERT_TRUE(module) << errors;
  PassManager pm(&context);
  std::string errs;
  raw_string_ostream os(errs);
  // cse runs on each fn.def child, and symbol-dce on the module that holds the symbols.
  ASSERT_TRUE(succeeded(parsePassPipeline("builtin.module(fn.def(cse),symbol-dce)", pm, os))) << errs;
  ASSERT_TRUE(succeeded(pm.run(module.get())));
  // In @f the second constant duplicates the first, so the add takes %0 twice. The private @dead
  // has no uses and is gone.
  EXPECT_EQ(print(module.get()), "builtin.module {\n  fn.def <name = \"f\", type = () -> i32> {\n"
                                 "    %0 = num.const <value = 1 : i32> -> i32\n    %1 = num.add(%0, %0) -> i32\n"
                                 "    fn.ret(%1)\n  }\n}\n");
}

TEST_F(PipelineTest, CanonicalizeFoldsAndReportsNonConvergence) {
  const char *text = R"(fn.def <name = "f", type = (i32, i1) -> i32> {
^bb0(%x: i32, %c: i1):
  %t = num.const <value = 1 : i1> -> i1
  %zero = num.const <value = 0 : i32> -> i32
  %one = num.const <value = 1 : i32> -> i32
  %a = num.add(%x, %zero) -> i32
  %b = num.mul(%a, %one) -> i32
  %unused = num.sub(%b, %b) -> i32
  %r = ctl.if(%t) -> i32 {
    %k = num.add(%one, %one) -> i32
    ctl.yield(%k)
  } {
    ctl.yield(%b)
  }
  ctl.cond_br(%t) [^bb1(%r), ^bb2]
^bb1(%v: i32):
  fn.ret(%v)
^bb2:
  fn.ret(%b)
})";
  auto module = parse(text);
  ASSERT_TRUE(module) << errors;
  PassManager pm(&context);
  ASSERT_TRUE(succeeded(pm.addPass(createCanonicalizerPass())));
  ASSERT_TRUE(succeeded(pm.run(module.get())));
  // x + 0 and then x * 1 fold to %x. The constant true condition selects the first region of the
  // if, where 1 + 1 gives 2, and sends the branch to the old ^bb1, which merges into the entry
  // block. The old ^bb2 is no longer branched to but stays, renumbered ^bb1, and returns %x as %0.
  EXPECT_EQ(print(module.get()), "builtin.module {\n  fn.def <name = \"f\", type = (i32, i1) -> i32> {\n"
                                 "  ^bb0(%0: i32, %1: i1):\n    %2 = num.const <value = 2 : i32> -> i32\n"
                                 "    fn.ret(%2)\n  ^bb1:\n    fn.ret(%0)\n  }\n}\n");
  // One pass over IR that needs more is reported when asked for.
  auto again = parse(text);
  // This run needs a newly parsed module because the earlier one was rewritten in place and has
  // nothing left to fold.
  PassManager strict(&context);
  std::string errs;
  raw_string_ostream os(errs);
  ASSERT_TRUE(succeeded(parsePassPipeline("canonicalize{max-iterations=1 test-convergence=true}", strict, os)));
  // The convergence failure arrives as a diagnostic on the context, not in errs, which holds parse
  // errors only. The handler has to exist before the run to capture it.
  ScopedDiagnosticHandler capture(&context);
  EXPECT_TRUE(failed(strict.run(again.get())));
  EXPECT_NE(capture.str().find("canonicalize did not converge in 1 iterations"), std::string::npos) << capture.str();
}

TEST_F(PipelineTest, OptionTextMayHoldParentheses) {
  // Found by fuzzing: a ')' inside an option value must not end the anchor.
  std::string errors;
  std::string printed = roundTrip("opt-reduction-pass{opt-pass=canonical)ze test=t}", errors);
  EXPECT_EQ(printed, "builtin.module(opt-reduction-pass{opt-pass=canonical)ze opt-pass-file= test=t})") << errors;
  // The first input had no anchor. This one does, so here the ')' inside the value comes before
  // the one that really closes builtin.module.
  EXPECT_EQ(roundTrip(printed, errors), printed) << errors;
}
