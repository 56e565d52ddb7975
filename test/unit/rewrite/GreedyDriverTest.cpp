// The greedy driver, frozen pattern sets and dialect interface collections.
#include "IRTestUtil.h"

#include "vorl/host/ir/DialectInterface.h"
#include "vorl/host/rewrite/GreedyPatternRewriteDriver.h"

using namespace vorl;
using vorl::testing::IRTest;
using vorl::testing::topLevelOps;

namespace {
/// Records every op handed to it, and matches nothing.
struct Recorder : public RewritePattern {
  // Benefit 0 is below the 5 of the other patterns, so those are tried first and an op they erase
  // is not recorded.
  explicit Recorder(std::vector<std::string> &seen) : RewritePattern(MatchAnyOpTag(), 0), seen(seen) {}
  LogicalResult matchAndRewrite(Operation *op, PatternRewriter &) const override {
    seen.push_back(op->getName().getStringRef().str());
    return failure();
  }
  // As a reference it can be appended to from the const matchAndRewrite. The vector must outlive
  // the pattern set.
  std::vector<std::string> &seen;
};

/// x.eraser erases itself and the op after it.
struct EraseNext : public RewritePattern {
  explicit EraseNext(VORLContext *ctx) : RewritePattern("x.eraser", 5, ctx) {}
  LogicalResult matchAndRewrite(Operation *op, PatternRewriter &rewriter) const override {
    // The neighbour has to be looked up while op is still in its block; it is null when op is the
    // last one.
    if (Operation *next = op->getNextNode())
      rewriter.eraseOp(next);
    rewriter.eraseOp(op);
    return success();
  }
};

/// x.spawn is replaced by a new x.child.
struct Spawn : public RewritePattern {
  explicit Spawn(VORLContext *ctx) : RewritePattern("x.spawn", 5, ctx) {}
  LogicalResult matchAndRewrite(Operation *op, PatternRewriter &rewriter) const override {
    // The new op takes its location and context from op, so op is erased last.
    OperationState state(op->getLoc(), "x.child", op->getContext());
    rewriter.create(state);
    rewriter.eraseOp(op);
    return success();
  }
};

/// Erases any x.n.
struct EraseN : public RewritePattern {
  explicit EraseN(VORLContext *ctx) : RewritePattern("x.n", 5, ctx) {}
  LogicalResult matchAndRewrite(Operation *op, PatternRewriter &rewriter) const override {
    // There is no condition, so each x.n costs exactly one rewrite, which the rewrite limit test
    // counts on.
    rewriter.eraseOp(op);
    return success();
  }
};

} // namespace

// All three ops are listed up front, and x.victim is erased while x.eraser is being rewritten. The
// driver has to drop it from its list, or Recorder would read the name of an erased op.
TEST_F(IRTest, AnErasedListedOpIsNeverHandedToAPattern) {
  auto module = parse("x.eraser\nx.victim\nx.other");
  ASSERT_TRUE(module);
  std::vector<std::string> seen;
  RewritePatternSet set(&context);
  set.add<EraseNext>(&context).add<Recorder>(seen);
  FrozenRewritePatternSet patterns(std::move(set));
  bool changed = false, allErased = false;
  (void)applyOpPatternsGreedily(topLevelOps(module.get()), patterns, GreedyRewriteConfig(), &changed, &allErased);
  EXPECT_TRUE(changed);
  // x.other was listed and survives, so not all listed ops are gone.
  EXPECT_FALSE(allErased);
  EXPECT_EQ(print(module.get()), "builtin.module {\n  x.other\n}\n");
  // x.other is seen on each pass over the list; x.victim never.
  EXPECT_FALSE(seen.empty());
  for (const std::string &name : seen)
    EXPECT_EQ(name, "x.other");
}

TEST_F(IRTest, StrictnessDecidesWhetherNewOpsAreVisited) {
  for (auto mode : {GreedyRewriteStrictness::ExistingOps, GreedyRewriteStrictness::ExistingAndNewOps}) {
    auto module = parse("x.spawn");
    ASSERT_TRUE(module);
    std::vector<std::string> seen;
    RewritePatternSet set(&context);
    set.add<Spawn>(&context).add<Recorder>(seen);
    FrozenRewritePatternSet patterns(std::move(set));
    GreedyRewriteConfig config;
    config.strictMode = mode;
    bool allErased = false;
    (void)applyOpPatternsGreedily(topLevelOps(module.get()), patterns, config, nullptr, &allErased);
    // This speaks of the listed ops only: x.spawn was the one listed and it is gone, although
    // x.child now stands in its place.
    EXPECT_TRUE(allErased);
    EXPECT_EQ(print(module.get()), "builtin.module {\n  x.child\n}\n");
    bool childSeen = std::find(seen.begin(), seen.end(), "x.child") != seen.end();
    // Both modes give the same module; they differ in whether the new x.child is offered to the
    // patterns, which Recorder shows.
    EXPECT_EQ(childSeen, mode == GreedyRewriteStrictness::ExistingAndNewOps);
  }
}

TEST_F(IRTest, RewriteLimitStopsTheDriver) {
  auto module = parse("x.n\nx.n\nx.n\nx.n");
  ASSERT_TRUE(module);
  RewritePatternSet set(&context);
  set.add<EraseN>(&context);
  FrozenRewritePatternSet patterns(std::move(set));
  GreedyRewriteConfig config;
  // Four ops could be erased; the driver stops after two, leaves the other two in place and
  // reports failure because work remained.
  config.maxNumRewrites = 2;
  EXPECT_TRUE(failed(applyOpPatternsGreedily(topLevelOps(module.get()), patterns, config)));
  EXPECT_EQ(print(module.get()), "builtin.module {\n  x.n\n  x.n\n}\n");
}

TEST_F(IRTest, FoldingAndDeadOpRemovalFollowTheConfig) {
  const char *text = R"(fn.def <name = "f", type = () -> i32> {
  %a = num.const <value = 2 : i32> -> i32
  %b = num.add(%a, %a) -> i32
  %dead = num.mul(%a, %a) -> i32
  fn.ret(%b)
})";
  for (bool fold : {false, true}) {
    auto module = parse(text);
    ASSERT_TRUE(module);
    // Goes from the module to fn.def and into its body, whose ops are %a, num.add, num.mul and
    // fn.ret. Each round parses again, so the pointers have to be fetched again too.
    Block &body = module.get().getBody()->front().getRegion(0).front();
    Operation *add = body.front().getNextNode(), *mul = add->getNextNode();
    GreedyRewriteConfig config;
    config.fold = fold;
    (void)applyOpPatternsGreedily({add, mul}, FrozenRewritePatternSet(), config);
    std::string out = print(module.get());
    EXPECT_EQ(out.find("num.add") == std::string::npos, fold) << out;
    // With folding, 2 + 2 becomes a constant 4. The multiplication also gives 4, so it is the
    // num.add check above that shows the addition was folded.
    EXPECT_EQ(out.find("value = 4 : i32") != std::string::npos, fold) << out;
  }
  auto module = parse(text);
  Block &body = module.get().getBody()->front().getRegion(0).front();
  Operation *mul = body.front().getNextNode()->getNextNode();
  GreedyRewriteConfig config;
  // With folding off and no patterns, only dead op removal can take out num.mul, whose result
  // %dead has no user.
  config.fold = false;
  config.eraseDeadOps = true;
  (void)applyOpPatternsGreedily({mul}, FrozenRewritePatternSet(), config);
  EXPECT_EQ(print(module.get()).find("num.mul"), std::string::npos);
}

// Pins the defaults that the other tests rest on when they set a single field. The folding test,
// for one, needs eraseDeadOps to start out false so that its loop sees the effect of fold alone.
TEST_F(IRTest, ReducerConfigurationValues) {
  GreedyRewriteConfig config;
  unsigned char bytes[sizeof(GreedyRewriteConfig)];
  std::memcpy(bytes, &config, sizeof(config));
  EXPECT_EQ(config.scope, nullptr);
  EXPECT_EQ(uint32_t(config.regionSimplification), 0u);
  EXPECT_EQ(uint32_t(config.strictMode), 2u);
  EXPECT_EQ(config.maxIterations, 10);
  // The default of -1 does not hold rewrites back: the strictness test keeps it and still gets its
  // x.spawn replaced.
  EXPECT_EQ(config.maxNumRewrites, -1);
  EXPECT_EQ(uint64_t(config.worklistOrder), 2u);
  EXPECT_EQ(config.listener, nullptr);
  EXPECT_TRUE(config.fold);
  EXPECT_TRUE(config.cseConstants);
  EXPECT_FALSE(config.eraseDeadOps);
}

TEST_F(IRTest, FrozenSetsShareAndTheEmptyOneRewritesNothing) {
  FrozenRewritePatternSet empty;
  EXPECT_TRUE(empty.empty());
  auto module = parse("x.n\nx.n");
  // Starts as true, so the false expected below has to be written by the driver.
  bool changed = true;
  EXPECT_TRUE(succeeded(applyOpPatternsGreedily(topLevelOps(module.get()), empty, GreedyRewriteConfig(), &changed)));
  EXPECT_FALSE(changed);

  RewritePatternSet set(&context);
  set.add<EraseN>(&context);
  set.add<Spawn>(&context);
  // Spawn was added last, so back() is Spawn. The name must be set before freezing, when the
  // filter lists are applied.
  set.getPatterns().back()->setDebugName("spawn");
  // The first list names patterns to leave out: two go in, "spawn" is dropped and EraseN stays, as
  // the lookup for x.n confirms.
  FrozenRewritePatternSet frozen(std::move(set), {"spawn"}, {});
  EXPECT_EQ(frozen.size(), 1u);
  EXPECT_EQ(set.size(), 0u); // taken over
  {
    FrozenRewritePatternSet copy = frozen;
    // A copy shares the patterns instead of cloning them, so the count is 2 while copy lives and 1
    // after the block.
    EXPECT_EQ(frozen.useCount(), 2);
    EXPECT_EQ(copy.getPatternsFor(OperationName("x.n", &context)).size(), 1u);
  }
  EXPECT_EQ(frozen.useCount(), 1);
}

namespace {
struct TestInterface : public DialectInterface {
  TestInterface(Dialect *d, int tag) : DialectInterface(d, getInterfaceID()), tag(tag) {}
  static TypeID getInterfaceID() {
    // A function-local static registers the name once, on the first call; later calls return the
    // same id.
    static TypeID id = FallbackTypeIDResolver::registerImplicitTypeID("vorl::test::TestInterface");
    return id;
  }
  static StringRef getInterfaceName() { return "vorl::test::TestInterface"; }
  // Tells the interfaces of different dialects apart in the collected list.
  int tag;
};
template <int Tag> struct TaggedDialect : public Dialect {
  explicit TaggedDialect(VORLContext *ctx) : Dialect(getDialectNamespace(), ctx) {
    // Tag 0 makes a dialect without the interface, which a collection has to skip.
    if (Tag != 0)
      addInterface<TestInterface>(Tag);
  }
  static StringRef getDialectNamespace() {
    // The returned StringRef does not own its text, so the string is static. Each Tag has its own,
    // which gives "tagged0", "tagged1" and so on.
    static std::string name = "tagged" + std::to_string(Tag);
    return name;
  }
};
} // namespace

TEST_F(IRTest, InterfaceCollectionsFollowTheLoadOrder) {
  context.getOrLoadDialect<TaggedDialect<2>>();
  context.getOrLoadDialect<TaggedDialect<0>>(); // without the interface
  context.getOrLoadDialect<TaggedDialect<1>>();
  DialectInterfaceCollection<TestInterface> collection(&context);
  std::vector<int> tags;
  for (const TestInterface &i : collection)
    tags.push_back(i.tag);
  // Loaded as 2, 0, 1: the dialect without the interface is missing, and sorting by tag would have
  // given {1, 2}.
  EXPECT_EQ(tags, (std::vector<int>{2, 1}));
  EXPECT_EQ(collection.getInterfaceName(), "vorl::test::TestInterface");
}
