//===- Passes.h - The reduction passes -------------------------*- C++ -*-===//
//
// "reduction-tree" shrinks a module region by region while the test keeps
// finding it interesting; "opt-reduction-pass" keeps the result of an
// optimisation pipeline when it is still interesting and prints smaller.
// "delta-reduction" removes ops in sets (forwarding their results) down to
// regions where no single op can go; "structural-reduction" tries the
// dialects' structural reductions one candidate at a time. Every change the
// last two make is tested and prints smaller.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_PASSES_H
#define VORL_REDUCER_PASSES_H

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/pass/Pass.h"
#include "vorl/host/support/SmallVector.h"

#include <functional>
#include <memory>
#include <string>

namespace vorl {

class TestOracle;

/// What every reduction pass has: the test its options name, and the oracle
/// that answers it, which the driver hands over (none: the pass's tester
/// runs the program itself, or uses an oracle attached to the context).
class TestedPass {
public:
  virtual ~TestedPass();
  virtual StringRef getTestProgram() const = 0;
  virtual ArrayRef<std::string> getTestArgs() const = 0;
  void setTestOracle(TestOracle *oracle) { testOracle = oracle; }
  TestOracle *getTestOracle() const { return testOracle; }

  /// What the pass would ask on `module` should it keep nothing, made one
  /// at a time (null: no more), for jobs that would otherwise idle while
  /// an earlier pass runs. `module` must stay as it is meanwhile.
  virtual std::function<OwningOpRef<ModuleOp>()> candidatesOn(ModuleOp module) = 0;
  /// Whether the pass asks one question: its first candidate, kept if the
  /// test finds it interesting.
  virtual bool asksOnce() const { return false; }

protected:
  TestOracle *testOracle = nullptr;
};

struct ReductionTreePassOptions {
  unsigned traversalMode = 0;
  std::string test;
  SmallVector<std::string> testArgs;
};

struct OptReductionPassOptions {
  std::string optPass;
  std::string optPassFile;
  std::string test;
  SmallVector<std::string> testArgs;
};

struct DeltaReductionPassOptions {
  std::string test;
  SmallVector<std::string> testArgs;
};

struct StructuralReductionPassOptions {
  std::string test;
  SmallVector<std::string> testArgs;
};

std::unique_ptr<Pass> createReductionTreePass();
std::unique_ptr<Pass> createReductionTreePass(ReductionTreePassOptions options);
std::unique_ptr<Pass> createOptReductionPass();
std::unique_ptr<Pass> createOptReductionPass(OptReductionPassOptions options);

std::unique_ptr<Pass> createDeltaReductionPass();
std::unique_ptr<Pass> createDeltaReductionPass(DeltaReductionPassOptions options);
std::unique_ptr<Pass> createStructuralReductionPass();
std::unique_ptr<Pass> createStructuralReductionPass(StructuralReductionPassOptions options);

/// Registers the reduction passes in the pass registry.
void registerReducerPasses();

} // namespace vorl

#endif // VORL_REDUCER_PASSES_H
