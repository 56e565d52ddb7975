// ModuleEdit with the caches it feeds: random candidates made of copies,
// removals and insertions of top-level ops give the text cache and the
// module verifier changes under which they agree with the full print and
// verify(); undone, the module prints as before; kept, the caches commit.
#include "IRTestUtil.h"
#include "RandomModule.h"

#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/ir/ModuleEdit.h"
#include "vorl/host/ir/ModuleText.h"
#include "vorl/host/ir/Operation.h"

#include <random>

using namespace vorl;
using vorl::testing::IRTest;
using vorl::testing::topLevelOps;

namespace {
} // namespace

TEST_F(IRTest, ModuleEditFeedsTheCachesAndUndoesExactly) {
  // Many candidates are invalid on purpose, so the messages from verifying them are swallowed
  // here.
  ScopedDiagnosticHandler quiet(&context, [](Diagnostic &) { return success(); });
  unsigned kept = 0, invalid = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    vorl::testing::SeededChoices choices(seed);
    auto module = parse(vorl::testing::generateRandomModule(choices, 300));
    ASSERT_TRUE(module) << errors;
    ModuleOp m = module.get();
    Operation *root = m.getOperation();
    ModuleTextCache text;
    text.reset(root);
    ModuleVerifier checker;
    checker.reset(root);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 8; ++round) {
      // The print and the op pointers are taken before the edit opens, as the reference for undo.
      std::string before = print(root), what = "seed " + std::to_string(seed) + " round " + std::to_string(round);
      std::vector<Operation *> originals = topLevelOps(m);
      ModuleEdit edit(root);
      for (int step = 0, steps = 1 + int(rng() % 4); step < steps; ++step) {
        std::vector<Operation *> ops = topLevelOps(m);
        if (ops.empty())
          break;
        Operation *op = ops[rng() % ops.size()];
        switch (rng() % 4) {
        case 0:
        case 1: { // change a copy: an attribute deep inside, or its name
          IRMapping mapping;
          Operation *copy = edit.copy(op, &mapping);
          Operation *inner = copy;
          copy->walk([&](Operation *nested) { inner = nested; }); // the copy itself, last
          // The last nested op that draws a zero is picked; if none does, the attribute goes on
          // the copy itself.
          copy->walk([&](Operation *nested) {
            if (nested != copy && rng() % 4 == 0)
              inner = nested;
          });
          inner->setAttr("e" + std::to_string(step), UnitAttr::get(&context));
          // Renaming can leave callers without their callee. The name holds only the step, so it
          // can also collide with one kept from an earlier round.
          if (rng() % 4 == 0 && copy->getAttr("name"))
            copy->setAttr("name", StringAttr::get(&context, "n" + std::to_string(step)));
          break;
        }
        case 2:
          edit.remove(op);
          break;
        case 3: {
          Operation *fresh = op->clone();
          // Round and step are single digits here, so each pair gives its own name: round 1, step
          // 2 gives "i12".
          if (fresh->getAttr("name"))
            fresh->setAttr("name", StringAttr::get(&context, "i" + std::to_string(round) + std::to_string(step)));
          edit.insert(fresh, rng() % 2 ? op : nullptr);
          break;
        }
        }
      }
      TopLevelChanges changes = edit.changes();
      ASSERT_EQ(text.candidate(changes).str(), print(root)) << what;
      bool valid = succeeded(verify(root));
      EXPECT_EQ(succeeded(checker.verifyCandidate(changes)), valid) << what;
      // Only valid candidates are committed, about half of them. The verifier's base state is thus
      // always valid, which the check with empty changes at the end of the round needs.
      if (valid && rng() % 2) {
        text.commit(changes);
        checker.commit(changes);
        edit.keep();
        ++kept;
      } else {
        invalid += !valid;
        // The caches are not told of an undo: an uncommitted candidate must leave their base state
        // alone.
        edit.undo();
        EXPECT_EQ(print(root), before) << what;
        // Comparing pointers demands the original op objects back, not clones that print alike.
        EXPECT_EQ(topLevelOps(m), originals) << what << ": the same ops in the same order";
      }
      EXPECT_EQ(text.current().str(), print(root)) << what;
      EXPECT_TRUE(succeeded(checker.verifyCandidate({}))) << what;
      EXPECT_TRUE(succeeded(verifyUseLists(root))) << what;
    }
  }
  // Out of at most 320 rounds, both outcomes must occur often enough to mean something.
  EXPECT_GT(kept, 20u);
  EXPECT_GT(invalid, 20u);
}
