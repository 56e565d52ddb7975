//===- CommandLine.h - Declarative command-line options --------*- C++ -*-===//
//
// An option is an object (cl::opt<T>, cl::list<T>) that registers itself, by
// name, in a SubCommand: the tool's top level, or a pass's own registry. The
// parsers turn option text into values; every rejection is reported through
// Option::error to the current error stream and returned as `true`.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_COMMANDLINE_H
#define VORL_SUPPORT_COMMANDLINE_H

#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/StringRef.h"
#include "vorl/host/support/Twine.h"

#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace vorl {
class raw_ostream;

namespace cl {

enum NumOccurrencesFlag : unsigned { Optional = 0x00, ZeroOrMore = 0x01, Required = 0x02, OneOrMore = 0x03 };
enum ValueExpected : unsigned { ValueOptional = 0x01, ValueRequired = 0x02, ValueDisallowed = 0x03 };
enum OptionHidden : unsigned { NotHidden = 0x00, Hidden = 0x01, ReallyHidden = 0x02 };
enum FormattingFlags : unsigned { NormalFormatting = 0x00, Positional = 0x01 };
enum MiscFlags : unsigned { CommaSeparated = 0x01 };

class Option;

/// A registry of options, in registration order. Options add themselves when
/// constructed and remove themselves when destroyed.
class SubCommand {
public:
  explicit SubCommand(StringRef name = "", StringRef description = "")
      : name(name.str()), description(description.str()) {}
  SubCommand(const SubCommand &) = delete;
  SubCommand &operator=(const SubCommand &) = delete;

  /// The registry of the program's own command line.
  static SubCommand &getTopLevel();

  StringRef getName() const { return name; }
  Option *lookup(StringRef optionName) const;
  ArrayRef<Option *> getOptions() const { return options; }
  /// Positional options in registration order.
  std::vector<Option *> getPositionalOptions() const;
  /// The registered name closest to `optionName`, or "" if none is close.
  std::string nearestName(StringRef optionName) const;

  void registerOption(Option *option);
  void unregisterOption(Option *option);

private:
  std::string name, description;
  std::vector<Option *> options;
  std::unordered_map<std::string, Option *> byName;
};

/// The stream that Option::error writes to; errs() unless a parse redirects it.
raw_ostream &getErrorStream();
/// Sends option errors to `os` while it lives.
class ErrorStreamScope {
public:
  explicit ErrorStreamScope(raw_ostream &os);
  ~ErrorStreamScope();

private:
  raw_ostream *previous;
};

class Option {
public:
  Option(const Option &) = delete;
  Option &operator=(const Option &) = delete;
  virtual ~Option();

  StringRef argStr;   ///< the option's name, without dashes
  StringRef helpStr;  ///< its one-line description
  StringRef valueStr; ///< the name of its value in --help

  NumOccurrencesFlag getNumOccurrencesFlag() const { return NumOccurrencesFlag(occurrences); }
  ValueExpected getValueExpectedFlag() const {
    return valueExpected ? ValueExpected(valueExpected) : getValueExpectedFlagDefault();
  }
  OptionHidden getOptionHiddenFlag() const { return OptionHidden(hidden); }
  FormattingFlags getFormattingFlag() const { return FormattingFlags(formatting); }
  unsigned getMiscFlags() const { return misc; }
  bool isPositional() const { return getFormattingFlag() == Positional; }
  int getNumOccurrences() const { return numOccurrences; }
  unsigned getPosition() const { return position; }
  ArrayRef<SubCommand *> getSubCommands() const { return subs; }

  void setArgStr(StringRef s) { argStr = s; }
  void setDescription(StringRef s) { helpStr = s; }
  void setValueStr(StringRef s) { valueStr = s; }
  void setNumOccurrencesFlag(NumOccurrencesFlag f) { occurrences = f; }
  void setValueExpectedFlag(ValueExpected f) { valueExpected = f; }
  void setHiddenFlag(OptionHidden f) { hidden = f; }
  void setFormattingFlag(FormattingFlags f) { formatting = f; }
  void addMiscFlag(MiscFlags f) { misc |= f; }
  void setPosition(unsigned pos) { position = pos; }
  void addSubCommand(SubCommand &sub) { subs.push_back(&sub); }

  /// Registers the option in its subcommands (the top level if none given).
  void addArgument();
  void removeArgument();
  bool isRegistered() const { return registered; }

  /// Counts one occurrence (unless `multiArg`) and hands it to
  /// handleOccurrence. Returns true if it was rejected.
  bool addOccurrence(unsigned pos, StringRef argName, StringRef value, bool multiArg = false);
  /// Takes one occurrence; returns true if it was rejected (and reported).
  virtual bool handleOccurrence(unsigned pos, StringRef argName, StringRef value) = 0;
  virtual ValueExpected getValueExpectedFlagDefault() const { return ValueOptional; }
  /// Puts the value back to its default and forgets occurrences.
  virtual void setDefault() = 0;
  void reset() {
    numOccurrences = 0;
    setDefault();
  }

  /// Reports `message` about this option to the error stream; returns true.
  bool error(const Twine &message, StringRef argName = StringRef());

  /// The left column of --help, e.g. "--name=<value>".
  virtual std::string helpSyntax() const;

protected:
  Option(NumOccurrencesFlag occurrencesFlag, OptionHidden hiddenFlag)
      : occurrences(occurrencesFlag), hidden(hiddenFlag) {}

private:
  unsigned occurrences : 3;
  unsigned valueExpected : 2 = 0; // 0: the parser's default
  unsigned hidden : 2;
  unsigned formatting : 2 = NormalFormatting;
  unsigned misc : 4 = 0;
  bool registered = false;
  int numOccurrences = 0;
  unsigned position = 0;
  std::vector<SubCommand *> subs;
};

//===----------------------------------------------------------------------===//
// Modifiers
//===----------------------------------------------------------------------===//

struct desc {
  StringRef text;
  explicit desc(StringRef text) : text(text) {}
};
struct value_desc {
  StringRef text;
  explicit value_desc(StringRef text) : text(text) {}
};
struct sub {
  SubCommand &subCommand;
  explicit sub(SubCommand &s) : subCommand(s) {}
};
template <typename T> struct initializer {
  const T &value;
  explicit initializer(const T &v) : value(v) {}
};
template <typename T> initializer<T> init(const T &value) { return initializer<T>(value); }
template <typename T> struct list_initializer {
  ArrayRef<T> values;
  explicit list_initializer(ArrayRef<T> v) : values(v) {}
};
template <typename T> list_initializer<T> list_init(ArrayRef<T> values) { return list_initializer<T>(values); }
/// A callback run with the new value after each accepted occurrence.
template <typename T> struct cb {
  std::function<void(const T &)> fn;
  explicit cb(std::function<void(const T &)> f) : fn(std::move(f)) {}
};

namespace detail {
inline void applyModifier(Option &o, const char *name) { o.setArgStr(name); }
inline void applyModifier(Option &o, StringRef name) { o.setArgStr(name); }
inline void applyModifier(Option &o, const desc &d) { o.setDescription(d.text); }
inline void applyModifier(Option &o, const value_desc &d) { o.setValueStr(d.text); }
inline void applyModifier(Option &o, const sub &s) { o.addSubCommand(s.subCommand); }
inline void applyModifier(Option &o, NumOccurrencesFlag f) { o.setNumOccurrencesFlag(f); }
inline void applyModifier(Option &o, ValueExpected f) { o.setValueExpectedFlag(f); }
inline void applyModifier(Option &o, OptionHidden f) { o.setHiddenFlag(f); }
inline void applyModifier(Option &o, FormattingFlags f) { o.setFormattingFlag(f); }
inline void applyModifier(Option &o, MiscFlags f) { o.addMiscFlag(f); }
} // namespace detail

//===----------------------------------------------------------------------===//
// Parsers: parse() returns true on error, after reporting it through the option.
//===----------------------------------------------------------------------===//

template <typename T, typename = void> class parser;

template <> class parser<std::string> {
public:
  bool parse(Option &, StringRef, StringRef arg, std::string &value) const {
    value = arg.str();
    return false;
  }
  ValueExpected getValueExpectedFlagDefault() const { return ValueRequired; }
  StringRef getValueName() const { return "string"; }
};

template <> class parser<bool> {
public:
  bool parse(Option &o, StringRef argName, StringRef arg, bool &value) const;
  ValueExpected getValueExpectedFlagDefault() const { return ValueOptional; }
  StringRef getValueName() const { return StringRef(); }
};

/// Decimal (or 0x-prefixed hexadecimal) integers of any built-in width.
template <typename T>
class parser<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
public:
  bool parse(Option &o, StringRef argName, StringRef arg, T &value) const {
    if constexpr (std::is_signed_v<T>) {
      long long v;
      if (arg.trim().getAsInteger(0, v) || v < (long long)std::numeric_limits<T>::min() ||
          v > (long long)std::numeric_limits<T>::max())
        return o.error("'" + arg + "' is not an integer in [" +
                           Twine((long long)std::numeric_limits<T>::min()) + ", " +
                           Twine((long long)std::numeric_limits<T>::max()) + "]",
                       argName);
      value = static_cast<T>(v);
    } else {
      unsigned long long v;
      if (arg.trim().getAsInteger(0, v) || v > (unsigned long long)std::numeric_limits<T>::max())
        return o.error("'" + arg + "' is not an unsigned integer in [0, " +
                           Twine((unsigned long long)std::numeric_limits<T>::max()) + "]",
                       argName);
      value = static_cast<T>(v);
    }
    return false;
  }
  ValueExpected getValueExpectedFlagDefault() const { return ValueRequired; }
  StringRef getValueName() const { return std::is_signed_v<T> ? "int" : "uint"; }
};

/// A value that may be absent: a default that was never set.
template <typename T> class OptionValue {
public:
  OptionValue() = default;
  OptionValue(const T &v) : value(v), valid(true) {}
  bool hasValue() const { return valid; }
  const T &getValue() const { return value; }
  void setValue(const T &v) {
    value = v;
    valid = true;
  }
  bool compare(const T &v) const { return valid && value == v; }

private:
  T value{};
  bool valid = false;
};

//===----------------------------------------------------------------------===//
// opt<T>: one value
//===----------------------------------------------------------------------===//

template <typename T, typename ParserClass = parser<T>> class opt : public Option {
public:
  template <typename... Mods>
  explicit opt(const Mods &...mods) : Option(Optional, NotHidden) {
    (applyMod(mods), ...);
    addArgument();
  }

  T &getValue() { return value; }
  const T &getValue() const { return value; }
  operator const T &() const { return value; }
  const T *operator->() const { return &value; }
  template <typename U> opt &operator=(const U &v) {
    value = v;
    return *this;
  }

  const OptionValue<T> &getDefault() const { return defaultValue; }
  void setInitialValue(const T &v) {
    value = v;
    defaultValue.setValue(v);
  }
  void setCallback(std::function<void(const T &)> fn) { callback = std::move(fn); }
  const std::function<void(const T &)> &getCallback() const { return callback; }
  ParserClass &getParser() { return optParser; }

  bool handleOccurrence(unsigned pos, StringRef argName, StringRef arg) override {
    T parsed{};
    if (optParser.parse(*this, argName, arg, parsed))
      return true;
    value = std::move(parsed);
    setPosition(pos);
    if (callback)
      callback(value);
    return false;
  }
  ValueExpected getValueExpectedFlagDefault() const override {
    return optParser.getValueExpectedFlagDefault();
  }
  void setDefault() override { value = defaultValue.hasValue() ? defaultValue.getValue() : T(); }
  std::string helpSyntax() const override {
    std::string s = Option::helpSyntax();
    StringRef name = valueStr.empty() ? optParser.getValueName() : valueStr;
    if (!isPositional() && !name.empty() && getValueExpectedFlag() != ValueDisallowed)
      s += (argStr.size() == 1 ? " <" : "=<") + name.str() + ">";
    return s;
  }

private:
  template <typename M> void applyMod(const M &m) {
    if constexpr (std::is_same_v<M, cb<T>>)
      callback = m.fn;
    else if constexpr (requires { m.value; } && !std::is_same_v<M, list_initializer<T>>)
      setInitialValue(m.value);
    else
      detail::applyModifier(*this, m);
  }

  T value{};
  OptionValue<T> defaultValue;
  ParserClass optParser;
  std::function<void(const T &)> callback;
};

//===----------------------------------------------------------------------===//
// list<T>: any number of values, in order of occurrence
//===----------------------------------------------------------------------===//

template <typename T, typename ParserClass = parser<T>> class list : public Option {
public:
  template <typename... Mods>
  explicit list(const Mods &...mods) : Option(ZeroOrMore, NotHidden) {
    (applyMod(mods), ...);
    addArgument();
  }

  using iterator = typename std::vector<T>::const_iterator;
  iterator begin() const { return values.begin(); }
  iterator end() const { return values.end(); }
  size_t size() const { return values.size(); }
  bool empty() const { return values.empty(); }
  const T &operator[](size_t i) const { return values[i]; }
  std::vector<T> &getValues() { return values; }
  const std::vector<T> &getValues() const { return values; }
  operator ArrayRef<T>() const { return values; }

  /// Appends without counting an occurrence.
  void addValue(const T &v) { values.push_back(v); }
  const std::vector<OptionValue<T>> &getDefault() const { return defaults; }
  void setInitialValues(ArrayRef<T> initial) {
    values.assign(initial.begin(), initial.end());
    defaults.assign(initial.begin(), initial.end());
    holdsDefaults = true;
  }
  /// True until the first occurrence replaces the defaults.
  bool isDefaultAssigned() const { return holdsDefaults; }
  void markDefaultAssigned(bool v = true) { holdsDefaults = v; }
  /// Drops the defaults so that occurrences start from an empty list.
  void overwriteDefault() {
    values.clear();
    holdsDefaults = false;
  }
  void setCallback(std::function<void(const T &)> fn) { callback = std::move(fn); }
  ParserClass &getParser() { return listParser; }
  const std::vector<unsigned> &getPositions() const { return positions; }

  bool handleOccurrence(unsigned pos, StringRef argName, StringRef arg) override {
    T parsed{};
    if (listParser.parse(*this, argName, arg, parsed))
      return true;
    if (holdsDefaults)
      overwriteDefault();
    values.push_back(std::move(parsed));
    positions.push_back(pos);
    setPosition(pos);
    if (callback)
      callback(values.back());
    return false;
  }
  ValueExpected getValueExpectedFlagDefault() const override {
    return listParser.getValueExpectedFlagDefault();
  }
  void setDefault() override {
    values.clear();
    positions.clear();
    for (const OptionValue<T> &d : defaults)
      if (d.hasValue())
        values.push_back(d.getValue());
    holdsDefaults = true;
  }
  std::string helpSyntax() const override {
    std::string s = Option::helpSyntax();
    StringRef name = valueStr.empty() ? listParser.getValueName() : valueStr;
    if (isPositional())
      s += "...";
    else if (!name.empty())
      s += (argStr.size() == 1 ? " <" : "=<") + name.str() + ">";
    return s;
  }

private:
  template <typename M> void applyMod(const M &m) {
    if constexpr (std::is_same_v<M, cb<T>>)
      callback = m.fn;
    else if constexpr (std::is_same_v<M, list_initializer<T>>)
      setInitialValues(m.values);
    else
      detail::applyModifier(*this, m);
  }

  std::vector<T> values;
  std::vector<OptionValue<T>> defaults;
  std::vector<unsigned> positions;
  bool holdsDefaults = true;
  ParserClass listParser;
  std::function<void(const T &)> callback;
};

//===----------------------------------------------------------------------===//
// Parsing a program's command line
//===----------------------------------------------------------------------===//

/// Parses argv against the top-level registry. Accepts --name=value,
/// --name value, -name (one dash works too), -o file for one-letter names,
/// positional arguments, and "--" to end the options. --help prints the
/// generated help and --version the version, each to standard output, and
/// exit with status 0. On an error the message goes to `errorStream` and the
/// result is false; with no stream the message goes to errs() and the
/// process exits with status 2.
bool ParseCommandLineOptions(int argc, const char *const *argv, StringRef overview = "",
                             raw_ostream *errorStream = nullptr);

/// Prints the generated help for the top-level registry.
void PrintHelpMessage(raw_ostream &os);
/// Text that --help prints after the options (examples, exit statuses).
void SetHelpEpilogue(StringRef text);
/// Replaces what --version prints.
void SetVersionPrinter(std::function<void(raw_ostream &)> printer);
/// The program's name from argv[0] (its last path component).
StringRef getProgramName();
/// The version of vorl, "major.minor.patch".
StringRef getVersionString();

} // namespace cl
} // namespace vorl

#endif // VORL_SUPPORT_COMMANDLINE_H
