//===- SearchPlan.cpp - A search written once, and its lookahead -----------===//
//
// The lookahead drives copies of the plan; the plan itself is only asked
// for its candidates and told its verdicts, so a one-job run asks exactly
// what the plan offers, in its order.
//
//===----------------------------------------------------------------------===//
#include "vorl/reducer/SearchPlan.h"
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
      std::optional<size_t> first;
      for (size_t k = 0, n = next->count(); k < n && guesses.size() < guessesPerOutcome; ++k) {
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
} // namespace

std::function<OwningOpRef<ModuleOp>()> vorl::unchangedPath(const SearchPlan &plan) {
  struct Path {
    std::unique_ptr<SearchPlan> plan;
    size_t n = 0, k = 0;
    bool planned = false;
  };
  auto path = std::make_shared<Path>();
  path->plan = plan.copy();
  return [path]() -> OwningOpRef<ModuleOp> {
    for (;;) {
      if (!path->planned) {
        path->n = path->plan->count();
        path->k = 0;
        path->planned = true;
        if (!path->n)
          return nullptr;
      }
      while (path->k < path->n)
        if (OwningOpRef<ModuleOp> candidate = path->plan->make(path->k++))
          return candidate;
      path->plan->advance(std::nullopt, 0);
      path->planned = false;
    }
  };
}

bool vorl::runSearchPlan(SearchPlan &plan, const Tester &tester, VORLContext &context) {
  bool kept = false;
  while (size_t n = plan.count()) {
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
