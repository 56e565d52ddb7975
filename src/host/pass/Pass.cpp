//===- Pass.cpp - The unit of a pass pipeline ------------------------------===//
#include "vorl/host/pass/Pass.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/support/CommaSeparatedList.h"

using namespace vorl;
using namespace vorl::detail;

//===----------------------------------------------------------------------===//
// Options
//===----------------------------------------------------------------------===//

void detail::printOptionStringValue(raw_ostream &os, StringRef value) {
  // Braces keep a value with spaces in one piece when the text is parsed again: `a b` prints as
  // `{a b}`. If a brace or quote comes before the first space, as in `{a b}`, the value is printed
  // as it stands, so it doesn't gain a second pair.
  size_t space = value.find(' ');
  if (space != StringRef::npos && value.substr(0, space).find_first_of("{'\"") == StringRef::npos)
    os << '{' << value << '}';
  else
    os << value;
}

namespace {
/// Removes one pair of braces or quotes that encloses all of `value`.
StringRef unwrap(StringRef value) {
  // The second quote found must be the last character, so `"a" "b"` keeps its quotes; the size
  // check stops a lone quote from matching itself.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front() &&
      value.find(value.front(), 1) == value.size() - 1)
    return value.drop_front().drop_back();
  // The brace at index 0 must close at the very end: `{a} {b}` closes at index 2 and stays whole.
  if (value.size() >= 2 && value.front() == '{' && findClosingBrace(value, 0) == value.size() - 1)
    return value.drop_front().drop_back();
  return value;
}
} // namespace

// Options are applied as they are read, so on failure those before the bad one keep their new
// values. Empty or all-space text succeeds and changes nothing.
LogicalResult PassOptions::parseFromString(StringRef text, raw_ostream &errorStream) {
  cl::ErrorStreamScope errors(errorStream);
  size_t i = 0;
  while (true) {
    while (i < text.size() && text[i] == ' ')
      ++i;
    if (i >= text.size())
      return success();
    size_t nameEnd = i;
    while (nameEnd < text.size() && text[nameEnd] != '=' && text[nameEnd] != ' ')
      ++nameEnd;
    StringRef name = text.slice(i, nameEnd);
    StringRef value;
    bool hasValue = nameEnd < text.size() && text[nameEnd] == '=';
    // For `a=1 b`, the first round has `nameEnd` 1 and `end` 3, giving the value `1`; the second
    // reads `b` with no value.
    size_t next = nameEnd;
    if (hasValue) {
      // The value ends at the first space outside braces and quotes.
      size_t end = findOutsideBraces(text, nameEnd + 1, ' ');
      if (end == StringRef::npos) {
        errorStream << "error: unbalanced braces or quotes in the value of option '" << name << "': '"
                    << text.substr(nameEnd + 1) << "'\n";
        return failure();
      }
      // Only the outer pair is removed, so `{{a b}}` passes `{a b}` on to the option.
      value = unwrap(text.slice(nameEnd + 1, end));
      next = end;
    }
    cl::Option *option = registry.lookup(name);
    if (!option) {
      errorStream << "error: unknown option '" << name << "'";
      std::string near = registry.nearestName(name);
      if (!near.empty())
        errorStream << "; did you mean '" << near << "'?";
      if (options.empty()) {
        errorStream << " (the pass takes no options)";
      } else {
        errorStream << " (the options are";
        for (size_t k = 0; k < options.size(); ++k)
          errorStream << (k ? ", " : " ") << options[k]->getArgStr();
        errorStream << ')';
      }
      errorStream << '\n';
      return failure();
    }
    // `name=` passes this check with an empty value; only a bare `name` is rejected here.
    if (!hasValue && option->getValueExpectedFlag() == cl::ValueRequired) {
      errorStream << "error: option '" << name << "' needs a value, as in " << name << "=...\n";
      return failure();
    }
    // A true result means the option refused the value.
    if (option->addOccurrence(unsigned(i), name, value))
      return failure();
    // `next` is past the start of the name, at a space or the end of the text, so each round makes
    // progress.
    i = next;
  }
}

void PassOptions::print(raw_ostream &os) const {
  bool first = true;
  for (OptionBase *option : options) {
    // Each option prints into its own buffer so that one that prints nothing leaves no stray
    // space.
    std::string text;
    raw_string_ostream one(text);
    option->print(one);
    if (text.empty())
      continue;
    if (!first)
      os << ' ';
    first = false;
    os << text;
  }
}

// Options are paired by position, not by name, so both objects must hold the same options in the
// same order.
void PassOptions::copyOptionValuesFrom(const PassOptions &other) {
  for (size_t i = 0; i < options.size() && i < other.options.size(); ++i)
    options[i]->copyValueFrom(*other.options[i]);
}

//===----------------------------------------------------------------------===//
// Pass
//===----------------------------------------------------------------------===//

Pass::~Pass() = default;
void Pass::getDependentDialects(DialectRegistry &) const {}
StringRef Pass::getArgument() const { return ""; }
StringRef Pass::getDescription() const { return ""; }
LogicalResult Pass::initializeOptions(StringRef options, raw_ostream &errorStream) {
  return passOptions.parseFromString(options, errorStream);
}
LogicalResult Pass::initialize(VORLContext *) { return success(); }
bool Pass::canScheduleOn(RegisteredOperationName) const { return true; }
// An operation whose name isn't registered is refused; otherwise the overload that takes the name
// decides.
bool Pass::canScheduleOn(Operation *op) const {
  std::optional<RegisteredOperationName> name =
      RegisteredOperationName::lookup(op->getName().getStringRef(), op->getContext());
  return name && canScheduleOn(*name);
}
void Pass::anchor() {}

void Pass::printAsTextualPipeline(raw_ostream &os) const {
  os << getArgument();
  std::string options;
  raw_string_ostream optionStream(options);
  passOptions.print(optionStream);
  // With no printed options the braces are left out, giving `name` rather than `name{}`.
  if (!options.empty())
    os << '{' << options << '}';
}

// The flag is cleared first so that an earlier failure doesn't carry over. `currentOp` is set only
// while `runOnOperation` runs, and since both are members, one pass object can't handle two
// operations at once.
LogicalResult Pass::runOn(Operation *op) {
  currentOp = op;
  passFailed = false;
  runOnOperation();
  currentOp = nullptr;
  return failure(passFailed);
}
