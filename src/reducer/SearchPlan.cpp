//===- SearchPlan.cpp - A search written once, and its lookahead -----------===//
//
// The lookahead drives copies of the plan; the plan itself is only asked
// for its candidates and told its verdicts, so a one-job run asks exactly
// what the plan offers, in its order.
//
//===----------------------------------------------------------------------===//
#include "vorl/reducer/SearchPlan.h"
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/TestOracle.h"
#include "vorl/reducer/Tester.h"

#include <algorithm>
#include <vector>

using namespace vorl;

SearchPlan::~SearchPlan() = default;

namespace {
/// Guesses handed over for one outcome of a step.
constexpr size_t guessesPerOutcome = 8;

/// A plan that keeps something alive, as its copies do.
class KeepingPlan : public SearchPlan {
public:
  KeepingPlan(std::unique_ptr<SearchPlan> plan, std::shared_ptr<const void> alive)
      : plan(std::move(plan)), alive(std::move(alive)) {}
  StepKind kind() override { return plan->kind(); }
  size_t count() override { return plan->count(); }
  OwningOpRef<ModuleOp> make(size_t i) override { return plan->make(i); }
  void advance(std::optional<size_t> kept, size_t bytes) override { plan->advance(kept, bytes); }
  void advanceEvery(ArrayRef<Verdict> verdicts) override { plan->advanceEvery(verdicts); }
  std::unique_ptr<SearchPlan> copy() const override { return std::make_unique<KeepingPlan>(plan->copy(), alive); }
  ModuleOp getModule() const override { return plan->getModule(); }

private:
  std::unique_ptr<SearchPlan> plan;
  std::shared_ptr<const void> alive;
};

/// A copy of a plan followed by the plans after it: where one ends, the
/// next is made on the module it leaves.
class ChainedPlan : public SearchPlan {
public:
  ChainedPlan(std::unique_ptr<SearchPlan> first, const FollowingPlans &following, size_t next = 0)
      : following(following), next(next) {
    plans.push_back(std::move(first));
  }
  StepKind kind() override { return plans.back()->kind(); }
  size_t count() override {
    for (;;) {
      if (size_t n = plans.back()->count())
        return n;
      ModuleOp module = plans.back()->getModule();
      std::unique_ptr<SearchPlan> after = following && module ? following(next, module) : nullptr;
      if (!after)
        return 0;
      ++next;
      // The one before owns the module: it stays.
      plans.push_back(std::move(after));
    }
  }
  OwningOpRef<ModuleOp> make(size_t i) override { return plans.back()->make(i); }
  void advance(std::optional<size_t> kept, size_t bytes) override { plans.back()->advance(kept, bytes); }
  void advanceEvery(ArrayRef<Verdict> verdicts) override { plans.back()->advanceEvery(verdicts); }
  std::unique_ptr<SearchPlan> copy() const override {
    return std::make_unique<ChainedPlan>(plans.back()->copy(), following, next);
  }
  ModuleOp getModule() const override { return plans.back()->getModule(); }

private:
  const FollowingPlans &following; ///< the caller's, alive while the lookahead is
  size_t next;                     ///< the index of the plan after the current one
  std::vector<std::unique_ptr<SearchPlan>> plans; ///< the current one last
};

/// A copy of `plan` for the lookahead: followed by `following`, if any.
std::unique_ptr<SearchPlan> aheadCopy(const SearchPlan &plan, const FollowingPlans &following) {
  if (!following)
    return plan.copy();
  return std::make_unique<ChainedPlan>(plan.copy(), following);
}

/// Hands `tester` what `plan` asks next should its current step (of
/// `count` candidates) keep candidate `outcome` first, or (`outcome` ==
/// `count`) none: for a kept one, the chain in which every later step keeps
/// its first candidate, with the first step's second candidate too; for
/// none, the next step's first candidates. The nearest is handed last.
void guessAfter(const SearchPlan &plan, const FollowingPlans &following, size_t outcome, size_t count,
                const Tester &tester) {
  std::unique_ptr<SearchPlan> next = aheadCopy(plan, following);
  std::vector<OwningOpRef<ModuleOp>> guesses;
  if (outcome == count) {
    next->advance(std::nullopt, 0);
    for (size_t k = 0, n = next->count(); k < n && guesses.size() < 2 * guessesPerOutcome; ++k)
      if (OwningOpRef<ModuleOp> guess = next->make(k))
        guesses.push_back(std::move(guess));
  } else {
    next->advance(outcome, 0);
    for (size_t depth = 0; guesses.size() < guessesPerOutcome; ++depth) {
      size_t n = next->count();
      if (n && next->kind() != SearchPlan::StepKind::FirstKept)
        break;
      std::optional<size_t> first;
      for (size_t k = 0; k < n && guesses.size() < guessesPerOutcome; ++k) {
        OwningOpRef<ModuleOp> guess = next->make(k);
        if (!guess)
          continue;
        bool isFirst = !first;
        if (isFirst)
          first = k;
        guesses.push_back(std::move(guess));
        if (depth > 0 || !isFirst)
          break;
      }
      if (!first)
        break;
      next->advance(*first, 0);
    }
  }
  for (auto it = guesses.rbegin(); it != guesses.rend(); ++it)
    tester.speculate(it->get().getOperation());
}

/// The candidates `plan` asks for should it keep none of them (or, with
/// `allInteresting`, should every candidate of its Every steps be
/// interesting), made one at a time (null: no more).
std::function<OwningOpRef<ModuleOp>()> unchangedPathOf(std::unique_ptr<SearchPlan> plan, bool allInteresting = false) {
  struct Path {
    std::unique_ptr<SearchPlan> plan;
    bool allInteresting = false;
    std::vector<SearchPlan::Verdict> verdicts; ///< of an Every step, as made
    size_t n = 0, k = 0;
    SearchPlan::StepKind kind = SearchPlan::StepKind::FirstKept;
    bool planned = false;
  };
  auto path = std::make_shared<Path>();
  path->plan = std::move(plan);
  path->allInteresting = allInteresting;
  return [path]() -> OwningOpRef<ModuleOp> {
    SearchPlan &plan = *path->plan;
    for (;;) {
      if (!path->planned) {
        path->n = plan.count();
        path->k = 0;
        if (!path->n)
          return nullptr;
        path->kind = plan.kind();
        path->planned = true;
        if (path->kind == SearchPlan::StepKind::Check) {
          // The module as it is: interesting, at its size.
          std::vector<SearchPlan::Verdict> verdicts(path->n, {Tester::Uninteresting, 0});
          for (size_t i = 0; i < path->n; ++i)
            if (OwningOpRef<ModuleOp> same = plan.make(i))
              verdicts[i] = {Tester::Interesting, getPrintedSize(same.get().getOperation())};
          plan.advanceEvery(verdicts);
          path->planned = false;
          continue;
        }
        path->verdicts.assign(path->n, {Tester::Uninteresting, 0});
      }
      while (path->k < path->n) {
        size_t k = path->k++;
        if (OwningOpRef<ModuleOp> candidate = plan.make(k)) {
          if (path->allInteresting && path->kind == SearchPlan::StepKind::Every)
            path->verdicts[k] = {Tester::Interesting, getPrintedSize(candidate.get().getOperation())};
          return candidate;
        }
      }
      if (path->kind == SearchPlan::StepKind::FirstKept)
        plan.advance(std::nullopt, 0);
      else
        plan.advanceEvery(path->verdicts);
      path->planned = false;
    }
  };
}

/// Hands `tester` what `plan` asks next after its current step, of `kind`
/// (not FirstKept) and with the candidates `made`: a Check step's candidates
/// taken as interesting; for an Every step, each candidate alone found
/// interesting, all of them, and none; the likeliest (all if `expectAll`,
/// else none) last and followed furthest, along the path on which the
/// steps go the same way.
void guessAfterEvery(const SearchPlan &plan, const FollowingPlans &following, SearchPlan::StepKind kind,
                     ArrayRef<OwningOpRef<ModuleOp>> made, bool expectAll, const Tester &tester) {
  std::vector<SearchPlan::Verdict> none(made.size(), {Tester::Uninteresting, 0}), all = none;
  for (size_t i = 0; i < made.size(); ++i)
    if (made[i])
      all[i] = {Tester::Interesting, getPrintedSize(made[i].get().getOperation())};
  std::vector<std::vector<SearchPlan::Verdict>> outcomes;
  if (kind == SearchPlan::StepKind::Every) {
    for (size_t i = 0; i < made.size(); ++i)
      if (made[i] && made.size() > 1) {
        outcomes.push_back(none);
        outcomes.back()[i] = all[i];
      }
    outcomes.push_back(expectAll ? none : all);
    outcomes.push_back(expectAll ? all : none);
  } else {
    outcomes.push_back(all);
  }
  std::vector<std::vector<OwningOpRef<ModuleOp>>> chains;
  for (const std::vector<SearchPlan::Verdict> &outcome : outcomes) {
    std::unique_ptr<SearchPlan> next = aheadCopy(plan, following);
    next->advanceEvery(outcome);
    std::function<OwningOpRef<ModuleOp>()> path = unchangedPathOf(std::move(next), expectAll);
    std::vector<OwningOpRef<ModuleOp>> &chain = chains.emplace_back();
    // Of the less likely outcomes, only the step that follows.
    size_t limit = &outcome == &outcomes.back() ? guessesPerOutcome : made.size();
    while (chain.size() < limit)
      if (OwningOpRef<ModuleOp> guess = path())
        chain.push_back(std::move(guess));
      else
        break;
  }
  // By priority: the likeliest outcome's next two steps, then what each
  // other one asks next, then the likeliest's further steps; the first
  // handed last.
  std::vector<Operation *> ranked;
  std::vector<OwningOpRef<ModuleOp>> &likeliest = chains.back();
  size_t near = std::min(likeliest.size(), 2 * made.size());
  for (size_t i = 0; i < near; ++i)
    ranked.push_back(likeliest[i].get().getOperation());
  for (size_t c = chains.size() - 1; c-- > 0;)
    for (OwningOpRef<ModuleOp> &guess : chains[c])
      ranked.push_back(guess.get().getOperation());
  for (size_t i = near; i < likeliest.size(); ++i)
    ranked.push_back(likeliest[i].get().getOperation());
  for (auto it = ranked.rbegin(); it != ranked.rend(); ++it)
    tester.speculate(*it);
}
} // namespace

std::unique_ptr<SearchPlan> vorl::keepingAlive(std::unique_ptr<SearchPlan> plan, std::shared_ptr<const void> alive) {
  return std::make_unique<KeepingPlan>(std::move(plan), std::move(alive));
}

std::function<OwningOpRef<ModuleOp>()> vorl::unchangedPath(const SearchPlan &plan, const FollowingPlans &following) {
  if (!following)
    return unchangedPathOf(plan.copy());
  // The chain views the plans that follow: its own copy of them.
  auto owned = std::make_shared<FollowingPlans>(following);
  std::function<OwningOpRef<ModuleOp>()> path = unchangedPathOf(aheadCopy(plan, *owned));
  return [owned, path] { return path(); };
}

bool vorl::runSearchPlan(SearchPlan &plan, const Tester &tester, VORLContext &context,
                         const FollowingPlans &following) {
  bool kept = false;
  // Whether the last Every step of several candidates found all of them
  // interesting: the next such step likely goes the same way (a step of
  // one, like a first-kept one, likely keeps nothing).
  bool expectAll = false;
  while (size_t n = plan.count()) {
    if (SearchPlan::StepKind kind = plan.kind(); kind != SearchPlan::StepKind::FirstKept) {
      std::vector<OwningOpRef<ModuleOp>> made(n);
      std::vector<Operation *> ops;
      for (size_t i = 0; i < n; ++i)
        if ((made[i] = plan.make(i)))
          ops.push_back(made[i].get().getOperation());
      if (TestOracle *oracle = tester.answeringOracle(context); oracle && oracle->takesGuesses()) {
        // Guesses made before are superseded, but for these (asked for now)
        // and those made again below.
        oracle->supersedeGuesses();
        guessAfterEvery(plan, following, kind, made, expectAll && n > 1, tester);
      }
      std::vector<SearchPlan::Verdict> results(ops.size(), {Tester::Untested, 0});
      {
        std::function<OwningOpRef<ModuleOp>()> path;
        IdleGuesses idle(tester, context, [&] {
          if (!path)
            path = unchangedPath(plan, following);
          return path();
        });
        tester.isInteresting(ops, results);
      }
      std::vector<SearchPlan::Verdict> verdicts(n, {Tester::Uninteresting, 0});
      for (size_t i = 0, j = 0; i < n; ++i)
        if (made[i]) {
          verdicts[i] = results[j++];
          kept |= kind == SearchPlan::StepKind::Every && verdicts[i].first == Tester::Interesting;
        }
      if (kind == SearchPlan::StepKind::Every && n > 1)
        expectAll = std::all_of(verdicts.begin(), verdicts.end(),
                                [](const SearchPlan::Verdict &v) { return v.first == Tester::Interesting; });
      plan.advanceEvery(verdicts);
      continue;
    }
    std::optional<std::pair<size_t, size_t>> found;
    {
      // While jobs idle: what follows if nothing more is kept (made when
      // first asked for).
      std::function<OwningOpRef<ModuleOp>()> path;
      IdleGuesses idle(tester, context, [&] {
        if (!path)
          path = unchangedPath(plan, following);
        return path();
      });
      found = tester.findFirstInteresting(
          context, n, [&](size_t i) { return plan.make(i); },
          [&](size_t outcome) { guessAfter(plan, following, outcome, n, tester); });
    }
    plan.advance(found ? std::optional<size_t>(found->first) : std::nullopt, found ? found->second : 0);
    kept |= bool(found);
  }
  return kept;
}
