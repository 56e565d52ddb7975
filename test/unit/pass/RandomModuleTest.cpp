// The standard passes on random valid modules: each pass and each ordered
// pair of them leaves a module that verifies and prints, parses and prints
// to the same text.
#include "IRTestUtil.h"
#include "RandomModule.h"

#include "vorl/host/pass/Passes.h"

using namespace vorl;
using namespace vorl::testing;

namespace {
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
    all += text;
  }
  for (const char *shape : shapes)
    EXPECT_NE(all.find(shape), std::string::npos) << shape;
}

TEST_F(RandomModuleTest, PassesKeepModulesValidAndPrintable) {
  // Thirty modules per pipeline here; the pass fuzzer explores further.
  const std::vector<std::string> &pipelines = checkedPipelines();
  for (uint64_t seed = 0; seed < 30 * pipelines.size(); ++seed) {
    SeededChoices choices(seed);
    std::string text = generateRandomModule(choices);
    const std::string &pipeline = pipelines[seed % pipelines.size()];
    std::string problem = checkPipeline(context, text, pipeline);
    ASSERT_EQ(problem, "") << "seed " << seed << ", module:\n" << text;
  }
}
