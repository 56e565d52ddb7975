//===- CommandLine.cpp - Declarative command-line options ------------------===//
#include "vorl/host/support/CommandLine.h"
#include "vorl/host/support/ErrorHandling.h"
#include "vorl/host/support/raw_ostream.h"

#include <algorithm>
#include <cstdlib>

using namespace vorl;
using namespace vorl::cl;

#ifndef VORL_VERSION_STRING
// Keeps a registry of options per subcommand and runs argv against the top-level one. Options
// enter the registry through addArgument and leave it when destroyed; the parser looks each
// argument up, settles where its value comes from and passes it to the option's handler. Two
// conventions meet here: the option side (error, addOccurrence, the value parsers) returns true on
// failure, while the argv parser returns true on success. Program name, help texts and error
// stream are file-wide state that ParseCommandLineOptions sets up before it parses.
#define VORL_VERSION_STRING "unknown"
#endif

namespace {
std::string programName;
std::string overviewText, helpEpilogue;
std::function<void(raw_ostream &)> versionPrinter;
// Null stands for errs().
raw_ostream *errorStream = nullptr;


// One letter gets one dash and longer names two: -j, --jobs.
std::string dashed(StringRef name) { return (name.size() == 1 ? "-" : "--") + name.str(); }
} // namespace

//===----------------------------------------------------------------------===//
// SubCommand
//===----------------------------------------------------------------------===//

SubCommand &SubCommand::getTopLevel() {
  static SubCommand *top = new SubCommand(); // outlives static option objects
  return *top;
}

Option *SubCommand::lookup(StringRef optionName) const {
  auto it = byName.find(optionName.str());
  return it == byName.end() ? nullptr : it->second;
}

std::vector<Option *> SubCommand::getPositionalOptions() const {
  std::vector<Option *> result;
  for (Option *o : options)
    if (o->isPositional())
      result.push_back(o);
  return result;
}

// Returns an empty string if no name is close enough. On a tie the option registered first wins.
std::string SubCommand::nearestName(StringRef optionName) const {
  std::string best;
  // The limit grows with the name: 3 letters allow 2 edits, 10 letters allow 5.
  size_t bestDistance = std::max<size_t>(2, optionName.size() / 2) + 1;
  auto consider = [&](StringRef candidate) {
    size_t d = optionName.edit_distance(candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate.str();
    }
  };
  for (Option *o : options)
    if (!o->isPositional() && o->getOptionHiddenFlag() != ReallyHidden)
      consider(o->argStr);
  // These two work without being registered, so the loop above may not have seen them.
  if (this == &getTopLevel()) {
    consider("help");
    consider("version");
  }
  return best;
}

void SubCommand::registerOption(Option *option) {
  // Positional options are found by order and not by name, so they stay out of the map and cannot
  // clash.
  if (!option->isPositional()) {
    auto [it, inserted] = byName.emplace(option->argStr.str(), option);
    if (!inserted)
      report_fatal_error(Twine("option '") + option->argStr + "' registered more than once", false);
  }
  options.push_back(option);
}

// The map entry is found through argStr, which therefore must not change while the option is
// registered.
void SubCommand::unregisterOption(Option *option) {
  if (!option->isPositional())
    byName.erase(option->argStr.str());
  // Keeps the order of the rest, which decides which positional option gets which argument.
  options.erase(std::remove(options.begin(), options.end(), option), options.end());
}

//===----------------------------------------------------------------------===//
// Option
//===----------------------------------------------------------------------===//

raw_ostream &cl::getErrorStream() { return errorStream ? *errorStream : errs(); }

// Scopes may nest, provided that they end in reverse order, since each restores the stream it
// found.
ErrorStreamScope::ErrorStreamScope(raw_ostream &os) : previous(errorStream) { errorStream = &os; }
ErrorStreamScope::~ErrorStreamScope() { errorStream = previous; }

// Unregistering here keeps dangling pointers out of the subcommands' tables.
Option::~Option() { removeArgument(); }

void Option::addArgument() {
  if (registered)
    return;
  // An option that names no subcommand belongs to the top level. The list is kept on removal, so
  // adding the option again puts it in the same places.
  if (subs.empty())
    subs.push_back(&SubCommand::getTopLevel());
  for (SubCommand *s : subs)
    s->registerOption(this);
  registered = true;
}

void Option::removeArgument() {
  if (!registered)
    return;
  for (SubCommand *s : subs)
    s->unregisterOption(this);
  registered = false;
}

// multiArg marks a further piece of a comma-separated value, which does not count as another
// occurrence.
bool Option::addOccurrence(unsigned pos, StringRef argName, StringRef value, bool multiArg) {
  if (!multiArg)
    ++numOccurrences;
  return handleOccurrence(pos, argName, value);
}

// Always returns true, so that a handler can report and fail in one return statement.
bool Option::error(const Twine &message, StringRef argName) {
  raw_ostream &os = getErrorStream();
  if (!programName.empty())
    os << programName << ": ";
  if (argName.empty())
    argName = argStr;
  if (isPositional() || argName.empty())
    os << "error: " << message << '\n';
  else
    os << "error: for the " << dashed(argName) << " option: " << message << '\n';
  return true;
}

std::string Option::helpSyntax() const {
  if (isPositional())
    return valueStr.empty() ? helpStr.str() : valueStr.str();
  return dashed(argStr);
}

// An empty argument means true, which is what lets a bare flag switch itself on. On failure
// `value` is left as it was.
bool parser<bool>::parse(Option &o, StringRef argName, StringRef arg, bool &value) const {
  if (arg.empty() || arg == "true" || arg == "TRUE" || arg == "True" || arg == "1") {
    value = true;
    return false;
  }
  if (arg == "false" || arg == "FALSE" || arg == "False" || arg == "0") {
    value = false;
    return false;
  }
  return o.error("'" + arg + "' is not a boolean (use true or false)", argName);
}

//===----------------------------------------------------------------------===//
// The command-line parser
//===----------------------------------------------------------------------===//

StringRef cl::getProgramName() { return programName; }
StringRef cl::getVersionString() { return VORL_VERSION_STRING; }

void cl::SetVersionPrinter(std::function<void(raw_ostream &)> printer) {
  versionPrinter = std::move(printer);
}

void cl::PrintHelpMessage(raw_ostream &os) {
  SubCommand &top = SubCommand::getTopLevel();
  if (!overviewText.empty())
    os << "OVERVIEW: " << overviewText << "\n\n";
  os << "USAGE: " << (programName.empty() ? "program" : programName) << " [options]";
  for (Option *o : top.getPositionalOptions())
    os << ' ' << o->helpSyntax();
  os << "\n\nOPTIONS:\n";

  struct Row {
    std::string name, syntax, help;
  };
  std::vector<Row> rows;
  // Only NotHidden options are listed; nearestName is laxer and leaves out just the ReallyHidden
  // ones.
  for (Option *o : top.getOptions())
    if (!o->isPositional() && o->getOptionHiddenFlag() == NotHidden)
      rows.push_back({o->argStr.str(), o->helpSyntax(), o->helpStr.str()});
  // A program that registers its own option of this name gets its own row instead of the built-in
  // one.
  if (!top.lookup("help"))
    rows.push_back({"help", "--help", "Display the available options and exit"});
  if (!top.lookup("version"))
    rows.push_back({"version", "--version", "Display the version of this program and exit"});
  // Sorted by bare name, so the number of dashes does not affect the order.
  std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.name < b.name; });
  size_t width = 0;
  for (const Row &row : rows)
    width = std::max(width, row.syntax.size());
  for (const Row &row : rows) {
    os << "  " << row.syntax;
    // Pads to the longest syntax: next to --help, -j gets 4 spaces.
    os.indent(unsigned(width - row.syntax.size()));
    os << "  - " << row.help << '\n';
  }
  if (!helpEpilogue.empty())
    os << '\n' << helpEpilogue << '\n';
}

void cl::SetHelpEpilogue(StringRef text) { helpEpilogue = text.str(); }

namespace {
/// One run of the parser over argv; reports to `err`.
class CommandLineParser {
public:
  CommandLineParser(SubCommand &sub, raw_ostream &err) : sub(sub), err(err) {}
  bool parse(int argc, const char *const *argv);

private:
  bool fail(const Twine &message) {
    err << (programName.empty() ? "" : programName + ": ") << "error: " << message << '\n';
    return false;
  }
  bool provide(Option *o, unsigned pos, StringRef name, StringRef value);

  SubCommand &sub;
  raw_ostream &err;
};

// Returns true on success, hence the negated addOccurrence results.
bool CommandLineParser::provide(Option *o, unsigned pos, StringRef name, StringRef value) {
  NumOccurrencesFlag occ = o->getNumOccurrencesFlag();
  // Checked before the value is handed over, so a repeated option never overwrites the first
  // value.
  if ((occ == Optional || occ == Required) && o->getNumOccurrences() > 0)
    return fail("option '" + dashed(name) + "' may only be given once");
  if (o->getMiscFlags() & CommaSeparated) {
    // Each comma-separated piece is a value of the same occurrence.
    for (size_t start = 0;;) {
      size_t comma = value.find(',', start);
      // For "a,b" the calls get a with multiArg false, then b with true, and the count goes up by
      // one. An empty value still makes one call.
      if (o->addOccurrence(pos, name, value.slice(start, comma), start != 0))
        return false;
      if (comma == StringRef::npos)
        return true;
      start = comma + 1;
    }
  }
  return !o->addOccurrence(pos, name, value);
}

bool CommandLineParser::parse(int argc, const char *const *argv) {
  std::vector<Option *> positionals = sub.getPositionalOptions();
  size_t nextPositional = 0;
  bool onlyPositionals = false;
  bool ok = true;

  for (int i = 1; i < argc && ok; ++i) {
    StringRef arg = argv[i];
    // Only the first -- is a separator; a later one is an ordinary positional argument.
    if (!onlyPositionals && arg == "--") {
      onlyPositionals = true;
      continue;
    }
    // A lone "-" and an empty argument count as positional too.
    if (onlyPositionals || arg.size() < 2 || arg[0] != '-') {
      if (nextPositional >= positionals.size()) {
        ok = fail("unexpected argument '" + arg + "'");
        break;
      }
      Option *p = positionals[nextPositional];
      NumOccurrencesFlag occ = p->getNumOccurrencesFlag();
      // Bypasses `provide`, so commas in a positional argument do not split it.
      if (p->addOccurrence(unsigned(i), p->argStr, arg)) {
        ok = false;
        break;
      }
      // A repeatable positional option takes all the positional arguments that follow, so one
      // registered after it gets none.
      if (occ != ZeroOrMore && occ != OneOrMore)
        ++nextPositional;
      continue;
    }

    // One dash or two makes no difference to a full name: -jobs and --jobs look up the same
    // option.
    StringRef body = arg.drop_front(arg.starts_with("--") ? 2 : 1);
    auto [name, value] = body.split('=');
    bool hasValue = body.contains('=');
    Option *o = sub.lookup(name);
    // Tried only after the whole name has failed, so a registered -out is not read as -o with the
    // value "ut".
    if (!o && !arg.starts_with("--") && body.size() > 1) {
      // A one-letter option with its value attached: -j8, -oout.vorl.
      Option *letter = sub.lookup(body.take_front(1));
      if (letter && letter->getValueExpectedFlag() == ValueRequired) {
        o = letter;
        name = body.take_front(1);
        // Cut from the body and not from the split at '=', so -oa=b gives "a=b".
        value = body.drop_front(1);
        hasValue = true;
      }
    }
    // Reached only if the program has no such option itself. The process exits here, before later
    // arguments or missing required options are looked at.
    if (!o && (name == "help" || name == "version")) {
      if (name == "help")
        PrintHelpMessage(outs());
      else if (versionPrinter)
        versionPrinter(outs());
      else
        outs() << (programName.empty() ? "vorl" : programName) << " (vorl) " << getVersionString() << '\n';
      outs().flush();
      std::exit(0);
    }
    if (!o) {
      std::string suggestion = sub.nearestName(name);
      ok = fail("unknown option '" + arg.split('=').first + "'" +
                (suggestion.empty() ? std::string() : "; did you mean '" + dashed(suggestion) + "'?"));
      break;
    }
    switch (o->getValueExpectedFlag()) {
    case ValueRequired:
      if (!hasValue) {
        if (i + 1 >= argc) {
          ok = fail("option '" + dashed(name) + "' needs a value");
          // Goes on to the loop's `ok` test, which ends the loop without calling `provide`.
          continue;
        }
        // The next argument is taken whatever it looks like, even with a leading dash. `i` now
        // points at the value, and that is the position `provide` receives.
        value = argv[++i];
      }
      break;
    case ValueDisallowed:
      if (hasValue) {
        ok = fail("option '" + dashed(name) + "' does not take a value");
        continue;
      }
      break;
    // A bare option gets an empty value; the next argument is not taken for it.
    case ValueOptional:
      break;
    }
    ok = provide(o, unsigned(i), name, value);
  }
  if (!ok)
    return false;

  // Missing options can only be known once all arguments are read. An earlier error has already
  // returned, so it is not followed by a second message.
  for (Option *o : sub.getOptions()) {
    NumOccurrencesFlag occ = o->getNumOccurrencesFlag();
    if ((occ == Required || occ == OneOrMore) && o->getNumOccurrences() == 0)
      return fail(o->isPositional() ? "missing argument " + o->helpSyntax()
                                    : "option '" + dashed(o->argStr) + "' must be given");
  }
  return true;
}
} // namespace

bool cl::ParseCommandLineOptions(int argc, const char *const *argv, StringRef overview,
                                 raw_ostream *stream) {
  if (argc > 0 && argv[0]) {
    StringRef self = argv[0];
    // Drops the folders: /usr/bin/tool becomes tool.
    programName = (self.contains('/') ? self.rsplit('/').second : self).str();
  }
  overviewText = overview.str();
  raw_ostream &err = stream ? *stream : errs();
  // Sends messages from Option::error to the same stream as the parser's own.
  ErrorStreamScope scope(err);
  CommandLineParser parser(SubCommand::getTopLevel(), err);
  if (parser.parse(argc, argv))
    return true;
  // A caller that passes a stream gets false back and decides for itself; without one, the process
  // ends with status 2.
  if (stream)
    return false;
  err << "Run '" << (programName.empty() ? "program" : programName) << " --help' for the options.\n";
  std::exit(2);
}
