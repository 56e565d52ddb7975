// Reductions of random modules under random tests; see RandomReduction.h.
#include "RandomReduction.h"

#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/reducer/ReductionDriver.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace vorl::testing {
namespace {

/// The lines of `text`, without their indentation.
std::vector<StringRef> trimmedLines(StringRef text) {
  // The returned pieces point into `text`, so they are valid only while its buffer lives. The loop
  // ends when nothing is left after a newline, so "a\nb\n" gives two lines and no empty third one.
  std::vector<StringRef> lines;
  while (!text.empty()) {
    auto [line, rest] = text.split('\n');
    lines.push_back(line.ltrim());
    text = rest;
  }
  return lines;
}

/// The op name of a printed line ("" for labels and closing braces), and
/// the number of results it defines.
StringRef opName(StringRef line, unsigned *numResults = nullptr) {
  // A result list is counted by its commas: "%0, %1 = x.op" has one comma before " = ", hence two
  // results. A "%" line without " = " returns early and leaves `*numResults` as the caller set it,
  // which is why callers start from 0.
  unsigned results = 0;
  if (line.starts_with("%")) {
    size_t eq = line.find(" = ");
    if (eq == StringRef::npos)
      return "";
    results = 1 + unsigned(std::count(line.begin(), line.begin() + eq, ','));
    line = line.substr(eq + 3);
  }
  if (numResults)
    *numResults = results;
  // The name ends at the first space or opening bracket. Requiring a dot is what rejects labels
  // such as "^bb1:" and lines such as "}", since op names have the form dialect.op.
  size_t end = line.find_first_of(" (<[{");
  StringRef name = line.substr(0, end);
  return name.contains('.') ? name : StringRef();
}

// Compares whole names, one op per printed line, so counting "x.a" does not pick up "x.ab".
unsigned countOps(StringRef text, StringRef name) {
  unsigned n = 0;
  for (StringRef line : trimmedLines(text))
    n += opName(line) == name;
  return n;
}

/// Ops, and values defined by ops.
void countAll(StringRef text, unsigned &ops, unsigned &values) {
  // Both outputs are reset here, so callers may pass uninitialized variables. Every line with a
  // dotted name counts, builtin.module and fn.def included, unlike in the list of names that
  // propertiesOf picks from.
  ops = values = 0;
  for (StringRef line : trimmedLines(text)) {
    unsigned results = 0;
    if (!opName(line, &results).empty())
      ++ops, values += results;
  }
}

/// A label of a block other than the first of its region, with arguments.
bool hasBlockArgument(StringRef text) {
  // "^bb1(%3: i32):" counts, "^bb2:" does not, and "^bb0(" is skipped because the first block of a
  // region takes its arguments from the enclosing op rather than from a branch.
  for (StringRef line : trimmedLines(text))
    if (line.starts_with("^bb") && !line.starts_with("^bb0(") && line.contains('('))
      return true;
  return false;
}

/// A successor list that names one block twice.
bool namesABlockTwice(StringRef text) {
  for (StringRef line : trimmedLines(text)) {
    // `open` is the space before the bracket, so `open + 2` is the first '^'. In " [^bb1(%0),
    // ^bb2, ^bb1]" the depth count skips what stands in parentheses, the targets are ^bb1, ^bb2,
    // ^bb1, and the third equals the first.
    size_t open = line.find(" [^");
    if (open == StringRef::npos)
      continue;
    std::vector<StringRef> targets;
    int depth = 0;
    for (size_t i = open + 2; i < line.size() && line[i] != ']'; ++i) {
      if (line[i] == '(')
        ++depth;
      else if (line[i] == ')')
        --depth;
      else if (line[i] == '^' && depth == 0)
        targets.push_back(line.substr(i, line.find_first_of("(,]", i) - i));
    }
    // Each target is compared with the ones before it only. The names are cut at '(' or ',', so
    // two uses of a block match even when they pass different arguments.
    for (size_t i = 0; i < targets.size(); ++i)
      if (std::find(targets.begin(), targets.begin() + i, targets[i]) != targets.begin() + i)
        return true;
  }
  return false;
}

/// Whether `name` is an op of `text` (a whole name, not a prefix of one).
bool hasOp(StringRef text, StringRef name) { return countOps(text, name) > 0; }

unsigned callsWithResults(StringRef text, unsigned n) {
  unsigned count = 0;
  for (StringRef line : trimmedLines(text)) {
    unsigned results = 0;
    count += opName(line, &results) == "fn.call" && results == n;
  }
  return count;
}

// The description is more than a label: makeRandomTest recognizes properties that demand an
// absence by its leading "lacks". `holds` must own whatever it captures, because it is called long
// after propertiesOf has returned.
struct Property {
  std::string description;
  std::function<bool(StringRef)> holds;
};

/// The properties that hold on `input`.
std::vector<Property> propertiesOf(const std::string &input, Choices &choices) {
  // Each property is built from what is counted or found in `input`, so any combination of them
  // holds there. The picks are made in a fixed order, so adding or moving one changes the test
  // that a given seed produces.
  std::vector<Property> found;
  std::vector<std::string> names;
  std::vector<std::string> constantsSeen;
  for (StringRef line : trimmedLines(input)) {
    StringRef name = opName(line);
    // Names are kept once, in order of first appearance, so a frequent op is no likelier to be
    // picked than a rare one. The module and function ops are left out of this list.
    if (!name.empty() && name != "builtin.module" && name != "fn.def" &&
        std::find(names.begin(), names.end(), name.str()) == names.end())
      names.push_back(name.str());
    if (name == "num.const") {
      size_t at = line.find("<value = ");
      // Cuts out the text from "<value = " through the closing '>', for example "<value = 7 :
      // i32>". The type is part of it, so equal numbers of different types are separate constants.
      std::string constant = line.substr(at, line.find('>', at) + 1 - at).str();
      if (std::find(constantsSeen.begin(), constantsSeen.end(), constant) == constantsSeen.end())
        constantsSeen.push_back(constant);
    }
  }
  if (!names.empty()) {
    std::string name = names[choices.pick(unsigned(names.size()))];
    found.push_back({"keeps a '" + name + "'", [name](StringRef t) { return hasOp(t, name); }});
    // A second, independent pick, which may give the same name again. The exact count rejects
    // candidates that add such an op as well as those that remove one.
    name = names[choices.pick(unsigned(names.size()))];
    unsigned count = countOps(input, name);
    found.push_back({"has exactly " + std::to_string(count) + " '" + name + "'",
                     [name, count](StringRef t) { return countOps(t, name) == count; }});
  }
  for (unsigned n = 0; n < 4; ++n)
    if (unsigned count = callsWithResults(input, n)) {
      // With 3 matching calls the pick gives 0 to 2, so the threshold is 1 to 3: never trivially
      // true and never above what the input has.
      unsigned atLeast = 1 + choices.pick(count);
      found.push_back({"has " + std::to_string(atLeast) + " calls of " + std::to_string(n) + " results",
                       [n, atLeast](StringRef t) { return callsWithResults(t, n) >= atLeast; }});
    }
  if (hasBlockArgument(input))
    found.push_back({"keeps a block argument", [](StringRef t) { return hasBlockArgument(t); }});
  for (const char *branch : {"ctl.br", "ctl.cond_br", "x.switch", "x.jump"})
    if (hasOp(input, branch))
      found.push_back({std::string("keeps a '") + branch + "'",
                       [name = std::string(branch)](StringRef t) { return hasOp(t, name); }});
  if (namesABlockTwice(input))
    found.push_back({"keeps a branch naming a block twice", [](StringRef t) { return namesABlockTwice(t); }});
  if (!constantsSeen.empty()) {
    // The property is a plain text search, so the constant may survive on another line or on
    // another op.
    std::string constant = constantsSeen[choices.pick(unsigned(constantsSeen.size()))];
    found.push_back({"keeps the constant '" + constant + "'", [constant](StringRef t) { return t.contains(constant); }});
  }
  unsigned ops, values;
  countAll(input, ops, values);
  // The guards on `values` and `ops` are needed because Choices::pick requires n > 0.
  if (values) {
    unsigned atLeast = 1 + choices.pick(values);
    found.push_back({"defines at least " + std::to_string(atLeast) + " values", [atLeast](StringRef t) {
                       unsigned o, v;
                       countAll(t, o, v);
                       return v >= atLeast;
                     }});
  }
  if (ops) {
    // Not monotone: of two smaller candidates one may be interesting and
    // the other not.
    found.push_back({"has an " + std::string(ops % 2 ? "odd" : "even") + " number of ops",
                     [parity = ops % 2](StringRef t) {
                       // With 7 ops in the input the parity is odd: a candidate with 6 fails while
                       // a smaller one with 5 passes.
                       unsigned o, v;
                       countAll(t, o, v);
                       return o % 2 == parity;
                     }});
    unsigned atLeast = 1 + choices.pick(ops);
    found.push_back({"has at least " + std::to_string(atLeast) + " ops", [atLeast](StringRef t) {
                       unsigned o, v;
                       countAll(t, o, v);
                       return o >= atLeast;
                     }});
  }
  // What reductions make and the input lacks, kept out: the reductions must
  // find another way.
  for (const char *made : {"num.const <value = 0 : i32>", "fn.ret\n", "-> ()>", "ctl.br [", "<value = 1 : i1>",
                           "fn.call <callee"})
    if (!StringRef(input).contains(made))
      found.push_back({std::string("lacks '") + made + "'", [s = std::string(made)](StringRef t) {
                         return !t.contains(s);
                       }});
  // The "lacks" properties are appended last. makeRandomTest relies on that order to find where
  // the others end, so new properties that keep something belong before them.
  return found;
}

std::string printed(Operation *op) {
  std::string text;
  raw_string_ostream os(text);
  op->print(os);
  return text;
}

/// Records the sequence of best results.
struct BestRecorder : ReductionObserver {
  void newBest(StringRef text, size_t, StringRef) override { bests.push_back(text.str()); }
  std::vector<std::string> bests;
};

/// What one run gave, for comparing job counts.
struct Outcome {
  std::string best;
  // In a check-minimal run these are the findings with their sizes instead of successive best
  // texts, so checkReduction can compare job counts in the same way for both.
  std::vector<std::string> bests;
};

const char *statusName(ReductionStatus status) {
  switch (status) {
  case ReductionStatus::Reduced: return "reduced";
  case ReductionStatus::NotInteresting: return "not interesting";
  case ReductionStatus::TimedOutOnInput: return "timed out on the input";
  case ReductionStatus::TestFailed: return "test failed";
  case ReductionStatus::PipelineFailed: return "pipeline failed";
  }
  // Reached only for a value outside the cases above.
  return "?";
}

/// One run at `jobs`; "" or what went wrong.
std::string runOnce(VORLContext &context, const std::string &input, const std::string &reduction,
                    const RandomTest &test, unsigned jobs, bool cache, Outcome &outcome) {
  ScopedDiagnosticHandler diagnostics(&context);
  OwningOpRef<ModuleOp> module = parseSourceString(input, &context, "input.vorl");
  if (!module)
    return "the input does not parse:\n" + diagnostics.str();
  // The test may be called from several threads when `jobs` is above 1. The lock guards both sets
  // and also makes the calls of `test.holds` run one at a time. These locals are declared before
  // the driver, so they outlive it and the references captured below stay valid.
  std::mutex mutex;
  std::set<std::string> interesting, shown;
  ReductionOptions options;
  options.testProgram = "in-process";
  options.jobs = jobs;
  options.cache = cache;
  // "check-minimal" is not a pipeline but selects driver.checkMinimal below, so it must not reach
  // options.pipeline. An empty reduction is passed on as it is.
  bool minimality = reduction == "check-minimal";
  if (!minimality)
    options.pipeline = reduction;
  // Returns 1 for interesting and 0 for not. Every text is recorded in `shown` before it is
  // judged, so the check of candidates further down covers the rejected ones too.
  options.inProcessTest = [&](StringRef text) {
    std::lock_guard<std::mutex> lock(mutex);
    shown.insert(text.str());
    if (!test.holds(text))
      return 0;
    interesting.insert(text.str());
    return 1;
  };
  BestRecorder recorder;
  ReductionDriver driver(context, options, &recorder);
  ReductionStatus status;
  if (minimality) {
    MinimalityReport report = driver.checkMinimal(module.get(), status);
    for (const MinimalityFinding &finding : report.findings) {
      outcome.bests.push_back(finding.description + " (" + std::to_string(finding.size) + " bytes)");
      // A change of equal size is accepted; only one that prints larger than the input is a
      // problem.
      if (finding.size > input.size())
        return "the minimality check lists a change that prints larger: " + outcome.bests.back();
    }
    // Compares text with text, so `input` must already be in printed form, as canonicalText gives
    // it. Otherwise mere formatting would be reported as a change.
    if (status == ReductionStatus::Reduced && printed(module.get().getOperation()) != input)
      return "the minimality check changed its module:\n" + printed(module.get().getOperation());
  } else {
    status = driver.run(module.get());
    outcome.bests = recorder.bests;
  }
  // NotInteresting is a failure here as well, because checkReduction has already made sure that
  // the test holds on the input.
  if (status != ReductionStatus::Reduced)
    return std::string("the run ended with '") + statusName(status) + "': " + driver.getError() + "\n" +
           diagnostics.str();
  if (failed(verify(module.get().getOperation())))
    return "the module left in place does not verify:\n" + diagnostics.str() + printed(module.get().getOperation());
  // The driver ends with this function, so the outcome keeps its own copy.
  const std::string &best = driver.getBest();
  outcome.best = best;
  // A host that runs a pass itself keeps the module the pass leaves.
  std::string inPlace = printed(module.get().getOperation());
  if (!test.holds(inPlace))
    return "the module left in place is not interesting:\n" + inPlace;
  if (inPlace.size() > input.size())
    return "the module left in place is larger than the input:\n" + inPlace;
  if (best.size() > input.size())
    return "the result is larger than the input:\n" + best;
  if (!test.holds(best))
    return "the result is not interesting:\n" + best;
  // A result equal to the input is exempt, since a run that finds nothing better ends with it.
  // Anything else must have passed the test during this very run, as the sets start empty each
  // time.
  if (best != input && !interesting.count(best))
    return "the result was never shown to the test:\n" + best;
  // Candidates are printed from reused pieces of the module they edit: each
  // must be what printing the module it describes gives.
  for (const std::string &text : shown) {
    OwningOpRef<ModuleOp> candidate = parseSourceString(text, &context, "candidate.vorl");
    if (!candidate)
      return "a candidate shown to the test does not parse and verify:\n" + diagnostics.str() + text;
    if (printed(candidate.get().getOperation()) != text)
      return "a candidate shown to the test does not print as it was read:\n" + text;
  }
  // Repeated for the result because it can be the input itself, which need not be among the shown
  // texts.
  OwningOpRef<ModuleOp> reparsed = parseSourceString(best, &context, "result.vorl");
  if (!reparsed)
    return "the result does not parse and verify:\n" + diagnostics.str() + best;
  if (printed(reparsed.get().getOperation()) != best)
    return "the result does not print as it was read:\n" + best;
  return "";
}
} // namespace

RandomTest makeRandomTest(Choices &choices, const std::string &input) {
  std::vector<Property> properties = propertiesOf(input, choices);
  RandomTest test;
  std::vector<std::function<bool(StringRef)>> chosen;
  // The first keeps something (an empty module lacks everything).
  size_t keeping = 0;
  // `keeping` becomes the number of properties before the first "lacks" one.
  while (keeping < properties.size() && !StringRef(properties[keeping].description).starts_with("lacks"))
    ++keeping;
  // Takes one to three properties, fewer if they run out. With 12 properties of which 9 keep
  // something, the first index is drawn from 0 to 8 and the next from the 11 left. `keeping` is
  // not updated after the erase, which is fine because it is used only while `chosen` is empty.
  for (unsigned n = 1 + choices.pick(3); n > 0 && !properties.empty(); --n) {
    size_t i = choices.pick(unsigned(chosen.empty() && keeping ? keeping : properties.size()));
    test.description += (test.description.empty() ? "" : ", ") + properties[i].description;
    chosen.push_back(std::move(properties[i].holds));
    properties.erase(properties.begin() + i);
  }
  // All chosen properties must hold. The list is captured by copy, so the test outlives this call;
  // with an empty list it would accept any text.
  test.holds = [chosen](StringRef text) {
    for (const auto &holds : chosen)
      if (!holds(text))
        return false;
    return true;
  };
  return test;
}

// Parsing and printing once gives the form that runOnce compares sizes and texts against. An empty
// string means the text did not parse.
std::string canonicalText(VORLContext &context, const std::string &text) {
  ScopedDiagnosticHandler diagnostics(&context);
  OwningOpRef<ModuleOp> module = parseSourceString(text, &context, "input.vorl");
  return module ? printed(module.get().getOperation()) : std::string();
}

SeededCase makeSeededCase(VORLContext &context, uint64_t seed) {
  // One engine drives the size, the module and then the test, so the order of these steps is part
  // of what a seed means.
  SeededChoices choices(seed);
  RandomModuleOptions options;
  options.extended = true;
  // Seeds divisible by 3 use registered ops only; the others need a context that allows
  // unregistered ones. The op bound is 20 to 79, or 20 to 199 for multiples of 7, so seed 21 gives
  // a registered-only module with the wider bound.
  options.unregistered = seed % 3 != 0;
  options.maxOps = 20 + choices.pick(seed % 7 ? 60 : 180);
  SeededCase made;
  made.input = canonicalText(context, generateRandomModule(choices, options));
  // When the text did not parse, the test is left default-constructed, so callers should look at
  // `input` before using it.
  if (!made.input.empty())
    made.test = makeRandomTest(choices, made.input);
  return made;
}

const std::vector<std::string> &checkedReductions() {
  // Built once and shared by all callers. The entries are pipeline texts except for
  // "check-minimal", which runOnce treats specially, and "", which checkReduction reports as the
  // default pipeline.
  static const std::vector<std::string> reductions = {
      "builtin.module(reduction-tree)",
      "builtin.module(opt-reduction-pass{opt-pass=canonicalize})",
      "builtin.module(opt-reduction-pass{opt-pass=cse})",
      "builtin.module(opt-reduction-pass{opt-pass=symbol-dce})",
      "builtin.module(delta-reduction)",
      "builtin.module(structural-reduction)",
      "",
      // The default pipeline of a big input (delta-reduction first), on small modules.
      printPipeline(getDefaultPipeline(bigInputBytes)),
      "check-minimal",
  };
  return reductions;
}

std::string checkReduction(VORLContext &context, const std::string &input, const std::string &reduction,
                           const RandomTest &test, unsigned jobs, bool cache, std::string *result) {
  std::string what = "'" + (reduction.empty() ? std::string("the default pipeline") : reduction) + "'" +
                     (cache ? "" : " without the cache") + " under a test that " + test.description;
  if (!test.holds(input))
    return what + ": the test does not hold on the input";
  Outcome one, many;
  // The run with one job is the reference, and its problems are reported before any comparison.
  std::string problem = runOnce(context, input, reduction, test, 1, cache, one);
  if (!problem.empty())
    return what + " at -j 1: " + problem;
  // Stored before the comparison, so a caller gets the single-job result even if the run with more
  // jobs then fails. `result` may be null.
  if (result)
    *result = one.best;
  if (jobs > 1) {
    problem = runOnce(context, input, reduction, test, jobs, cache, many);
    if (!problem.empty())
      return what + " at -j " + std::to_string(jobs) + ": " + problem;
    // The job count must not influence the outcome: first the final text has to agree, then the
    // whole sequence that led to it, which also catches runs that reach the same end by different
    // steps.
    if (many.best != one.best)
      return what + ": -j 1 and -j " + std::to_string(jobs) + " give different results:\n" + one.best + "---\n" +
             many.best;
    if (many.bests != one.bests)
      return what + ": -j 1 and -j " + std::to_string(jobs) + " give different sequences of results (" +
             std::to_string(one.bests.size()) + " and " + std::to_string(many.bests.size()) + ")";
  }
  return "";
}

} // namespace vorl::testing
