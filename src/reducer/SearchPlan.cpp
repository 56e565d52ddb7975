//===- SearchPlan.cpp - A search written once, and its lookahead -----------===//
//
// The lookahead drives copies of the plan; the plan itself is only asked
// for its candidates and told its verdicts, so a one-job run asks exactly
// what the plan offers, in its order.
//
//===----------------------------------------------------------------------===//
#include "vorl/reducer/SearchPlan.h"
#include "vorl/host/ir/AsmPrinter.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/reducer/OpRemoval.h"
#include "vorl/reducer/TestOracle.h"
#include "vorl/reducer/Tester.h"

#include <algorithm>
#include <chrono>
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

/// A plan that keeps something alive, as its copies do.
class KeepingPlan : public SearchPlan {
public:
  KeepingPlan(std::unique_ptr<SearchPlan> plan, std::shared_ptr<const void> alive)
      : plan(std::move(plan)), alive(std::move(alive)) {}
  StepKind kind() override { return plan->kind(); }
  size_t count() override { return plan->count(); }
  OwningOpRef<ModuleOp> make(size_t i) override { return plan->make(i); }
  bool makeText(size_t i, std::string &text) override { return plan->makeText(i, text); }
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
  bool makeText(size_t i, std::string &text) override { return plans.back()->makeText(i, text); }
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

/// The time spent making guesses for one outcome, against what the oracle
/// affords: told on the way out how long one took.
class GuessClock {
public:
  explicit GuessClock(TestOracle &oracle) : oracle(oracle), start(std::chrono::steady_clock::now()) {}
  ~GuessClock() {
    if (made)
      oracle.noteGuessCost(spentUs() / double(made));
  }
  GuessClock(const GuessClock &) = delete;
  GuessClock &operator=(const GuessClock &) = delete;
  /// Whether another guess is worth making; counts it as made if so.
  bool another() {
    if (!affords())
      return false;
    ++made;
    return true;
  }
  /// Whether one is, without counting it (before a copy to make it from).
  bool affords() const { return oracle.affordsGuess(spentUs()); }

private:
  double spentUs() const {
    return double(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  }
  TestOracle &oracle;
  std::chrono::steady_clock::time_point start;
  size_t made = 0;
};

/// Guesses printed as the tester prints them, handed to the oracle the
/// nearest last; what the oracle already knows is not handed again.
class Guesses {
public:
  explicit Guesses(TestOracle &oracle) : oracle(oracle) {}
  std::optional<Tester::Interestingness> known(StringRef text) { return oracle.knownVerdict(text); }
  /// `text`, unless its verdict is known.
  bool addUnknown(std::string text) {
    if (known(text))
      return false;
    add(std::move(text));
    return true;
  }
  void add(std::string text) { texts.push_back(oracle.prepareGuess(std::move(text))); }
  void add(PreparedGuess guess) { texts.push_back(std::move(guess)); }
  size_t size() const { return texts.size(); }
  /// Hands them over, the first last.
  void hand() {
    for (size_t i = texts.size(); i-- > 0;)
      oracle.speculatePrepared(std::move(texts[i]));
  }

private:
  TestOracle &oracle;
  std::vector<PreparedGuess> texts; ///< as the oracle keeps them till handed
};

/// How an Every step of several candidates went, as far as guessing the
/// next one goes: none interesting, all, or one alone (`one`).
struct EveryOutcome {
  enum Kind { None, All, One } kind = None;
  size_t one = 0;
  /// Whether candidate `i` is interesting in this outcome.
  bool interesting(size_t i) const { return kind == All || (kind == One && i == one); }
  bool operator==(const EveryOutcome &) const = default;
  /// The outcome of `verdicts`, if it is one of these.
  static std::optional<EveryOutcome> of(ArrayRef<SearchPlan::Verdict> verdicts) {
    size_t interesting = 0, last = 0;
    for (size_t i = 0; i < verdicts.size(); ++i)
      if (verdicts[i].first == Tester::Interesting) {
        ++interesting;
        last = i;
      }
    if (interesting == 0)
      return EveryOutcome{};
    if (interesting == verdicts.size())
      return EveryOutcome{All, 0};
    if (interesting == 1)
      return EveryOutcome{One, last};
    return std::nullopt;
  }
};

/// The candidates a plan asks for should it keep none of them (or, for its
/// Every steps, should they go as `likely`), one at a time.
struct UnchangedPath {
  /// Its own copy of the plans that follow, which a chained `plan` views
  /// (declared first: it goes last).
  std::shared_ptr<FollowingPlans> following;
  std::unique_ptr<SearchPlan> plan;
  EveryOutcome likely;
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
          if (likely.interesting(i) && kind == SearchPlan::StepKind::Every)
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

/// `path`'s candidates printed one at a time into the text given (false: no
/// more).
std::function<bool(std::string &)> textsOf(std::shared_ptr<UnchangedPath> path) {
  return [path](std::string &text) {
    return path->next([&](SearchPlan &plan, size_t i) -> std::optional<size_t> {
      text.clear();
      return plan.makeText(i, text) ? std::optional<size_t>(text.size()) : std::nullopt;
    });
  };
}

/// The candidates `plan` asks for should it keep none of them (see
/// UnchangedPath), as text.
std::function<bool(std::string &)> unchangedPathOf(std::unique_ptr<SearchPlan> plan, EveryOutcome likely = {}) {
  auto path = std::make_shared<UnchangedPath>();
  path->plan = std::move(plan);
  path->likely = likely;
  return textsOf(std::move(path));
}

/// The path of a copy of `plan` followed by `following` (its own copy of
/// it: the path may outlive the caller's).
std::shared_ptr<UnchangedPath> pathAhead(const SearchPlan &plan, const FollowingPlans &following) {
  auto path = std::make_shared<UnchangedPath>();
  if (following) {
    path->following = std::make_shared<FollowingPlans>(following);
    path->plan = aheadCopy(plan, *path->following);
  } else {
    path->plan = plan.copy();
  }
  return path;
}

/// Hands `oracle` what `plan` asks next should its current step (of
/// `count` candidates) keep candidate `outcome` first, or (`outcome` ==
/// `count`) none: for a kept one, the chain in which every later step keeps
/// its first candidate not known to fail (one known to be interesting is
/// kept untested), with the first step's second candidate too; for none,
/// the path on which nothing more is kept. The nearest is handed last.
void guessAfter(const SearchPlan &plan, const FollowingPlans &following, size_t outcome, size_t count,
                TestOracle &oracle) {
  GuessClock clock(oracle);
  if (!clock.affords())
    return;
  std::unique_ptr<SearchPlan> next = aheadCopy(plan, following);
  Guesses guesses(oracle);
  if (outcome == count) {
    next->advance(std::nullopt, 0);
    std::function<bool(std::string &)> path = unchangedPathOf(std::move(next));
    // Known ones are passed over, up to as many again.
    std::string guess;
    for (size_t made = 0; guesses.size() < 2 * guessesPerOutcome && made < 4 * guessesPerOutcome && clock.another();
         ++made)
      if (path(guess))
        (void)guesses.addUnknown(std::move(guess));
      else
        break;
    guesses.hand();
    return;
  }
  next->advance(outcome, 0);
  std::string text;
  // Known ones are passed over, up to a few times as many made in all.
  size_t budget = 4 * guessesPerOutcome;
  for (size_t depth = 0; guesses.size() < guessesPerOutcome && budget; ++depth) {
    size_t n = next->count();
    if (!n || next->kind() != SearchPlan::StepKind::FirstKept)
      break;
    std::optional<size_t> keep;
    size_t unknown = 0;
    for (size_t k = 0; k < n && guesses.size() < guessesPerOutcome && budget && clock.another(); ++k, --budget) {
      if (text.clear(); !next->makeText(k, text))
        continue;
      std::optional<Tester::Interestingness> verdict = guesses.known(text);
      if (verdict == Tester::Uninteresting)
        continue;
      if (!keep)
        keep = k;
      if (verdict)
        break;
      guesses.add(std::move(text));
      if (++unknown == (depth == 0 ? 2 : 1))
        break;
    }
    if (!keep)
      break;
    next->advance(*keep, 0);
  }
  guesses.hand();
}

/// Hands `oracle` what `plan` asks next after its current step, of `kind`
/// (not FirstKept) and with the candidates `made`: a Check step's candidates
/// taken as interesting; for an Every step, each candidate alone found
/// interesting, all of them, and none; the likeliest (as the last step of
/// several went, `likely`) last and followed furthest, along the path on
/// which the steps go that way too. What the oracle knows already is left
/// out.
void guessAfterEvery(const SearchPlan &plan, const FollowingPlans &following, SearchPlan::StepKind kind,
                     ArrayRef<std::optional<std::string>> made, EveryOutcome likely, TestOracle &oracle) {
  std::vector<size_t> sizes(made.size(), 0);
  for (size_t i = 0; i < made.size(); ++i)
    if (made[i])
      sizes[i] = made[i]->size();
  std::vector<EveryOutcome> kinds;
  if (kind == SearchPlan::StepKind::Every) {
    if (made.size() > 1)
      for (size_t i = made.size(); i-- > 0;)
        if (made[i])
          kinds.push_back({EveryOutcome::One, i});
    kinds.push_back({EveryOutcome::None, 0});
    kinds.push_back({EveryOutcome::All, 0});
    // The likeliest last.
    auto it = std::find(kinds.begin(), kinds.end(), likely);
    if (it != kinds.end())
      std::rotate(it, it + 1, kinds.end());
  } else {
    kinds.push_back({EveryOutcome::All, 0});
  }
  std::vector<std::vector<SearchPlan::Verdict>> outcomes;
  for (const EveryOutcome &outcome : kinds) {
    std::vector<SearchPlan::Verdict> &verdicts = outcomes.emplace_back(made.size(), SearchPlan::Verdict{Tester::Uninteresting, 0});
    for (size_t i = 0; i < made.size(); ++i)
      if (made[i] && outcome.interesting(i))
        verdicts[i] = {Tester::Interesting, sizes[i]};
  }
  // By priority: the likeliest outcome's next three steps (at 8 jobs and
  // steps of two, three beat two and did as well as four), then what each
  // other one asks next (only that), then the likeliest's further steps.
  // Made in that order, so that guesses dear to make go to the likeliest.
  std::vector<std::vector<PreparedGuess>> chains(outcomes.size());
  std::vector<std::function<bool(std::string &)>> paths(outcomes.size());
  std::vector<size_t> tried(outcomes.size(), 0);
  std::string text;
  GuessClock clock(oracle);
  // Grows outcome `o`'s chain to `limit` guesses, known ones passed over up
  // to `limit` times more made in all.
  auto extend = [&](size_t o, size_t limit) {
    while (chains[o].size() < limit && tried[o] < 2 * limit && clock.another()) {
      if (!paths[o]) {
        std::unique_ptr<SearchPlan> next = aheadCopy(plan, following);
        next->advanceEvery(outcomes[o]);
        paths[o] = unchangedPathOf(std::move(next), likely);
      }
      ++tried[o];
      if (!paths[o](text))
        return;
      if (!oracle.knownVerdict(text))
        chains[o].push_back(oracle.prepareGuess(std::move(text)));
    }
  };
  size_t last = outcomes.size() - 1;
  extend(last, std::min(guessesPerOutcome, 3 * made.size()));
  for (size_t o = last; o-- > 0;)
    extend(o, made.size());
  extend(last, guessesPerOutcome);
  // Handed in the same order, the first last.
  Guesses ranked(oracle);
  std::vector<PreparedGuess> &likeliest = chains.back();
  size_t near = std::min(likeliest.size(), 3 * made.size());
  for (size_t i = 0; i < near; ++i)
    ranked.add(std::move(likeliest[i]));
  for (size_t c = chains.size() - 1; c-- > 0;)
    for (PreparedGuess &guess : chains[c])
      ranked.add(std::move(guess));
  for (size_t i = near; i < likeliest.size(); ++i)
    ranked.add(std::move(likeliest[i]));
  ranked.hand();
}
} // namespace

std::unique_ptr<SearchPlan> vorl::keepingAlive(std::unique_ptr<SearchPlan> plan, std::shared_ptr<const void> alive) {
  return std::make_unique<KeepingPlan>(std::move(plan), std::move(alive));
}

std::function<OwningOpRef<ModuleOp>()> vorl::unchangedPath(const SearchPlan &plan, const FollowingPlans &following) {
  std::shared_ptr<UnchangedPath> path = pathAhead(plan, following);
  return [path]() {
    OwningOpRef<ModuleOp> candidate;
    path->next([&](SearchPlan &plan, size_t i) -> std::optional<size_t> {
      candidate = plan.make(i);
      return candidate ? std::optional<size_t>(0) : std::nullopt;
    });
    return candidate;
  };
}

void vorl::guessFirstSteps(const SearchPlan &plan, const FollowingPlans &following, TestOracle &oracle,
                           size_t steps) {
  struct Step {
    std::unique_ptr<SearchPlan> plan; ///< a copy at the step
    SearchPlan::StepKind kind;
    std::vector<std::optional<std::string>> made;
  };
  std::vector<Step> found;
  std::unique_ptr<SearchPlan> at = aheadCopy(plan, following);
  while (found.size() < steps) {
    size_t n = at->count();
    if (!n)
      break;
    SearchPlan::StepKind kind = at->kind();
    std::vector<std::optional<std::string>> made(n);
    std::vector<SearchPlan::Verdict> verdicts(n, {Tester::Uninteresting, 0});
    for (size_t i = 0; i < n; ++i)
      if (std::string text; at->makeText(i, text)) {
        verdicts[i] = {kind == SearchPlan::StepKind::Check ? Tester::Interesting : Tester::Uninteresting, text.size()};
        made[i] = std::move(text);
      }
    if (kind != SearchPlan::StepKind::Check) {
      // The copy stays at the step; the walk goes on as if nothing were kept.
      std::unique_ptr<SearchPlan> next = at->copy();
      found.push_back({std::move(at), kind, std::move(made)});
      at = std::move(next);
    }
    if (kind == SearchPlan::StepKind::FirstKept)
      at->advance(std::nullopt, 0);
    else
      at->advanceEvery(verdicts);
  }
  // The farthest first: the oracle tests the newest first.
  for (size_t s = found.size(); s-- > 0;) {
    Step &step = found[s];
    size_t n = step.made.size();
    if (step.kind == SearchPlan::StepKind::FirstKept)
      guessAfter(*step.plan, {}, 0, n, oracle);
    else
      guessAfterEvery(*step.plan, {}, step.kind, step.made, {}, oracle);
    for (size_t i = n; i-- > 0;)
      if (step.made[i] && !oracle.knownVerdict(*step.made[i]))
        oracle.speculate(*step.made[i]);
  }
}

IdlePath::IdlePath(const Tester &tester, VORLContext &context, const SearchPlan &plan, const FollowingPlans &following)
    : oracle(tester.answeringOracle(context)) {
  if (!oracle)
    return;
  auto path = std::make_shared<std::function<bool(std::string &)>>();
  oracle->pushIdleGuesses([&plan, &following, path](std::string &text) {
    if (!*path)
      *path = textsOf(pathAhead(plan, following));
    return (*path)(text);
  });
}

IdlePath::~IdlePath() {
  if (oracle)
    oracle->popIdleGuesses();
}

bool vorl::runSearchPlan(SearchPlan &plan, const Tester &tester, VORLContext &context,
                         const FollowingPlans &following) {
  bool kept = false;
  TestOracle *oracle = tester.answeringOracle(context);
  bool guessing = oracle && oracle->takesGuesses();
  // How the last Every step of several candidates went: the next such step
  // likely goes the same way (a step of one, like a first-kept one, likely
  // keeps nothing).
  EveryOutcome likely;
  // Once the oracle has failed, nothing more could be kept.
  while (size_t n = oracle && oracle->hasFailed() ? 0 : plan.count()) {
    if (SearchPlan::StepKind kind = plan.kind(); kind != SearchPlan::StepKind::FirstKept) {
      std::vector<std::optional<std::string>> made(n);
      std::vector<StringRef> texts;
      for (size_t i = 0; i < n; ++i)
        if (std::string text; plan.makeText(i, text))
          made[i] = std::move(text);
      for (const std::optional<std::string> &text : made)
        if (text)
          texts.push_back(*text);
      if (guessing) {
        // Guesses made before are superseded, but for these (asked for now)
        // and those made again below.
        oracle->supersedeGuesses();
        guessAfterEvery(plan, following, kind, made, n > 1 ? likely : EveryOutcome{}, *oracle);
      }
      std::vector<SearchPlan::Verdict> results(texts.size(), {Tester::Untested, 0});
      {
        IdlePath idle(tester, context, plan, following);
        tester.isInteresting(context, texts, results);
      }
      std::vector<SearchPlan::Verdict> verdicts(n, {Tester::Uninteresting, 0});
      for (size_t i = 0, j = 0; i < n; ++i)
        if (made[i]) {
          verdicts[i] = results[j++];
          kept |= kind == SearchPlan::StepKind::Every && verdicts[i].first == Tester::Interesting;
        }
      if (kind == SearchPlan::StepKind::Every && n > 1)
        likely = EveryOutcome::of(verdicts).value_or(EveryOutcome{});
      plan.advanceEvery(verdicts);
      continue;
    }
    std::optional<std::pair<size_t, size_t>> found;
    {
      // While jobs idle: what follows if nothing more is kept.
      IdlePath idle(tester, context, plan, following);
      found = tester.findFirstInteresting(
          context, n, [&](size_t i, std::string &text) { return plan.makeText(i, text); },
          [&](size_t outcome) {
            if (guessing)
              guessAfter(plan, following, outcome, n, *oracle);
          });
    }
    plan.advance(found ? std::optional<size_t>(found->first) : std::nullopt, found ? found->second : 0);
    kept |= bool(found);
  }
  return kept;
}
