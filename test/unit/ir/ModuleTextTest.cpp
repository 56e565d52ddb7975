// The module text cache against the general printer: on every fixture and
// example, and on random modules edited by erasing, inserting, moving and
// changing top-level ops, the cache's text (kept or undone, committed or not)
// is byte for byte what Operation::print writes.
#include "IRTestUtil.h"
#include "RandomModule.h"
#include "TempDir.h"

#include "vorl/host/ir/ModuleText.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/SmallString.h"

#include <filesystem>
#include <xxhash.h>
#include <random>
#include <unistd.h>

using namespace vorl;
using vorl::testing::IRTest;
using vorl::testing::fixturePaths;
using vorl::testing::topLevelOps;

namespace {

class ModuleTextTest : public IRTest {
protected:
  /// The cache's view of `module` now, after `changes`, is its full print.
  void expectTwin(ModuleTextCache &cache, ModuleOp module, TopLevelChanges changes, const std::string &what,
                  const OpPrintingFlags &flags = OpPrintingFlags()) {
    // In the changes, the first list names changed or inserted ops and the second removed ones.
    // Asking for a candidate does not commit it, so the cache's base state stays until commit().
    const ModuleText &text = cache.candidate(changes);
    std::string expected = print(module.getOperation(), flags);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(text.str(), expected) << what;
    EXPECT_EQ(text.size(), expected.size()) << what;
  }
};
} // namespace

TEST_F(ModuleTextTest, PiecesJoinToTheFullPrintOfEveryFixture) {
  for (const std::string &path : fixturePaths()) {
    // Without verification, fixtures that parse but would not verify are compared too.
    auto module = parse(vorl::testing::readFile(path), /*verifyAfter=*/false);
    if (!module)
      continue; // the negative fixtures
    // The flags belong to the cache, so each setting gets its own cache and is compared with a
    // print under the same flags.
    for (OpPrintingFlags flags : {OpPrintingFlags(), OpPrintingFlags().enableDebugInfo(),
                                  OpPrintingFlags().useGeneralPathOnly()}) {
      ModuleTextCache cache(flags);
      cache.reset(module.get().getOperation());
      expectTwin(cache, module.get(), {}, path, flags);
      // Reprinting any one top-level op changes nothing.
      for (Operation *op : topLevelOps(module.get())) {
        Operation *one[] = {op};
        expectTwin(cache, module.get(), {one, {}}, path, flags);
      }
    }
  }
}

// The second top-level op uses a result of the first, so the top-level ops cannot be treated as
// independent pieces. The cache then has no pieces, yet must still follow a change that names a
// single op.
TEST_F(ModuleTextTest, AModuleWithValuesAtTheTopIsPrintedWhole) {
  auto module = parse("%0 = x.v -> i32\nx.u(%0)\nfn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n}\n");
  ASSERT_TRUE(module) << errors;
  ModuleTextCache cache;
  cache.reset(module.get().getOperation());
  EXPECT_FALSE(cache.hasPieces());
  expectTwin(cache, module.get(), {}, "values at the top");
  Operation *first = &module.get().getBody()->front();
  first->setAttr("k", UnitAttr::get(&context));
  Operation *one[] = {first};
  expectTwin(cache, module.get(), {one, {}}, "after a change");
}

TEST_F(ModuleTextTest, EditsKeptOrUndoneMatchTheFullPrint) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    vorl::testing::SeededChoices choices(seed);
    auto module = parse(vorl::testing::generateRandomModule(choices, 300));
    ASSERT_TRUE(module) << errors;
    ModuleOp m = module.get();
    ModuleTextCache cache;
    cache.reset(m.getOperation());
    // Without pieces the edits below would test only the whole-module print.
    ASSERT_TRUE(cache.hasPieces());
    std::mt19937_64 rng(seed);
    // Ops taken out by remove() and not put back no longer belong to the module; they are
    // collected here and destroyed after the last step.
    std::vector<Operation *> erased;
    for (int step = 0; step < 12; ++step) {
      std::vector<Operation *> ops = topLevelOps(m);
      if (ops.empty())
        break;
      Operation *target = ops[rng() % ops.size()];
      Operation *other = ops[rng() % ops.size()];
      std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      // Cases 3 and 4 ignore this draw and always commit.
      bool keep = rng() % 2;
      switch (rng() % 6) {
      case 0: { // erase a top-level op, kept or put back
        // The neighbour has to be read before the removal. Null means that the op was first, so
        // undoing pushes it to the front.
        Operation *prev = target->getPrevNode();
        target->remove();
        Operation *removed[] = {target};
        expectTwin(cache, m, {{}, removed}, what + " erase");
        if (keep) {
          cache.commit({{}, removed});
          erased.push_back(target);
        } else if (prev) {
          target->moveAfter(prev);
        } else {
          m.getBody()->push_front(target);
        }
        break;
      }
      case 5: { // copies swapped in for ops (copy on write), and maybe one more inserted beside
        // The clone goes in after the target before the target leaves, so it ends up in exactly
        // the target's place.
        Operation *copy = target->clone();
        copy->setAttr("swapped" + std::to_string(step), UnitAttr::get(&context));
        copy->moveAfter(target);
        target->remove();
        std::vector<Operation *> changed{copy}, removed{target};
        Operation *second = nullptr, *secondCopy = nullptr;
        // The target is already out of the block here, so it cannot serve as the second op. The
        // second copy either replaces the other op, and then `second` is set, or is just an extra
        // op beside the first copy, and `second` stays null.
        if (other != target && rng() % 2) {
          secondCopy = other->clone();
          if (rng() % 2) {
            secondCopy->moveAfter(other);
            other->remove();
            second = other;
            removed.push_back(other);
          } else {
            secondCopy->moveAfter(copy);
          }
          changed.push_back(secondCopy);
        }
        expectTwin(cache, m, {changed, removed}, what + " swap");
        if (keep) {
          cache.commit({changed, removed});
          erased.insert(erased.end(), removed.begin(), removed.end());
        } else {
          // Each original goes back in front of its copy before that copy is erased, because the
          // copy marks the position.
          target->moveBefore(copy);
          copy->erase();
          if (second)
            second->moveBefore(secondCopy);
          if (secondCopy)
            secondCopy->erase();
        }
        break;
      }
      case 4: { // a move
        // An op cannot be placed after itself.
        if (target == other)
          break;
        target->moveAfter(other);
        Operation *moved[] = {target};
        // A moved op is in both lists: it leaves its old place and is printed at its new one.
        expectTwin(cache, m, {moved, moved}, what + " move");
        cache.commit({moved, moved});
        break;
      }
      case 1: { // a copy inserted after another op (a new function name)
        Operation *copy = target->clone();
        if (copy->getAttr("name"))
          copy->setAttr("name", StringAttr::get(&context, "copy" + std::to_string(step)));
        // Two times in three the copy follows another op; otherwise it becomes the first op, which
        // covers insertion at the head.
        if (rng() % 3)
          copy->moveAfter(other);
        else
          m.getBody()->push_front(copy);
        Operation *inserted[] = {copy};
        expectTwin(cache, m, {inserted, {}}, what + " insert");
        if (keep) {
          cache.commit({inserted, {}});
        } else {
          copy->erase();
          // The insertion was never committed, so the removed list names an op the base state does
          // not hold, and the text must equal that base.
          expectTwin(cache, m, {{}, inserted}, what + " insert undone");
        }
        break;
      }
      case 2: { // a change inside an op, named by the nested op
        // The walk leaves the last nested op visited, or the target itself if it has none. Passing
        // a nested op requires the cache to find the top-level piece around it.
        Operation *inner = target;
        target->walk([&](Operation *op) {
          if (op != target)
            inner = op;
        });
        std::string attr = "edited" + std::to_string(step);
        inner->setAttr(attr, UnitAttr::get(&context));
        Operation *changed[] = {inner};
        expectTwin(cache, m, {changed, {}}, what + " change");
        if (keep) {
          cache.commit({changed, {}});
        } else {
          inner->removeAttr(attr);
          // The op is still named as changed after the attribute is gone, so its piece must come
          // out as it was before the edit.
          expectTwin(cache, m, {changed, {}}, what + " change undone");
        }
        break;
      }
      case 3: { // two changes and an erase at once
        if (target == other)
          break;
        // The change and the removal are reported together in one candidate, in separate lists.
        target->setAttr("a" + std::to_string(step), UnitAttr::get(&context));
        other->remove();
        Operation *changed[] = {target}, *removed[] = {other};
        expectTwin(cache, m, {changed, removed}, what + " change and erase");
        cache.commit({changed, removed});
        erased.push_back(other);
        break;
      }
      }
      // The cached state is the module as it is now.
      expectTwin(cache, m, {}, what + " after");
    }
    // remove() only unlinked these ops, so the module's own destruction does not reach them.
    for (Operation *op : erased)
      op->destroy();
  }
}

TEST_F(ModuleTextTest, KeysFollowTheText) {
  vorl::testing::SeededChoices choices(7);
  auto module = parse(vorl::testing::generateRandomModule(choices, 200));
  ASSERT_TRUE(module) << errors;
  ModuleOp m = module.get();
  ModuleTextCache cache;
  cache.reset(m.getOperation());
  TextKey before = cache.current().key();
  TextKey bytesBefore = cache.current().hashBytes();
  Operation *first = &m.getBody()->front();
  first->setAttr("k", UnitAttr::get(&context));
  Operation *changed[] = {first};
  // Nothing is committed in this test. The candidate's key differs while the attribute is there
  // and returns to the old value once it is gone, so the key follows the content and not the
  // number of edits.
  EXPECT_NE(cache.candidate({changed, {}}).key(), before);
  EXPECT_NE(cache.candidate({changed, {}}).hashBytes(), bytesBefore);
  first->removeAttr("k");
  EXPECT_EQ(cache.candidate({changed, {}}).key(), before);
  EXPECT_EQ(cache.candidate({changed, {}}).hashBytes(), bytesBefore);
  // hashBytes() is XXH3-128 of the joined text, as a cache keyed on the
  // bytes computes it.
  std::string joined = cache.current().str();
  // Hashing the joined string in one go checks that the division into pieces does not show in
  // hashBytes(). The key is made of the two hash halves and the length in bytes.
  XXH128_hash_t whole = XXH3_128bits(joined.data(), joined.size());
  EXPECT_EQ(bytesBefore, (TextKey{whole.low64, whole.high64, joined.size()}));
  // The same text parsed anew gives the same key.
  auto again = parse(print(m.getOperation()));
  ASSERT_TRUE(again) << errors;
  ModuleTextCache other;
  other.reset(again.get().getOperation());
  // The second module has its own op objects, so equal keys show that no addresses enter the key.
  EXPECT_EQ(other.current().key(), before);
}

TEST_F(ModuleTextTest, WritesThePiecesToAFile) {
  vorl::testing::SeededChoices choices(3);
  auto module = parse(vorl::testing::generateRandomModule(choices, 300));
  ASSERT_TRUE(module) << errors;
  ModuleTextCache cache;
  cache.reset(module.get().getOperation());
  int fd;
  SmallString<128> path;
  // These calls return an error that is true on failure, so false means success. A failure here
  // ends the test, since there would be no descriptor to write to.
  ASSERT_FALSE(sys::fs::createTemporaryFile("vorl-text", "vorl", fd, path));
  EXPECT_FALSE(cache.current().writeTo(fd));
  ::close(fd);
  // The file is read back by its path after the descriptor is closed, and must hold the module's
  // full print.
  EXPECT_EQ(vorl::testing::readFile(path.str().str()), print(module.get().getOperation()));
  ::unlink(path.c_str());
}
