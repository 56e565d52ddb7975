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
#include "vorl/reducer/SearchPlan.h"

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

  /// The pass's search on `module` as a plan, for the lookahead of the
  /// passes before it: asked for candidates and told verdicts, never run
  /// (null: the pass makes none, and the lookahead stops before it).
  /// `module` must stay alive meanwhile; the plan's copies own theirs.
  virtual std::unique_ptr<SearchPlan> planOn(ModuleOp module) = 0;
  /// The plans that run after this pass's (the rest of the pipeline), which
  /// its lookahead goes on into; the driver hands them over.
  void setFollowingPlans(FollowingPlans plans) { following = std::move(plans); }
  const FollowingPlans &getFollowingPlans() const { return following; }

protected:
  TestOracle *testOracle = nullptr;
  FollowingPlans following;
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
