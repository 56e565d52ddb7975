// Operations, blocks, regions and values: cloning, erasing, iterating,
// use lists, building, walking, and diagnostics.
#include "IRTestUtil.h"
#include "RandomModule.h"

#include "vorl/dialects/Ctl.h"
#include "vorl/dialects/Fn.h"
#include "vorl/dialects/Num.h"
#include "vorl/host/ir/Builder.h"
#include "vorl/host/ir/IRMapping.h"

using namespace vorl;
using vorl::testing::IRTest;

namespace {
// Three blocks in all: the entry defines %a, and the two branch targets use it twice each, so the
// value crosses block borders. The tests rely on this shape: the constant is the first op of the
// entry, num.add opens the second block, and num.mul sits just before the last fn.ret.
const char *twoBlocks = R"(fn.def <name = "f", type = (i1) -> i32> {
^bb0(%c: i1):
  %a = num.const <value = 1 : i32> -> i32
  ctl.cond_br(%c) [^bb1, ^bb2]
^bb1:
  %b = num.add(%a, %a) -> i32
  fn.ret(%b)
^bb2:
  %d = num.mul(%a, %a) -> i32
  fn.ret(%d)
})";

// Needs a module whose first op has at least one region. The result refers into the module, so it
// must not be used after that op is gone.
Region &bodyOf(ModuleOp module) { return module.getBody()->front().getRegion(0); }
} // namespace

TEST_F(IRTest, CloneIsIndependentAndMapsEveryBlock) {
  auto module = parse(twoBlocks);
  ASSERT_TRUE(module) << errors;
  std::string original = print(module.get());

  IRMapping mapping;
  // The caller's mapping is filled during the clone, which is how the loop below can ask for the
  // image of each block. The copy comes back outside any block and no OwningOpRef holds it, so the
  // test has to erase it itself.
  Operation *copy = module.get()->clone(mapping, Operation::CloneOptions::all());
  EXPECT_EQ(copy->getBlock(), nullptr);
  EXPECT_EQ(print(copy), original);
  for (Block &b : bodyOf(module.get())) {
    Block *image = mapping.lookup(&b);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image, &b);
    EXPECT_EQ(image->getParent(), &bodyOf(ModuleOp(copy)) );
  }
  // Editing the copy leaves the original alone, and erasing it too.
  Region &copyBody = bodyOf(ModuleOp(copy));
  // The first erase removes the copy's last fn.ret, the second its whole last block, which the
  // copy's ctl.cond_br still names as a successor. From here on the copy is broken IR, and what
  // gets checked is the original.
  copyBody.back().back().erase();
  copyBody.back().erase();
  EXPECT_EQ(print(module.get()), original);
  copy->erase();
  EXPECT_EQ(print(module.get()), original);
  EXPECT_TRUE(succeeded(verifyOp(module.get())));
}

TEST_F(IRTest, CloneResolvesUsesBeforeDefinitions) {
  // The use stands before the definition in the same block. A clone that settled each operand as
  // soon as it copied the op would reach x.use while %later has no image yet.
  auto module = parse("x.graph {\n  x.use(%later)\n  %later = x.def -> i32\n}");
  ASSERT_TRUE(module) << errors;
  Operation *copy = module.get()->clone();
  EXPECT_EQ(print(copy), print(module.get()));
  // Goes from the copied module to x.graph and then to its first op, x.use. Were its operand still
  // the original's %later, the defining op would sit in a different block and the comparison below
  // would fail.
  Operation &use = copy->getRegion(0).front().front().getRegion(0).front().front();
  EXPECT_EQ(use.getOperand(0).getDefiningOp()->getBlock(), use.getBlock()); // the copy's own value
  copy->erase();
}

TEST_F(IRTest, CloneWithoutAMappingKeepsOuterValuesAndNeverPointsIntoTheOriginal) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    vorl::testing::SeededChoices choices(seed);
    auto module = parse(vorl::testing::generateRandomModule(choices, 300));
    ASSERT_TRUE(module) << errors;
    std::string original = print(module.get()); // leaves numbers in the scratch fields
    // The second round clones again after the first copy was erased. Anything that cloning or
    // erasing left behind in the original would then show in the printed text or in the use lists.
    for (int round = 0; round < 2; ++round) {
      Operation *copy = module.get()->clone();
      EXPECT_EQ(print(copy), original);
      EXPECT_TRUE(succeeded(verifyUseLists(copy)));
      EXPECT_TRUE(succeeded(verifyUseLists(module.get())));
      copy->erase();
    }
    // A nested op's copy uses the values from outside it as they are.
    module.get()->walk([&](Operation *op) {
      // Takes just the nested ops with regions that may refer to values outside themselves. The
      // module has no parent, and an isolated op cannot see outer values in valid IR.
      if (op->getNumRegions() && op->getParentOp() && !op->hasTrait(OpTrait::IsolatedFromAbove)) {
        Operation *copy = op->clone();
        // Gathers the operands whose owner lies outside the copy. A block argument has no defining
        // op, so the op that holds its block stands in as the owner. The walk includes the copy
        // itself, so its own operands count as well.
        std::vector<Value> outer;
        copy->walk([&](Operation *nested) {
          for (Value v : nested->getOperands())
            if (!copy->isAncestor(v.getDefiningOp() ? v.getDefiningOp()
                                                     : BlockArgument(v).getOwner()->getParentOp()))
              outer.push_back(v);
        });
        for (Value v : outer) {
          Operation *owner = v.getDefiningOp() ? v.getDefiningOp() : BlockArgument(v).getOwner()->getParentOp();
          // An outer value may belong to an op around `op` or to one beside it, such as an earlier
          // sibling that defines an operand. An owner inside `op` would mean the copy still uses a
          // value of the region it was copied from.
          EXPECT_TRUE(owner->isProperAncestor(op) || !op->isAncestor(owner)) << "seed " << seed;
        }
        copy->destroy();
      }
    });
  }
}

TEST_F(IRTest, OpIteratorVisitsTheOpsOfAllBlocksInOrder) {
  // ^bb1 is an empty block between two others and ^bb3 an empty one at the end, so the iterator
  // has to step over both kinds to give x.a, x.b, x.c and then stop.
  auto module = parse("x.r {\n^bb0:\n  x.a\n^bb1:\n^bb2:\n  x.b\n  x.c\n^bb3:\n}\nx.empty {\n}");
  ASSERT_TRUE(module) << errors;
  Operation &r = module.get().getBody()->front();
  std::vector<std::string> names;
  for (Operation &op : r.getRegion(0).getOps())
    names.push_back(op.getName().getStringRef().str());
  EXPECT_EQ(names, (std::vector<std::string>{"x.a", "x.b", "x.c"}));
  Region &empty = module.get().getBody()->back().getRegion(0);
  // With no ops to visit, the start and end positions must be equal; otherwise a range loop over
  // the region would read an op that is not there.
  EXPECT_TRUE(Region::OpIterator(&empty, false) == Region::OpIterator(&empty, true));
  EXPECT_EQ(r.getRegion(0).front().getParentOp(), &r);
  EXPECT_EQ(r.getRegion(0).front().getParent(), &r.getRegion(0));
  EXPECT_EQ(module.get().getBody()->getParentOp(), module.get().getOperation());
}

TEST_F(IRTest, ErasingADefinitionLeavesItsUsersWithoutAValue) {
  auto module = parse(twoBlocks);
  ASSERT_TRUE(module) << errors;
  Block &entry = bodyOf(module.get()).front();
  Operation *constant = &entry.front();
  Value a = constant->getResult(0);
  // Two operands of num.add and two of num.mul: a use is counted per operand, not per user.
  EXPECT_EQ(a.getNumUses(), 4u);
  // Drop each result's uses, then erase, as the reducer does.
  for (Value result : constant->getResults())
    result.dropAllUses();
  constant->erase();
  // The block after the entry is ^bb1, whose first op is num.add. It survives the erase with both
  // operand slots in place but empty.
  Operation &add = bodyOf(module.get()).getBlocks().front().getNextNode()->front();
  EXPECT_FALSE(add.getOperand(0));
  EXPECT_FALSE(add.getOperand(1));
  // Erasing without dropping first behaves the same.
  Operation &ret = bodyOf(module.get()).back().back();
  // Erases num.mul while fn.ret still uses its result. The operand becomes null instead of
  // pointing at a deleted op.
  ret.getPrevNode()->erase();
  EXPECT_FALSE(ret.getOperand(0));
  // A null operand prints as a marker, so IR in this state can still be shown, while the verifier
  // rejects it.
  EXPECT_NE(print(module.get()).find("fn.ret(<<null value>>)"), std::string::npos);
  EXPECT_TRUE(failed(verifyOp(module.get())));
  EXPECT_NE(errors.find("has no value"), std::string::npos);
}

TEST_F(IRTest, ClearingABlockListWithCrossBlockUsesLeavesNothingDangling) {
  auto module = parse(twoBlocks);
  ASSERT_TRUE(module) << errors;
  Region &body = bodyOf(module.get());
  // The blocks refer to each other: %a has uses in both later blocks, and ctl.cond_br names those
  // blocks as successors. Both kinds of link must be cut, whichever block goes first.
  body.getBlocks().clear();
  EXPECT_TRUE(body.empty());
  // Moving the blocks of a clone in, as the optimisation pass does.
  auto donor = parse(twoBlocks);
  ASSERT_TRUE(donor);
  Region &donorBody = bodyOf(donor.get());
  // Printed before the splice, since afterwards the donor's function has an empty body.
  std::string expected = print(donor.get());
  std::vector<Block *> moved;
  for (Block &b : donorBody)
    moved.push_back(&b);
  // Relinks the same Block objects rather than copying them, so the pointers saved above must turn
  // up again in order. Each block's parent has to change to the new region as part of the move.
  body.getBlocks().splice(body.end(), donorBody.getBlocks());
  EXPECT_TRUE(donorBody.empty());
  std::vector<Block *> now;
  for (Block &b : body) {
    now.push_back(&b);
    EXPECT_EQ(b.getParent(), &body);
  }
  EXPECT_EQ(now, moved);
  EXPECT_TRUE(succeeded(verifyOp(module.get()))) << errors;
  EXPECT_EQ(print(module.get()), expected);
}

TEST_F(IRTest, DestroyingAnOpWhoseResultsAreUsedOutside) {
  auto module = parse("%0 = x.def -> i32\nx.use(%0)");
  ASSERT_TRUE(module);
  Operation *def = &module.get().getBody()->front();
  // Unlinks the op from its block but keeps it alive, so from here the test owns it and must
  // destroy it. The use in x.use is still in place when that happens.
  def->remove();
  def->destroy();
  Operation &use = module.get().getBody()->front();
  EXPECT_FALSE(use.getOperand(0));
  EXPECT_EQ(print(module.get()), "builtin.module {\n  x.use(<<null value>>)\n}\n");
}

TEST_F(IRTest, UseListsReplaceAndDrop) {
  auto module = parse("%0 = x.a -> i32\n%1 = x.b -> i32\nx.u(%0, %0, %1)\nx.v(%0)");
  ASSERT_TRUE(module);
  Block &body = *module.get().getBody();
  Value a = body.front().getResult(0), b = body.front().getNextNode()->getResult(0);
  EXPECT_EQ(a.getNumUses(), 3u);
  // The predicate is asked about uses, so both %0 operands of x.u move while that of x.v stays: a
  // goes from 3 uses to 1, and b from 1 to 3.
  a.replaceUsesWithIf(b, [](OpOperand &use) { return use.getOwner()->getName().getStringRef() == "x.u"; });
  EXPECT_EQ(a.getNumUses(), 1u);
  EXPECT_EQ(b.getNumUses(), 3u);
  a.replaceAllUsesWith(b);
  EXPECT_TRUE(a.use_empty());
  EXPECT_EQ(print(module.get()), "builtin.module {\n  %0 = x.a -> i32\n  %1 = x.b -> i32\n  x.u(%1, %1, %1)\n  x.v(%1)\n}\n");
  for (OpOperand &use : b.getUses())
    EXPECT_EQ(use.get(), b);
  b.dropAllUses();
  EXPECT_TRUE(b.use_empty());
}

TEST_F(IRTest, BuilderCreatesOpsAtItsInsertionPoint) {
  OwningOpRef<ModuleOp> module(ModuleOp::create(Location(), &context));
  OpBuilder builder(&context);
  builder.setInsertionPointToEnd(module.get().getBody());
  auto type = builder.getFunctionType({builder.getI32Type()}, {builder.getI32Type()});
  auto def = builder.create<fn::DefOp>(Location(), "twice", FunctionType(type));
  // Moves from the end of the module into the entry block that creating the function already made,
  // with one argument for the type's one input. Ops created next follow each other in order:
  // constant, multiply, return.
  builder.setInsertionPointToStart(&def.getBody().front());
  Value x = def.getBody().front().getArgument(0);
  auto two = builder.create<num::ConstOp>(Location(), builder.getIntegerAttr(builder.getI32Type(), 2));
  auto mul = builder.create<num::MulOp>(Location(), x, two->getResult(0));
  builder.create<fn::RetOp>(Location(), ValueRange(mul->getResult(0)));
  // A builder made from an op inserts before that op, so the constant 9 lands between the constant
  // 2 and the multiply. The printed numbers shift to match: 9 is %2 and the product %3.
  OpBuilder before(mul.getOperation());
  before.create<num::ConstOp>(Location(), builder.getIntegerAttr(builder.getI32Type(), 9));
  EXPECT_TRUE(succeeded(verifyOp(module.get()))) << errors;
  EXPECT_EQ(print(module.get()),
            "builtin.module {\n  fn.def <name = \"twice\", type = (i32) -> i32> {\n  ^bb0(%0: i32):\n"
            "    %1 = num.const <value = 2 : i32> -> i32\n    %2 = num.const <value = 9 : i32> -> i32\n"
            "    %3 = num.mul(%0, %1) -> i32\n    fn.ret(%3)\n  }\n}\n");
  EXPECT_TRUE(isa<num::MulOp>(mul.getOperation()));
  EXPECT_FALSE(isa<num::AddOp>(mul.getOperation()));
  EXPECT_TRUE(isa<ModuleOp>(module.get().getOperation()));
  EXPECT_FALSE(dyn_cast<ModuleOp>(def.getOperation()));
}

TEST_F(IRTest, WalksInBothOrdersAndStopsWhenAsked) {
  auto module = parse("x.a {\n  x.b {\n    x.c\n  }\n  x.d\n}");
  ASSERT_TRUE(module);
  std::vector<std::string> pre, post;
  module.get()->walk([&](Operation *op) { pre.push_back(op->getName().getStringRef().str()); }, WalkOrder::PreOrder);
  // Without an order argument the walk is post-order, so nested ops come before the op that holds
  // them and the module comes last.
  module.get()->walk([&](Operation *op) { post.push_back(op->getName().getStringRef().str()); });
  EXPECT_EQ(pre, (std::vector<std::string>{"builtin.module", "x.a", "x.b", "x.c", "x.d"}));
  EXPECT_EQ(post, (std::vector<std::string>{"x.c", "x.b", "x.d", "x.a", "builtin.module"}));
  int visited = 0;
  WalkResult r = module.get()->walk([&](Operation *op) {
    ++visited;
    return op->getName().getStringRef() == "x.b" ? WalkResult::interrupt() : WalkResult::advance();
  }, WalkOrder::PreOrder);
  EXPECT_TRUE(r.wasInterrupted());
  // The count covers builtin.module, x.a and x.b. The interrupt ends the whole walk, so neither
  // the nested x.c nor the later sibling x.d is reached.
  EXPECT_EQ(visited, 3);
  // Erasing the visited op during a post-order walk is safe.
  module.get()->walk([](Operation *op) {
    if (op->getName().getStringRef() == "x.c")
      op->erase();
  });
  // x.c was alone in its block. The block stays after the erase, and the printer writes its label
  // so that it is not lost.
  EXPECT_EQ(print(module.get()), "builtin.module {\n  x.a {\n    x.b {\n    ^bb0:\n    }\n    x.d\n  }\n}\n");
}

TEST_F(IRTest, DiagnosticsReportOnceWhenEndedOrAsked) {
  auto module = parse("x.a");
  ASSERT_TRUE(module);
  Operation &op = module.get().getBody()->front();
  ScopedDiagnosticHandler capture(&context);
  {
    // The message is collected while this object lives and is handed to the handler when the scope
    // closes.
    InFlightDiagnostic diag = op.emitError();
    diag << "value " << 42 << " and type " << IntegerType::get(&context, 8);
    EXPECT_TRUE(capture.getDiagnostics().empty()); // still open
  }
  ASSERT_EQ(capture.getDiagnostics().size(), 1u);
  EXPECT_EQ(capture.getDiagnostics()[0].getMessage(), "value 42 and type i8");
  {
    InFlightDiagnostic diag = ModuleOp(module.get()).emitError() << "reported";
    diag.report();
    EXPECT_EQ(capture.getDiagnostics().size(), 2u);
  } // not reported twice
  EXPECT_EQ(capture.getDiagnostics().size(), 2u);
  // Turning the diagnostic into a LogicalResult gives failure, which lets a function emit and
  // return in one statement. The temporary ends with the statement, so the error has been reported
  // by the next line.
  LogicalResult result = emitError(op.getLoc()) << "through the location";
  EXPECT_TRUE(failed(result));
  LogicalResult opResult = op.emitOpError("bad");
  EXPECT_TRUE(failed(opResult));
  ASSERT_EQ(capture.getDiagnostics().size(), 4u);
  EXPECT_EQ(capture.getDiagnostics()[2].getMessage(), "through the location");
  EXPECT_EQ(capture.getDiagnostics()[3].getMessage(), "'x.a' op bad");
  EXPECT_EQ(capture.str(), "test.vorl:1:1: error: value 42 and type i8\nx.a\n^\n"
                           "test.vorl:1:1: error: reported\nx.a\n^\n"
                           "test.vorl:1:1: error: through the location\nx.a\n^\n"
                           "test.vorl:1:1: error: 'x.a' op bad\nx.a\n^\n");
}

TEST_F(IRTest, AttributesAreUniquedAndSorted) {
  Builder b(&context);
  EXPECT_EQ(b.getI32Type(), IntegerType::get(&context, 32));
  // In eight bits 255 and -1 are both 0xFF, so they must yield the same attribute.
  EXPECT_EQ(b.getIntegerAttr(b.getI8Type(), 255), b.getIntegerAttr(b.getI8Type(), -1));
  EXPECT_EQ(b.getStringAttr("x"), b.getStringAttr(std::string("x")));
  auto module = parse("x.a <b = 1 : i32, a = 2 : i32>");
  ASSERT_TRUE(module);
  Operation &op = module.get().getBody()->front();
  op.setAttr("c", b.getUnitAttr());
  // Setting an existing name replaces its value, even with one of another kind: `a` was an integer
  // and is now a string. That is why asking for an IntegerAttr below gives null. The attributes
  // print in name order, not in the order they were set.
  op.setAttr("a", b.getStringAttr("new"));
  op.removeAttr("b");
  EXPECT_EQ(print(&op), "x.a <a = \"new\", c>");
  EXPECT_EQ(op.getAttrOfType<StringAttr>("a").getValue(), "new");
  EXPECT_FALSE(op.getAttrOfType<IntegerAttr>("a"));
}
