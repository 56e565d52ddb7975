// Pass options: construction settings, parsing, printing, copying, cloning.
#include "vorl/host/pass/Pass.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/PassRegistry.h"

#include <gtest/gtest.h>

using namespace vorl;

namespace {
// Checks how the options a pass declares are parsed, printed, copied and cloned. OptionsPass holds
// a number with a default, a string without one and a list, and its run does nothing because only
// the options matter here. Two helpers turn a whole pass or a single option into text. The tests
// compare that text, the stored values and hasValue() after each way of setting an option, and
// search the error text where parsing has to fail.
class OptionsPass : public PassWrapper<OptionsPass> {
public:
  StringRef getName() const override { return "OptionsPass"; }
  StringRef getArgument() const override { return "test-options"; }
  void runOnOperation() override {}

  // Each option receives *this and so joins this pass's own option list while it is constructed.
  // C++ constructs members in declaration order, so moving these lines changes the order that the
  // tests expect from getOptions() and from the printed text.
  Option<unsigned> number{*this, "number", cl::desc("A number"), cl::init(0u)};
  Option<std::string> text{*this, "text", cl::desc("A string")};
  ListOption<std::string> items{*this, "items", cl::desc("A list")};
};

std::string printed(const Pass &pass) {
  std::string out;
  raw_string_ostream os(out);
  pass.printAsTextualPipeline(os);
  return out;
}

std::string printOption(detail::PassOptions::OptionBase &option) {
  std::string out;
  raw_string_ostream os(out);
  option.print(os);
  return out;
}
} // namespace

TEST(PassOptionsTest, ConstructionSettingsAndDefaults) {
  OptionsPass pass;
  EXPECT_EQ(pass.number.getNumOccurrencesFlag(), cl::Optional);
  EXPECT_EQ(pass.items.getNumOccurrencesFlag(), cl::ZeroOrMore);
  EXPECT_EQ(pass.text.getOptionHiddenFlag(), cl::NotHidden);
  EXPECT_EQ(pass.items.getValueExpectedFlag(), cl::ValueRequired);
  EXPECT_TRUE(pass.items.isDefaultAssigned());
  // In construction order, none with a value.
  ArrayRef<detail::PassOptions::OptionBase *> options = pass.getPassOptions().getOptions();
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0]->getArgStr(), "number");
  EXPECT_EQ(options[1]->getArgStr(), "text");
  EXPECT_EQ(options[2]->getArgStr(), "items");
  for (auto *o : options)
    EXPECT_FALSE(o->hasValue());
  // A scalar prints even when nobody set it: number shows its default 0 and text shows nothing
  // after the equals sign. The unset list is left out altogether.
  EXPECT_EQ(printed(pass), "test-options{number=0 text=}");
  // Registered in the pass's registry, not at the top level.
  EXPECT_EQ(cl::SubCommand::getTopLevel().lookup("number"), nullptr);
}

TEST(PassOptionsTest, StringValuesPrintWrappedOnlyWhenNeeded) {
  // A space alone does not decide the wrapping. "a b" gains braces, "{a b}" already has a pair
  // around the whole value and gains none, and "a {b c}" gains an outer pair because its own
  // covers only a part. The two values with a lone quote stay bare despite their space, as does
  // "a,b", whose comma means nothing in a scalar.
  const struct {
    const char *value, *printed;
  } cases[] = {
      {"a b", "text={a b}"},     {"ab", "text=ab"},         {"", "text="},
      {"x'y z", "text=x'y z"},   {"{a b}", "text={a b}"},   {"a\"b c", "text=a\"b c"},
      {"a {b c}", "text={a {b c}}"}, {"a,b", "text=a,b"},   {" lead", "text={ lead}"},
  };
  for (const auto &c : cases) {
    OptionsPass pass;
    pass.text = std::string(c.value);
    EXPECT_EQ(printOption(pass.text), c.printed) << c.value;
    // Holds for the "" case too: assigning an empty string counts as giving a value.
    EXPECT_TRUE(pass.text.hasValue());
  }
}

TEST(PassOptionsTest, ParsingOptionText) {
  // Each row lists the input, the expected number, text and items, and the printed form. Quotes or
  // braces around a value are stripped, and printing uses braces whichever was given. In "items={x
  // y},z" the first brace closes before the comma, so it wraps one element; in "items={{x y},z}"
  // the outer pair wraps the whole list. Both give "x y" and "z". A repeated list option appends,
  // so "items=a items=b,c" gives three elements.
  const struct {
    const char *text;
    unsigned number;
    const char *str;
    std::vector<std::string> items;
    const char *print;
  } cases[] = {
      {"number=3", 3, "", {}, "test-options{number=3 text=}"},
      {"text={a b}", 0, "a b", {}, "test-options{number=0 text={a b}}"},
      {"text='a b'", 0, "a b", {}, "test-options{number=0 text={a b}}"},
      {"text=\"q\"", 0, "q", {}, "test-options{number=0 text=q}"},
      {"items={x y},z", 0, "", {"x y", "z"}, "test-options{number=0 text= items={{x y},z}}"},
      {"items={{x y},z}", 0, "", {"x y", "z"}, "test-options{number=0 text= items={{x y},z}}"},
      {"items=a items=b,c", 0, "", {"a", "b", "c"}, "test-options{number=0 text= items={a,b,c}}"},
      {"  number=1   text=t  ", 1, "t", {}, "test-options{number=1 text=t}"},
      {"text=", 0, "", {}, "test-options{number=0 text=}"},
  };
  for (const auto &c : cases) {
    OptionsPass pass;
    std::string errors;
    raw_string_ostream os(errors);
    ASSERT_TRUE(succeeded(pass.initializeOptions(c.text, os))) << c.text << ": " << errors;
    EXPECT_EQ(pass.number.getValue(), c.number) << c.text;
    EXPECT_EQ(pass.text.getValue(), c.str) << c.text;
    EXPECT_EQ(pass.items.getValues(), c.items) << c.text;
    EXPECT_EQ(printed(pass), c.print) << c.text;
    // Printing and parsing again gives the same values.
    OptionsPass again;
    std::string text = printed(pass);
    // Cuts "test-options{number=3 text=}" down to "number=3 text=". The split is at the first
    // brace, so braces inside values survive, and drop_back removes just the final one. The result
    // points into text, which therefore has to be a named string that outlives it.
    StringRef inner = StringRef(text).split('{').second.drop_back();
    ASSERT_TRUE(succeeded(again.initializeOptions(inner, os))) << inner.str() << ": " << errors;
    EXPECT_EQ(printed(again), text);
  }
}

TEST(PassOptionsTest, BadOptionTextIsRejectedWithAReason) {
  const struct {
    const char *text, *message;
  } cases[] = {
      {"nmber=3", "unknown option 'nmber'; did you mean 'number'?"},
      {"number=-1", "'-1' is not an unsigned integer"},
      {"number", "option 'number' needs a value"},
      {"text={a b", "unbalanced braces or quotes"},
      {"items={a,b", "unbalanced braces or quotes"},
      {"items=a}", "unbalanced braces or quotes"},
  };
  for (const auto &c : cases) {
    OptionsPass pass;
    std::string errors;
    raw_string_ostream os(errors);
    EXPECT_TRUE(failed(pass.initializeOptions(c.text, os))) << c.text;
    // Looks for the reason as a substring, so wording around it may change without breaking the
    // test.
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.text << ": " << errors;
  }
}

TEST(PassOptionsTest, HasValueAfterEachWayOfSettingIt) {
  OptionsPass source;
  source.number = 0u; // equal to the default, still given
  EXPECT_TRUE(source.number.hasValue());
  std::vector<std::string> none;
  // An empty list assigned explicitly still counts as given, although nothing is printed for it.
  source.items = ArrayRef<std::string>(none);
  EXPECT_TRUE(source.items.hasValue());
  EXPECT_EQ(printOption(source.items), ""); // holds its (empty) defaults

  OptionsPass copy;
  // Copying carries over whether a value was given, not just the value: number arrives as set
  // although it equals the default, while text stays unset.
  copy.copyOptionValuesFrom(&source);
  EXPECT_TRUE(copy.number.hasValue());
  EXPECT_FALSE(copy.text.hasValue());
  EXPECT_TRUE(copy.items.hasValue());

  OptionsPass parsed;
  std::string errors;
  raw_string_ostream os(errors);
  ASSERT_TRUE(succeeded(parsed.initializeOptions("items=x", os)));
  EXPECT_TRUE(parsed.items.hasValue());
  EXPECT_FALSE(parsed.items.isDefaultAssigned());
  EXPECT_FALSE(parsed.number.hasValue());
}

TEST(PassOptionsTest, ClonesStartWithDefaults) {
  OptionsPass pass;
  std::string errors;
  raw_string_ostream os(errors);
  ASSERT_TRUE(succeeded(pass.initializeOptions("number=7 text=x items=a", os)));
  // Cloning keeps the pass type but none of the settings. Code that wants an equal pass has to
  // call copyOptionValuesFrom on the clone afterwards.
  std::unique_ptr<Pass> clone = pass.clonePass();
  EXPECT_EQ(clone->getTypeID(), pass.getTypeID());
  EXPECT_EQ(printed(*clone), "test-options{number=0 text=}");
  clone->copyOptionValuesFrom(&pass);
  EXPECT_EQ(printed(*clone), "test-options{number=7 text=x items={a}}");
}
