//===- PassOptions.h - The options of a pass -------------------*- C++ -*-===//
//
// A pass's options are command-line options registered in the pass's own
// registry, kept in construction order. Each knows whether it was given a
// value (from option text, an assignment or a copy), prints itself in
// pipeline-text form, and copies its value from a like option.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_PASS_PASSOPTIONS_H
#define VORL_PASS_PASSOPTIONS_H

#include "vorl/host/support/CommaSeparatedList.h"
#include "vorl/host/support/CommandLine.h"
#include "vorl/host/support/raw_ostream.h"

#include <string>
#include <vector>

namespace vorl {
namespace detail {

/// Writes a string option value: wrapped in braces when it holds a space and
/// no brace or quote comes before its first space, else unchanged.
void printOptionStringValue(raw_ostream &os, StringRef value);

template <typename T> void printOptionValue(raw_ostream &os, const T &value) {
  if constexpr (std::is_same_v<T, std::string>)
    printOptionStringValue(os, value);
  else if constexpr (std::is_same_v<T, bool>)
    os << (value ? "true" : "false");
  else
    os << value;
}

class PassOptions {
public:
  class OptionBase {
  public:
    virtual ~OptionBase() = default;
    /// Writes the option in pipeline-text form (possibly nothing).
    virtual void print(raw_ostream &os) = 0;
    virtual const cl::Option *getOption() const = 0;
    /// Takes the value and has-value flag of `other`, an option of the same kind.
    virtual void copyValueFrom(const OptionBase &other) = 0;

    /// The kind of value, for listings: "string", "uint", "bool", "list of string".
    virtual std::string getTypeName() const = 0;

    StringRef getArgStr() const { return getOption()->argStr; }
    StringRef getDescription() const { return getOption()->helpStr; }
    bool hasValue() const { return optHasValue; }

  protected:
    bool optHasValue = false;
    friend class PassOptions;
  };

  template <typename DataType, typename OptionParser = cl::parser<DataType>>
  class Option : public cl::opt<DataType, OptionParser>, public OptionBase {
  public:
    template <typename... Args>
    Option(PassOptions &parent, StringRef arg, const Args &...args)
        : cl::opt<DataType, OptionParser>(arg, cl::Optional, cl::NotHidden, cl::sub(parent.registry), args...) {
      parent.addOption(this);
      this->setCallback([this](const DataType &) { this->optHasValue = true; });
    }
    /// Sets the value and runs the value-changed callback.
    Option &operator=(const DataType &value) {
      this->getValue() = value;
      if (this->getCallback())
        this->getCallback()(this->getValue());
      return *this;
    }
    void print(raw_ostream &os) override {
      os << this->argStr << '=';
      printOptionValue(os, this->getValue());
    }
    const cl::Option *getOption() const override { return this; }
    std::string getTypeName() const override {
      StringRef name = OptionParser().getValueName();
      return name.empty() ? "bool" : name.str();
    }
    void copyValueFrom(const OptionBase &other) override {
      this->getValue() = static_cast<const Option &>(other).getValue();
      optHasValue = other.hasValue();
    }
  };

  template <typename DataType, typename OptionParser = cl::parser<DataType>>
  class ListOption : public cl::list<DataType, OptionParser>, public OptionBase {
  public:
    template <typename... Args>
    ListOption(PassOptions &parent, StringRef arg, const Args &...args)
        : cl::list<DataType, OptionParser>(arg, cl::ZeroOrMore, cl::NotHidden, cl::sub(parent.registry), args...) {
      parent.addOption(this);
      this->markDefaultAssigned(true);
    }
    /// Sets the values; they count as given.
    ListOption &operator=(ArrayRef<DataType> values) {
      this->getValues().assign(values.begin(), values.end());
      optHasValue = true;
      return *this;
    }
    bool handleOccurrence(unsigned, StringRef argName, StringRef arg) override {
      if (this->isDefaultAssigned())
        this->overwriteDefault();
      optHasValue = true;
      return failed(parseCommaSeparatedList(*this, argName, arg, [&](StringRef element) {
        DataType value{};
        if (this->getParser().parse(*this, argName, element, value))
          return failure();
        this->addValue(value);
        return success();
      }));
    }
    cl::ValueExpected getValueExpectedFlagDefault() const override { return cl::ValueRequired; }
    void print(raw_ostream &os) override {
      if (this->isDefaultAssigned() && holdsDefaultValues())
        return;
      os << this->argStr << "={";
      bool first = true;
      for (const DataType &value : this->getValues()) {
        if (!first)
          os << ',';
        first = false;
        printOptionValue(os, value);
      }
      os << '}';
    }
    const cl::Option *getOption() const override { return this; }
    std::string getTypeName() const override {
      StringRef name = OptionParser().getValueName();
      return "list of " + (name.empty() ? std::string("bool") : name.str());
    }
    void copyValueFrom(const OptionBase &other) override {
      this->getValues() = static_cast<const ListOption &>(other).getValues();
      optHasValue = other.hasValue();
    }

  private:
    bool holdsDefaultValues() const {
      const auto &defaults = this->getDefault();
      if (defaults.size() != this->size())
        return false;
      for (size_t i = 0; i < defaults.size(); ++i)
        if (!defaults[i].compare((*this)[i]))
          return false;
      return true;
    }
  };

  PassOptions() = default;
  PassOptions(const PassOptions &) = delete;
  PassOptions &operator=(const PassOptions &) = delete;

  /// Parses `name=value` pairs separated by spaces. A value in braces or
  /// quotes may hold spaces and commas; one enclosing pair is removed. Errors
  /// go to `errorStream`.
  LogicalResult parseFromString(StringRef options, raw_ostream &errorStream);
  /// The options' pipeline-text forms, separated by spaces.
  void print(raw_ostream &os) const;
  /// Copies every option's value from the same option of `other`.
  void copyOptionValuesFrom(const PassOptions &other);
  ArrayRef<OptionBase *> getOptions() const { return options; }
  cl::SubCommand &getRegistry() { return registry; }

private:
  void addOption(OptionBase *option) {
    option->optHasValue = false;
    options.push_back(option);
  }
  cl::SubCommand registry;
  std::vector<OptionBase *> options;
};

} // namespace detail
} // namespace vorl

#endif // VORL_PASS_PASSOPTIONS_H
