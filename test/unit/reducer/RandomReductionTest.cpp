// Every reduction pass alone, the default pipeline and the minimality check
// on random modules under random in-process tests, from fixed seeds; and on
// the modules where such runs once went wrong. Each run is checked as
// RandomReduction.h says. VORL_REDUCTION_SEEDS (per reduction) and
// VORL_REDUCTION_JOBS run more seeds, or compare one job with another count
// than 4; VORL_REDUCTION_VERBOSE prints a line per run.
#include "IRTestUtil.h"
#include "RandomReduction.h"
#include "ReducerTestUtil.h"

#include "vorl/reducer/ReductionDriver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

using namespace vorl;
using namespace vorl::testing;

namespace {
class RandomReductionTest : public ::testing::Test {
protected:
  RandomReductionTest() { loadReducerSetup(context); }
  std::string canonical(const std::string &text) { return canonicalText(context, text); }
  VORLContext context;
};

unsigned fromEnvironment(const char *name, unsigned otherwise) {
  const char *value = std::getenv(name);
  return value && *value ? unsigned(std::strtoul(value, nullptr, 10)) : otherwise;
}
} // namespace

/// One test per reduction (CTest runs them side by side), on seeds i * n + k
/// for the k-th of n reductions.
class RandomReductionOnSeeds : public RandomReductionTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(RandomReductionOnSeeds, KeepsEveryInvariant) {
  const std::vector<std::string> &reductions = checkedReductions();
  const std::string &reduction = reductions[GetParam()];
  unsigned seeds = fromEnvironment("VORL_REDUCTION_SEEDS", 10);
  unsigned jobs = fromEnvironment("VORL_REDUCTION_JOBS", 4);
  unsigned reduced = 0;
  for (unsigned i = 0; i < seeds; ++i) {
    uint64_t seed = uint64_t(i) * reductions.size() + GetParam();
    SeededCase made = makeSeededCase(context, seed);
    const std::string &input = made.input;
    const RandomTest &test = made.test;
    ASSERT_NE(input, "") << "seed " << seed;
    std::string result;
    bool cache = seed % 5 != 4;
    EXPECT_EQ(checkReduction(context, input, reduction, test, jobs, cache, &result), "")
        << "seed " << seed << ", input:\n"
        << input;
    if (std::getenv("VORL_REDUCTION_VERBOSE"))
      std::printf("seed %llu: %zu -> %zu bytes, %s, %s\n", (unsigned long long)seed, input.size(), result.size(),
                  reduction.c_str(), test.description.c_str()), std::fflush(stdout);
    reduced += result.size() < input.size();
  }
  // The searches do reduce: the checks are not met by a run that does
  // nothing. (An optimisation pipeline often finds nothing to remove.)
  if (reduction.find("opt-reduction-pass") == std::string::npos) {
    EXPECT_GT(reduced, seeds / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(, RandomReductionOnSeeds, ::testing::Range(size_t(0), checkedReductions().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                           // "builtin.module(opt-reduction-pass{opt-pass=cse})" -> "OptReductionPassCse"
                           StringRef text = checkedReductions()[info.param];
                           if (text == printPipeline(getDefaultPipeline(bigInputBytes)))
                             return std::string("BigInputDefaultPipeline");
                           std::string name;
                           bool upper = true;
                           text.consume_front("builtin.module(");
                           for (char c : text) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) {
                               upper = true;
                               continue;
                             }
                             name += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
                             upper = false;
                           }
                           return name.empty() ? std::string("DefaultPipeline") : name;
                         });

TEST_F(RandomReductionTest, EveryReductionOnModulesThatOnceWentWrong) {
  const struct {
    const char *what;
    const char *input;
    std::vector<std::string> needles; ///< interesting while all are there
  } cases[] = {
      {"a branch naming one block twice, whose argument is unused (its rebuild took the erased op)",
       "fn.def <name = \"f\", type = (i1, i32) -> i32> {\n^bb0(%c: i1, %x: i32):\n"
       "  ctl.cond_br(%c) [^bb1(%x), ^bb1(%x)]\n^bb1(%a: i32):\n  %n = num.neg(%x) -> i32\n  fn.ret(%n)\n}\n",
       {"ctl.cond_br", "num.neg"}},
      {"an infinite constant (halved, it stayed the same and was kept for ever)",
       "fn.def <name = \"f\", type = () -> f16> {\n  %0 = num.const <value = 0xFC00 : f16> -> f16\n"
       "  %1 = num.add(%0, %0) -> f16\n  fn.ret(%1)\n}\n",
       {"0xFC00"}},
      {"unreachable blocks in a cycle, one passing the other its own argument (canonicalize merged them and left "
       "the argument's uses dangling)",
       "fn.def <name = \"f\", type = () -> ()> {\n  fn.ret\n^bb1:\n  ctl.br [^bb2(%a)]\n^bb2(%a: i1):\n"
       "  ctl.cond_br(%a) [^bb1, ^bb1]\n}\n",
       {"ctl.cond_br"}},
  };
  for (const auto &c : cases) {
    std::string input = canonical(c.input);
    ASSERT_NE(input, "") << c.what;
    RandomTest test{"keeps what the case needs", [needles = c.needles](StringRef text) {
                      for (const std::string &n : needles)
                        if (!text.contains(n))
                          return false;
                      return true;
                    }};
    for (const std::string &reduction : checkedReductions())
      EXPECT_EQ(checkReduction(context, input, reduction, test, 4), "") << c.what;
  }
}
