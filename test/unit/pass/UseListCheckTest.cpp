// The use-list check that runs after every pass under the verifier: broken
// links between values and their uses fail the run with an error that names
// the op and the pass.
#include "IRTestUtil.h"

#include "vorl/host/pass/PassManager.h"

#include <cstring>
#include <functional>

using namespace vorl;
using vorl::testing::IRTest;

namespace {
/// Runs `body` on the module, with the name the errors should show.
class BreakingPass : public PassWrapper<BreakingPass> {
public:
  explicit BreakingPass(std::function<void(Operation *)> body = {}) : body(std::move(body)) {}
  StringRef getName() const override { return "BreakingPass"; }
  StringRef getArgument() const override { return "test-break-uses"; }
  void runOnOperation() override { body(getOperation()); }
  std::function<void(Operation *)> body;
};

const char *input = R"(fn.def <name = "f", type = (i32) -> i32> {
^bb0(%x: i32):
  %a = num.add(%x, %x) -> i32
  %b = num.mul(%a, %x) -> i32
  %c = num.sub(%b, %a) -> i32
  fn.ret(%c)
}
)";

/// The ops of the function's entry block, in order.
std::vector<Operation *> bodyOps(Operation *module) {
  std::vector<Operation *> ops;
  Operation *fn = &module->getRegion(0).front().front();
  for (Operation &op : fn->getRegion(0).front())
    ops.push_back(&op);
  return ops;
}

class UseListCheckTest : public IRTest {
protected:
  /// Runs a pass doing `body` with the verifier on; returns the errors.
  std::string runBroken(ModuleOp module, std::function<void(Operation *)> body) {
    PassManager pm(&context);
    EXPECT_TRUE(succeeded(pm.addPass(std::make_unique<BreakingPass>(std::move(body)))));
    pm.enableVerifier();
    ScopedDiagnosticHandler capture(&context);
    EXPECT_TRUE(failed(pm.run(module.getOperation())));
    return capture.str();
  }
};
} // namespace

TEST_F(UseListCheckTest, AnOperandOnTheUseListOfAnotherValue) {
  auto module = parse(input);
  ASSERT_TRUE(module);
  // Operand #0 of num.sub is made to name %x while it stays on the use list
  // of %b: the bytes are put back afterwards, so nothing dangles.
  std::vector<Operation *> ops = bodyOps(module.get());
  OpOperand &operand = ops[2]->getOpOperands()[0];
  alignas(OpOperand) unsigned char saved[sizeof(OpOperand)];
  std::string errors = runBroken(module.get(), [&](Operation *) {
    std::memcpy(saved, static_cast<const void *>(&operand), sizeof(OpOperand));
    ::new (&operand) OpOperand(ops[2], ops[0]->getOperand(0));
  });
  operand.drop();
  std::memcpy(static_cast<void *>(&operand), saved, sizeof(OpOperand));
  EXPECT_NE(errors.find("error: broken use lists after pass 'test-break-uses': operand #0 of 'num.sub' is on the "
                        "use list of a value it does not name"),
            std::string::npos)
      << errors;
  EXPECT_TRUE(succeeded(verifyUseLists(module.get())));
}

TEST_F(UseListCheckTest, AUseByAnOpOutsideTheIR) {
  auto module = parse(input);
  ASSERT_TRUE(module);
  // The pass makes an op that uses %a and leaves it in no block.
  std::vector<Operation *> ops = bodyOps(module.get());
  Operation *stray = nullptr;
  std::string errors = runBroken(module.get(), [&](Operation *) {
    OperationState state(ops[0]->getLoc(), "num.neg", &context);
    state.addOperands(ops[0]->getResult(0));
    state.addTypes(ops[0]->getResult(0).getType());
    stray = Operation::create(state);
  });
  stray->destroy();
  EXPECT_NE(errors.find("broken use lists after pass 'test-break-uses': result #0 of 'num.add' has a use by an "
                        "operand of no op in the IR"),
            std::string::npos)
      << errors;
  EXPECT_TRUE(succeeded(verifyUseLists(module.get())));
}

TEST_F(UseListCheckTest, AnErasedOpLeftInItsBlock) {
#ifdef VORL_SANITIZED
  GTEST_SKIP() << "the erased op's memory is poisoned; putting the list right would touch it";
#endif
  auto module = parse(input);
  ASSERT_TRUE(module);
  std::vector<Operation *> ops = bodyOps(module.get());
  Block *block = ops[3]->getBlock();
  // fn.ret is destroyed without being unlinked; its memory is kept by the
  // check's tracking, so the list can be put right afterwards.
  std::string errors = runBroken(module.get(), [&](Operation *) {
    context.beginTrackingErasedOperations(); // kept past the pass manager's own
    ops[3]->setBlock(nullptr);
    ops[3]->destroy();
  });
  EXPECT_TRUE(context.wasErased(ops[3]));
  ops[3]->setBlock(block);
  ops[3]->remove();
  context.endTrackingErasedOperations();
  EXPECT_NE(errors.find("broken use lists after pass 'test-break-uses': an erased op is still in block #0 of region "
                        "#0 of 'fn.def'"),
            std::string::npos)
      << errors;
}

TEST_F(UseListCheckTest, SoundIRPasses) {
  auto module = parse(input);
  ASSERT_TRUE(module);
  PassManager pm(&context);
  ASSERT_TRUE(succeeded(pm.addPass(std::make_unique<BreakingPass>([](Operation *m) {
    // A correct rewrite: %c's uses move to %b, and %c goes.
    std::vector<Operation *> ops = bodyOps(m);
    ops[2]->getResult(0).replaceAllUsesWith(ops[1]->getResult(0));
    ops[2]->erase();
  }))));
  pm.enableVerifier();
  EXPECT_TRUE(succeeded(pm.run(module.get().getOperation())));
  EXPECT_FALSE(context.isTrackingErasedOperations());
}

TEST_F(UseListCheckTest, APassManagerRunInsideAPassKeepsTheOuterPassesErasedOps) {
  auto module = parse(input);
  auto other = parse(input);
  ASSERT_TRUE(module && other);
  bool keptThrough = false;
  PassManager pm(&context);
  ASSERT_TRUE(succeeded(pm.addPass(std::make_unique<BreakingPass>([&](Operation *m) {
    // %c goes properly, then another module gets a run of its own.
    std::vector<Operation *> ops = bodyOps(m);
    ops[2]->getResult(0).replaceAllUsesWith(ops[1]->getResult(0));
    ops[2]->erase();
    PassManager inner(&context);
    ASSERT_TRUE(succeeded(inner.addPass(std::make_unique<BreakingPass>([](Operation *) {}))));
    inner.enableVerifier();
    ASSERT_TRUE(succeeded(inner.run(other.get().getOperation())));
    keptThrough = context.wasErased(ops[2]);
  }))));
  pm.enableVerifier();
  EXPECT_TRUE(succeeded(pm.run(module.get().getOperation())));
  EXPECT_TRUE(keptThrough);
}
