// The printed size of a module after an edit inside one top-level op, from
// that op's piece alone, against printing the whole module: on random
// modules, every removable op of every nested region removed in a copy.
#include "IRTestUtil.h"
#include "RandomModule.h"

#include "vorl/host/ir/IRMapping.h"
#include "vorl/reducer/OpRemoval.h"

using namespace vorl;
using vorl::testing::IRTest;

namespace {
class OpRemovalTest : public IRTest {};

/// The regions nested in top-level ops of `module`, in walk order.
std::vector<Region *> nestedRegions(ModuleOp module) {
  std::vector<Region *> regions;
  for (Operation &top : *module.getBody())
    top.walk([&](Operation *op) {
      for (Region &region : op->getRegions())
        regions.push_back(&region);
    });
  return regions;
}
} // namespace

TEST_F(OpRemovalTest, APieceSaysTheModulesSizeAfterAnEditInside) {
  unsigned checked = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    vorl::testing::SeededChoices choices(seed);
    auto module = parse(vorl::testing::generateRandomModule(choices, 150));
    ASSERT_TRUE(module) << errors;
    ModuleOp m = module.get();
    size_t before = getPrintedSize(m.getOperation());
    for (Region *region : nestedRegions(m))
      for (Operation *op : collectRemovableOps(*region)) {
        std::optional<std::pair<Operation *, size_t>> piece = getTopLevelPiece(m, op);
        ASSERT_TRUE(piece) << "seed " << seed;
        EXPECT_EQ(*getTopLevelPrintedSize(m, piece->first), piece->second);
        Operation *top = nullptr;
        OwningOpRef<ModuleOp> copy = copyAndEdit(m, [&](IRMapping &mapping) {
          top = mapping.lookup(piece->first);
          Operation *removed[] = {mapping.lookup(op)};
          return removeOpsWithForwarding(removed);
        });
        if (!copy)
          continue;
        std::optional<size_t> after = getTopLevelPrintedSize(copy.get(), top);
        ASSERT_TRUE(after);
        EXPECT_EQ(before - piece->second + *after, getPrintedSize(copy.get().getOperation())) << "seed " << seed;
        ++checked;
      }
  }
  EXPECT_GT(checked, 100u);
}

TEST_F(OpRemovalTest, NoPieceForATopLevelOpOrAModuleWithValuesAtTheTop) {
  auto plain = parse("fn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n}\n");
  ASSERT_TRUE(plain) << errors;
  Operation *f = &plain.get().getBody()->front();
  EXPECT_FALSE(getTopLevelPiece(plain.get(), f));
  ASSERT_TRUE(getTopLevelPiece(plain.get(), &f->getRegion(0).front().front()));

  auto values = parse("%0 = x.v -> i32\nx.u(%0)\nfn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n}\n");
  ASSERT_TRUE(values) << errors;
  Operation *g = &values.get().getBody()->back();
  EXPECT_FALSE(getTopLevelPiece(values.get(), &g->getRegion(0).front().front()));
  EXPECT_FALSE(getTopLevelPrintedSize(values.get(), &values.get().getBody()->front()));
}

TEST_F(OpRemovalTest, ARemovalBreaksSymbolUsesWhereAnOpLeftInPlaceRefersToWhatGoes) {
  // Top-level ops by index: 0 @f, 1 @g (calls itself), 2 a table of @f and
  // @g in an array and a dictionary, 3 @h that calls @f, 4 a plain op.
  auto module = parse("fn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n}\n"
                      "fn.def <name = \"g\", type = () -> ()> {\n  fn.call <callee = @g>\n  fn.ret\n}\n"
                      "x.table <fns = [@f, {at = @g}]>\n"
                      "fn.def <name = \"h\", type = () -> ()> {\n  fn.call <callee = @f>\n  fn.ret\n}\n"
                      "x.other\n");
  ASSERT_TRUE(module) << errors;
  std::vector<Operation *> top;
  for (Operation &op : *module.get().getBody())
    top.push_back(&op);
  ASSERT_EQ(top.size(), 5u);
  struct Case {
    std::vector<unsigned> removed;
    bool breaks;
  } cases[] = {
      {{0}, true},          // used by the table and by @h
      {{0, 3}, true},       // still in the table's array
      {{1}, true},          // in the table's dictionary; its own call does not count
      {{1, 2}, false},      // with the table, only @g's call to itself referred to it
      {{0, 1, 2, 3}, false}, // every holder goes too
      {{2, 3, 4}, false},   // no symbol defined
      {{3}, false},         // @h is used nowhere
  };
  RegionSymbolUses uses(module.get().getBodyRegion());
  for (const Case &c : cases) {
    std::vector<Operation *> set;
    for (unsigned i : c.removed)
      set.push_back(top[i]);
    EXPECT_EQ(removalBreaksSymbolUses(set), c.breaks) << "removing " << c.removed.size() << " from " << c.removed[0];
    EXPECT_EQ(uses.removalBreaksUses(set), c.breaks) << "removing " << c.removed.size() << " from " << c.removed[0];
  }
  // Kept across a removal: without the table only @h still uses @f.
  Operation *table[] = {top[2]};
  uses.forget(table);
  ASSERT_TRUE(succeeded(removeOpsWithForwarding(table)));
  Operation *g[] = {top[1]}, *f[] = {top[0]}, *fh[] = {top[0], top[3]};
  for (auto &&[set, breaks] : {std::pair{ArrayRef<Operation *>(g), false}, {ArrayRef<Operation *>(f), true},
                               {ArrayRef<Operation *>(fh), false}}) {
    EXPECT_EQ(uses.removalBreaksUses(set), breaks);
    EXPECT_EQ(RegionSymbolUses(module.get().getBodyRegion()).removalBreaksUses(set), breaks);
  }
}

/// A removed op whose forward would be a value of another removed op takes
/// that op's forward: the uses left keep a value and the module verifies
/// (a chain of removed ops left the return without an operand).
TEST_F(OpRemovalTest, AForwardThroughRemovedOpsEndsOutsideTheSet) {
  const struct {
    const char *body; // the ops removed: all but the return
    const char *ret;  // what the return takes then
  } cases[] = {
      {"  %b = num.add(%a, %a) -> i32\n  %c = num.mul(%b, %b) -> i32\n  fn.ret(%c)\n", "fn.ret(%0)"},
      {"  %k = num.const <value = 7 : i32> -> i32\n  %b = num.add(%k, %k) -> i32\n  fn.ret(%b)\n",
       "fn.ret(%1)"},
      {"  %t = num.cmp(%a, %a) <pred = \"eq\"> -> i1\n  %u = num.select(%t, %a, %a) -> i32\n  %v = num.add(%u, %u) -> i32\n  fn.ret(%v)\n",
       "fn.ret(%0)"},
  };
  for (const auto &c : cases) {
    auto module = parse(std::string("fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%a: i32):\n") + c.body + "}\n");
    ASSERT_TRUE(module) << errors;
    Region &body = module.get().getBody()->front().getRegion(0);
    std::vector<Operation *> ops;
    for (Operation &op : body.front())
      if (!op.hasTrait(OpTrait::IsTerminator))
        ops.push_back(&op);
    ASSERT_TRUE(succeeded(removeOpsWithForwarding(ops))) << c.body;
    EXPECT_TRUE(succeeded(verifyOp(module.get().getOperation()))) << c.body << errors;
    EXPECT_NE(print(module.get().getOperation()).find(c.ret), std::string::npos)
        << c.body << print(module.get().getOperation());
  }
}
