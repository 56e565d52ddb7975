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

#include <vector>

using namespace vorl;

SearchPlan::~SearchPlan() = default;

namespace {
/// Guesses handed over for one outcome of a step.
constexpr size_t guessesPerOutcome = 8;

/// Hands `tester` what `plan` asks next should its current step (of
/// `count` candidates) keep candidate `outcome` first, or (`outcome` ==
/// `count`) none: for a kept one, the chain in which every later step keeps
/// its first candidate, with the first step's second candidate too; for
/// none, the next step's first candidates. The nearest is handed last.
void guessAfter(const SearchPlan &plan, size_t outcome, size_t count, const Tester &tester) {
  std::unique_ptr<SearchPlan> next = plan.copy();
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

/// The candidates `plan` asks for should it keep none of them, made one at a
/// time (null: no more).
std::function<OwningOpRef<ModuleOp>()> unchangedPathOf(std::unique_ptr<SearchPlan> plan) {
  struct Path {
    std::unique_ptr<SearchPlan> plan;
    size_t n = 0, k = 0;
    SearchPlan::StepKind kind = SearchPlan::StepKind::FirstKept;
    bool planned = false;
  };
  auto path = std::make_shared<Path>();
  path->plan = std::move(plan);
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
      }
      while (path->k < path->n)
        if (OwningOpRef<ModuleOp> candidate = plan.make(path->k++))
          return candidate;
      if (path->kind == SearchPlan::StepKind::FirstKept)
        plan.advance(std::nullopt, 0);
      else
        plan.advanceEvery(std::vector<SearchPlan::Verdict>(path->n, {Tester::Uninteresting, 0}));
      path->planned = false;
    }
  };
}

/// Hands `tester` what `plan` asks next after its current step, of `kind`
/// (not FirstKept) and with the candidates `made`: a Check step's candidates
/// taken as interesting; for an Every step, each candidate alone found
/// interesting, all of them, and (the likeliest, handed last) none. After
/// each, the path on which nothing more is kept; the nearest is handed last.
void guessAfterEvery(const SearchPlan &plan, SearchPlan::StepKind kind, ArrayRef<OwningOpRef<ModuleOp>> made,
                     const Tester &tester) {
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
    outcomes.push_back(all);
    outcomes.push_back(none);
  } else {
    outcomes.push_back(all);
  }
  for (const std::vector<SearchPlan::Verdict> &outcome : outcomes) {
    std::unique_ptr<SearchPlan> next = plan.copy();
    next->advanceEvery(outcome);
    std::function<OwningOpRef<ModuleOp>()> path = unchangedPathOf(std::move(next));
    std::vector<OwningOpRef<ModuleOp>> guesses;
    while (guesses.size() < guessesPerOutcome)
      if (OwningOpRef<ModuleOp> guess = path())
        guesses.push_back(std::move(guess));
      else
        break;
    for (auto it = guesses.rbegin(); it != guesses.rend(); ++it)
      tester.speculate(it->get().getOperation());
  }
}
} // namespace

std::function<OwningOpRef<ModuleOp>()> vorl::unchangedPath(const SearchPlan &plan) {
  return unchangedPathOf(plan.copy());
}

bool vorl::runSearchPlan(SearchPlan &plan, const Tester &tester, VORLContext &context) {
  bool kept = false;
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
        guessAfterEvery(plan, kind, made, tester);
      }
      std::vector<SearchPlan::Verdict> results(ops.size(), {Tester::Untested, 0});
      {
        std::function<OwningOpRef<ModuleOp>()> path;
        IdleGuesses idle(tester, context, [&] {
          if (!path)
            path = unchangedPath(plan);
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
          path = unchangedPath(plan);
        return path();
      });
      found = tester.findFirstInteresting(
          context, n, [&](size_t i) { return plan.make(i); },
          [&](size_t outcome) { guessAfter(plan, outcome, n, tester); });
    }
    plan.advance(found ? std::optional<size_t>(found->first) : std::nullopt, found ? found->second : 0);
    kept |= bool(found);
  }
  return kept;
}
