// ModuleVerifier against verify(): on every fixture and example, and on
// random modules where faults are injected into a few top-level ops (erased
// callees, renamed or redefined symbols, changed signatures, uses before
// definitions, calls to nothing), the verdict of checking what an edit
// touched is verify()'s on the whole module, edit kept or undone.
#include "IRTestUtil.h"
#include "RandomModule.h"
#include "TempDir.h"

#include "vorl/host/ir/Operation.h"

#include <filesystem>
#include <random>

using namespace vorl;
using vorl::testing::IRTest;
using vorl::testing::topLevelOps;

namespace {

/// An op nested in `top` with an operand defined earlier in its own block.
Operation *userOfEarlierValue(Operation *top) {
  Operation *found = nullptr;
  top->walk([&](Operation *op) {
    for (Value v : op->getOperands())
      if (Operation *def = v.getDefiningOp(); def && def->getBlock() == op->getBlock())
        found = op;
  });
  return found;
}

Operation *someCall(Operation *top) {
  Operation *found = nullptr;
  top->walk([&](Operation *op) {
    if (op->getAttr("callee"))
      found = op;
  });
  return found;
}

class ModuleVerifierTest : public IRTest {
protected:
  /// The verdicts agree on `module` as it is, after `changes`.
  void expectTwin(ModuleVerifier &checker, ModuleOp module, TopLevelChanges changes, const std::string &what) {
    ScopedDiagnosticHandler quiet(&context, [](Diagnostic &) { return success(); });
    bool whole = succeeded(verify(module.getOperation()));
    bool touched = succeeded(checker.verifyCandidate(changes));
    EXPECT_EQ(touched, whole) << what;
    lastVerdict = whole;
  }
  bool lastVerdict = false;
};
} // namespace

TEST_F(ModuleVerifierTest, AgreesOnEveryFixture) {
  for (const std::string &path : vorl::testing::fixturePaths()) {
    auto module = parse(vorl::testing::readFile(path), /*verifyAfter=*/false);
    if (!module)
      continue;
    ModuleVerifier checker;
    checker.reset(module.get().getOperation());
    expectTwin(checker, module.get(), {}, path);
    for (Operation *op : topLevelOps(module.get())) {
      Operation *one[] = {op};
      expectTwin(checker, module.get(), {one, {}}, path);
    }
  }
}

TEST_F(ModuleVerifierTest, AgreesOnInjectedFaults) {
  unsigned failures = 0, successes = 0;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    vorl::testing::SeededChoices choices(seed);
    auto module = parse(vorl::testing::generateRandomModule(choices, 300));
    ASSERT_TRUE(module) << errors;
    ModuleOp m = module.get();
    ModuleVerifier checker;
    checker.reset(m.getOperation());
    std::mt19937_64 rng(seed);
    std::vector<Operation *> erased;
    for (int step = 0; step < 16; ++step) {
      std::vector<Operation *> ops = topLevelOps(m);
      if (ops.size() < 2)
        break;
      Operation *target = ops[rng() % ops.size()];
      Operation *other = ops[rng() % ops.size()];
      std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      bool keep = rng() % 2;
      // Each case applies an edit, compares, and keeps or undoes it.
      auto settle = [&](TopLevelChanges changes, const std::function<void()> &undo) {
        expectTwin(checker, m, changes, what);
        (lastVerdict ? successes : failures)++;
        if (lastVerdict && keep) {
          checker.commit(changes);
        } else {
          undo();
        }
        expectTwin(checker, m, {}, what + " after");
        EXPECT_TRUE(lastVerdict) << what << ": the kept state must verify";
      };
      Attribute oldName = target->getAttr("name");
      switch (rng() % 9) {
      case 0: { // erase a function: its callers break
        Operation *prev = target->getPrevNode();
        target->remove();
        Operation *removed[] = {target};
        settle({{}, removed}, [&] {
          if (prev)
            target->moveAfter(prev);
          else
            m.getBody()->push_front(target);
        });
        if (!target->getBlock())
          erased.push_back(target);
        break;
      }
      case 1: // a fresh name: its callers break
      case 2: { // another's name: a redefinition
        if (!oldName)
          break;
        Attribute name = StringAttr::get(&context, "renamed" + std::to_string(step));
        if (rng() % 2 && other->getAttr("name"))
          name = other->getAttr("name");
        target->setAttr("name", name);
        Operation *changed[] = {target};
        settle({changed, {}}, [&] { target->setAttr("name", oldName); });
        break;
      }
      case 3: { // another's signature
        Attribute oldType = target->getAttr("type"), newType = other->getAttr("type");
        if (!oldType || !newType)
          break;
        target->setAttr("type", newType);
        Operation *changed[] = {target};
        settle({changed, {}}, [&] { target->setAttr("type", oldType); });
        break;
      }
      case 4: { // a copy, under its own name or under the same one
        Operation *copy = target->clone();
        if (oldName && rng() % 2)
          copy->setAttr("name", StringAttr::get(&context, "copy" + std::to_string(step)));
        copy->moveAfter(other);
        Operation *inserted[] = {copy};
        settle({inserted, {}}, [&] { copy->erase(); });
        break;
      }
      case 5: { // a use before its definition, named by the nested op
        Operation *user = userOfEarlierValue(target);
        if (!user)
          break;
        Operation *next = user->getNextNode();
        Operation *def = nullptr;
        for (Value v : user->getOperands())
          if (Operation *d = v.getDefiningOp(); d && d->getBlock() == user->getBlock())
            def = d;
        user->moveBefore(def);
        Operation *changed[] = {user};
        settle({changed, {}}, [&] {
          if (next)
            user->moveBefore(next);
          else
            user->moveAfter(&user->getBlock()->back());
        });
        break;
      }
      case 6: { // a call to nothing, or to another function
        Operation *call = someCall(target);
        if (!call)
          break;
        Attribute oldCallee = call->getAttr("callee");
        StringRef callee = rng() % 2 || !other->getAttr("name") ? StringRef("nowhere")
                                                                  : other->getAttrOfType<StringAttr>("name").getValue();
        call->setAttr("callee", SymbolRefAttr::get(&context, callee));
        Operation *changed[] = {call};
        settle({changed, {}}, [&] { call->setAttr("callee", oldCallee); });
        break;
      }
      case 8: { // a copy swapped in (copy on write), maybe with a fault inside
        Operation *copy = target->clone();
        if (Operation *call = someCall(copy); call && rng() % 2)
          call->setAttr("callee", SymbolRefAttr::get(&context, "nowhere"));
        if (rng() % 3 == 0 && other->getAttr("type"))
          copy->setAttr("type", other->getAttr("type"));
        copy->moveAfter(target);
        target->remove();
        Operation *changed[] = {copy}, *removed[] = {target};
        settle({changed, removed}, [&] {
          target->moveBefore(copy);
          copy->erase();
        });
        if (!target->getBlock())
          erased.push_back(target);
        break;
      }
      case 7: { // a move
        if (target == other)
          break;
        Operation *prev = target->getPrevNode();
        target->moveAfter(other);
        Operation *moved[] = {target};
        settle({moved, moved}, [&] {
          if (prev)
            target->moveAfter(prev);
          else
            target->moveBefore(&m.getBody()->front());
        });
        break;
      }
      }
    }
    for (Operation *op : erased)
      op->destroy();
  }
  // Both verdicts were exercised.
  EXPECT_GT(failures, 50u);
  EXPECT_GT(successes, 50u);
}

TEST_F(ModuleVerifierTest, ValuesAtTheTopAreCheckedWhole) {
  auto module = parse("%0 = x.v -> i32\nx.u(%0)\n");
  ASSERT_TRUE(module) << errors;
  ModuleVerifier checker;
  checker.reset(module.get().getOperation());
  Operation *use = &module.get().getBody()->back();
  use->moveBefore(&module.get().getBody()->front());
  Operation *changed[] = {use};
  expectTwin(checker, module.get(), {changed, changed}, "use before definition at the top");
  EXPECT_FALSE(lastVerdict);
}
