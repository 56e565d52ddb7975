// The list-value splitter.
#include "vorl/host/support/CommaSeparatedList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorl;

// Checks the list-value splitter and the two brace scanners on small texts with known results. The
// splitter cuts at commas outside brackets and quotes and hands the elements in order to a
// callback, whose failure stops the walk. Empty text gives no element, but a lone comma gives two
// empty ones. The scanners take a start position and return an index, or npos when brackets or
// quotes do not balance.
TEST(CommaSeparatedListTest, SplitsAtTopLevelCommasOnly) {
  const struct {
    const char *text;
    std::vector<std::string> elements;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b,c", {"a", "b", "c"}},
      {"{x y},z", {"x y", "z"}},
      {"{a,b},c", {"a,b", "c"}},
      {"{{x y},z}", {"{x y},z"}}, // one pair of braces is removed
      {"{a}{b}", {"{a}{b}"}},     // the first brace does not enclose it all
      {"f(a,b),[c,d]", {"f(a,b)", "[c,d]"}},
      {"\"a,b\",'c,d'", {"\"a,b\"", "'c,d'"}},
      {"\"{\",x", {"\"{\"", "x"}}, // brackets inside quotes do not count
      {"a,,b", {"a", "", "b"}},
      {",", {"", ""}},
      {"a,", {"a", ""}},
      {" a , b ", {" a ", " b "}}, // blanks are kept
      {"{}", {""}},
      {"p(q{r,s}),t", {"p(q{r,s})", "t"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> got;
    EXPECT_TRUE(succeeded(parseCommaSeparatedList(c.text, [&](StringRef e) {
      got.push_back(e.str());
      return success();
    }))) << c.text;
    EXPECT_EQ(got, c.elements) << c.text;
  }
}

TEST(CommaSeparatedListTest, UnbalancedInputFailsBeforeAnyElement) {
  const struct {
    const char *text, *message;
  } cases[] = {
      {"{a", "missing '}' for the opening at position 0 of '{a'"},
      {"a}", "unbalanced '}' at position 1 of 'a}'"},
      {"(a,b", "missing ')'"},
      {"[a)", "unbalanced ')' at position 2"},
      {"a,\"b", "unterminated \" quote at position 2"},
      {"it's", "unterminated ' quote"},
      {"{a}}", "unbalanced '}' at position 3"},
  };
  for (const auto &c : cases) {
    int calls = 0;
    std::string message;
    EXPECT_TRUE(failed(parseCommaSeparatedList(
        c.text, [&](StringRef) { ++calls; return success(); }, &message)))
        << c.text;
    // In the text a,"b the element a is complete before the bad quote, yet the callback must not
    // see it: the whole text is checked first.
    EXPECT_EQ(calls, 0) << c.text;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
  }
}

TEST(CommaSeparatedListTest, StopsAtTheFirstRejectedElement) {
  std::vector<std::string> seen;
  EXPECT_TRUE(failed(parseCommaSeparatedList("a,bad,c", [&](StringRef e) {
    seen.push_back(e.str());
    // failure(false) counts as success, so "a" passes, "bad" stops the walk and "c" is never
    // handed over.
    return failure(e == "bad");
  })));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "bad"}));
}

TEST(CommaSeparatedListTest, OneScannerForBracesAndQuotes) {
  constexpr size_t npos = StringRef::npos;
  // A stop character that is absent gives the text's length, as 3 for "abc". In x{'}'}y} the brace
  // at 3 is quoted and the one at 5 closes the one at 1, so the answer is 7.
  const struct {
    const char *text;
    char stop;
    size_t want;
  } outside[] = {
      {"a b", ' ', 1},      {"{a b} c", ' ', 5}, {"'a b' c", ' ', 5}, {"\"{\" x", ' ', 3},
      {"abc", ' ', 3},      {"a} b", ' ', npos}, {"{a b", ' ', npos}, {"'a b", ' ', npos},
      {"x{'}'}y}", '}', 7}, {"{}}", '}', 2},     {"{", '}', npos},
  };
  for (const auto &c : outside)
    EXPECT_EQ(findOutsideBraces(c.text, 0, c.stop), c.want) << c.text;
  // The opening brace is at position 0. In {a{b}c}d the brace at 4 closes the inner pair, so the
  // match is at 6.
  const struct {
    const char *text;
    size_t want;
  } closing[] = {{"{a{b}c}d", 6}, {"{'}'}", 4}, {"{\"{\"}", 4}, {"{a", npos}, {"{\"}", npos}, {"{}", 1}};
  for (const auto &c : closing)
    EXPECT_EQ(findClosingBrace(c.text, 0), c.want) << c.text;
}
