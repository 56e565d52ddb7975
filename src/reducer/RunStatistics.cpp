//===- RunStatistics.cpp - What each pass of a reduction did ----------------===//
#include "vorl/reducer/RunStatistics.h"

#include "vorl/host/pass/Pass.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/support/raw_ostream.h"

#include <algorithm>
#include <cstdio>

using namespace vorl;

// Goes through the vector constructor, so null entries are dropped here too.
ObserverList::ObserverList(std::initializer_list<ReductionObserver *> list)
    : ObserverList(std::vector<ReductionObserver *>(list)) {}

// Null entries are left out, so a caller can list observers that may be absent, and the forwarding
// methods need no check. Events reach the observers in the order of the list.
ObserverList::ObserverList(const std::vector<ReductionObserver *> &list) {
  for (ReductionObserver *observer : list)
    if (observer)
      observers.push_back(observer);
}

void ObserverList::passStarted(StringRef pass, unsigned round) {
  for (ReductionObserver *observer : observers)
    observer->passStarted(pass, round);
}

void ObserverList::passDetails(Pass &pass) {
  for (ReductionObserver *observer : observers)
    observer->passDetails(pass);
}

void ObserverList::testFinished(const TestReport &report) {
  for (ReductionObserver *observer : observers)
    observer->testFinished(report);
}

void ObserverList::newBest(StringRef text, size_t previousBytes, StringRef pass) {
  for (ReductionObserver *observer : observers)
    observer->newBest(text, previousBytes, pass);
}

// Forwards the shared pointer itself, so an observer can hold on to the text without copying it.
void ObserverList::newBestShared(const std::shared_ptr<const std::string> &text, size_t previousBytes,
                                 StringRef pass) {
  for (ReductionObserver *observer : observers)
    observer->newBestShared(text, previousBytes, pass);
}

// Seconds since the first pass started, or 0 before that.
double RunStatistics::now() const {
  return started ? std::chrono::duration<double>(Clock::now() - start).count() : 0.0;
}

double RunStatistics::getSeconds() const {
  // Once finished, the time stands still at the end of the last stint, however much later it is
  // asked for.
  if (finished)
    return stints.empty() ? 0.0 : stints.back().end;
  return now();
}

// The first call starts the clock. Each later one ends the stint before at the very moment the new
// one starts, so the stints follow each other without gaps.
void RunStatistics::passStarted(StringRef pass, unsigned round) {
  if (!started) {
    started = true;
    start = Clock::now();
  }
  double at = now();
  if (!stints.empty())
    stints.back().end = at;
  Stint stint;
  stint.pass = pass.str();
  stint.round = round;
  stint.start = stint.end = at;
  // The tests run before this stint, which place its band on an axis of tests.
  stint.testsBefore = tests;
  stints.push_back(std::move(stint));
  finished = false;
}

namespace {
std::string printed(detail::PassOptions::OptionBase &option) {
  std::string text;
  raw_string_ostream os(text);
  option.print(os);
  os.flush();
  return text;
}
} // namespace

// Adds to the name of the latest stint, so it has to follow that pass's passStarted(). With an
// option printed as max=3, a pass named p becomes p{max=3}, and getPassTotals() then counts it
// apart from a plain p.
void RunStatistics::passDetails(Pass &pass) {
  if (stints.empty())
    return;
  // The options that tell one run of a pass from another: those set to
  // other than their defaults, except the test's (the same everywhere).
  std::unique_ptr<Pass> plain;
  // A fresh instance shows the default values. For a pass that is not registered there is nothing
  // to compare with, and every option that prints as something is kept.
  if (const PassInfo *info = lookupPassInfo(pass.getArgument()))
    plain = info->factory();
  std::string options;
  for (detail::PassOptions::OptionBase *option : pass.getPassOptions().getOptions()) {
    if (option->getArgStr() == "test" || option->getArgStr() == "test-arg")
      continue;
    std::string text = printed(*option);
    if (plain)
      for (detail::PassOptions::OptionBase *other : plain->getPassOptions().getOptions())
        if (other->getArgStr() == option->getArgStr() && printed(*other) == text)
          text.clear();
    if (!text.empty())
      options += (options.empty() ? "" : " ") + text;
  }
  if (!options.empty())
    stints.back().pass += "{" + options + "}";
}

void RunStatistics::testFinished(const TestReport &report) {
  if (sizes.empty())
    sizes.push_back({0.0, 0, report.bytes}); // the preflight's first answer is the input
  // Answers from the cache are counted apart and do not advance `tests`, so they take no room on
  // an axis of tests.
  if (report.cacheHit) {
    ++cacheHits;
  } else {
    ++tests;
  }
  if (stints.empty())
    return;
  Stint &stint = stints.back();
  ++(report.cacheHit ? stint.cacheHits : stint.tests);
  stint.end = now();
}

void RunStatistics::newBest(StringRef text, size_t previousBytes, StringRef) {
  // If no test has been reported yet, the previous size stands in as the starting point, so the
  // list still begins with the size before the first step.
  if (sizes.empty())
    sizes.push_back({0.0, 0, previousBytes});
  sizes.push_back({now(), tests, text.size()});
  if (stints.empty())
    return;
  ++stints.back().kept;
  // A new best that is not smaller adds nothing: going from 500 to 480 bytes adds 20, and from 480
  // to 490 adds 0, where an unsigned difference would wrap.
  stints.back().bytesRemoved += previousBytes > text.size() ? previousBytes - text.size() : 0;
}

void RunStatistics::finish() {
  // A second call does not move the end, so the times stay those of the first.
  if (!stints.empty() && !finished)
    stints.back().end = now();
  finished = true;
}

std::vector<RunStatistics::PassTotals> RunStatistics::getPassTotals() const {
  std::vector<PassTotals> totals;
  double until = getSeconds();
  for (size_t i = 0; i < stints.size(); ++i) {
    const Stint &s = stints[i];
    // Stints are grouped by their full name, options included, in the order in which the names
    // first appear.
    auto it = std::find_if(totals.begin(), totals.end(), [&](const PassTotals &t) { return t.pass == s.pass; });
    if (it == totals.end()) {
      totals.push_back(PassTotals{s.pass});
      // Taken anew because push_back may have moved the elements.
      it = totals.end() - 1;
    }
    ++it->rounds;
    it->tests += s.tests;
    it->cacheHits += s.cacheHits;
    it->kept += s.kept;
    it->bytesRemoved += s.bytesRemoved;
    // The running stint lasts until now.
    it->seconds += (i + 1 == stints.size() && !finished ? until : s.end) - s.start;
  }
  return totals;
}

void RunStatistics::printTable(raw_ostream &os, StringRef prefix) const {
  std::vector<PassTotals> totals = getPassTotals();
  PassTotals all{"total"};
  size_t width = 4;
  for (const PassTotals &t : totals) {
    width = std::max(width, t.pass.size());
    all.add(t);
  }
  char line[160];
  // Only the number columns go through the fixed buffer; the name is written separately and padded
  // to the widest, so a long one is not cut.
  auto row = [&](const std::string &name, const std::string &rounds, const PassTotals &t) {
    std::snprintf(line, sizeof(line), "  %6s %7llu %7llu %6llu %13zu %9.2fs\n", rounds.c_str(),
                  (unsigned long long)t.tests, (unsigned long long)t.cacheHits, (unsigned long long)t.kept,
                  t.bytesRemoved, t.seconds);
    os << prefix << name << std::string(width - name.size(), ' ') << line;
  };
  // The widths match those of the rows: the time column's 10 are the 9 digits and the "s" there.
  std::snprintf(line, sizeof(line), "  %6s %7s %7s %6s %13s %10s\n", "rounds", "tests", "cached", "kept",
                "bytes removed", "time");
  os << prefix << "pass" << std::string(width - 4, ' ') << line;
  for (const PassTotals &t : totals)
    row(t.pass, std::to_string(t.rounds), t);
  // The rounds stay blank, as passes share rounds and their sum would mean little.
  row(all.pass, "", all);
}
