// Random valid modules for tests and fuzzing: several functions (some
// private, some declarations) calling each other, entry blocks branching to
// further blocks (loops among them), ctl.if on constant and non-constant
// conditions, ctl.loop, and every num op on i1, i32, index and f32, with the
// constants that folds treat specially (0, 1, -1, the extremes, NaNs).
// The extended shapes add what reductions meet in real modules: functions of
// any signature (several results, mutual recursion), blocks with arguments of
// any type in any order, branches that name one block twice, back edges and
// self-loops, unreachable blocks (cycles among them), ifs and loops with
// several results of any type nested four deep and, where the context allows
// them, unregistered ops with results, successors and regions.
#ifndef VORL_TEST_RANDOMMODULE_H
#define VORL_TEST_RANDOMMODULE_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vorl {
class VORLContext;
}

namespace vorl::testing {

/// Where the generator's choices come from.
class Choices {
public:
  virtual ~Choices() = default;
  /// A number in [0, n); n > 0.
  virtual unsigned pick(unsigned n) = 0;
};

/// Choices from a seeded engine: the same seed, the same module.
class SeededChoices : public Choices {
public:
  explicit SeededChoices(uint64_t seed) : engine(seed) {}
  unsigned pick(unsigned n) override { return std::uniform_int_distribution<unsigned>(0, n - 1)(engine); }

private:
  std::mt19937_64 engine;
};

/// Choices read from bytes (a fuzzer's input); 0 once they run out, which
/// ends every list, so that any input gives a small module.
class ByteChoices : public Choices {
public:
  ByteChoices(const uint8_t *data, size_t size) : data(data), size(size) {}
  unsigned pick(unsigned n) override {
    if (n <= 1 || pos >= size)
      return 0;
    unsigned value = data[pos++];
    if (n > 256 && pos < size)
      value = value << 8 | data[pos++];
    return value % n;
  }
  bool exhausted() const { return pos >= size; }

private:
  const uint8_t *data;
  size_t size, pos = 0;
};

struct RandomModuleOptions {
  /// Bounds the size: ops at most, roughly.
  unsigned maxOps = 200;
  /// The extended shapes (see above); without them a seed gives the module
  /// it always gave.
  bool extended = false;
  /// Unregistered ops (x.*) too, in the extended shapes; the context that
  /// parses the module must allow them.
  bool unregistered = false;
};

/// The text of a valid module; `maxOps` bounds its size.
std::string generateRandomModule(Choices &choices, unsigned maxOps = 200);
std::string generateRandomModule(Choices &choices, const RandomModuleOptions &options);

/// The pipelines the pass checks run: canonicalize, cse and symbol-dce,
/// alone and in every ordered pair.
const std::vector<std::string> &checkedPipelines();

/// Parses `text` in `context` (which has every dialect and the standard
/// passes registered), runs `pipeline` on it with the verifier after each
/// pass, and checks that the result verifies and that printing, parsing and
/// printing it again gives the same text. Returns what went wrong, or "".
std::string checkPipeline(VORLContext &context, const std::string &text, const std::string &pipeline);

} // namespace vorl::testing

#endif // VORL_TEST_RANDOMMODULE_H
