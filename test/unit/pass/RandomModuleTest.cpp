// The random module generator, and the standard passes on its modules: each
// pass and each ordered pair of them leaves a module that verifies and
// prints, parses and prints to the same text.
#include "IRTestUtil.h"
#include "RandomModule.h"

#include "vorl/host/pass/Passes.h"

#include <algorithm>
#include <set>

using namespace vorl;
using namespace vorl::testing;

namespace {
// Generates module text from numbered seeds, parses it, and checks both that it is valid and that
// the generator reaches the shapes the pass tests depend on. The plain generator is checked by
// searching the text, the extended one by collecting flags from the parsed IR in Shapes. The pass
// tests hand each text and one pipeline to checkPipeline, which answers with a description of the
// problem or an empty string. The seed and text go into the failure messages, so a failing case
// can be found again.
class RandomModuleTest : public IRTest {
protected:
  RandomModuleTest() { registerStandardPasses(); }
};
} // namespace

TEST_F(RandomModuleTest, GeneratedModulesAreValidAndHoldEveryShape) {
  const char *shapes[] = {"ctl.if(%", "ctl.loop(", "ctl.cond_br(", "ctl.br [", "fn.call(", "private",
                          "^bb1", "<value = 1 : i1>", "<value = 0 : i1>", "0x7F800001 : f32", "num.cmp("};
  std::string all;
  for (uint64_t seed = 0; seed < 100; ++seed) {
    SeededChoices choices(seed);
    std::string text = generateRandomModule(choices);
    ASSERT_TRUE(parse(text)) << "seed " << seed << ":\n" << errors << text;
    // The texts are joined because a shape has to turn up somewhere in the hundred modules, not in
    // each one.
    all += text;
  }
  for (const char *shape : shapes)
    EXPECT_NE(all.find(shape), std::string::npos) << shape;
}

TEST_F(RandomModuleTest, PassesKeepModulesValidAndPrintable) {
  // Thirty modules per pipeline here; the pass fuzzer explores further.
  const std::vector<std::string> &pipelines = checkedPipelines();
  // The seed also picks the pipeline, by remainder. With n pipelines, the first gets seeds 0, n,
  // 2n and so on, so each one sees thirty different seeds.
  for (uint64_t seed = 0; seed < 30 * pipelines.size(); ++seed) {
    SeededChoices choices(seed);
    std::string text = generateRandomModule(choices);
    const std::string &pipeline = pipelines[seed % pipelines.size()];
    std::string problem = checkPipeline(context, text, pipeline);
    ASSERT_EQ(problem, "") << "seed " << seed << ", module:\n" << text;
  }
}

namespace {
/// Which shapes of the extended generator a module holds, found in the
/// parsed IR rather than in the text.
struct Shapes {
  // Flags are only ever raised, so one Shapes object can gather from many modules in turn.
  bool blockNamedTwice = false, selfLoop = false, backEdge = false, unreachable = false, unreachableCycle = false,
       mutualRecursion = false, severalResults = false, loopCarried = false, ifResults = false,
       unregisteredSuccessors = false, unregisteredRegions = false, nestedFourDeep = false, nonEntryArguments = false;

  void collect(ModuleOp module) {
    // Holds caller and callee names as pairs. Mutual recursion can be judged only after the walk,
    // when the calls of every function are known.
    std::set<std::pair<std::string, std::string>> calls;
    module.getOperation()->walk([&](Operation *op) {
      StringRef name = op->getName().getStringRef();
      if (auto callee = op->getAttrOfType<SymbolRefAttr>("callee")) {
        // Climbs to the nearest ancestor with a string name, so that a call nested inside a ctl.if
        // or ctl.loop is credited to the function around it.
        for (Operation *p = op->getParentOp(); p; p = p->getParentOp())
          if (auto fn = p->getAttrOfType<StringAttr>("name")) {
            calls.insert({fn.getValue().str(), callee.getValue().str()});
            break;
          }
        severalResults |= op->getNumResults() > 1;
      }
      loopCarried |= name == "ctl.loop" && op->getNumResults() > 0;
      ifResults |= name == "ctl.if" && op->getNumResults() > 0;
      if (!op->isRegistered()) {
        unregisteredSuccessors |= op->getNumSuccessors() > 0;
        unregisteredRegions |= op->getNumRegions() > 0;
      }
      // Counts the ops between this one and its enclosing named op. An op directly in a function
      // body has depth 0, and one inside four nested ops has depth 4.
      unsigned depth = 0;
      for (Operation *p = op->getParentOp(); p && !p->getAttrOfType<StringAttr>("name"); p = p->getParentOp())
        ++depth;
      nestedFourDeep |= depth >= 4;
      for (unsigned i = 0; i < op->getNumSuccessors(); ++i) {
        Block *succ = op->getSuccessor(i);
        selfLoop |= succ == op->getBlock();
        // Compares with earlier successors only, so an op never matches a successor slot against
        // itself. For a branch to (b, b), the match comes at i = 1, j = 0.
        for (unsigned j = 0; j < i; ++j)
          blockNamedTwice |= op->getSuccessor(j) == succ;
      }
      // The emptiness test is needed because collectBlocks takes the region's front block at once.
      if (name == "fn.def" && !op->getRegion(0).empty())
        collectBlocks(op->getRegion(0));
    });
    // A pair counts when its reverse is present too, as with f calling g and g calling f. A
    // function calling itself is excluded, and longer cycles are not looked for.
    for (const auto &[caller, callee] : calls)
      mutualRecursion |= caller != callee && calls.count({callee, caller});
  }

  // Searches from the entry block with a stack. A block enters reached when first seen, so it is
  // pushed once even if several branches name it, and order records when each was taken off the
  // stack.
  void collectBlocks(Region &region) {
    std::set<Block *> reached{&region.front()};
    std::vector<Block *> work{&region.front()}, order;
    while (!work.empty()) {
      Block *b = work.back();
      work.pop_back();
      order.push_back(b);
      // An empty block has no last op to ask for successors.
      if (!b->empty())
        for (unsigned i = 0; i < b->back().getNumSuccessors(); ++i)
          if (reached.insert(b->back().getSuccessor(i)).second)
            work.push_back(b->back().getSuccessor(i));
    }
    for (Block &b : region) {
      nonEntryArguments |= !b.isEntryBlock() && b.getNumArguments() > 0;
      bool isReached = reached.count(&b);
      unreachable |= !isReached;
      if (b.empty())
        continue;
      Operation &term = b.back();
      // The back-edge test relies on isReached: only reached blocks are in order, and a successor
      // of a reached block is reached as well, so both lookups find a position. Self-loops are
      // left out here because they have their own flag.
      for (unsigned i = 0; i < term.getNumSuccessors(); ++i) {
        Block *succ = term.getSuccessor(i);
        // An edge to a block found earlier in the search that is no self-loop.
        backEdge |= isReached && succ != &b &&
                    std::find(order.begin(), order.end(), succ) < std::find(order.begin(), order.end(), &b);
        unreachableCycle |= !isReached && !reached.count(succ) && succ != &b;
      }
    }
  }
};
} // namespace

TEST_F(RandomModuleTest, ExtendedModulesAreValidAndHoldEveryShape) {
  for (bool unregistered : {false, true}) {
    // Starts afresh for each setting; otherwise shapes from one round would hide their absence in
    // the other.
    Shapes shapes;
    for (uint64_t seed = 0; seed < 300; ++seed) {
      SeededChoices choices(seed);
      RandomModuleOptions options;
      options.extended = true;
      options.unregistered = unregistered;
      std::string text = generateRandomModule(choices, options);
      auto module = parse(text);
      ASSERT_TRUE(module) << "seed " << seed << ":\n" << errors << text;
      // Without the option, no op with the x. prefix may appear in the text.
      if (!unregistered) {
        EXPECT_EQ(text.find(" x."), std::string::npos) << text;
      }
      shapes.collect(module.get());
    }
    // The last two rows expect the value of unregistered itself, so they check that those shapes
    // are absent in the first round as well as present in the second.
    const struct {
      const char *what;
      bool found, expected;
    } checks[] = {
        {"a branch naming one block twice", shapes.blockNamedTwice, true},
        {"a self-loop", shapes.selfLoop, true},
        {"a back edge", shapes.backEdge, true},
        {"an unreachable block", shapes.unreachable, true},
        {"a cycle among unreachable blocks", shapes.unreachableCycle, true},
        {"mutual recursion", shapes.mutualRecursion, true},
        {"a call with several results", shapes.severalResults, true},
        {"loop-carried values", shapes.loopCarried, true},
        {"an if with results", shapes.ifResults, true},
        {"arguments of a non-entry block", shapes.nonEntryArguments, true},
        {"nesting four deep", shapes.nestedFourDeep, true},
        {"an unregistered op with successors", shapes.unregisteredSuccessors, unregistered},
        {"an unregistered op with regions", shapes.unregisteredRegions, unregistered},
    };
    for (const auto &c : checks)
      EXPECT_EQ(c.found, c.expected) << c.what << (unregistered ? " (with unregistered ops)" : "");
  }
}

TEST_F(RandomModuleTest, PassesKeepExtendedModulesValidAndPrintable) {
  const std::vector<std::string> &pipelines = checkedPipelines();
  for (uint64_t seed = 0; seed < 20 * pipelines.size(); ++seed) {
    SeededChoices choices(seed);
    RandomModuleOptions options;
    options.extended = true;
    // Odd seeds allow unregistered ops, and even seeds do not.
    options.unregistered = seed % 2;
    std::string text = generateRandomModule(choices, options);
    const std::string &pipeline = pipelines[seed % pipelines.size()];
    std::string problem = checkPipeline(context, text, pipeline);
    ASSERT_EQ(problem, "") << "seed " << seed << ", module:\n" << text;
  }
}
