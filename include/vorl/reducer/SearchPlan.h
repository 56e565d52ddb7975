//===- SearchPlan.h - A search written once, and its lookahead -*- C++ -*-===//
//
// A greedy search is written as a SearchPlan: a resumable state that offers
// the candidates of its current step, takes the verdict (the first one kept,
// or none; or, for a step that compares them, every candidate's) and moves
// on. runSearchPlan drives it with a tester; with an
// oracle that takes guesses it also drives copies of the plan through the
// outcomes likely next and hands their candidates over to be tested ahead,
// and, for jobs that would idle, the path the plan takes should nothing
// more be kept. Handed the plans that follow (the rest of a pipeline), the
// copies go on into them where the plan ends. A search written as a plan
// needs no scheduling code.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_SEARCHPLAN_H
#define VORL_REDUCER_SEARCHPLAN_H

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/reducer/Tester.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorl {

class TestOracle;

class SearchPlan {
public:
  using Verdict = std::pair<Tester::Interestingness, size_t>;
  /// What a step needs to know of its candidates.
  enum class StepKind {
    FirstKept, ///< the first interesting one, or none: advance()
    Every,     ///< every candidate's verdict: advanceEvery()
    Check,     ///< as Every, of candidates that are the plan's module as
               ///< it is: interesting but for a flaky test
  };

  virtual ~SearchPlan();

  /// The current step's kind (asked after count()).
  virtual StepKind kind() { return StepKind::FirstKept; }

  /// How many candidates the current step has; 0 once the search is over.
  virtual size_t count() = 0;
  /// Candidate `i` of the current step: the plan's module with one edit,
  /// as a new module (null: no candidate at `i`, not tested).
  virtual OwningOpRef<ModuleOp> make(size_t i) = 0;
  /// Candidate `i` as the text it prints, if it verifies: written into
  /// `text` (empty on entry); false when there is no such candidate or it
  /// does not verify. What runSearchPlan tests. The default verifies and
  /// prints make(i); a plan that makes its candidates as edits of its own
  /// module, undone after, pays only for what they change.
  virtual bool makeText(size_t i, std::string &text);
  /// The step's verdict: candidate `kept` (printed in `bytes`; 0 if not
  /// known) was the first interesting one, or none was. The plan applies
  /// the kept edit to its module and moves to the next step.
  virtual void advance(std::optional<size_t> kept, size_t bytes) = 0;
  /// The verdicts of a step that is not FirstKept, one per candidate in
  /// order (a null candidate's is Uninteresting, 0); the plan moves on.
  virtual void advanceEvery(ArrayRef<Verdict> verdicts) { (void)verdicts; }
  /// A copy of the plan in its current state, working on its own copy of
  /// the module (which it owns).
  virtual std::unique_ptr<SearchPlan> copy() const = 0;
  /// The module the plan works on (null: none that later plans may take
  /// over, so the lookahead stops where the plan ends).
  virtual ModuleOp getModule() const { return {}; }
};

/// The plans that follow a plan: `next(k, module)` makes the k-th after it
/// (0: the one right after) on `module`, the one the plan before it leaves,
/// which the caller keeps alive and unchanged but for the new plan's edits;
/// null past the last. Made for the lookahead only: a plan made so is asked
/// for candidates and told verdicts, never run.
using FollowingPlans = std::function<std::unique_ptr<SearchPlan>(size_t k, ModuleOp module)>;

/// `plan`, which also keeps `alive` alive, and so does each of its copies
/// (for a plan that views something, such as patterns holding a tester).
std::unique_ptr<SearchPlan> keepingAlive(std::unique_ptr<SearchPlan> plan, std::shared_ptr<const void> alive);

/// Runs `plan` to its end with `tester`: each FirstKept step's candidates in
/// order until one is interesting, as if one after the other; every
/// candidate of another step, at once. With an oracle that takes guesses,
/// copies of the plan look ahead. Returns whether any step kept a candidate
/// (or, of an Every step, found one interesting). The lookahead goes on into
/// `following` where the plan's copies end.
bool runSearchPlan(SearchPlan &plan, const Tester &tester, VORLContext &context,
                   const FollowingPlans &following = {});

/// Hands `oracle` what runSearchPlan(`plan`) would have tested first, for a
/// caller that meanwhile tests the plan's module itself (a preflight): the
/// candidates of the plan's first `steps` steps that are not checks of the
/// module as it is (those taken as interesting), each step reached should
/// the ones before it keep nothing, and the guesses for each step's
/// outcomes that runSearchPlan would hand; the nearest step's last.
void guessFirstSteps(const SearchPlan &plan, const FollowingPlans &following, TestOracle &oracle, size_t steps = 2);

/// The candidates `plan` asks for from its current step on should it keep
/// none of them (Check steps taken as interesting, and not given), then
/// those of `following` on what it leaves, made one at a time on a copy
/// (null: no more).
std::function<OwningOpRef<ModuleOp>()> unchangedPath(const SearchPlan &plan, const FollowingPlans &following = {});

/// While alive, the jobs of the oracle that answers `tester` for modules of
/// `context` test, whenever they would otherwise idle, what `plan` asks from
/// its current step on should it keep nothing more, then what `following`
/// asks (see unchangedPath). The plan is copied when first needed: it and
/// `following` must stay alive and unchanged meanwhile. The newest one alive
/// is used until it has no more, then the one made before it.
class IdlePath {
public:
  IdlePath(const Tester &tester, VORLContext &context, const SearchPlan &plan, const FollowingPlans &following = {});
  ~IdlePath();
  IdlePath(const IdlePath &) = delete;
  IdlePath &operator=(const IdlePath &) = delete;

private:
  TestOracle *oracle = nullptr;
};

} // namespace vorl

#endif // VORL_REDUCER_SEARCHPLAN_H
