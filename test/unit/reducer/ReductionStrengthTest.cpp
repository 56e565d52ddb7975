// The delta-reduction and structural-reduction passes and the minimality
// check, on textual IR, with an in-process oracle in place of a test program.
#include "IRTestUtil.h"
#include "ReducerTestUtil.h"

#include "vorl/dialects/Reductions.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/reducer/Minimality.h"
#include "vorl/reducer/Passes.h"
#include "vorl/reducer/TestOracle.h"

#include <functional>

using namespace vorl;

namespace {
/// Interesting while `predicate` holds on the printed candidate.
class FakeOracle : public TestOracle {
public:
  // The initializer's inner `predicate` is the parameter, not the member of the same name, so the
  // caller's function is moved into the oracle. The constructor's body could not use the name that
  // way after the move: there too it would mean the emptied parameter.
  explicit FakeOracle(std::function<bool(StringRef)> predicate) : predicate(std::move(predicate)) {}
  // Claims each tester it is asked about, so the test name the cases pass, `unused`, decides
  // nothing: whatever `Tester` a pass or the minimality check builds, the answer comes from
  // `predicate`.
  bool answersFor(const Tester &) const override { return true; }
  // Answers a whole batch at once. The caller owns `verdicts`, which needs at least as many
  // entries as `candidates`; entry i of one belongs to entry i of the other.
  void evaluate(ArrayRef<StringRef> candidates, MutableArrayRef<Tester::Interestingness> verdicts) override {
    for (size_t i = 0; i < candidates.size(); ++i) {
      // Copies the text, since a `StringRef` does not own its characters and the tests read
      // `tested` after the pass has returned. Recorded before the verdict, so refused candidates
      // are listed as well.
      tested.push_back(candidates[i].str());
      verdicts[i] = predicate(candidates[i]) ? Tester::Interesting : Tester::Uninteresting;
    }
  }
  // Public so that a test can call it on a result, or build a second oracle with the same notion
  // of interesting but an empty record.
  std::function<bool(StringRef)> predicate;
  // Candidates in the order they were shown, refused ones and repeats included. Tests rely on the
  // order (which step was tried first) and on the size (how many tests a reduction cost), so an
  // entry must not be skipped or merged with an equal one.
  std::vector<std::string> tested;
};

/// A predicate: every one of `needles` is in the text.
std::function<bool(StringRef)> contains(std::vector<std::string> needles) {
  // Captures the needles by copy, because the returned function outlives this call and its
  // parameter.
  return [needles](StringRef text) {
    // Each needle is looked for on its own: they may overlap and their order in the text does not
    // matter. An empty list accepts any text.
    for (const std::string &n : needles)
      if (!text.contains(n))
        return false;
    return true;
  };
}

// The test framework builds a new fixture object for each test, so the context below is never
// shared between two tests; within one test, each parse and pass run uses the same context.
class ReductionStrengthTest : public ::testing::Test {
protected:
  // Runs before the test body, so the context is set up by the time a test parses its first input.
  ReductionStrengthTest() {
    vorl::testing::loadReducerSetup(context);
  }
  // The buffer name shows up in the locations that minimality findings print, such as
  // `input.vorl:3:3`, so changing it changes the strings those tests expect. The result owns the
  // module and is null when the text does not parse.
  OwningOpRef<ModuleOp> parse(const std::string &text) { return parseSourceString(text, &context, "input.vorl"); }
  // Gives the same kind of text that the predicates are run on and that the expected strings are
  // written in: values renumbered and nested ops indented, whatever the input looked like.
  static std::string print(Operation *op) {
    std::string out;
    raw_string_ostream os(out);
    op->print(os);
    return out;
  }
  /// Runs `pass` (its test answered by `oracle`) and returns the module.
  std::string reduce(const std::string &input, const std::string &pass, FakeOracle &oracle) {
    // Parses a module of its own from the text, so a run starts from nothing but `input`, and
    // results are passed on between runs as text.
    auto module = parse(input);
    // The fatal assertions of the test framework need a function returning void, so a failed parse
    // is recorded here and then left through an explicit return of an empty string.
    EXPECT_TRUE(module) << input;
    if (!module)
      return std::string();
    // Has to stand before the run and stay in scope until it is over: the pass finds its oracle
    // through the context, not through an argument.
    ScopedTestOracle attach(context, oracle);
    PassManager pm(&context);
    // Builds the pipeline from text, for example `structural-reduction{test=unused}`. The option
    // gives the pass a test name, which the oracle accepts like any other.
    EXPECT_TRUE(succeeded(parsePassPipeline(pass + "{test=unused}", pm, errs())));
    // The pass edits the module in place, so the text printed below is the reduced one.
    EXPECT_TRUE(succeeded(pm.run(module.get())));
    return print(module.get());
  }
  /// Runs `pass` in rounds until a round changes nothing, as the pipeline
  /// runs it: a step that goes out of reach of a round comes back in the next.
  std::string reduceUntilStable(const std::string &input, const std::string &pass, FakeOracle &oracle) {
    // One oracle serves all rounds, so its `tested` list adds up over them, the last round that
    // changes nothing included. A bound on its size is therefore a bound on the whole reduction.
    std::string out = reduce(input, pass, oracle);
    // Compares printed text, and each round parses the previous one's output. The loop ends only
    // when a round gives back its input exactly, so a pass that switched between two forms of
    // equal worth would keep it running for ever. At least two rounds are run.
    for (std::string again; (again = reduce(out, pass, oracle)) != out;)
      out = again;
    return out;
  }
  // Declared in the fixture so that it outlives the modules, pass managers and attached oracles
  // that the helpers and test bodies create as locals.
  VORLContext context;
};

/// The index of the first candidate `oracle` was shown that has `p`, or how
/// many it was shown.
size_t firstTested(const FakeOracle &oracle, const std::function<bool(const std::string &)> &p) {
  // Not found is reported as `tested.size()`, which is no valid index: callers check for it before
  // they look the candidate up.
  for (size_t i = 0; i < oracle.tested.size(); ++i)
    if (p(oracle.tested[i]))
      return i;
  return oracle.tested.size();
}

/// The module text with the header and footer that the printer adds.
std::string wrapped(const std::string &body) { return "builtin.module {\n" + body + "}\n"; }
} // namespace

// Each case is reduced until it is stable and compared with one exact text, so it covers what the
// named step leads to together with the other steps. In the first case, for instance, the callee
// disappears as well, because the call ends up naming its own function.
TEST_F(ReductionStrengthTest, StructuralReductionsBeforeAndAfter) {
  const struct {
    // Names the case in failure messages; nothing is selected by it.
    const char *what;
    // Written without a surrounding module and with any indentation; the parser supplies the
    // module.
    const char *input;
    // Sees the candidate as printed, not as written in `input`. A needle such as `fn.ret(%2)` thus
    // depends on the printer's numbering and stops matching once an earlier value goes, while
    // `fn.ret(%` accepts a return of any value.
    std::function<bool(StringRef)> interesting;
    // The body as the printer lays it out, top-level ops indented by two spaces; `wrapped` adds
    // the module around it.
    const char *expected;
  } cases[] = {
      {"unused argument, also at the call; the result of the caller, which nothing calls",
       "fn.def <name = \"f\", type = (i32, i1) -> i32> {\n^bb0(%0: i32, %1: i1):\n  fn.ret(%0)\n}\n"
       "fn.def <name = \"g\", type = (i32, i1) -> i32> {\n^bb0(%0: i32, %1: i1):\n"
       "  %2 = fn.call(%0, %1) <callee = @f> -> i32\n  fn.ret(%2)\n}\n",
       contains({"fn.call", "fn.ret(%"}),
       "  fn.def <name = \"g\", type = () -> i32> {\n    %0 = fn.call <callee = @g> -> i32\n"
       "    fn.ret(%0)\n  }\n"},
      {"a switch's successor redirected to an earlier one taking the same arguments; the block it left goes",
       "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  ctl.switch(%0) [^bb1, ^bb2, ^bb3]\n"
       "^bb1:\n  fn.ret(%0)\n^bb2:\n  %1 = num.neg(%0) -> i32\n  fn.ret(%1)\n^bb3:\n  %2 = num.clz(%0) -> i32\n"
       "  fn.ret(%2)\n}\n",
       [](StringRef t) {
         // Accepts only the original successor list or the finished one. Once the second successor
         // points to `^bb1` and the block it left is gone, the old `^bb3` is printed as `^bb2`.
         // Redirecting without erasing the block would print `[^bb1, ^bb1, ^bb3]` and be refused,
         // so both edits have to come in one candidate.
         return t.contains("num.clz") && (t.contains("[^bb1, ^bb2, ^bb3]") || t.contains("[^bb1, ^bb1, ^bb2]"));
       },
       "  fn.def <name = \"f\", type = (i32) -> ()> {\n  ^bb0(%0: i32):\n    ctl.switch(%0) [^bb1, ^bb1, ^bb2]\n"
       "  ^bb1:\n    fn.ret\n  ^bb2:\n    %1 = num.clz(%0) -> i32\n    fn.ret\n  }\n"},
      {"result no call uses; the call then calls its own function, and the callee goes",
       "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  fn.ret(%0)\n}\n"
       "fn.def <name = \"g\", type = (i32) -> ()> {\n^bb0(%0: i32):\n  %1 = fn.call(%0) <callee = @f> -> i32\n"
       "  fn.ret\n}\n",
       contains({"fn.call"}),
       "  fn.def <name = \"g\", type = () -> ()> {\n    fn.call <callee = @g>\n    fn.ret\n  }\n"},
      {"return another value of the block (an uncalled function is retyped)",
       "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n"
       "  %1 = num.cmp(%0, %0) <pred = \"eq\"> -> i1\n  %2 = num.select(%1, %0, %0) -> i32\n  fn.ret(%2)\n}\n",
       contains({"num.cmp", "fn.ret(%"}),
       "  fn.def <name = \"f\", type = (i32) -> i1> {\n  ^bb0(%0: i32):\n"
       "    %1 = num.cmp(%0, %0) <pred = \"eq\"> -> i1\n    %2 = num.select(%1, %0, %0) -> i32\n    fn.ret(%1)\n  }\n"},
      {"an op replaced by a new argument",
       "fn.def <name = \"f\", type = () -> i32> {\n  %0 = num.const <value = 7 : i32> -> i32\n"
       "  %1 = num.add(%0, %0) -> i32\n  fn.ret(%1)\n}\n",
       contains({"num.add", "fn.ret(%"}),
       "  fn.def <name = \"f\", type = (i32) -> i32> {\n  ^bb0(%0: i32):\n    %1 = num.add(%0, %0) -> i32\n"
       "    fn.ret(%1)\n  }\n"},
      {"an argument merged into an earlier one, a shorter name",
       "fn.def <name = \"long\", type = (i32, i32) -> i32> {\n^bb0(%0: i32, %1: i32):\n"
       "  %2 = num.add(%0, %1) -> i32\n  fn.ret(%2)\n}\n",
       contains({"num.add", "fn.ret(%"}),
       "  fn.def <name = \"f\", type = (i32) -> i32> {\n  ^bb0(%0: i32):\n    %1 = num.add(%0, %0) -> i32\n"
       "    fn.ret(%1)\n  }\n"},
      {"a shorter name, in a table's list of functions too",
       "fn.def <name = \"long\", type = () -> ()> {\n  fn.ret\n}\n"
       "wasm.elem <funcs = [@long, unit], segment = 0 : i64>\n",
       contains({"wasm.elem <funcs = [@", "fn.def"}),
       "  fn.def <name = \"f\", type = () -> ()> {\n    fn.ret\n  }\n"
       "  wasm.elem <funcs = [@f, unit], segment = 0 : i64>\n"},
      {"private dropped",
       "fn.def <name = \"f\", private, type = () -> ()> {\n  fn.ret\n}\n", contains({"fn.ret"}),
       "  fn.def <name = \"f\", type = () -> ()> {\n    fn.ret\n  }\n"},
      {"a call replaced by zeros",
       "fn.def <name = \"f\", type = () -> i32> {\n  %0 = fn.call <callee = @a_helper_with_a_long_name> -> i32\n"
       "  %1 = num.mul(%0, %0) -> i32\n  fn.ret(%1)\n}\n"
       "fn.def <name = \"a_helper_with_a_long_name\", type = () -> i32> {\n"
       "  %0 = num.const <value = 0 : i32> -> i32\n  fn.ret(%0)\n}\n",
       [](StringRef t) { return t.contains("num.mul") && t.contains("fn.ret(%1)") && !t.contains("^bb0"); },
       "  fn.def <name = \"f\", type = () -> i32> {\n    %0 = num.const <value = 0 : i32> -> i32\n"
       "    %1 = num.mul(%0, %0) -> i32\n    fn.ret(%1)\n  }\n"
       "  fn.def <name = \"g\", type = () -> ()> {\n    %0 = num.const <value = 0 : i32> -> i32\n    fn.ret\n  }\n"},
      {"an if replaced by its then region",
       "fn.def <name = \"f\", type = (i1, i32) -> i32> {\n^bb0(%0: i1, %1: i32):\n  %2 = ctl.if(%0) -> i32 {\n"
       "    %3 = num.mul(%1, %1) -> i32\n    ctl.yield(%3)\n  } {\n    ctl.yield(%1)\n  }\n  fn.ret(%2)\n}\n",
       contains({"num.mul", "fn.ret(%"}),
       "  fn.def <name = \"f\", type = (i1) -> i1> {\n  ^bb0(%0: i1):\n    %1 = num.mul(%0, %0) -> i1\n"
       "    fn.ret(%1)\n  }\n"},
      {"an if replaced by its else region",
       "fn.def <name = \"f\", type = (i1, i32) -> i32> {\n^bb0(%0: i1, %1: i32):\n  %2 = ctl.if(%0) -> i32 {\n"
       "    ctl.yield(%1)\n  } {\n    %3 = num.neg(%1) -> i32\n    ctl.yield(%3)\n  }\n  fn.ret(%2)\n}\n",
       contains({"num.neg", "fn.ret(%"}),
       "  fn.def <name = \"f\", type = (i1) -> i1> {\n  ^bb0(%0: i1):\n    %1 = num.neg(%0) -> i1\n"
       "    fn.ret(%1)\n  }\n"},
      {"an unused if result dropped",
       "fn.def <name = \"f\", type = (i1, i32) -> ()> {\n^bb0(%0: i1, %1: i32):\n  %2 = ctl.if(%0) -> i32 {\n"
       "    ctl.yield(%1)\n  } {\n    %3 = num.neg(%1) -> i32\n    ctl.yield(%3)\n  }\n  fn.ret\n}\n",
       contains({"ctl.if"}),
       "  fn.def <name = \"f\", type = (i1) -> ()> {\n  ^bb0(%0: i1):\n    ctl.if(%0) {\n"
       "      ctl.yield\n    } {\n      %1 = num.neg(%0) -> i1\n      ctl.yield\n    }\n    fn.ret\n"
       "  }\n"},
      {"a loop replaced by one iteration",
       "fn.def <name = \"f\", type = (index, i32) -> i32> {\n^bb0(%0: index, %1: i32):\n"
       "  %2 = ctl.loop(%0, %0, %0, %1) -> i32 {\n  ^bb0(%3: index, %4: i32):\n    %5 = num.add(%4, %4) -> i32\n"
       "    ctl.yield(%5)\n  }\n  fn.ret(%2)\n}\n",
       contains({"num.add", "fn.ret(%"}),
       "  fn.def <name = \"f\", type = (i32) -> i32> {\n  ^bb0(%0: i32):\n"
       "    %1 = num.add(%0, %0) -> i32\n    fn.ret(%1)\n  }\n"},
      {"a loop replaced by its initial values",
       "fn.def <name = \"f\", type = (index, i32) -> i32> {\n^bb0(%0: index, %1: i32):\n"
       "  %2 = ctl.loop(%0, %0, %0, %1) -> i32 {\n  ^bb0(%3: index, %4: i32):\n    ctl.yield(%4)\n  }\n"
       "  %5 = num.neg(%2) -> i32\n  fn.ret(%5)\n}\n",
       contains({"num.neg", "fn.ret(%", "^bb0"}),
       "  fn.def <name = \"f\", type = (i32) -> i32> {\n  ^bb0(%0: i32):\n"
       "    %1 = num.neg(%0) -> i32\n    fn.ret(%1)\n  }\n"},
      {"an unused loop-carried value dropped",
       "fn.def <name = \"f\", type = (index, i32) -> ()> {\n^bb0(%0: index, %1: i32):\n"
       "  %2 = ctl.loop(%0, %0, %0, %1) -> i32 {\n  ^bb0(%3: index, %4: i32):\n    ctl.yield(%4)\n  }\n  fn.ret\n}\n",
       contains({"ctl.loop"}),
       "  fn.def <name = \"f\", type = (index) -> ()> {\n  ^bb0(%0: index):\n"
       "    ctl.loop(%0, %0, %0) {\n    ^bb0(%1: index):\n      ctl.yield\n    }\n    fn.ret\n  }\n"},
      {"a constant halved while 0 and 1 are not interesting",
       "fn.def <name = \"f\", type = () -> i32> {\n  %0 = num.const <value = 1000 : i32> -> i32\n  fn.ret(%0)\n}\n",
       [](StringRef t) {
         // The space after the digit matters: `value = 1 ` matches the constant 1 but not 1000,
         // 125 or 15. Halving then goes 1000, 500, 250, 125, 62, 31, 15, 7, 3 and stops there, as
         // 3 halves to the refused 1.
         return t.contains("num.const <value = ") && t.contains("fn.ret(%") && !t.contains("value = 0 ") &&
                !t.contains("value = 1 ");
       },
       "  fn.def <name = \"f\", type = () -> i32> {\n    %0 = num.const <value = 3 : i32> -> i32\n    fn.ret(%0)\n  }\n"},
      {"a constant replaced by 0",
       "fn.def <name = \"f\", type = () -> i32> {\n  %0 = num.const <value = 1000 : i32> -> i32\n  fn.ret(%0)\n}\n",
       contains({"num.const", "fn.ret(%"}),
       "  fn.def <name = \"f\", type = () -> i32> {\n    %0 = num.const <value = 0 : i32> -> i32\n    fn.ret(%0)\n  }\n"},
      {"an infinity is not halved (it would stay the same, kept for ever)",
       "fn.def <name = \"f\", type = () -> f16> {\n  %0 = num.const <value = 0xFC00 : f16> -> f16\n  fn.ret(%0)\n}\n",
       contains({"0xFC00", "fn.ret(%"}),
       "  fn.def <name = \"f\", type = () -> f16> {\n    %0 = num.const <value = 0xFC00 : f16> -> f16\n"
       "    fn.ret(%0)\n  }\n"},
      {"an unused block argument, a block merged into its predecessor, an unreachable block",
       "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  ctl.br [^bb1(%0, %0)]\n"
       "^bb1(%1: i32, %2: i32):\n  fn.ret(%1)\n^bb2:\n  fn.ret(%0)\n}\n",
       contains({"fn.ret(%"}), "  fn.def <name = \"f\", type = (i32) -> i32> {\n  ^bb0(%0: i32):\n    fn.ret(%0)\n  }\n"},
      {"an unused argument of a block that one branch names twice (the branch is rebuilt once)",
       "fn.def <name = \"f\", type = (i1, i32) -> i32> {\n^bb0(%0: i1, %1: i32):\n"
       "  ctl.cond_br(%0) [^bb1(%1), ^bb1(%1)]\n^bb1(%2: i32):\n  %3 = num.neg(%1) -> i32\n  fn.ret(%3)\n}\n",
       contains({"ctl.cond_br", "num.neg", "fn.ret(%"}),
       "  fn.def <name = \"f\", type = (i1) -> i1> {\n  ^bb0(%0: i1):\n"
       "    ctl.cond_br(%0) [^bb1, ^bb1]\n  ^bb1:\n    %1 = num.neg(%0) -> i1\n    fn.ret(%1)\n  }\n"},
      {"a block ended by a return of the value an if keeps alive (the function retyped, its call too)",
       "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  %1 = num.cmp(%0, %0) <pred = \"eq\"> -> i1\n"
       "  %2 = ctl.if(%1) -> i32 {\n    %3 = num.neg(%0) -> i32\n    ctl.yield(%3)\n  } {\n    ctl.yield(%0)\n  }\n"
       "  fn.ret(%2)\n}\n"
       "fn.def <name = \"g\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  %1 = fn.call(%0) <callee = @f> -> i32\n"
       "  %2 = num.add(%1, %0) -> i32\n  fn.ret(%2)\n}\n",
       [](StringRef t) {
         // Either the `if` is still there, or the return of the comparison stands directly after
         // an op with an `i1` result; the needle spans the line break and includes the four spaces
         // of indentation. Dropping the `if` in any other way is refused, which leaves the return
         // of `%1` as the way forward. `f` then yields `i1`, so the addition in `g` can no longer
         // take the call's result and uses `%0` twice.
         return t.contains("num.cmp") && t.contains("fn.call(%0)") &&
                (t.contains("ctl.if(%1)") || t.contains("-> i1\n    fn.ret(%1)"));
       },
       "  fn.def <name = \"f\", type = (i32) -> i1> {\n  ^bb0(%0: i32):\n"
       "    %1 = num.cmp(%0, %0) <pred = \"eq\"> -> i1\n    fn.ret(%1)\n  }\n"
       "  fn.def <name = \"g\", type = (i32) -> ()> {\n  ^bb0(%0: i32):\n"
       "    %1 = fn.call(%0) <callee = @f> -> i1\n    %2 = num.add(%0, %0) -> i32\n    fn.ret\n  }\n"},
      {"a branch replaced by a return, with the blocks only it reached",
       "fn.def <name = \"f\", type = (i1, i32) -> ()> {\n^bb0(%0: i1, %1: i32):\n  %2 = num.neg(%1) -> i32\n"
       "  ctl.cond_br(%0) [^bb1, ^bb2]\n^bb1:\n  ctl.br [^bb2]\n^bb2:\n  ctl.br [^bb1]\n}\n",
       contains({"num.neg"}),
       "  fn.def <name = \"f\", type = (i1) -> ()> {\n  ^bb0(%0: i1):\n    %1 = num.neg(%0) -> i1\n"
       "    fn.ret\n  }\n"},
      {"a block argument that a self-loop only passes back to itself",
       "fn.def <name = \"f\", type = (i1, i32) -> ()> {\n^bb0(%0: i1, %1: i32):\n  ctl.br [^bb1(%1)]\n"
       "^bb1(%2: i32):\n  ctl.cond_br(%0) [^bb1(%2), ^bb2]\n^bb2:\n  fn.ret\n}\n",
       contains({"ctl.cond_br(%0) [^bb1"}),
       "  fn.def <name = \"f\", type = (i1) -> ()> {\n  ^bb0(%0: i1):\n    ctl.br [^bb1]\n  ^bb1:\n"
       "    ctl.cond_br(%0) [^bb1, ^bb1]\n  }\n"},
      {"unreachable blocks in a cycle",
       "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  fn.ret(%0)\n"
       "^bb1(%1: i32):\n  ctl.br [^bb2(%1)]\n^bb2(%2: i32):\n  ctl.br [^bb1(%2)]\n}\n",
       contains({"fn.ret(%0)"}), "  fn.def <name = \"f\", type = (i32) -> i32> {\n  ^bb0(%0: i32):\n    fn.ret(%0)\n  }\n"},
      {"an if region holding only its yield emptied",
       "fn.def <name = \"f\", type = (i1, i32) -> ()> {\n^bb0(%0: i1, %1: i32):\n  ctl.if(%0) {\n    %2 = num.neg(%1) -> i32\n"
       "    ctl.yield\n  } {\n    ctl.yield\n  }\n  fn.ret\n}\n",
       contains({"ctl.if", "num.neg"}),
       "  fn.def <name = \"f\", type = (i1) -> ()> {\n  ^bb0(%0: i1):\n    ctl.if(%0) {\n"
       "      %1 = num.neg(%0) -> i1\n      ctl.yield\n    } {\n    }\n    fn.ret\n  }\n"},
      {"a successor of an unregistered branch table dropped",
       "fn.def <name = \"f\", type = () -> ()> {\n  x.switch [^bb1, ^bb2, ^bb1]\n^bb1:\n  fn.ret\n^bb2:\n  fn.ret\n}\n",
       contains({"x.switch [^bb1, ^bb"}),
       "  fn.def <name = \"f\", type = () -> ()> {\n    x.switch [^bb1, ^bb1]\n  ^bb1:\n    fn.ret\n"
       "  }\n"},
      {"a conditional branch to one of its successors",
       "fn.def <name = \"f\", type = (i1, i32) -> i32> {\n^bb0(%0: i1, %1: i32):\n  ctl.cond_br(%0) [^bb1, ^bb2]\n"
       "^bb1:\n  %2 = num.neg(%1) -> i32\n  fn.ret(%2)\n^bb2:\n  fn.ret(%1)\n}\n",
       contains({"num.neg", "fn.ret(%2)"}),
       "  fn.def <name = \"f\", type = (i1, i32) -> i32> {\n  ^bb0(%0: i1, %1: i32):\n"
       "    %2 = num.neg(%1) -> i32\n    fn.ret(%2)\n  }\n"},
      {"the arguments of a block made the function's, the block merged",
       "fn.def <name = \"f\", type = (i32) -> ()> {\n^bb0(%0: i32):\n  ctl.br [^bb1(%0, %0)]\n"
       "^bb1(%1: i32, %2: i32):\n  %3 = num.div(%1, %2) -> i32\n  fn.ret\n}\n",
       [](StringRef t) { return t.contains("num.div(%0, %1)") || t.contains("num.div(%1, %2)"); },
       "  fn.def <name = \"f\", type = (i32, i32) -> ()> {\n  ^bb0(%0: i32, %1: i32):\n"
       "    %2 = num.div(%0, %1) -> i32\n    fn.ret\n  }\n"},
      {"a loop replaced by an if on an i1 in scope, and on a new argument where there is none",
       "fn.def <name = \"f\", type = (i1, index, i32) -> ()> {\n^bb0(%0: i1, %1: index, %2: i32):\n"
       "  ctl.loop(%1, %1, %1) {\n  ^bb0(%3: index):\n    %4 = num.neg(%2) -> i32\n    ctl.yield\n  }\n  fn.ret\n}\n"
       "fn.def <name = \"g\", type = (index, i32) -> ()> {\n^bb0(%0: index, %1: i32):\n"
       "  ctl.loop(%0, %0, %0) {\n  ^bb0(%2: index):\n    %3 = num.sub(%1, %1) -> i32\n    ctl.yield\n  }\n  fn.ret\n}\n",
       // Each op stays nested in a region.
       [](StringRef t) {
         // Tells from the indentation of the printed text whether the first op called `name` lies
         // inside another op of a function.
         auto nested = [&](StringRef name) {
           // The line starts one past the last newline before the match. On the first line there
           // is no newline, and `npos + 1` wraps to 0, the start of the text. If `name` is
           // missing, `at` is `npos` and `line` means nothing, but the next line tests `at` first.
           size_t at = t.find(name), line = t.substr(0, at).rfind('\n') + 1;
           // Six spaces is one level inside an op of the function's body: `fn.def` is printed at
           // two, its body at four, the region of a loop or an `if` there at six. Deeper nesting
           // passes too, since only the first six characters are compared.
           return at != StringRef::npos && t.substr(line, 6) == "      ";
         };
         // Asks for both, so neither function may give up its region: `f` must find the `i1` it
         // already has, and `g`, which has none, needs the new argument.
         return nested("num.neg") && nested("num.sub");
       },
       "  fn.def <name = \"f\", type = (i1) -> ()> {\n  ^bb0(%0: i1):\n    ctl.if(%0) {\n"
       "      %1 = num.neg(%0) -> i1\n      ctl.yield\n    } {\n    }\n    fn.ret\n  }\n"
       "  fn.def <name = \"g\", type = (i1) -> ()> {\n  ^bb0(%0: i1):\n    ctl.if(%0) {\n"
       "      %1 = num.sub(%0, %0) -> i1\n      ctl.yield\n    } {\n    }\n    fn.ret\n  }\n"},
      {"an operand of an unregistered op takes a nearer value of its type",
       "fn.def <name = \"f\", type = (i32) -> ()> {\n^bb0(%0: i32):\n  %1 = num.neg(%0) -> i32\n  x.use(%0)\n  fn.ret\n}\n",
       contains({"num.neg", "x.use(%"}), "  fn.def <name = \"f\", type = (i32) -> ()> {\n  ^bb0(%0: i32):\n    %1 = num.neg(%0) -> i32\n"
       "    x.use(%1)\n    fn.ret\n  }\n"},
      {"an argument replaced by one of another type, the if it reaches retyped",
       "fn.def <name = \"f\", type = (i1, i32) -> ()> {\n^bb0(%0: i1, %1: i32):\n  %2 = ctl.if(%0) -> i32 {\n"
       "    ctl.yield(%1)\n  } {\n    ctl.yield(%1)\n  }\n  fn.ret\n}\n",
       contains({"ctl.if(%0) -> ", "ctl.yield(%"}), "  fn.def <name = \"f\", type = (i1) -> ()> {\n  ^bb0(%0: i1):\n    %1 = ctl.if(%0) -> i1 {\n"
       "      ctl.yield(%0)\n    } {\n      ctl.yield(%0)\n    }\n    fn.ret\n  }\n"},
      {"a constant made a new argument, each call passing one of its own",
       "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  %1 = num.const <value = 123456 : i32> -> i32\n"
       "  %2 = num.div(%0, %1) -> i32\n  fn.ret(%2)\n}\n"
       "fn.def <name = \"g\", type = (i32, i32) -> i32> {\n^bb0(%0: i32, %1: i32):\n"
       "  %2 = fn.call(%0) <callee = @f> -> i32\n  %3 = num.add(%2, %1) -> i32\n  fn.ret(%3)\n}\n",
       [](StringRef t) { return t.contains("fn.call(%") && t.contains("num.div(%0, %1)"); }, "  fn.def <name = \"f\", type = (i32, i32) -> i32> {\n  ^bb0(%0: i32, %1: i32):\n"
       "    %2 = num.div(%0, %1) -> i32\n    fn.ret(%2)\n  }\n"
       "  fn.def <name = \"g\", type = (i32) -> ()> {\n  ^bb0(%0: i32):\n"
       "    %1 = fn.call(%0, %0) <callee = @f> -> i32\n    %2 = num.add(%1, %0) -> i32\n    fn.ret\n"
       "  }\n"},
      {"an argument only passed back to its own function's calls dropped with them",
       "fn.def <name = \"f\", type = (i32, i1) -> i1> {\n^bb0(%0: i32, %1: i1):\n"
       "  %2 = fn.call(%0, %1) <callee = @f> -> i1\n  %3 = num.and(%2, %1) -> i1\n  fn.ret(%3)\n}\n",
       contains({"fn.call", "num.and(%"}), "  fn.def <name = \"f\", type = (i1) -> i1> {\n  ^bb0(%0: i1):\n"
       "    %1 = fn.call(%0) <callee = @f> -> i1\n    %2 = num.and(%1, %0) -> i1\n    fn.ret(%2)\n  }\n"},
      {"a call made to call its own function, retyped to the callee's results; the callee goes",
       "fn.def <name = \"f\", type = (i32) -> (i32, i32)> {\n^bb0(%0: i32):\n  %1 = num.neg(%0) -> i32\n"
       "  fn.ret(%1, %0)\n}\n"
       "fn.def <name = \"g\", type = (i32) -> i32> {\n^bb0(%0: i32):\n"
       "  %1, %2 = fn.call(%0) <callee = @f> -> (i32, i32)\n  %3 = num.sub(%1, %2) -> i32\n  fn.ret(%3)\n}\n",
       contains({"num.sub(%1, %2)", "fn.call"}), "  fn.def <name = \"g\", type = (i32) -> (i32, i32)> {\n  ^bb0(%0: i32):\n"
       "    %1, %2 = fn.call(%0) <callee = @g> -> (i32, i32)\n    %3 = num.sub(%1, %2) -> i32\n"
       "    fn.ret(%3, %3)\n  }\n"},
      {"the entry goes on with an unreachable block, ended by a return of the value it kept",
       "fn.def <name = \"f\", type = (i32, i32) -> ()> {\n^bb0(%0: i32, %1: i32):\n  ctl.br [^bb1(%0)]\n"
       "^bb1(%2: i32):\n  fn.ret\n^bb2:\n  %3 = num.xor(%1, %0) -> i32\n  ctl.br [^bb1(%3)]\n}\n",
       [](StringRef t) { return t.contains("num.xor(%1, %0)") && (t.contains("^bb1(%3)") || t.contains("fn.ret(%2)")); },
       "  fn.def <name = \"f\", type = (i32, i32) -> i32> {\n  ^bb0(%0: i32, %1: i32):\n"
       "    %2 = num.xor(%1, %0) -> i32\n    fn.ret(%2)\n  }\n"},
      {"the entry goes on with an unreachable block in place of its terminator",
       "fn.def <name = \"f\", type = (i32) -> ()> {\n^bb0(%0: i32):\n  fn.ret\n^bb1:\n  %1 = num.neg(%0) -> i32\n"
       "  fn.ret\n}\n",
       contains({"num.neg"}), "  fn.def <name = \"f\", type = (i32) -> ()> {\n  ^bb0(%0: i32):\n    %1 = num.neg(%0) -> i32\n"
       "    fn.ret\n  }\n"},
      {"an unregistered op replaced by its region, the values its last op passes out taking its results' place",
       "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  %1 = x.wrap -> i32 {\n"
       "    %2 = num.neg(%0) -> i32\n    x.out(%2)\n  }\n  fn.ret(%1)\n}\n",
       contains({"num.neg", "fn.ret(%"}), "  fn.def <name = \"f\", type = (i32) -> i32> {\n  ^bb0(%0: i32):\n    %1 = num.neg(%0) -> i32\n"
       "    fn.ret(%1)\n  }\n"},
      {"an unused result of an unregistered op dropped", "%0 = x.op -> i32\n", contains({"x.op"}), "  x.op\n"},
      {"an attribute of an unregistered op", "x.op <a = 1 : i32, b = 2 : i32>\n", contains({"b = "}),
       "  x.op <b = 2 : i32>\n"},
      {"the body of an unreachable block that loops to itself, once in the entry",
       "fn.def <name = \"f\", type = (i32) -> ()> {\n^bb0(%0: i32):\n  fn.ret\n"
       "^bb1:\n  %1 = num.neg(%0) -> i32\n  ctl.br [^bb1]\n}\n",
       contains({"num.neg"}),
       "  fn.def <name = \"f\", type = (i32) -> ()> {\n  ^bb0(%0: i32):\n    %1 = num.neg(%0) -> i32\n"
       "    fn.ret\n  }\n"},
      {"a memory access's offset and alignment",
       "fn.def <name = \"f\", type = (i32) -> ()> {\n^bb0(%0: i32):\n"
       "  %1 = wasm.load(%0) <align = 2 : i64, offset = 152 : i64> -> i32\n"
       "  wasm.store(%0, %1) <offset = 8 : i64>\n  fn.ret\n}\n",
       contains({"wasm.load", "wasm.store(%0, %1)"}),
       "  fn.def <name = \"f\", type = (i32) -> ()> {\n  ^bb0(%0: i32):\n    %1 = wasm.load(%0) -> i32\n"
       "    wasm.store(%0, %1)\n    fn.ret\n  }\n"},
  };
  // A failed expectation does not stop the loop, so one run reports all the cases that differ.
  for (const auto &c : cases) {
    // A new oracle for each case, so that the candidates checked below are this case's own.
    FakeOracle oracle(c.interesting);
    // The expected texts are fixed points: the loop inside has seen one more round leave this text
    // as it is.
    std::string out = reduceUntilStable(c.input, "structural-reduction", oracle);
    EXPECT_EQ(out, wrapped(c.expected)) << c.what;
    // Covers refused candidates too. A pass that built broken IR could still end at the right
    // text, because the predicate only looks for substrings and would not notice.
    for (const std::string &candidate : oracle.tested)
      EXPECT_TRUE(parse(candidate)) << c.what << ": a candidate that does not parse:\n" << candidate;
  }
}

// `f` uses none of its three arguments and `g` calls it, so dropping them means changing the
// definition and the call in the same candidate.
TEST_F(ReductionStrengthTest, AFunctionsUnusedArgumentsGoInOneTest) {
  const char *input = "fn.def <name = \"f\", type = (i32, i1, i32) -> ()> {\n^bb0(%0: i32, %1: i1, %2: i32):\n"
                      "  fn.ret\n}\n"
                      "fn.def <name = \"g\", type = (i32, i1) -> ()> {\n^bb0(%0: i32, %1: i1):\n"
                      "  fn.call(%0, %1, %0) <callee = @f>\n  fn.ret\n}\n";
  // Names `@f` in the needle, so that the call can neither be removed nor be turned into a call of
  // `g` itself, which a plain `fn.call` would allow.
  FakeOracle oracle(contains({"callee = @f"}));
  // A single round is enough here, as the check is about one candidate and not about the final
  // form.
  std::string out = reduce(input, "structural-reduction", oracle);
  // The first candidate that changes f's arguments drops all three, at the
  // call too.
  size_t i = firstTested(oracle, [](const std::string &t) {
    // Looks for the absence of the original signature rather than for the wanted one. Had the pass
    // dropped a single argument first, that candidate would be found here and the check on `() ->
    // ()` would fail.
    return t.find("\"f\", type = (i32, i1, i32) -> ()") == std::string::npos;
  });
  // Fatal, because the index is used on the next line and would be one past the end if no
  // candidate had changed the signature.
  ASSERT_LT(i, oracle.tested.size());
  const std::string &changed = oracle.tested[i];
  EXPECT_NE(changed.find("\"f\", type = () -> ()"), std::string::npos) << changed;
  // A call without operands is printed without parentheses, so this text shows that all three
  // operands went together with the arguments.
  EXPECT_NE(changed.find("fn.call <callee = @f>"), std::string::npos) << changed;
  // The result must keep the shorter call, not only have tried it.
  EXPECT_NE(out.find("fn.call <callee = @f>"), std::string::npos) << out;
}

TEST_F(ReductionStrengthTest, EveryLaterBlocksArgumentsBecomeTheFunctionsInOneTest) {
  // A chain of three blocks, in which each branch passes on a value and each later block computes
  // with its own argument. Turning those arguments into arguments of the function frees the later
  // blocks from the values passed to them.
  const char *input = "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  ctl.br [^bb1(%0)]\n"
                      "^bb1(%1: i32):\n  %2 = num.add(%1, %1) -> i32\n  ctl.br [^bb2(%2)]\n"
                      "^bb2(%3: i32):\n  %4 = num.mul(%3, %3) -> i32\n  fn.ret(%4)\n}\n";
  // Says nothing about operands, so the two ops may be fed from anything of a fitting type.
  FakeOracle oracle(contains({"num.add", "num.mul"}));
  std::string out = reduce(input, "structural-reduction", oracle);
  // With one function in the module, no `^bb1` means that only the entry block is left.
  EXPECT_EQ(out.find("^bb1"), std::string::npos) << out;
  // An upper bound, so that a pass needing fewer tests still passes. Going back to one block at a
  // time would exceed it.
  EXPECT_LE(oracle.tested.size(), 7u); // 9 a block at a time
}

// Unlike the blocks of the test before, these take no arguments, so merging is possible right away
// and the number of branches left in a candidate tells how many merges it made.
TEST_F(ReductionStrengthTest, EveryBlockThatCanMergesIntoItsPredecessorInOneTest) {
  const char *input = "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  ctl.br [^bb1]\n"
                      "^bb1:\n  %1 = num.add(%0, %0) -> i32\n  ctl.br [^bb2]\n"
                      "^bb2:\n  %2 = num.mul(%1, %1) -> i32\n  ctl.br [^bb3]\n^bb3:\n  fn.ret(%2)\n}\n";
  // Keeps both ops and a returned value, so the function cannot be emptied instead of having its
  // blocks merged.
  FakeOracle oracle(contains({"num.add", "num.mul", "fn.ret(%"}));
  std::string out = reduce(input, "structural-reduction", oracle);
  EXPECT_EQ(out.find("^bb1"), std::string::npos) << out;
  // The first candidate with fewer than the three branches has none.
  auto branches = [](const std::string &t) {
    // Counts the unconditional branches only: `ctl.cond_br` does not contain `ctl.br`. The search
    // goes on one character after each match, so it always moves forward and ends at `npos`.
    size_t n = 0;
    for (size_t at = t.find("ctl.br"); at != std::string::npos; at = t.find("ctl.br", at + 1))
      ++n;
    return n;
  };
  // Each merge into a predecessor takes away one `ctl.br`. Merging a single block would show up
  // here as a candidate with two branches left, merging all of them as one with none.
  size_t merged = firstTested(oracle, [&](const std::string &t) { return branches(t) < 3; });
  // Guards the lookup below against an index one past the end.
  ASSERT_LT(merged, oracle.tested.size());
  EXPECT_EQ(branches(oracle.tested[merged]), 0u) << oracle.tested[merged];
}

TEST_F(ReductionStrengthTest, AChainOfBlocksCollapsesInAFewTests) {
  // Forty blocks, each reached from the one before and from an unreachable
  // one, what the test looks for at the end: each block's own steps (a
  // return there) lose it; erasing every unreachable block, then merging
  // every block into its predecessor, leaves one block.
  std::string input = "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  ctl.br [^bb2(%0)]\n";
  // The number of the next value to be defined. It starts at 1 because `%0` is the function's
  // argument, and it has to be counted by hand since the blocks refer to their arguments by name.
  int value = 1;
  // Forty steps, `b` taking the odd numbers from 1 to 79. Block `b` is the unreachable one and
  // block `b + 1` the one in the chain: the entry goes to `^bb2`, then come `^bb4`, `^bb6` and so
  // on up to `^bb80`.
  for (int b = 1; b < 80; b += 2) {
    // Nothing branches to an odd block, but its own branch gives the even block a second
    // predecessor, which rules out merging that block until the odd one is erased.
    input += "^bb" + std::to_string(b) + ":\n  ctl.br [^bb" + std::to_string(b + 1) + "(%0)]\n";
    input += "^bb" + std::to_string(b + 1) + "(%" + std::to_string(value) + ": i32):\n";
    // Links to the next even block, from `^bb2` to `^bb4` for example. `^bb80` gets no branch
    // here; its body is added after the loop.
    if (b + 1 < 80)
      input += "  ctl.br [^bb" + std::to_string(b + 3) + "(%" + std::to_string(value) + ")]\n";
    // Each step defines one value, the argument of the even block, so the step with `b` equal to 1
    // uses `%1` and the last one `%40`.
    ++value;
  }
  // Completes `^bb80`, where the comparison becomes `%41`. This is the only op the predicate asks
  // for, and it sits at the far end of the chain, so no candidate may cut the chain before it.
  input += "  %" + std::to_string(value) + " = num.cmp(%0, %0) <pred = \"ne\"> -> i1\n  fn.ret(%0)\n}\n";
  FakeOracle oracle(contains({"num.cmp"}));
  // Counts the tests of all rounds, the closing round that changes nothing among them.
  std::string out = reduceUntilStable(input, "structural-reduction", oracle);
  // As a prefix, `^bb1` also matches `^bb10` to `^bb19`; none of these may be left either.
  EXPECT_EQ(out.find("^bb1"), std::string::npos) << out;
  EXPECT_LE(oracle.tested.size(), 10u); // 129 a block at a time
}

// Shapes the reduction fuzzer found a step failing on: the pass must not
// crash (the sanitizer build sees a value an earlier edit erased), and each
// candidate and the result must verify.
TEST_F(ReductionStrengthTest, StructuralReductionSurvivesShapesTheFuzzerFound) {
  // There is no expected text here, only whether the pass gets through and what it builds is
  // valid. In the case below, `g` passes the result of its first call of `f` to the second. Giving
  // `f` another argument changes both calls, so an operand of the second one belongs to an op that
  // is itself being changed.
  const struct {
    const char *what;
    const char *input;
    // Used twice: as the oracle's predicate during the run and directly on the result afterwards.
    std::function<bool(StringRef)> interesting;
  } cases[] = {
      {"a constant made an argument where one call passes what another returns",
       "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  %1 = num.const <value = 7 : i32> -> i32\n"
       "  %2 = num.add(%0, %1) -> i32\n  fn.ret(%2)\n}\n"
       "fn.def <name = \"g\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  %1 = fn.call(%0) <callee = @f> -> i32\n"
       "  %2 = fn.call(%1) <callee = @f> -> i32\n  fn.ret(%2)\n}\n",
       contains({"num.add", "fn.call("})},
  };
  for (const auto &c : cases) {
    FakeOracle oracle(c.interesting);
    // One round, starting from the shape itself. Further rounds would start from an already
    // reduced module.
    std::string out = reduce(c.input, "structural-reduction", oracle);
    EXPECT_TRUE(parse(out)) << c.what << ": the result does not parse:\n" << out;
    // Stands in for an exact text: whatever the pass settled on must still be interesting, so an
    // edit that was refused but not undone would show up here.
    EXPECT_TRUE(c.interesting(out)) << c.what;
    for (const std::string &candidate : oracle.tested)
      EXPECT_TRUE(parse(candidate)) << c.what << ": a candidate that does not parse:\n" << candidate;
  }
}

// The counterpart of the tests above: when no step leads to something smaller, the module has to
// come back exactly as it was.
TEST_F(ReductionStrengthTest, StructuralReductionKeepsAModuleNothingShrinks) {
  const char *input = "fn.def <name = \"f\", type = (i32) -> i1> {\n^bb0(%0: i32):\n"
                      "  %1 = num.cmp(%0, %0) <pred = \"eq\"> -> i1\n  fn.ret(%1)\n}\n";
  // The first needle fixes the comparison and its operands, the second only asks for some returned
  // value. A return of `%0` would be accepted by the predicate too, so the unchanged text also
  // shows that the pass does not trade one such form for another.
  FakeOracle oracle(contains({"num.cmp(%0, %0)", "fn.ret(%"}));
  // Prints the parsed input for comparison, because the raw string has no module around it and is
  // indented differently. The temporary module lives until the end of the whole statement, so the
  // pointer given to `print` stays valid.
  EXPECT_EQ(reduce(input, "structural-reduction", oracle), print(parse(input).get().getOperation()));
}

TEST_F(ReductionStrengthTest, DeltaRemovesToOneMinimalWithForwarding) {
  // A chain in which each op feeds a later one. Since an op's uses need another value before it
  // can go, almost nothing here could be removed without forwarding. The second function is called
  // by nobody and can go as a whole.
  const char *input = "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n"
                      "  %1 = num.const <value = 3 : i32> -> i32\n  %2 = num.add(%0, %1) -> i32\n"
                      "  %3 = num.mul(%2, %2) -> i32\n  %4 = num.sub(%3, %1) -> i32\n  %5 = num.xor(%4, %0) -> i32\n"
                      "  %6 = num.cmp(%5, %0) <pred = \"lt\"> -> i1\n  %7 = num.select(%6, %5, %0) -> i32\n"
                      "  fn.ret(%7)\n}\n"
                      "fn.def <name = \"unused\", type = () -> ()> {\n  fn.ret\n}\n";
  // Leaves out the operands, so that the product and the select may be rewired when the ops
  // between them are removed.
  FakeOracle oracle(contains({"num.mul", "num.select", "fn.ret(%"}));
  std::string out = reduce(input, "delta-reduction", oracle);
  // The add forwards %0 (not the constant), the sub and the xor forward the
  // product, the comparison becomes a zero of i1.
  EXPECT_EQ(out, wrapped("  fn.def <name = \"f\", type = (i32) -> i32> {\n  ^bb0(%0: i32):\n"
                         "    %1 = num.mul(%0, %0) -> i32\n    %2 = num.const <value = 0 : i1> -> i1\n"
                         "    %3 = num.select(%2, %1, %0) -> i32\n    fn.ret(%3)\n  }\n"));
  // Rerunning changes nothing, and the check finds no op left to remove
  // (structural reductions, which this pass does not make, aside).
  FakeOracle again(oracle.predicate);
  // The second oracle has the same predicate but an empty record of its own. The same text coming
  // back means that none of the pass's own steps still finds something to take.
  EXPECT_EQ(reduce(out, "delta-reduction", again), out);
  auto module = parse(out);
  // `reduce` attached this oracle only for its own run, so the direct call of the check needs it
  // attached again.
  ScopedTestOracle attach(context, again);
  // `rfind` with position 0 can only match at the very start, so it returns 0 exactly when the
  // description begins with `remove `. Findings worded differently are let through. The range
  // names a data member of the returned report, which keeps a temporary report alive for the whole
  // loop; an accessor returning a reference would not, before C++23.
  for (const MinimalityFinding &finding : checkMinimality(module.get(), Tester("unused", {})).findings)
    EXPECT_NE(finding.description.rfind("remove ", 0), 0u) << finding.description;
}

TEST_F(ReductionStrengthTest, DeltaTriesAnOpWithRegionsAsAWholeBeforeItsInside) {
  // The product sits inside the `if`, so taking the whole `if` away is bound to be refused, and
  // the pass then has to look inside to remove the subtraction.
  const char *input = "fn.def <name = \"f\", type = (i1, i32) -> i32> {\n^bb0(%0: i1, %1: i32):\n"
                      "  %2 = ctl.if(%0) -> i32 {\n    %3 = num.sub(%1, %1) -> i32\n    %4 = num.mul(%3, %1) -> i32\n"
                      "    ctl.yield(%4)\n  } {\n    ctl.yield(%1)\n  }\n  %5 = num.neg(%2) -> i32\n  fn.ret(%5)\n}\n";
  // Refuses any candidate without the product, the one without the `if` included, but does not
  // mention the `if`: it stays only for what it contains.
  FakeOracle oracle(contains({"num.mul", "fn.ret(%"}));
  std::string out = reduce(input, "delta-reduction", oracle);
  EXPECT_EQ(out, wrapped("  fn.def <name = \"f\", type = (i1, i32) -> i32> {\n  ^bb0(%0: i1, %1: i32):\n"
                         "    %2 = ctl.if(%0) -> i32 {\n      %3 = num.mul(%1, %1) -> i32\n      ctl.yield(%3)\n"
                         "    } {\n      ctl.yield(%1)\n    }\n    fn.ret(%2)\n  }\n"));
  // The first candidate that tried to do without the `if`. It was refused, yet it is on record,
  // since the oracle notes a candidate before judging it.
  size_t wholeIf = firstTested(oracle, [](const std::string &t) { return t.find("ctl.if") == std::string::npos; });
  // The first candidate that kept the `if` and took the subtraction out of its region.
  size_t inside = firstTested(oracle, [](const std::string &t) {
    return t.find("ctl.if") != std::string::npos && t.find("num.sub") == std::string::npos;
  });
  // An earlier index means an earlier test, so the whole op was tried before its contents.
  EXPECT_LT(wholeIf, inside);
  // Needed beside the check above: if no candidate had gone inside, `inside` would equal the
  // number of tests, and the comparison with `wholeIf` would hold without showing anything.
  EXPECT_LT(inside, oracle.tested.size());
}

TEST_F(ReductionStrengthTest, AnUnknownOpEndingAnUnknownRegionStaysAsItsTerminator) {
  // x.end, last in x.scope's region, may be the terminator the real dialect
  // wants there: neither removal pass takes it, so the if that also keeps
  // the product alive goes instead of it, and the region still ends in what
  // keeps the product (a test that canonicalizes first needs that).
  const char *input = "fn.def <name = \"f\", type = (i32, i32, i1) -> ()> {\n^bb0(%0: i32, %1: i32, %2: i1):\n"
                      "  x.scope {\n    %3 = ctl.if(%2) -> i32 {\n      %4 = num.mul(%0, %1) -> i32\n"
                      "      ctl.yield(%4)\n    } {\n      ctl.yield(%0)\n    }\n    x.mark(%3)\n    x.end(%3)\n  }\n"
                      "  fn.ret\n}\n";
  // Both passes start from the same input and are held to the same result, so a rule kept by only
  // one of them fails here under that pass's name.
  for (const char *pass : {"reduction-tree", "delta-reduction"}) {
    // Does not mention `x.end`, so the oracle would accept a candidate without it. That it stays
    // is the pass's own doing.
    FakeOracle oracle(contains({"x.scope", "num.mul"}));
    std::string out = reduce(input, pass, oracle);
    // The opening parenthesis and the percent sign ask for an operand as well: `x.end` must still
    // use a value, not merely be there.
    EXPECT_NE(out.find("x.end(%"), std::string::npos) << pass << ":\n" << out;
    // One before it is no terminator: it goes.
    EXPECT_EQ(out.find("x.mark"), std::string::npos) << pass << ":\n" << out;
    FakeOracle again(contains({"x.scope", "num.mul"}));
    // Goes on from the first pass's output. The `if` has to go while `x.end` keeps an operand, so
    // the product is then held by the region's last op and no longer by the `if`.
    std::string after = reduce(out, "structural-reduction", again);
    EXPECT_TRUE(after.find("ctl.if") == std::string::npos && after.find("x.end(%") != std::string::npos)
        << pass << ", then structural-reduction:\n"
        << after;
  }
}

TEST_F(ReductionStrengthTest, DeltaNeverBuildsARemovalThatBreaksACall) {
  // The callee stands before its caller, and a removal of the callee alone would leave a call
  // naming a function that is gone.
  const char *input = "fn.def <name = \"callee\", type = () -> ()> {\n  fn.ret\n}\n"
                      "fn.def <name = \"caller\", type = () -> ()> {\n  fn.call <callee = @callee>\n  fn.ret\n}\n";
  // Asks only for the caller's name, so the call and the callee may both go; `callee` does not
  // contain this text.
  FakeOracle oracle([](StringRef t) { return t.contains("caller"); });
  std::string out = reduce(input, "delta-reduction", oracle);
  EXPECT_EQ(out, wrapped("  fn.def <name = \"caller\", type = () -> ()> {\n    fn.ret\n  }\n"));
  // The final text alone would not tell whether a candidate without the callee but with the call
  // was ever built. Parsing each recorded candidate does.
  for (const std::string &candidate : oracle.tested)
    EXPECT_TRUE(parse(candidate)) << candidate;
}

TEST_F(ReductionStrengthTest, DeltaRemovesFunctionsInSetsWhoseOthersStillCallSome) {
  // A hundred unused functions around a call chain keep -> c1 -> c2: every half
  // and quarter holds a function that a staying one calls. Those stay and
  // the rest of the set goes in the same test, not one op at a time.
  std::string input;
  // Appends a function without arguments or results. An empty `callee` gives one that only
  // returns.
  auto function = [&](const std::string &name, const std::string &callee) {
    input += "fn.def <name = \"" + name + "\", type = () -> ()> {\n";
    if (!callee.empty())
      input += "  fn.call <callee = @" + callee + ">\n";
    input += "  fn.ret\n}\n";
  };
  // Counting from 0, `c1` lands at position 26, `c2` at 62 and `keep` at 102, the last of 103
  // functions. So the first half holds `c1`, which `keep` calls, and the second half holds `c2`,
  // which `c1` calls.
  for (int i = 0; i < 100; ++i) {
    function("u" + std::to_string(i), "");
    if (i == 25)
      function("c1", "c2");
    if (i == 60)
      function("c2", "");
  }
  function("keep", "c1");
  // The quotes make this match the name in the definition. The call inside `keep` is not asked
  // for, so in the end it goes too, and with it the reason for `c1` and `c2` to stay.
  FakeOracle oracle([](StringRef t) { return t.contains("\"keep\""); });
  std::string out = reduce(input, "delta-reduction", oracle);
  EXPECT_EQ(out, wrapped("  fn.def <name = \"keep\", type = () -> ()> {\n    fn.ret\n  }\n"));
  // Counts a single round. With over a hundred functions to remove, the bound can only be met by
  // taking many in one test.
  EXPECT_LE(oracle.tested.size(), 25u); // 35 when such sets were refused
  // Checks that leaving the called functions out of a set was enough: no candidate may hold a call
  // whose callee went with the rest.
  for (const std::string &candidate : oracle.tested)
    EXPECT_TRUE(parse(candidate)) << candidate;
}

TEST_F(ReductionStrengthTest, MinimalityCheckReportsWhatCanStillGo) {
  const char *input = "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n"
                      "  %1 = num.add(%0, %0) -> i32\n  %2 = num.mul(%1, %0) -> i32\n  fn.ret(%2)\n}\n";
  auto module = parse(input);
  // Kept for the comparison after the check, which is meant to report and not to reduce.
  std::string before = print(module.get());
  FakeOracle oracle(contains({"num.mul"}));
  ScopedTestOracle attach(context, oracle);
  // Called directly, without a pass manager; the module's context leads it to the attached oracle
  // just as it does for the passes.
  MinimalityReport report = checkMinimality(module.get(), Tester("unused", {}));
  std::vector<std::string> found;
  for (const MinimalityFinding &f : report.findings)
    found.push_back(f.description);
  // Removing the add (forwarding %0) keeps the product; so does dropping the
  // function's result, or replacing the add by a new argument.
  ASSERT_FALSE(report.isMinimal());
  EXPECT_EQ(found.front(), "remove 'num.add' at input.vorl:3:3");
  // Whatever the check tried, it tried without leaving a trace in the caller's module.
  EXPECT_EQ(print(module.get()), before);
  // Each finding rests on a candidate that was tested and found interesting, so there cannot be
  // more findings than tests.
  EXPECT_GE(report.candidatesTested, report.findings.size());

  // Pins both ops with their operands, the returned value, the name and the type, so each
  // simplification of this module breaks at least one needle.
  FakeOracle strict(contains({"num.add(%0, %0)", "num.mul(%1, %0)", "fn.ret(%2)", "name = \"f\"", "(i32) -> i32"}));
  // The first oracle is still in scope at this point and would claim the tester as well. It has
  // already led to findings for this very module, so the expectation below holds only if the
  // oracle attached last is the one that answers.
  ScopedTestOracle attachStrict(context, strict);
  EXPECT_TRUE(checkMinimality(module.get(), Tester("unused", {})).isMinimal());
}

TEST_F(ReductionStrengthTest, MinimalityCheckTriesANeighbourhoodBeyondThePipeline) {
  const struct {
    const char *what;
    const char *input;
    std::function<bool(StringRef)> interesting;
    const char *finding;
  } cases[] = {
      {"an operand replaced by another value of its type (the add then goes)",
       "fn.def <name = \"f\", type = (i32, i1) -> i32> {\n^bb0(%0: i32, %1: i1):\n  %2 = num.add(%0, %0) -> i32\n"
       "  %3 = num.select(%1, %2, %0) -> i32\n  fn.ret(%3)\n}\n",
       contains({"num.select"}),
       "(beyond the pipeline) replace operand 1 of 'num.select' at input.vorl:4:3 by argument 0 of its block"},
      {"a terminator replaced by a return of a value in scope",
       "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  %1 = num.neg(%0) -> i32\n"
       "  %2 = num.mul(%1, %1) -> i32\n  fn.ret(%2)\n}\n",
       [](StringRef t) { return t.contains("num.neg") && t.contains("fn.ret(%1)"); },
       "(beyond the pipeline) replace 'fn.ret' at input.vorl:5:3 by a return of result 0 of 'num.neg' at "
       "input.vorl:3:3"},
      {"a successor of a branch table dropped, with the block it alone reached",
       "fn.def <name = \"f\", type = () -> ()> {\n  x.switch [^bb1, ^bb2, ^bb1]\n^bb1:\n  fn.ret\n^bb2:\n  fn.ret\n}\n",
       contains({"x.switch [^bb1, ^bb"}), "(beyond the pipeline) drop successor 1 of 'x.switch' at input.vorl:2:3"},
      {"a used block argument dropped, its uses taking a value in scope",
       "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%0: i32):\n  ctl.br [^bb1(%0)]\n^bb1(%1: i32):\n"
       "  %2 = num.neg(%1) -> i32\n  ctl.br [^bb2]\n^bb2:\n  fn.ret(%2)\n}\n",
       contains({"num.neg", "^bb2"}),
       "(beyond the pipeline) drop argument 0 of block 1 in 'fn.def' at input.vorl:1:1"},
  };
  for (const auto &c : cases) {
    auto module = parse(c.input);
    // Fatal, since the lines below use the module; a case that does not parse ends the whole test.
    ASSERT_TRUE(module) << c.what;
    std::string before = print(module.get());
    FakeOracle oracle(c.interesting);
    // Attached inside the loop body, so that it is gone before the next case attaches its own
    // oracle.
    ScopedTestOracle attach(context, oracle);
    std::vector<std::string> found;
    for (const MinimalityFinding &f : checkMinimality(module.get(), Tester("unused", {})).findings)
      found.push_back(f.description);
    // Compares whole descriptions, so a change of wording or position fails as well; the message
    // then lists what was found instead.
    EXPECT_NE(std::find(found.begin(), found.end(), c.finding), found.end()) << c.what << ": " << ::testing::PrintToString(found);
    EXPECT_EQ(print(module.get()), before) << c.what;
    // The additional steps of the check have to build valid IR too, whether the oracle accepted
    // the candidate or not.
    for (const std::string &candidate : oracle.tested)
      EXPECT_TRUE(parse(candidate)) << c.what << ": a candidate that does not parse:\n" << candidate;
  }
}
