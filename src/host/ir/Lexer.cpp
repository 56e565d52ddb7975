//===- Lexer.cpp - Tokens of the textual IR --------------------------------===//
#include "Lexer.h"

#include <cstdio>

using namespace vorl;
using namespace vorl::detail;

// Splits the IR text into tokens, one for each call of lex(). It skips blanks and comments, picks
// the token kind from the first character, and leaves longer tokens to helpers that move the
// shared cursor forward. A token's spelling is the source text between its start and the cursor,
// so the cursor must stand at the token's end when the token is made. Errors come back as tokens
// too, with the message kept in the lexer until the next error replaces it.
static bool isDigit(char c) { return c >= '0' && c <= '9'; }
static bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

Token Lexer::lex() {
  // Blanks and comments.
  for (;;) {
    if (cur == end)
      break;
    char c = *cur;
    if (c == '\n') {
      ++cur;
      ++line;
      // Columns are measured from lineStart, so it has to move with every line counted.
      lineStart = cur;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++cur;
    } else if (c == '/' && cur + 1 < end && cur[1] == '/') {
      // Stops at the newline itself, which the branch above then counts.
      while (cur != end && *cur != '\n')
        ++cur;
    } else {
      break;
    }
  }
  const char *start = cur;
  // Saved before scanning, because the body of a type or attribute may span lines and the token is
  // placed where it begins.
  unsigned startLine = line;
  const char *lineBegin = lineStart;
  if (cur == end)
    return make(Tok::eof, start, startLine, lineBegin);

  char c = *cur++;
  switch (c) {
  case '(': return make(Tok::l_paren, start, startLine, lineBegin);
  case ')': return make(Tok::r_paren, start, startLine, lineBegin);
  case '[': return make(Tok::l_square, start, startLine, lineBegin);
  case ']': return make(Tok::r_square, start, startLine, lineBegin);
  case '{': return make(Tok::l_brace, start, startLine, lineBegin);
  case '}': return make(Tok::r_brace, start, startLine, lineBegin);
  case '<': return make(Tok::less, start, startLine, lineBegin);
  case '>': return make(Tok::greater, start, startLine, lineBegin);
  case ',': return make(Tok::comma, start, startLine, lineBegin);
  case '=': return make(Tok::equal, start, startLine, lineBegin);
  case ':': return make(Tok::colon, start, startLine, lineBegin);
  case '"': return lexString(start, startLine, lineBegin);
  case '%': return lexPrefixed(start, startLine, lineBegin, Tok::percent_identifier);
  case '^': return lexPrefixed(start, startLine, lineBegin, Tok::caret_identifier);
  case '@':
    if (cur != end && *cur == '"') {
      ++cur;
      // lexString() wants the opening quote as its start, which is now just behind cur. On success
      // the token is made again from start, so its spelling includes the '@'.
      Token s = lexString(cur - 1, startLine, lineBegin);
      if (s.is(Tok::error))
        return s;
      return make(Tok::at_identifier, start, startLine, lineBegin);
    }
    return lexPrefixed(start, startLine, lineBegin, Tok::at_identifier);
  case '!':
  case '#': {
    Tok kind = c == '!' ? Tok::exclamation_identifier : Tok::hash_identifier;
    if (cur == end || !isIdentifierStart(*cur))
      return error(start, startLine, lineBegin,
                   std::string("expected a dialect name after '") + c + "'");
    while (cur != end && isIdentifierChar(*cur))
      ++cur;
    // The body must follow the name without a blank. The spelling then runs from the '!' or '#' to
    // the matching '>'.
    if (cur != end && *cur == '<' && !skipAngleBody())
      return error(start, startLine, lineBegin, std::string("unbalanced '<' in the body of this ") +
                                                    (c == '!' ? "type" : "attribute"));
    return make(kind, start, startLine, lineBegin);
  }
  case '-':
    if (cur != end && *cur == '>') {
      ++cur;
      return make(Tok::arrow, start, startLine, lineBegin);
    }
    // A minus sign is part of a number only when a digit follows directly; there is no token for a
    // lone minus.
    if (cur != end && isDigit(*cur))
      return lexNumber(start, startLine, lineBegin);
    return error(start, startLine, lineBegin, "unexpected character '-'");
  default:
    if (isDigit(c))
      return lexNumber(start, startLine, lineBegin);
    if (isIdentifierStart(c)) {
      while (cur != end && isIdentifierChar(*cur))
        ++cur;
      return make(Tok::bare_identifier, start, startLine, lineBegin);
    }
    // Control and non-ASCII bytes are named in hex, as in 0xC3. The casts matter where char is
    // signed, since such a byte would be negative there.
    if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "0x%02X", unsigned((unsigned char)c));
      // Some editors start a UTF-8 file with a byte order mark.
      bool byteOrderMark = startLine == 1 && start == lineBegin && end - start >= 3 &&
                           StringRef(start, 3) == "\xef\xbb\xbf";
      return error(start, startLine, lineBegin,
                   std::string("unexpected byte ") + hex +
                       (byteOrderMark ? ": the file starts with a UTF-8 byte order mark; save it without one" : ""));
    }
    return error(start, startLine, lineBegin, std::string("unexpected character '") + c + "'");
  }
}

// Names here may start with a digit and contain '-', which bare identifiers may not: %0 and ^a-b
// are each one token. The prefix stays in the spelling.
Token Lexer::lexPrefixed(const char *start, unsigned line, const char *lineBegin, Tok kind) {
  const char *nameStart = cur;
  while (cur != end && (isIdentifierChar(*cur) || *cur == '-'))
    ++cur;
  if (cur == nameStart)
    return error(start, line, lineBegin, std::string("expected a name after '") + *start + "'");
  return make(kind, start, line, lineBegin);
}

Token Lexer::lexNumber(const char *start, unsigned line, const char *lineBegin) {
  // `start` may be a '-'; `cur` is just past the first digit.
  if (cur[-1] == '-')
    ++cur;
  // After the step above, cur[-1] is the first digit even with a sign, so -0x1F is one integer
  // token.
  if (cur[-1] == '0' && cur != end && (*cur == 'x' || *cur == 'X')) {
    ++cur;
    const char *digits = cur;
    while (cur != end && isHexDigit(*cur))
      ++cur;
    if (cur == digits)
      return error(start, line, lineBegin, "expected hexadecimal digits after '0x'");
    return make(Tok::integer, start, line, lineBegin);
  }
  while (cur != end && isDigit(*cur))
    ++cur;
  bool isFloat = false;
  // The point needs a digit after it: 1.5 is a float, while in "1." the number ends before the
  // point.
  if (cur != end && *cur == '.' && cur + 1 != end && isDigit(cur[1])) {
    isFloat = true;
    ++cur;
    while (cur != end && isDigit(*cur))
      ++cur;
  }
  if (cur != end && (*cur == 'e' || *cur == 'E')) {
    // The exponent may turn out to have no digits. For "2e+" the cursor returns to the 'e', which
    // the letter check below then rejects.
    const char *save = cur++;
    if (cur != end && (*cur == '+' || *cur == '-'))
      ++cur;
    if (cur != end && isDigit(*cur)) {
      isFloat = true;
      while (cur != end && isDigit(*cur))
        ++cur;
    } else {
      cur = save;
    }
  }
  // Makes 12ab an error instead of the two tokens 12 and ab.
  if (cur != end && isIdentifierStart(*cur))
    return error(start, line, lineBegin, "unexpected letter in number");
  return make(isFloat ? Tok::floatliteral : Tok::integer, start, line, lineBegin);
}

// Only checks escapes and finds the closing quote; the spelling keeps the quotes and the escapes
// as written.
Token Lexer::lexString(const char *start, unsigned line, const char *lineBegin) {
  while (cur != end) {
    char c = *cur++;
    if (c == '"')
      return make(Tok::string, start, line, lineBegin);
    if (c == '\n') {
      // Going back to just after the opening quote leaves the newline ahead of the cursor, so
      // lex() still counts it.
      cur = start + 1;
      return error(start, line, lineBegin, "missing '\"' at the end of the string");
    }
    if (c == '\\') {
      if (cur == end)
        break;
      char e = *cur;
      if (e == '"' || e == '\\' || e == 'n' || e == 't') {
        // Stepping over the escaped character keeps \" from ending the string.
        ++cur;
      } else if (cur + 1 < end && isHexDigit(cur[0]) && isHexDigit(cur[1])) {
        cur += 2;
      } else {
        return error(cur - 1, line, lineBegin, "unknown escape in string (use \\\", \\\\, \\n, \\t or \\XX)");
      }
    }
  }
  return error(start, line, lineBegin, "missing '\"' at the end of the string");
}

bool Lexer::skipAngleBody() {
  // `cur` is at '<'. Nested angle brackets and strings are balanced.
  int depth = 0;
  while (cur != end) {
    char c = *cur++;
    if (c == '\n') {
      // lex() does not see newlines inside a body, so they are counted here to keep later tokens
      // on the right line.
      ++line;
      lineStart = cur;
    } else if (c == '<') {
      ++depth;
    } else if (c == '>') {
      // For <a<b>> the depth goes 1, 2, 1, 0, and the cursor ends just past the last '>'.
      if (--depth == 0)
        return true;
    } else if (c == '"') {
      // Brackets inside a string do not count towards the depth. A string left open at the end of
      // its line makes the whole body unbalanced.
      while (cur != end && *cur != '"' && *cur != '\n') {
        if (*cur == '\\' && cur + 1 != end)
          ++cur;
        ++cur;
      }
      if (cur == end || *cur != '"')
        return false;
      ++cur;
    }
  }
  return false;
}
