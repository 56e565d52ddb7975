//===- Lexer.h - Tokens of the textual IR ----------------------*- C++ -*-===//
//
// The lexer works on a NUL-terminated buffer and tracks the line and column
// of every token as it goes, so that positions cost nothing extra.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SRC_IR_LEXER_H
#define VORL_SRC_IR_LEXER_H

#include "vorl/host/support/StringRef.h"

#include <string>

namespace vorl::detail {

enum class Tok {
  eof,
  error,
  bare_identifier, // foo, i32, num.add
  percent_identifier, // %x
  caret_identifier,   // ^bb0
  at_identifier,      // @name or @"name"
  exclamation_identifier, // !dialect.name<body>
  hash_identifier,        // #dialect.name<body>
  integer,
  floatliteral,
  string,
  l_paren, r_paren, l_square, r_square, l_brace, r_brace,
  less, greater, comma, equal, colon, arrow,
};

struct Token {
  Tok kind = Tok::eof;
  StringRef spelling;
  unsigned line = 1, column = 1;
  bool is(Tok k) const { return kind == k; }
  bool isKeyword(StringRef word) const { return kind == Tok::bare_identifier && spelling == word; }
};

class Lexer {
public:
  /// `buffer` must be followed by a NUL.
  explicit Lexer(StringRef buffer) : cur(buffer.data()), end(buffer.end()), lineStart(buffer.data()) {}
  Token lex();
  /// The message of the last error token.
  const std::string &getErrorMessage() const { return errorMessage; }

private:
  Token make(Tok kind, const char *start, unsigned line, const char *lineBegin) const {
    Token t;
    t.kind = kind;
    t.spelling = StringRef(start, size_t(cur - start));
    t.line = line;
    t.column = unsigned(start - lineBegin) + 1;
    return t;
  }
  Token error(const char *start, unsigned line, const char *lineBegin, std::string message) {
    errorMessage = std::move(message);
    return make(Tok::error, start, line, lineBegin);
  }
  Token lexNumber(const char *start, unsigned line, const char *lineBegin);
  Token lexString(const char *start, unsigned line, const char *lineBegin);
  Token lexPrefixed(const char *start, unsigned line, const char *lineBegin, Tok kind);
  bool skipAngleBody();

  const char *cur, *end, *lineStart;
  unsigned line = 1;
  std::string errorMessage;
};

inline bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isIdentifierChar(char c) {
  return isIdentifierStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '.';
}

} // namespace vorl::detail

#endif // VORL_SRC_IR_LEXER_H
