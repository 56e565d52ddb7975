// The reduction passes, run through a pass manager on textual IR with small
// test scripts.
#include "IRTestUtil.h"
#include "ReducerTestUtil.h"
#include "TempDir.h"

#include "vorl/dialects/Reductions.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/reducer/Passes.h"
#include "vorl/reducer/ReductionPatternInterface.h"

using namespace vorl;
using vorl::testing::readFile;
using vorl::testing::ScopedEnv;
using vorl::testing::TempDir;

namespace {
// TMPDIR points at `tmp` while scripts and logs go to `work`. A test can thus check that the
// passes leave no temporary files behind by expecting `tmp` to be empty.
class ReductionPassTest : public ::testing::Test {
protected:
  // `tmp` must be declared before `tmpdir`, because members are built in declaration order and
  // this initialiser reads its path.
  ReductionPassTest() : tmpdir("TMPDIR", tmp.path()) {
    vorl::testing::loadReducerSetup(context);
  }

  OwningOpRef<ModuleOp> parse(const std::string &text) {
    return parseSourceString(text, &context, "input.vorl");
  }
  static std::string print(Operation *op) {
    std::string out;
    raw_string_ostream os(out);
    op->print(os);
    return out;
  }
  /// A test script: `body` decides; every run is counted.
  std::string script(const std::string &name, const std::string &body) {
    // The script gets the candidate file as its first argument and answers by exit status: 1 means
    // interesting, 0 means not. The run is logged before `body` starts, so it counts however the
    // body exits, and `body` already sees its own run in the count.
    return work.write(name, "#!/bin/sh\necho run >> " + work.file("runs") + "\nf=\"$1\"\n" + body + "\n", 0755);
  }
  // Scripts of one test share the `runs` file, so this is the total over all of them and over all
  // earlier pipelines in that test.
  unsigned runs() {
    std::string text = readFile(work.file("runs"));
    return unsigned(std::count(text.begin(), text.end(), '\n'));
  }
  /// Runs `pipeline` on `module`, capturing diagnostics in `errors`.
  LogicalResult run(const std::string &pipeline, ModuleOp module) {
    PassManager pm(&context);
    std::string parseErrors;
    raw_string_ostream os(parseErrors);
    if (failed(parsePassPipeline(pipeline, pm, os))) {
      // Recorded as a test failure besides being returned. Otherwise a test that expects the run
      // to fail would also pass on a misspelt pipeline.
      ADD_FAILURE() << parseErrors;
      return failure();
    }
    // Installed only after the pipeline text has been parsed, so `errors` and `diagnostics` hold
    // what the run itself reported. If parsing fails they keep the values of the previous run.
    ScopedDiagnosticHandler capture(&context);
    LogicalResult result = pm.run(module);
    errors = capture.str();
    diagnostics = capture.getDiagnostics();
    return result;
  }

  TempDir tmp, work;
  ScopedEnv tmpdir;
  // Modules are locals of the test bodies, so they are destroyed before this context, which they
  // need.
  VORLContext context;
  std::string errors;
  std::vector<Diagnostic> diagnostics;
};

// The constant 424242 is what the test scripts look for. Around it are things that can go in
// different ways: a function and an op that can be erased whole, arithmetic that can be bypassed,
// and a ctl.if that has to be inlined before its operands become free.
const char *markerModule = R"(fn.def <name = "f", type = (i32, i1) -> i32> {
^bb0(%x: i32, %c: i1):
  %a = num.const <value = 7 : i32> -> i32
  %m = num.const <value = 424242 : i32> -> i32
  %b = num.add(%x, %a) -> i32
  %d = num.mul(%b, %m) -> i32
  %r = ctl.if(%c) -> i32 {
    %e = num.sub(%d, %a) -> i32
    ctl.yield(%e)
  } {
    ctl.yield(%b)
  }
  fn.ret(%r)
}
fn.def <name = "g", type = () -> ()> {
  fn.ret
}
x.unused
)";
} // namespace

TEST_F(ReductionPassTest, EraseAllEmptiesARegionAndVisitsNothingInside) {
  auto module = parse(markerModule);
  ASSERT_TRUE(module);
  // Exit 1 whatever the input, so even an empty module counts as interesting.
  std::string always = script("always.sh", "exit 1");
  ASSERT_TRUE(succeeded(run("reduction-tree{test=" + always + "}", module.get()))) << errors;
  EXPECT_EQ(print(module.get()), "builtin.module {\n}\n");
  // Once the body is empty no region is left to search, so the count stops at two.
  EXPECT_EQ(runs(), 2u); // the module, then the emptied copy
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(ReductionPassTest, EraseAndRewritePhasesReduce) {
  auto module = parse(markerModule);
  ASSERT_TRUE(module);
  // Interesting while the marker is there and the file verifies.
  std::string test = script("marker.sh", "grep -q 'value = 424242' \"$f\" || exit 0\n" +
                                             std::string(VORL_TOOLS_DIR) + "/vorl-opt --allow-unregistered-dialect \"$f\" >/dev/null 2>&1 || exit 0\nexit 1");
  // The grep alone would accept any text that still has the marker. Running vorl-opt as well turns
  // down candidates that the tool rejects, so a reduction can't win by breaking the IR.
  ASSERT_TRUE(succeeded(run("reduction-tree{test=" + test + "}", module.get()))) << errors;
  // g and x.unused erased, the if inlined, the arithmetic rewritten away.
  EXPECT_EQ(print(module.get()), "builtin.module {\n  fn.def <name = \"f\", type = (i32, i1) -> i32> {\n"
                                 "  ^bb0(%0: i32, %1: i1):\n    %2 = num.const <value = 7 : i32> -> i32\n"
                                 "    %3 = num.const <value = 424242 : i32> -> i32\n    fn.ret(%0)\n  }\n}\n");
  EXPECT_TRUE(tmp.entries().empty());
}

// Four ops of which 0 and 3 are needed: the same search as TheWorkedWalk in the node tests, seen
// here through the number of script runs. A change in the order of the search or in the number of
// tests per phase shows up as a different total.
TEST_F(ReductionPassTest, TheWorkedWalkCostsThePredictedRuns) {
  auto module = parse("x.op <id = 0>\nx.op <id = 1>\nx.op <id = 2>\nx.op <id = 3>");
  ASSERT_TRUE(module);
  std::string test = script("walk.sh", "grep -q 'id = 0' \"$f\" && grep -q 'id = 3' \"$f\" && exit 1\nexit 0");
  ASSERT_TRUE(succeeded(run("reduction-tree{test=" + test + "}", module.get()))) << errors;
  // Erase-all: 2. Erase phase: 1 + 7 visits + 2. Rewrite phase over the
  // three ops left (no patterns apply): 1 + 3 visits + 2.
  EXPECT_EQ(runs(), 2u + 10u + 6u);
  // Op 2 stays although the script doesn't ask for it. With 0, 2 and 3 left, the search tries {0,
  // 1} and {1, 3} and then stops at the range of length 1, so it never tries leaving out op 2
  // alone.
  EXPECT_EQ(print(module.get()),
            "builtin.module {\n  x.op <id = 0 : i64>\n  x.op <id = 2 : i64>\n  x.op <id = 3 : i64>\n}\n");
}

TEST_F(ReductionPassTest, NestedOpsAreReducedAfterTheirParentLastCollectedFirst) {
  auto module = parse("x.a {\n  x.ia1\n  x.ia2\n}\nx.b {\n  x.ib1\n  x.ib2\n}");
  ASSERT_TRUE(module);
  std::string log = work.file("log");
  // The file is logged before the verdict, so rejected candidates are in the log too. All of x.a,
  // x.b, x.ia1 and x.ib1 are required, which leaves x.ia2 and x.ib2 as the only ops that can go.
  std::string test = script("log.sh", "cat \"$f\" >> " + log + "\necho '=====' >> " + log +
                                          "\nfor op in x.a x.b x.ia1 x.ib1; do grep -q \"$op\\b\" \"$f\" || exit 0; done\nexit 1");
  ASSERT_TRUE(succeeded(run("reduction-tree{test=" + test + "}", module.get()))) << errors;
  EXPECT_EQ(print(module.get()), "builtin.module {\n  x.a {\n    x.ia1\n  }\n  x.b {\n    x.ib1\n  }\n}\n");
  // In the log, x.b's region is searched (x.ib1 kept, x.ib2 gone) before
  // x.a's (x.ia1 kept, x.ia2 gone).
  std::string text = readFile(log);
  std::vector<std::string> candidates;
  // The separator with its newline is 6 characters long, hence the step of `end + 6`. Each
  // candidate is the text before a separator.
  for (size_t start = 0, end; (end = text.find("=====\n", start)) != std::string::npos; start = end + 6)
    candidates.push_back(text.substr(start, end - start));
  // Gives the index of the first candidate that has `kept` but not `gone`, or candidates.size() if
  // there is none. Erasing x.a or x.b whole removes both names, so such candidates from the
  // module's own region don't match.
  auto firstWithout = [&](const std::string &kept, const std::string &gone) {
    for (size_t i = 0; i < candidates.size(); ++i)
      if (candidates[i].find(kept + "\n") != std::string::npos && candidates[i].find(gone + "\n") == std::string::npos)
        return i;
    return candidates.size();
  };
  EXPECT_LT(firstWithout("x.ib1", "x.ib2"), firstWithout("x.ia1", "x.ia2"));
  // Rules out that x.ia2 was never removed, in which case the index would be candidates.size() and
  // the comparison above would prove little.
  EXPECT_LT(firstWithout("x.ia1", "x.ia2"), candidates.size());
}

TEST_F(ReductionPassTest, RunsOnOpsNestedInAModule) {
  auto module = parse(std::string(markerModule) + "x.other <k = 1 : i32>\n");
  ASSERT_TRUE(module);
  // Function g has no marker of its own, so the run on it can succeed only if the script is given
  // the text of the whole module.
  std::string test = script("marker.sh", "grep -q 'value = 424242' \"$f\" && exit 1\nexit 0");
  // The pass is nested on fn.def, so it works once per function and only on regions inside it.
  ASSERT_TRUE(succeeded(run("builtin.module(fn.def(reduction-tree{test=" + test + "}))", module.get()))) << errors;
  std::string out = print(module.get());
  // Function bodies shrink; the module's own ops stay.
  EXPECT_NE(out.find("x.unused"), std::string::npos) << out;
  EXPECT_NE(out.find("x.other"), std::string::npos) << out;
  EXPECT_EQ(out.find("num.mul"), std::string::npos) << out;
}

TEST_F(ReductionPassTest, ErrorsFailThePass) {
  std::string always = script("always.sh", "exit 1"), never = script("never.sh", "exit 0");
  {
    // Not a module at the top: the error is at the op the pass runs on.
    auto module = parse("fn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n}");
    // `remove` unlinks the function without deleting it, giving an op with no parent. The test
    // owns it from here and has to call `destroy` itself.
    Operation *fn = &module.get().getBody()->front();
    fn->remove();
    // The manager is anchored on fn.def, since one for builtin.module would not match the op it is
    // run on.
    PassManager pm(OperationName("fn.def", &context));
    ASSERT_TRUE(succeeded(pm.addPass(createReductionTreePass(ReductionTreePassOptions{0, always, {}}))));
    ScopedDiagnosticHandler capture(&context);
    EXPECT_TRUE(failed(pm.run(fn)));
    EXPECT_EQ(capture.str(), "input.vorl:1:1: error: top-level op must be 'builtin.module'\n"
                             "fn.def <name = \"f\", type = () -> ()> {\n^\n");
    fn->destroy();
  }
  {
    auto module = parse(markerModule);
    std::string before = print(module.get());
    // The mode is refused before any candidate is tested, so the module is unchanged and the
    // script has not run.
    EXPECT_TRUE(failed(run("reduction-tree{traversal-mode=1 test=" + always + "}", module.get())));
    EXPECT_NE(errors.find("error: unsupported traversal mode detected"), std::string::npos) << errors;
    EXPECT_EQ(print(module.get()), before);
    // The count covers the block above as well, so the pass that was refused at the top-level op
    // didn't run the script either.
    EXPECT_EQ(runs(), 0u);
    // With no non-empty region there is nothing to refuse.
    auto declaration = parse("fn.def <name = \"d\", private, type = () -> ()> {\n}");
    EXPECT_TRUE(succeeded(run("fn.def(reduction-tree{traversal-mode=1 test=" + always + "})", declaration.get())));
  }
  {
    auto module = parse(markerModule);
    std::string before = print(module.get());
    // The input itself is judged uninteresting, so the pass must fail and leave the text exactly
    // as it was.
    EXPECT_TRUE(failed(run("reduction-tree{test=" + never + "}", module.get())));
    ASSERT_EQ(diagnostics.size(), 2u) << errors;
    for (const Diagnostic &d : diagnostics)
      EXPECT_EQ(d.getMessage(), "uninterested module will not be reduced");
    EXPECT_EQ(print(module.get()), before);
  }
  EXPECT_TRUE(tmp.entries().empty());
}

namespace {
/// A pattern that shortens an attribute by a different amount on each
/// application, so that the replay on the real module cannot match the search.
struct GrowingPattern : public RewritePattern {
  explicit GrowingPattern(VORLContext *ctx) : RewritePattern("x.grow", 1, ctx) {}
  LogicalResult matchAndRewrite(Operation *op, PatternRewriter &rewriter) const override {
    // Static, so the count goes on from the search into the replay and no two applications write
    // the same length.
    static int calls = 0;
    // The `done` mark lets each op be rewritten once; without it the pattern would match its own
    // result again and again.
    if (op->hasAttr("done"))
      return failure();
    rewriter.modifyOpInPlace(op, [&] {
      // The first application writes one z, the second two, and so on. The input's long pads make
      // these first results shorter than the original, so the search accepts them.
      op->setAttr("pad", StringAttr::get(op->getContext(), std::string(size_t(++calls), 'z')));
      op->setAttr("done", UnitAttr::get(op->getContext()));
    });
    return success();
  }
};
// Offers the pattern through the dialect, so a test only has to load the dialect for the pass to
// pick the pattern up.
struct GrowingInterface : public DialectReductionPatternInterface {
  explicit GrowingInterface(Dialect *d) : DialectReductionPatternInterface(d) {}
  void collectReductionPatterns(RewritePatternSet &patterns) const override {
    patterns.add<GrowingPattern>(patterns.getContext());
  }
};
struct GrowDialect : public Dialect {
  // The interface is attached in the constructor and is therefore there as soon as the dialect is
  // loaded.
  explicit GrowDialect(VORLContext *ctx) : Dialect("grow", ctx) { addInterface<GrowingInterface>(); }
  static StringRef getDialectNamespace() { return "grow"; }
};
} // namespace

namespace {
/// A pattern that puts a new op in the place of a top-level one: a rewrite
/// that changes more of the module's body than the op it was given.
struct SwapPattern : public RewritePattern {
  explicit SwapPattern(VORLContext *ctx) : RewritePattern("x.swap", 1, ctx) {}
  LogicalResult matchAndRewrite(Operation *op, PatternRewriter &rewriter) const override {
    // The insertion point goes to the old op first, so the new one takes its place in the block.
    // The old op is erased last because both the position and the location are read from it.
    rewriter.setInsertionPoint(op);
    OperationState state(op->getLoc(), "x.swapped", op->getContext());
    rewriter.create(state);
    rewriter.eraseOp(op);
    return success();
  }
};
struct SwapInterface : public DialectReductionPatternInterface {
  explicit SwapInterface(Dialect *d) : DialectReductionPatternInterface(d) {}
  void collectReductionPatterns(RewritePatternSet &patterns) const override {
    patterns.add<SwapPattern>(patterns.getContext());
  }
};
// Loaded by a single test, as its pattern would otherwise rewrite every x.swap op that the other
// tests might use.
struct SwapDialect : public Dialect {
  explicit SwapDialect(VORLContext *ctx) : Dialect("swap", ctx) { addInterface<SwapInterface>(); }
  static StringRef getDialectNamespace() { return "swap"; }
};
} // namespace

TEST_F(ReductionPassTest, RewritesThatReplaceTopLevelOpsReduceAsOnCopies) {
  // Candidates are edits of the module's body put back after printing; a
  // pattern that replaces the op it rewrites must leave the module as it was
  // and its candidates printed as whole copies would print.
  context.getOrLoadDialect<SwapDialect>();
  auto module = parse("x.swap <n = 1>\nx.keep\nx.swap <n = 2>");
  ASSERT_TRUE(module);
  // grep counts lines containing x.swap, and x.swapped contains it too. The script thus forbids
  // erasing any of the three ops but allows both swaps, so only the rewrite phase can make
  // progress.
  std::string test = script("two.sh", "[ \"$(grep -c x.swap \"$f\")\" = 2 ] && grep -q x.keep \"$f\" && exit 1\nexit 0");
  EXPECT_TRUE(succeeded(run("reduction-tree{test=" + test + "}", module.get()))) << errors;
  EXPECT_EQ(print(module.get()), "builtin.module {\n  x.swapped\n  x.keep\n  x.swapped\n}\n");
  // The module was edited and restored many times during the search, so its structure is verified
  // in addition to its text.
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
  EXPECT_TRUE(tmp.entries().empty());
}

using ReductionPassDeathTest = ReductionPassTest;

TEST_F(ReductionPassDeathTest, AReplayThatDivergesEndsTheProcess) {
  context.getOrLoadDialect<GrowDialect>();
  auto module = parse("x.grow <pad = \"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\">\nx.grow <pad = \"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\">\nx.keep");
  ASSERT_TRUE(module);
  // Both x.grow ops and x.keep must stay, so rewriting the pads is the only way to get smaller.
  std::string test = script("keep.sh", "[ \"$(grep -c x.grow \"$f\")\" = 2 ] && grep -q x.keep \"$f\" && exit 1\nexit 0");
  // The replay applies the pattern again with a higher counter, so its pads are longer than those
  // of the chosen candidate and the sizes differ. EXPECT_DEATH runs the statement in a child
  // process, so the test itself survives the fatal error.
  EXPECT_DEATH((void)run("reduction-tree{test=" + test + "}", module.get()),
               "fatal error: Reduced module doesn't have consistent size with smallestNode");
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(ReductionPassTest, OptReductionKeepsASmallerInterestingClone) {
  const char *text = "builtin.module <note = \"kept\"> {\n  %0 = num.const <value = 1 : i32> -> i32\n"
                     "  %1 = num.add(%0, %0) -> i32\n  x.marker\n}";
  std::string always = script("always.sh", "exit 1"), never = script("never.sh", "exit 0");
  std::string marker = script("marker.sh", "grep -q x.marker \"$f\" && exit 1\nexit 0");
  // The blank lines, spaces and tab around the name check that a pipeline file may have
  // surrounding whitespace.
  std::string pipelineFile = work.write("pipeline.txt", "\n\n  canonicalize \t\n\n");
  std::string bad = work.write("bad.txt", "canonicalise");
  const struct {
    std::string options;
    // `passes` and `replaced` are separate because a clone that is no smaller, or not interesting,
    // is simply discarded and the pass still succeeds.
    bool passes;
    bool replaced;
    // The text expected right after "error: ", or null if no error is checked. Some messages begin
    // with a line break, which is why those strings start with one.
    const char *error;
  } cases[] = {
      {"opt-pass=canonicalize test=" + marker, true, true, nullptr},
      {"opt-pass-file=" + pipelineFile + " test=" + marker, true, true, nullptr},
      // The inline text wins, and the file is never opened.
      {"opt-pass=canonicalize opt-pass-file=" + work.file("missing") + " test=" + marker, true, true, nullptr},
      {"opt-pass-file=" + work.file("missing") + " test=" + marker, false, false,
       "Could not open pass pipeline file: "},
      {"opt-pass-file=" + bad + " test=" + marker, false, false, "\nfailed to parse pass pipeline"},
      {"opt-pass=canonicalize test=" + never, false, false, "\nthe original input is not interested"},
      {"opt-pass={canonicalize{max-iterations=1 test-convergence=true}} test=" + marker, false, false,
       "\nfailed to run pass pipeline"},
      // Interesting but no smaller: cse changes nothing here.
      {"opt-pass=cse test=" + marker, true, false, nullptr},
      // Smaller but not interesting.
      {"opt-pass=canonicalize test=" + script("bigger.sh", "grep -q num.add \"$f\" && exit 1\nexit 0"), true, false,
       nullptr},
  };
  for (const auto &c : cases) {
    // Parsed afresh for each case, since a case that replaces the body would leave the next one
    // nothing to reduce.
    auto module = parse(text);
    ASSERT_TRUE(module);
    std::string before = print(module.get());
    LogicalResult result = run("opt-reduction-pass{" + c.options + "}", module.get());
    EXPECT_EQ(succeeded(result), c.passes) << c.options << ": " << errors;
    if (c.error) {
      EXPECT_NE(errors.find(std::string("error: ") + c.error), std::string::npos) << errors;
    }
    std::string after = print(module.get());
    if (c.replaced) {
      // The note attribute has to survive, and the same module op must still be valid after the
      // pass. Canonicalising removes the unused addition and then the constant that only it used.
      EXPECT_EQ(after, "builtin.module <note = \"kept\"> {\n  x.marker\n}\n") << c.options;
    } else {
      // Holds for failed runs as well as for successful ones without a better result.
      EXPECT_EQ(after, before) << c.options;
    }
  }
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(ReductionPassTest, OptionsPrintAndCloneAsSpecified) {
  auto printed = [](const Pass &p) {
    std::string s;
    raw_string_ostream os(s);
    p.printAsTextualPipeline(os);
    return s;
  };
  // The empty `test` is printed but an empty `test-arg` list is left out.
  EXPECT_EQ(printed(*createReductionTreePass()), "reduction-tree{traversal-mode=0 test=}");
  EXPECT_EQ(printed(*createOptReductionPass()), "opt-reduction-pass{opt-pass= opt-pass-file= test=}");
  auto fresh = createReductionTreePass();
  // Defaults don't count as set, so hasValue tells an untouched option from one given its default
  // value.
  for (auto *o : fresh->getPassOptions().getOptions())
    EXPECT_FALSE(o->hasValue());

  // Building from a record marks every option as set, even where the value equals the default. The
  // printed text is the same as for a fresh pass, so only hasValue shows the difference.
  auto fromRecord = createReductionTreePass(ReductionTreePassOptions{0, "", {}});
  for (auto *o : fromRecord->getPassOptions().getOptions())
    EXPECT_TRUE(o->hasValue()) << o->getArgStr().str();
  EXPECT_EQ(printed(*fromRecord), "reduction-tree{traversal-mode=0 test=}");

  ReductionTreePassOptions record;
  record.test = "a b";
  record.testArgs = {"x y", "z"};
  auto configured = createReductionTreePass(std::move(record));
  // A value with a space is wrapped in braces, and a list gets an outer pair with commas between
  // its items. {x y} is therefore one argument and z another.
  EXPECT_EQ(printed(*configured), "reduction-tree{traversal-mode=0 test={a b} test-arg={{x y},z}}");

  // Through pipeline text and back.
  PassManager pm(&context);
  std::string errs;
  raw_string_ostream os(errs);
  ASSERT_TRUE(succeeded(parsePassPipeline("reduction-tree{test=./t.sh test-arg={a b},c}", pm, os))) << errs;
  // The printed form adds the builtin.module anchor and the default mode, neither of which was in
  // the input. Parsing it again must give the same text, so printing is stable after one round.
  EXPECT_EQ(pm.str(), "builtin.module(reduction-tree{traversal-mode=0 test=./t.sh test-arg={{a b},c}})");
  PassManager again(&context);
  ASSERT_TRUE(succeeded(parsePassPipeline(pm.str(), again, os))) << errs;
  EXPECT_EQ(again.str(), pm.str());

  // A clone has default options, and runs with its source's tester and patterns.
  auto module = parse("fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%x: i32):\n"
                      "  %y = num.add(%x, %x) -> i32\n  fn.ret(%y)\n}");
  std::string marker = script("ret.sh", "grep -q fn.ret \"$f\" && exit 1\nexit 0");
  ReductionTreePassOptions options;
  options.test = marker;
  auto source = createReductionTreePass(std::move(options));
  // `initialize` must come before the clone is made: the clone is never initialised itself and
  // relies on what the source has set up by then.
  ASSERT_TRUE(succeeded(source->initialize(&context)));
  std::unique_ptr<Pass> clone = source->clonePass();
  EXPECT_EQ(clone->getTypeID(), source->getTypeID());
  EXPECT_EQ(printed(*clone), "reduction-tree{traversal-mode=0 test=}");
  // Run directly, without a pass manager. The clone prints an empty `test`, so a successful run
  // shows that the script comes from the source and not from its own options.
  EXPECT_TRUE(succeeded(clone->runOn(module.get())));
  // fn.ret uses the sum, so num.add can go only if the reduction patterns reached the clone too.
  EXPECT_EQ(print(module.get()).find("num.add"), std::string::npos) << print(module.get());

  // Unregistered ops are not scheduled on.
  auto unregistered = parse("x.thing");
  EXPECT_FALSE(createReductionTreePass()->canScheduleOn(&unregistered.get().getBody()->front()));
  EXPECT_TRUE(createReductionTreePass()->canScheduleOn(unregistered.get().getOperation()));
}

TEST_F(ReductionPassTest, AFailureLeavesEarlierRegionsReduced) {
  // The module's region takes 12 runs (erase-all 2, erase phase 6, rewrite
  // phase 4); from the 13th on the test says no, so the function's region
  // fails to start.
  auto module = parse("fn.def <name = \"f\", type = () -> i32> {\n  %m = num.const <value = 424242 : i32> -> i32\n"
                      "  fn.ret(%m)\n}\nx.junk");
  ASSERT_TRUE(module);
  // The current run is already in the file when the count is read: run 12 sees 12 and may pass,
  // run 13 sees 13 and fails. The module's region has two ops, giving 1 + 3 visits + 2 = 6 runs
  // for erasing; the one op left then gives 1 + 1 + 2 = 4 for rewriting.
  std::string test = script("flip.sh", "[ $(wc -l < " + work.file("runs") +
                                           ") -le 12 ] && grep -q 'value = 424242' \"$f\" && exit 1\nexit 0");
  EXPECT_TRUE(failed(run("reduction-tree{test=" + test + "}", module.get())));
  ASSERT_EQ(diagnostics.size(), 2u) << errors;
  EXPECT_EQ(diagnostics[0].getMessage(), "uninterested module will not be reduced");
  // The 12 runs for the module's region plus two refused ones for the function's region.
  EXPECT_EQ(runs(), 14u);
  // x.junk is gone although the pass failed: what was done for the module's region is not rolled
  // back, and the function's body is untouched.
  EXPECT_EQ(print(module.get()), "builtin.module {\n  fn.def <name = \"f\", type = () -> i32> {\n"
                                 "    %0 = num.const <value = 424242 : i32> -> i32\n    fn.ret(%0)\n  }\n}\n");
}
