// Reduction nodes (splitting, dropping, update, initialize) and the
// single-path traversal, on real module copies with an in-process verdict.
#include "IRTestUtil.h"

#include "vorl/reducer/ReductionNode.h"

using namespace vorl;
using vorl::testing::IRTest;

namespace {
using Ranges = std::vector<Range>;

// Nodes are built with placement new in `arena`, so a test never deletes one itself. They go when
// it calls DestroyAll or when the fixture is torn down, which is after the modules parsed in the
// test body have been destroyed; a node must therefore work on its own copy.
class ReductionNodeTest : public IRTest {
protected:
  /// A module whose body holds `n` ops x.op <id = i>.
  OwningOpRef<ModuleOp> makeModule(int n) {
    // Each id equals the op's position, so after erasing outside a range such as {4, 8} the ids
    // left should read 4 to 7.
    std::string text;
    for (int i = 0; i < n; ++i)
      text += "x.op <id = " + std::to_string(i) + " : i32>\n";
    return parse(text);
  }

  /// The ids of the ops left in a node's region.
  static std::vector<int> ids(ReductionNode &node) {
    std::vector<int> out;
    for (Operation &op : node.getRegionInCopy().getOps())
      out.push_back(int(op.getAttrOfType<IntegerAttr>("id").getInt()));
    return out;
  }

  /// Erases the ops of `region` outside `kept` (ascending ranges).
  static void eraseOutside(Region &region, ArrayRef<Range> kept) {
    // The ops are collected first and erased afterwards, because erasing the op the loop stands on
    // would invalidate its iterator.
    std::vector<Operation *> outside;
    int i = 0;
    for (Operation &op : region.getOps()) {
      // Ranges are half open and count positions in the region before anything is erased: {{0, 1},
      // {2, 4}} keeps positions 0, 2 and 3.
      bool inside = false;
      for (const Range &r : kept)
        inside |= i >= r.first && i < r.second;
      if (!inside)
        outside.push_back(&op);
      ++i;
    }
    for (Operation *op : outside)
      op->erase();
  }

  /// Materialises and tests `node`: interesting when every id in `needed`
  /// is still there; the size is the printed length.
  void visit(ReductionNode &node, const std::vector<int> &needed) {
    // A node's ranges refer to the ops in its parent's reduced copy, not to ids. If the parent
    // kept ids 0, 2 and 3, a child given {1, 3} keeps ids 2 and 3.
    eraseOutside(node.getRegionInCopy(), node.getCurrentRanges());
    // The ids and the size are read before `update`, which releases the copy of an uninteresting
    // node.
    std::vector<int> have = ids(node);
    bool interesting = true;
    for (int id : needed)
      interesting &= std::find(have.begin(), have.end(), id) != have.end();
    size_t size = print(node.getModuleCopy()).size();
    node.update({interesting ? Tester::Interesting : Tester::Uninteresting, size});
  }

  static Ranges rangesOf(ArrayRef<ReductionNode *> nodes, size_t i) {
    return nodes[i]->getInitialRanges().vec();
  }

  // Owns every node of a test, including the children that generateNewVariants makes, since each
  // node is handed this arena.
  SpecificBumpPtrAllocator<ReductionNode> arena;
};
} // namespace

TEST_F(ReductionNodeTest, ANewRootIsItsOwnParentWithNoCopy) {
  auto *root = new (arena.Allocate()) ReductionNode(nullptr, {{0, 3}}, arena);
  EXPECT_EQ(root->getParentNode(), root);
  EXPECT_FALSE(root->getModuleCopy());
  // An unmeasured node reports the largest size_t, so it can't be mistaken for a small result in a
  // size comparison.
  EXPECT_EQ(root->getModuleSize(), ~size_t(0));
  EXPECT_EQ(root->getVerdict(), Tester::Untested);
  EXPECT_TRUE(root->generateNewVariants().empty()); // no copy, no variants
}

TEST_F(ReductionNodeTest, SplittingAndDropping) {
  // A node that starts with several ranges first yields one child per range, each lacking that
  // range. Otherwise, and on later calls, the first of its shortest ranges is halved and each
  // child gets one half plus the other ranges. {0, 8} gives {0, 4} and {4, 8}; the next call
  // halves {0, 4}, and {4, 8} stays in both children.
  const struct {
    const char *name;
    Ranges start;
    int calls; // generateNewVariants calls before the one checked
    // The lower half gets the rounded-down length: {3, 8} has length 5 and splits at 3 + 2 = 5.
    // Dropping works by value, so with {0, 2} listed twice both copies vanish together, and the
    // first two children are equal.
    std::vector<Ranges> children;
    // The node's own ranges after the checked call. A split replaces the range by its two halves,
    // while dropping leaves the list as it was.
    Ranges after;
  } cases[] = {
      {"HalvesARange", {{0, 8}}, 0, {{{0, 4}}, {{4, 8}}}, {{0, 4}, {4, 8}}},
      {"SecondCallSplitsTheFirstShortest", {{0, 8}}, 1, {{{0, 2}, {4, 8}}, {{2, 4}, {4, 8}}}, {{0, 2}, {2, 4}, {4, 8}}},
      {"OddLength", {{3, 8}}, 0, {{{3, 5}}, {{5, 8}}}, {{3, 5}, {5, 8}}},
      {"LengthZero", {{0, 0}}, 0, {}, {{0, 0}}},
      {"LengthOne", {{2, 3}}, 0, {}, {{2, 3}}},
      {"Dropping", {{0, 2}, {2, 4}, {4, 8}}, 0, {{{2, 4}, {4, 8}}, {{0, 2}, {4, 8}}, {{0, 2}, {2, 4}}},
       {{0, 2}, {2, 4}, {4, 8}}},
      {"SplitAfterDropping", {{0, 2}, {2, 4}, {4, 8}}, 1,
       {{{0, 1}, {2, 4}, {4, 8}}, {{1, 2}, {2, 4}, {4, 8}}}, {{0, 1}, {1, 2}, {2, 4}, {4, 8}}},
      {"DroppingRepeatedValues", {{0, 2}, {0, 2}, {2, 4}}, 0, {{{2, 4}}, {{2, 4}}, {{0, 2}, {0, 2}}},
       {{0, 2}, {0, 2}, {2, 4}}},
  };
  for (const auto &c : cases) {
    auto module = makeModule(8);
    auto *node = new (arena.Allocate()) ReductionNode(nullptr, c.start, arena);
    ASSERT_TRUE(succeeded(node->initialize(module.get(), module.get().getBodyRegion())));
    for (int i = 0; i < c.calls; ++i)
      (void)node->generateNewVariants();
    // Variants accumulate over calls, whereas each call returns just the new ones. In
    // SplitAfterDropping there are three before the checked call and five after it.
    size_t before = node->getGeneratedVariants().size();
    ArrayRef<ReductionNode *> made = node->generateNewVariants();
    ASSERT_EQ(made.size(), c.children.size()) << c.name;
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(rangesOf(made, i), c.children[i]) << c.name << " child " << i;
      EXPECT_EQ(made[i]->getParentNode(), node);
      // Making a child does not erase anything: its copy still has 8 ops even if its ranges cover
      // 4. Cutting it down is left to whoever visits the node.
      EXPECT_EQ(ids(*made[i]).size(), 8u); // a full copy of the parent's copy
      EXPECT_NE(made[i]->getModuleCopy().getOperation(), node->getModuleCopy().getOperation());
    }
    EXPECT_EQ(node->getGeneratedVariants().size(), before + made.size()) << c.name;
    EXPECT_EQ(node->getCurrentRanges().vec(), c.after) << c.name;
    // Destroys this case's nodes and their copies; neither `node` nor `made` may be used past this
    // point.
    arena.DestroyAll();
  }
}

// The range {1, 3} could still be halved, but only the first shortest range is considered, so one
// range of length 1 ends the splitting for the whole node.
TEST_F(ReductionNodeTest, TheShortestRangeDecides) {
  auto module = makeModule(3);
  auto *node = new (arena.Allocate()) ReductionNode(nullptr, {{0, 1}, {1, 3}}, arena);
  (void)node->initialize(module.get(), module.get().getBodyRegion());
  EXPECT_EQ(node->generateNewVariants().size(), 2u); // dropping first
  EXPECT_TRUE(node->generateNewVariants().empty());  // {0,1} is too short to split
  EXPECT_EQ(node->getCurrentRanges().vec(), (Ranges{{0, 1}, {1, 3}}));
}

TEST_F(ReductionNodeTest, UpdateRebasesOrReleases) {
  auto module = makeModule(8);
  // The counters are static and shared by all nodes, so the test compares against a starting value
  // rather than against zero.
  size_t live = ReductionNode::getCopyCounts().live;
  auto *node = new (arena.Allocate()) ReductionNode(nullptr, {{1, 3}, {5, 8}}, arena);
  (void)node->initialize(module.get(), module.get().getBodyRegion());
  EXPECT_EQ(ReductionNode::getCopyCounts().live, live + 1);
  // The erasing must come before `update`, which renumbers the ranges on the assumption that only
  // the kept ops are left in the copy.
  eraseOutside(node->getRegionInCopy(), node->getCurrentRanges());
  EXPECT_EQ(ids(*node), (std::vector<int>{1, 2, 5, 6, 7}));
  node->update({Tester::Interesting, 123});
  // The two ranges keep 2 + 3 = 5 ops, which now sit at positions 0 to 4. The initial ranges still
  // hold the positions from before the erasing.
  EXPECT_EQ(node->getCurrentRanges().vec(), (Ranges{{0, 5}}));
  EXPECT_EQ(node->getInitialRanges().vec(), (Ranges{{1, 3}, {5, 8}}));
  EXPECT_EQ(node->getModuleSize(), 123u);
  EXPECT_TRUE(node->getModuleCopy());

  // A node with a parent gets its copy in the constructor; there is no `initialize` call here, yet
  // the live count rises.
  auto *child = new (arena.Allocate()) ReductionNode(node, {{0, 2}}, arena);
  EXPECT_EQ(ReductionNode::getCopyCounts().live, live + 2);
  // The peak may already be higher from nodes made earlier in the process, so only a lower bound
  // can be checked.
  EXPECT_GE(ReductionNode::getCopyCounts().peak, live + 2);
  // An uninteresting verdict frees the copy but still records verdict and size, and leaves the
  // ranges as they were.
  child->update({Tester::Uninteresting, 77});
  EXPECT_EQ(ReductionNode::getCopyCounts().live, live + 1);
  EXPECT_FALSE(child->getModuleCopy());
  EXPECT_EQ(child->getVerdict(), Tester::Uninteresting);
  EXPECT_EQ(child->getModuleSize(), 77u);
  EXPECT_EQ(child->getCurrentRanges().vec(), (Ranges{{0, 2}}));
  EXPECT_TRUE(child->generateNewVariants().empty()); // released: never a source of variants
  arena.DestroyAll();
  EXPECT_EQ(ReductionNode::getCopyCounts().live, live);
}

TEST_F(ReductionNodeTest, InitializeReplacesTheCopy) {
  auto a = makeModule(2), b = makeModule(5);
  auto *node = new (arena.Allocate()) ReductionNode(nullptr, {{0, 2}}, arena);
  (void)node->initialize(a.get(), a.get().getBodyRegion());
  Operation *first = node->getModuleCopy().getOperation();
  // Taken after the first `initialize`, so a copy that was added instead of replaced would show up
  // as one more.
  size_t live = ReductionNode::getCopyCounts().live;
  (void)node->initialize(b.get(), b.get().getBodyRegion());
  EXPECT_EQ(ReductionNode::getCopyCounts().live, live); // replaced, not added
  EXPECT_NE(node->getModuleCopy().getOperation(), first);
  EXPECT_EQ(ids(*node).size(), 5u);
  EXPECT_EQ(&node->getRegionInCopy(), &node->getModuleCopy().getBodyRegion());
}

TEST_F(ReductionNodeTest, RootInTheMiddleOfTheModuleFindsItsRegionInTheCopy) {
  auto module = parse("x.before\nx.holder {\n  x.a\n  x.b\n}");
  ASSERT_TRUE(module);
  // The ranges given to the root count ops in this inner region, x.a and x.b, and not the module's
  // top-level ops.
  Region &inner = module.get().getBody()->back().getRegion(0);
  auto *node = new (arena.Allocate()) ReductionNode(nullptr, {{0, 2}}, arena);
  (void)node->initialize(module.get(), inner);
  EXPECT_EQ(node->getRegionInCopy().getParentOp()->getName().getStringRef(), "x.holder");
  EXPECT_NE(&node->getRegionInCopy(), &inner);
  EXPECT_TRUE(node->getModuleCopy()->isAncestor(node->getRegionInCopy().getParentOp()));
}

namespace {
// What one visit saw, stored by value because a node's copy and ranges change as the walk goes on.
struct Visit {
  Ranges given;
  std::vector<int> kept;
  Tester::Interestingness verdict;
};
} // namespace

TEST_F(ReductionNodeTest, TheWorkedWalk) {
  auto module = makeModule(4);
  auto *root = new (arena.Allocate()) ReductionNode(nullptr, {{0, 4}}, arena);
  (void)root->initialize(module.get(), module.get().getBodyRegion());
  std::vector<Visit> visits;
  ReductionNode *smallest = root;
  for (ReductionNode::iterator<SinglePath> it(root), end; it != end; ++it) {
    ReductionNode &node = *it;
    Ranges given = node.getInitialRanges().vec();
    // The verdict and size must be set before the iterator advances, since the next nodes are
    // chosen from them.
    visit(node, {0, 3});
    // An uninteresting node no longer has a copy to read, so it is recorded with no ids.
    std::vector<int> kept = node.getModuleCopy() ? ids(node) : std::vector<int>{};
    visits.push_back({given, kept, node.getVerdict()});
    if (node.getVerdict() == Tester::Interesting && node.getModuleSize() < smallest->getModuleSize())
      smallest = &node;
  }
  // Neither half of {0, 4} holds both 0 and 3, so the root splits again. {0, 1} with {2, 4} keeps
  // 0, 2 and 3, is smaller and is descended into once its sibling has been tried. Its ranges
  // become {0, 3}, split into {0, 1} and {1, 3}; both fail, and {0, 1} is too short to split, so
  // the walk ends.
  const Visit expected[] = {
      {{{0, 4}}, {0, 1, 2, 3}, Tester::Interesting},
      {{{0, 2}}, {}, Tester::Uninteresting},
      {{{2, 4}}, {}, Tester::Uninteresting},
      {{{0, 1}, {2, 4}}, {0, 2, 3}, Tester::Interesting},
      {{{1, 2}, {2, 4}}, {}, Tester::Uninteresting},
      {{{0, 1}}, {}, Tester::Uninteresting},
      {{{1, 3}}, {}, Tester::Uninteresting},
  };
  ASSERT_EQ(visits.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(visits[i].given, expected[i].given) << "visit " << i + 1;
    EXPECT_EQ(visits[i].verdict, expected[i].verdict) << "visit " << i + 1;
    EXPECT_EQ(visits[i].kept, expected[i].kept) << "visit " << i + 1;
  }
  EXPECT_EQ(ids(*smallest), (std::vector<int>{0, 2, 3}));
}

TEST_F(ReductionNodeTest, AStraightDescent) {
  auto module = makeModule(8);
  auto *root = new (arena.Allocate()) ReductionNode(nullptr, {{0, 8}}, arena);
  (void)root->initialize(module.get(), module.get().getBodyRegion());
  std::vector<Ranges> given;
  std::vector<Tester::Interestingness> verdicts;
  // The pointer stays valid after the loop because the arena, not the iterator, owns the node.
  ReductionNode *last = nullptr;
  for (ReductionNode::iterator<SinglePath> it(root), end; it != end; ++it) {
    given.push_back(it->getInitialRanges().vec());
    visit(*it, {5});
    verdicts.push_back(it->getVerdict());
    last = &*it;
  }
  // The ranges restart from 0 at each level. {4, 8} keeps ids 4 to 7, its child {0, 2} keeps 4 and
  // 5, and the last {1, 2} keeps just 5.
  EXPECT_EQ(given, (std::vector<Ranges>{{{0, 8}}, {{0, 4}}, {{4, 8}}, {{0, 2}}, {{2, 4}}, {{0, 1}}, {{1, 2}}}));
  using T = Tester;
  EXPECT_EQ(verdicts, (std::vector<T::Interestingness>{T::Interesting, T::Uninteresting, T::Interesting,
                                                       T::Interesting, T::Uninteresting, T::Uninteresting,
                                                       T::Interesting}));
  EXPECT_EQ(ids(*last), std::vector<int>{5});
}

TEST_F(ReductionNodeTest, EqualSizesDoNotDescend) {
  // Two interesting children of equal size, both smaller than the root: the
  // earlier one is descended into. A child as large as its parent is not.
  auto module4 = makeModule(4);
  auto *root4 = new (arena.Allocate()) ReductionNode(nullptr, {{0, 4}}, arena);
  (void)root4->initialize(module4.get(), module4.get().getBodyRegion());
  // Sizes are set by hand and no op is erased, so only the recorded numbers steer the choice of
  // the next node.
  root4->update({Tester::Interesting, 100});
  ArrayRef<ReductionNode *> batch = root4->generateNewVariants();
  ReductionNode *c = batch[0], *d = batch[1];
  c->update({Tester::Interesting, 60});
  d->update({Tester::Interesting, 60});
  // Asked on the last node of the batch, when all siblings have a verdict; the choice is made over
  // the whole batch and not just for `d`.
  ArrayRef<ReductionNode *> next = ReductionNode::iterator<SinglePath>::getNeighbors(d);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0]->getParentNode(), c); // the earlier of equal sizes

  auto *root5 = new (arena.Allocate()) ReductionNode(nullptr, {{0, 4}}, arena);
  (void)root5->initialize(module4.get(), module4.get().getBodyRegion());
  root5->update({Tester::Interesting, 100});
  ArrayRef<ReductionNode *> batch5 = root5->generateNewVariants();
  ReductionNode *e = batch5[0], *f = batch5[1];
  e->update({Tester::Interesting, 100}); // as large as the parent
  // `f` is smaller than the root but uninteresting, and `e` is interesting but no smaller. Neither
  // qualifies, so the root halves {0, 2} and yields two more children.
  f->update({Tester::Uninteresting, 90});
  ArrayRef<ReductionNode *> again = ReductionNode::iterator<SinglePath>::getNeighbors(f);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0]->getParentNode(), root5); // the parent splits further
}
