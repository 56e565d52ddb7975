//===- CommaSeparatedList.cpp - Splitting list option values ---------------===//
#include "vorl/host/support/CommaSeparatedList.h"
#include "vorl/host/support/CommandLine.h"
#include "vorl/host/support/SmallVector.h"

using namespace vorl;

namespace {
// Splits an option value at its top-level commas and hands the pieces to a callback, less one pair
// of braces around a piece. A first scan checks quotes and brackets over the whole text, so no
// callback runs on an unbalanced list. A second, simpler scanner that knows only braces and quotes
// finds the partner of an opening brace. The overload taking an option adds the error report.
char closerOf(char c) { return c == '{' ? '}' : c == '[' ? ']' : ')'; }

/// True if the '{' at the start of `e` is closed by the '}' at its end.
bool enclosedInBraces(StringRef e) {
  // "{a}{b}" also starts and ends with braces, but its first one closes at 2 and not at 5, so it
  // keeps them.
  return e.size() >= 2 && e.front() == '{' && findClosingBrace(e, 0) == e.size() - 1;
}

/// Finds the top-level commas; returns false with a message if unbalanced.
bool findTopLevelCommas(StringRef text, SmallVectorImpl<size_t> &commas, std::string &message) {
  SmallVector<std::pair<char, size_t>, 8> open; // expected closer, position of the opener
  char quote = 0;
  size_t quotePos = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Within quotes, commas and brackets are plain text. Only the same quote character ends them;
    // a backslash has no effect.
    if (quote) {
      if (c == quote)
        quote = 0;
      continue;
    }
    switch (c) {
    case '"':
    case '\'':
      quote = c;
      quotePos = i;
      break;
    case '{':
    case '[':
    case '(':
      open.push_back({closerOf(c), i});
      break;
    case '}':
    case ']':
    case ')':
      if (open.empty() || open.back().first != c) {
        message = "unbalanced '" + std::string(1, c) + "' at position " + std::to_string(i) +
                  " of '" + text.str() + "'";
        return false;
      }
      open.pop_back();
      break;
    case ',':
      // In "a,{b,c},d" the commas at 1 and 7 count and the one at 4 does not, which yields a, then
      // b,c without its braces, then d.
      if (open.empty())
        commas.push_back(i);
      break;
    default:
      break;
    }
  }
  if (quote) {
    message = "unterminated " + std::string(1, quote) + " quote at position " +
              std::to_string(quotePos) + " of '" + text.str() + "'";
    return false;
  }
  if (!open.empty()) {
    message = "missing '" + std::string(1, open.back().first) + "' for the opening at position " +
              std::to_string(open.back().second) + " of '" + text.str() + "'";
    return false;
  }
  return true;
}
} // namespace

// Three outcomes: the index of `stop`, text.size() if the text ends balanced without it, or npos
// if a brace closes too early or a quote or brace stays open.
size_t vorl::findOutsideBraces(StringRef text, size_t from, char stop) {
  int depth = 0;
  char quote = 0;
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote)
        quote = 0;
    } else if (c == stop && depth == 0) {
      return i;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth < 0) {
      return StringRef::npos;
    }
  }
  return quote || depth ? StringRef::npos : text.size();
}

size_t vorl::findClosingBrace(StringRef text, size_t open) {
  // Starting past the opener makes its partner the first '}' at depth 0: for "{a{b}}" that is 5.
  size_t close = findOutsideBraces(text, open + 1, '}');
  return close < text.size() ? close : StringRef::npos;
}

LogicalResult vorl::parseCommaSeparatedList(StringRef text,
                                            function_ref<LogicalResult(StringRef)> elementFn,
                                            std::string *errorMessage) {
  // Empty text has no elements, whereas "a," has two, the second one empty.
  if (text.empty())
    return success();
  SmallVector<size_t, 16> commas;
  std::string message;
  if (!findTopLevelCommas(text, commas, message)) {
    if (errorMessage)
      *errorMessage = std::move(message);
    return failure();
  }
  size_t start = 0;
  // The end of the text acts as a last comma, so the final element needs no code of its own.
  commas.push_back(text.size());
  for (size_t comma : commas) {
    StringRef element = text.slice(start, comma);
    if (enclosedInBraces(element))
      element = element.drop_front().drop_back();
    if (failed(elementFn(element)))
      return failure();
    start = comma + 1;
  }
  return success();
}

LogicalResult vorl::parseCommaSeparatedList(cl::Option &option, StringRef argName, StringRef text,
                                            function_ref<LogicalResult(StringRef)> elementFn) {
  std::string message;
  if (succeeded(parseCommaSeparatedList(text, elementFn, &message)))
    return success();
  // No message means that elementFn failed, and reporting that is left to elementFn.
  if (!message.empty())
    option.error(message, argName);
  return failure();
}
