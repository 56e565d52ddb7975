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

bool SearchPlan::makeText(size_t i, std::string &text) {
  OwningOpRef<ModuleOp> candidate = make(i);
  return candidate && Tester::printIfValid(candidate.get().getOperation(), text);
}

namespace {
/// Guesses handed over for one outcome of a step.
constexpr size_t guessesPerOutcome = 8;

/// Hands `tester` what `plan` asks next should its current step (of
/// `count` candidates) keep candidate `outcome` first, or (`outcome` ==
/// `count`) none: for a kept one, the chain in which every later step keeps
/// its first candidate, with the first step's second candidate too; for
/// none, the next step's first candidates. The nearest is handed last.
void guessAfter(const SearchPlan &plan, size_t outcome, size_t count, const Tester &tester, VORLContext &context) {
  std::unique_ptr<SearchPlan> next = plan.copy();
  std::vector<std::string> guesses;
  std::string guess;
  if (outcome == count) {
    next->advance(std::nullopt, 0);
    for (size_t k = 0, n = next->count(); k < n && guesses.size() < 2 * guessesPerOutcome; ++k)
      if (guess.clear(); next->makeText(k, guess))
        guesses.push_back(std::move(guess));
  } else {
    next->advance(outcome, 0);
    for (size_t depth = 0; guesses.size() < guessesPerOutcome; ++depth) {
      size_t n = next->count();
      if (n && next->kind() != SearchPlan::StepKind::FirstKept)
        break;
      std::optional<size_t> first;
      for (size_t k = 0; k < n && guesses.size() < guessesPerOutcome; ++k) {
        if (guess.clear(); !next->makeText(k, guess))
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
    tester.speculate(context, *it);
}

/// The candidates a plan asks for should it keep none of them (or, with
/// `allInteresting`, should every candidate of its Every steps be
/// interesting), one at a time.
struct UnchangedPath {
  std::unique_ptr<SearchPlan> plan;
  bool allInteresting = false;
  std::vector<SearchPlan::Verdict> verdicts; ///< of an Every step, as made
  size_t n = 0, k = 0;
  SearchPlan::StepKind kind = SearchPlan::StepKind::FirstKept;
  bool planned = false;
  std::string scratch; ///< the Check steps' texts

  /// The next candidate, made by `make(plan, i)` (which returns its printed
  /// size, or nothing when there is none); false when there are no more.
  template <typename Make> bool next(Make make) {
    for (;;) {
      if (!planned) {
        n = plan->count();
        k = 0;
        if (!n)
          return false;
        kind = plan->kind();
        planned = true;
        if (kind == SearchPlan::StepKind::Check) {
          // The module as it is: interesting, at its size.
          std::vector<SearchPlan::Verdict> same(n, {Tester::Uninteresting, 0});
          for (size_t i = 0; i < n; ++i)
            if (scratch.clear(); plan->makeText(i, scratch))
              same[i] = {Tester::Interesting, scratch.size()};
          plan->advanceEvery(same);
          planned = false;
          continue;
        }
        verdicts.assign(n, {Tester::Uninteresting, 0});
      }
      while (k < n) {
        size_t i = k++;
        if (std::optional<size_t> bytes = make(*plan, i)) {
          if (allInteresting && kind == SearchPlan::StepKind::Every)
            verdicts[i] = {Tester::Interesting, *bytes};
          return true;
        }
      }
      if (kind == SearchPlan::StepKind::FirstKept)
        plan->advance(std::nullopt, 0);
      else
        plan->advanceEvery(verdicts);
      planned = false;
    }
  }
};

/// The candidates `plan` asks for should it keep none of them (see
/// UnchangedPath), printed one at a time into the text given (false: no
/// more).
std::function<bool(std::string &)> unchangedPathOf(std::unique_ptr<SearchPlan> plan, bool allInteresting = false) {
  auto path = std::make_shared<UnchangedPath>();
  path->plan = std::move(plan);
  path->allInteresting = allInteresting;
  return [path](std::string &text) {
    return path->next([&](SearchPlan &plan, size_t i) -> std::optional<size_t> {
      text.clear();
      return plan.makeText(i, text) ? std::optional<size_t>(text.size()) : std::nullopt;
    });
  };
}

/// Hands `tester` what `plan` asks next after its current step, of `kind`
/// (not FirstKept) and with the candidates `made`: a Check step's candidates
/// taken as interesting; for an Every step, each candidate alone found
/// interesting, all of them, and none; the likeliest (all if `expectAll`,
/// else none) last and followed furthest, along the path on which the
/// steps go the same way.
void guessAfterEvery(const SearchPlan &plan, SearchPlan::StepKind kind, ArrayRef<std::optional<std::string>> made,
                     bool expectAll, const Tester &tester, VORLContext &context) {
  std::vector<SearchPlan::Verdict> none(made.size(), {Tester::Uninteresting, 0}), all = none;
  for (size_t i = 0; i < made.size(); ++i)
    if (made[i])
      all[i] = {Tester::Interesting, made[i]->size()};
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
  std::vector<std::vector<std::string>> chains;
  for (const std::vector<SearchPlan::Verdict> &outcome : outcomes) {
    std::unique_ptr<SearchPlan> next = plan.copy();
    next->advanceEvery(outcome);
    std::function<bool(std::string &)> path = unchangedPathOf(std::move(next), expectAll);
    std::vector<std::string> &chain = chains.emplace_back();
    // Of the less likely outcomes, only the step that follows.
    size_t limit = &outcome == &outcomes.back() ? guessesPerOutcome : made.size();
    for (std::string guess; chain.size() < limit && path(guess);)
      chain.push_back(std::move(guess));
  }
  // By priority: the likeliest outcome's next two steps, then what each
  // other one asks next, then the likeliest's further steps; the first
  // handed last.
  std::vector<StringRef> ranked;
  std::vector<std::string> &likeliest = chains.back();
  size_t near = std::min(likeliest.size(), 2 * made.size());
  for (size_t i = 0; i < near; ++i)
    ranked.push_back(likeliest[i]);
  for (size_t c = chains.size() - 1; c-- > 0;)
    for (std::string &guess : chains[c])
      ranked.push_back(guess);
  for (size_t i = near; i < likeliest.size(); ++i)
    ranked.push_back(likeliest[i]);
  for (auto it = ranked.rbegin(); it != ranked.rend(); ++it)
    tester.speculate(context, *it);
}
} // namespace

std::function<OwningOpRef<ModuleOp>()> vorl::unchangedPath(const SearchPlan &plan) {
  auto path = std::make_shared<UnchangedPath>();
  path->plan = plan.copy();
  return [path]() {
    OwningOpRef<ModuleOp> candidate;
    path->next([&](SearchPlan &plan, size_t i) -> std::optional<size_t> {
      candidate = plan.make(i);
      return candidate ? std::optional<size_t>(0) : std::nullopt;
    });
    return candidate;
  };
}

bool vorl::runSearchPlan(SearchPlan &plan, const Tester &tester, VORLContext &context) {
  bool kept = false;
  // Whether the last Every step of several candidates found all of them
  // interesting: the next such step likely goes the same way (a step of
  // one, like a first-kept one, likely keeps nothing).
  bool expectAll = false;
  while (size_t n = plan.count()) {
    if (SearchPlan::StepKind kind = plan.kind(); kind != SearchPlan::StepKind::FirstKept) {
      std::vector<std::optional<std::string>> made(n);
      std::vector<StringRef> texts;
      for (size_t i = 0; i < n; ++i)
        if (std::string text; plan.makeText(i, text))
          made[i] = std::move(text);
      for (const std::optional<std::string> &text : made)
        if (text)
          texts.push_back(*text);
      if (TestOracle *oracle = tester.answeringOracle(context); oracle && oracle->takesGuesses()) {
        // Guesses made before are superseded, but for these (asked for now)
        // and those made again below.
        oracle->supersedeGuesses();
        guessAfterEvery(plan, kind, made, expectAll && n > 1, tester, context);
      }
      std::vector<SearchPlan::Verdict> results(texts.size(), {Tester::Untested, 0});
      {
        std::function<bool(std::string &)> path;
        IdleGuesses idle(tester, context, [&](std::string &text) {
          if (!path)
            path = unchangedPathOf(plan.copy());
          return path(text);
        });
        tester.isInteresting(context, texts, results);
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
      std::function<bool(std::string &)> path;
      IdleGuesses idle(tester, context, [&](std::string &text) {
        if (!path)
          path = unchangedPathOf(plan.copy());
        return path(text);
      });
      found = tester.findFirstInteresting(
          context, n, [&](size_t i, std::string &text) { return plan.makeText(i, text); },
          [&](size_t outcome) { guessAfter(plan, outcome, n, tester, context); });
    }
    plan.advance(found ? std::optional<size_t>(found->first) : std::nullopt, found ? found->second : 0);
    kept |= bool(found);
  }
  return kept;
}
