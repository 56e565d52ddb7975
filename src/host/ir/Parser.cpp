//===- Parser.cpp - Reading IR from text -----------------------------------===//
//
// A recursive-descent parser over the lexer's tokens. It stops at the first
// error, which it reports once with the position of the offending token.
// Recursion is bounded: regions deeper than the configured nesting and
// types or attributes nested deeper than a fixed limit are rejected.
//
// Names: values are scoped by region; a region of an op that is isolated
// from above sees no outer names. A use before the definition gets a
// placeholder value, which the definition replaces; placeholders left at the
// end of a region move to the enclosing region, or are an error at an
// isolated boundary. Blocks are scoped by region the same way.
//
//===----------------------------------------------------------------------===//
#include "Lexer.h"

#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/support/MemoryBuffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

using namespace vorl;
using namespace vorl::detail;

namespace {

// Shared by parseType() and parseAttribute(): depth 256 is still accepted and 257 is refused.
constexpr unsigned maxTypeNesting = 256;

/// Values visible in one region.
struct ValueScope {
  // Lookup searches this scope but goes no further out.
  bool isolated;
  struct Entry {
    ValueImpl *value;
    bool forward;   // a placeholder for a use before the definition
    // Kept for the error if no definition ever turns up; cleared once the value is defined.
    Location firstUse;
  };
  // The keys are token spellings that are viewed, not copied, so the source text has to outlive
  // the scope.
  std::unordered_map<StringRef, Entry> names;
};

/// Blocks named in one region.
struct BlockScope {
  struct Entry {
    Block *block;
    // False while the block has only been named as a successor. Until its label is parsed such a
    // block is in no region, and the scope is responsible for deleting it.
    bool defined;
    Location firstUse;
  };
  std::unordered_map<StringRef, Entry> names;
};

// Works with one token of lookahead, held in `tok`. A method that returns false or a null type or
// attribute has already caused the error to be reported, so its caller only has to unwind. Both
// scope stacks must be popped on failure as well.
class Parser {
public:
  Parser(StringRef buffer, StringRef filename, VORLContext *ctx, const ParserConfig &config)
      : lexer(buffer), filename(filename), fileIndex(Location::internFile(filename)), ctx(ctx), config(config),
        builder(ctx) {
    // Loads the first token, since every parse method expects `tok` to be the next unread one.
    consume();
  }
  ~Parser() {
    // Placeholders live as long as the parser, even after a definition has replaced them. After a
    // failed parse some may still have uses, which have to be dropped before the value is deleted.
    for (BlockArgumentImpl *p : placeholders) {
      Value(p).dropAllUses();
      delete p;
    }
  }

  OwningOpRef<ModuleOp> parseModule();
  Type parseTypeOnly();
  Attribute parseAttributeOnly();

private:
  //===--- Tokens and errors ---===//
  void consume() { tok = lexer.lex(); }
  Location locOf(const Token &t) const { return Location::getFileLineCol(fileIndex, t.line, t.column); }
  bool emitErrorAt(const Token &t, const Twine &message) {
    // Only the first error is printed, because later ones are usually consequences of it. The
    // constant false result lets callers write `return emitErrorAt(...)`.
    if (!failedAlready) {
      failedAlready = true;
      emitError(locOf(t), ctx, message).report();
    }
    return false;
  }
  bool emitErrorHere(const Twine &message) {
    // If the lexer itself rejected the text, its message says more than what the grammar expected
    // at this point.
    if (tok.is(Tok::error))
      return emitErrorAt(tok, lexer.getErrorMessage());
    return emitErrorAt(tok, message);
  }
  std::string describe(const Token &t) const {
    if (t.is(Tok::eof))
      return "the end of the input";
    return "'" + t.spelling.str() + "'";
  }
  // Consumes the token only on a match. `what` completes the sentence "expected ..., found ...",
  // so it carries its own quotes.
  bool expect(Tok kind, const char *what) {
    if (!tok.is(kind))
      return emitErrorHere(Twine("expected ") + what + ", found " + describe(tok));
    consume();
    return true;
  }
  bool consumeIf(Tok kind) {
    if (!tok.is(kind))
      return false;
    consume();
    return true;
  }

  //===--- Types and attributes ---===//
  bool startsType() const;
  Type parseType(unsigned depth = 0);
  bool parseTypeList(SmallVectorImpl<Type> &types, unsigned depth);
  bool parseFunctionResults(SmallVectorImpl<Type> &results, unsigned depth);
  Attribute parseAttribute(unsigned depth = 0);
  Attribute parseNumber(unsigned depth);
  bool parseStringLiteral(const Token &t, std::string &out);
  bool parseAttrEntry(NamedAttrList &attrs, unsigned depth);
  bool parseOpaqueParts(const Token &t, StringRef &dialect, StringRef &name, StringRef &body);

  //===--- Operations, blocks and regions ---===//
  bool parseOperation(Block *block, unsigned depth);
  bool parseRegion(Region &region, bool isolated, unsigned depth, const Token &openBrace);
  bool parseBlockLabel(Block *&block);
  bool parseLocation(Location &loc);
  bool parseOperandUse(Value &value);

  Value lookupValue(const Token &name);
  bool defineValue(const Token &name, Value value);
  Block *lookupBlock(const Token &name);
  bool finishValueScope();

  Lexer lexer;
  Token tok;
  StringRef filename;
  uint32_t fileIndex;
  VORLContext *ctx;
  // Held by reference, so the configuration must outlive the parser.
  const ParserConfig &config;
  Builder builder;
  bool failedAlready = false;
  // The innermost region is last. While a region is being parsed, this stack and blockScopes have
  // one entry for it and one for each region around it.
  std::vector<ValueScope> valueScopes;
  std::vector<BlockScope> blockScopes;
  std::vector<BlockArgumentImpl *> placeholders;
};

//===----------------------------------------------------------------------===//
// Types
//===----------------------------------------------------------------------===//

bool Parser::startsType() const {
  // A parenthesis can only begin a function type here, and an exclamation identifier an opaque
  // one.
  if (tok.is(Tok::l_paren) || tok.is(Tok::exclamation_identifier))
    return true;
  if (!tok.is(Tok::bare_identifier))
    return false;
  StringRef s = tok.spelling;
  if (s == "index" || s == "f16" || s == "f32" || s == "f64")
    return true;
  // Accepts "i" followed by digits only, so "i32" is a type and "input" is not. The width is not
  // checked: "i0" and "i999" pass here, and parseType() then rejects them with a message about the
  // width.
  if (s.size() > 1 && s[0] == 'i') {
    for (char c : s.drop_front())
      if (c < '0' || c > '9')
        return false;
    return true;
  }
  return false;
}

bool Parser::parseTypeList(SmallVectorImpl<Type> &types, unsigned depth) {
  // At '('.
  consume();
  // "()" is a valid empty list. After a comma, however, another type is required, so "(i32,)" is
  // an error.
  if (consumeIf(Tok::r_paren))
    return true;
  do {
    Type t = parseType(depth + 1);
    if (!t)
      return false;
    types.push_back(t);
  } while (consumeIf(Tok::comma));
  return expect(Tok::r_paren, "')' or ',' in a type list");
}

bool Parser::parseFunctionResults(SmallVectorImpl<Type> &results, unsigned depth) {
  // After '->': one type, or a parenthesised list that may itself begin a
  // function type.
  if (!tok.is(Tok::l_paren)) {
    Type t = parseType(depth + 1);
    if (!t)
      return false;
    results.push_back(t);
    return true;
  }
  SmallVector<Type, 4> list;
  // Whether the parentheses hold the results or the inputs of a function type is known only after
  // the closing one, so the list is collected first and interpreted afterwards.
  if (!parseTypeList(list, depth))
    return false;
  // No second arrow: "-> (i32, f32)" simply gives two results.
  if (!consumeIf(Tok::arrow)) {
    results.append(list.begin(), list.end());
    return true;
  }
  SmallVector<Type, 4> inner;
  if (!parseFunctionResults(inner, depth + 1))
    return false;
  // With a second arrow the list was the input side: "-> (i32) -> f32" gives one result, the
  // function type from i32 to f32.
  results.push_back(FunctionType::get(ctx, list, inner));
  return true;
}

Type Parser::parseType(unsigned depth) {
  if (depth > maxTypeNesting) {
    emitErrorHere("types nested too deeply");
    return Type();
  }
  Token t = tok;
  // Parentheses do not group: "(i32)" on its own is not a type, and the arrow is required.
  if (t.is(Tok::l_paren)) {
    SmallVector<Type, 4> inputs, results;
    if (!parseTypeList(inputs, depth))
      return Type();
    if (!expect(Tok::arrow, "'->' in a function type"))
      return Type();
    if (!parseFunctionResults(results, depth))
      return Type();
    return FunctionType::get(ctx, inputs, results);
  }
  if (t.is(Tok::exclamation_identifier)) {
    StringRef dialect, name, body;
    // The parts are views into the token's text, so the type is built from the source without a
    // copy here.
    if (!parseOpaqueParts(t, dialect, name, body))
      return Type();
    consume();
    return OpaqueType::get(ctx, dialect, name, body);
  }
  if (!startsType()) {
    emitErrorHere("expected a type, found " + describe(t));
    return Type();
  }
  consume();
  StringRef s = t.spelling;
  if (s == "index")
    return IndexType::get(ctx);
  if (s == "f16")
    return FloatType::getF16(ctx);
  if (s == "f32")
    return FloatType::getF32(ctx);
  if (s == "f64")
    return FloatType::getF64(ctx);
  unsigned long long width = 0;
  // getAsInteger() returns true on failure, so a width too long for the variable takes the same
  // path as 0 or 129.
  if (s.drop_front().getAsInteger(10, width) || width == 0 || width > IntegerType::maxWidth) {
    // The type token is already consumed, so the error has to name the saved one.
    emitErrorAt(t, "integer width must be between 1 and 128 in '" + s + "'");
    return Type();
  }
  return IntegerType::get(ctx, unsigned(width));
}

bool Parser::parseOpaqueParts(const Token &t, StringRef &dialect, StringRef &name, StringRef &body) {
  // Drops the leading sigil, then cuts at the first '<'. For "!d.vec<4x<2>>" the full name is
  // "d.vec" and the body, without its outer brackets, is "4x<2>".
  StringRef text = t.spelling.drop_front();
  size_t angle = text.find('<');
  StringRef full = text.substr(0, angle);
  // Without angle brackets `body` is left as the caller set it, which is empty for every caller
  // here.
  if (angle != StringRef::npos)
    body = text.substr(angle + 1).drop_back();
  auto parts = full.split('.');
  dialect = parts.first;
  name = parts.second;
  if (dialect.empty() || name.empty())
    return emitErrorAt(t, "expected 'dialect.name' in " + describe(t));
  return true;
}

//===----------------------------------------------------------------------===//
// Attributes
//===----------------------------------------------------------------------===//

bool Parser::parseStringLiteral(const Token &t, std::string &out) {
  // The unchecked indexing below depends on that: a backslash is always followed by one of the
  // known characters or by two hex digits.
  StringRef s = t.spelling.drop_front().drop_back(); // the lexer checked the quotes and escapes
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = s[++i];
    if (e == 'n')
      out += '\n';
    else if (e == 't')
      out += '\t';
    else if (e == '"' || e == '\\')
      out += e;
    else {
      // Setting bit 0x20 turns an upper-case letter into lower case, so 'F' and 'f' both give 15.
      // The escape \41 becomes 4 << 4 | 1, which is 'A'.
      auto hex = [](char h) { return h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10; };
      out += char(hex(s[i]) << 4 | hex(s[i + 1]));
      // Steps over the second hex digit; the first was passed when the character after the
      // backslash was read.
      ++i;
    }
  }
  return true;
}

/// Parses an integer literal, decimal or hexadecimal, into its sign and
/// magnitude; false if the magnitude does not fit 128 bits.
static bool parseIntLiteral(StringRef s, bool &negative, uint128_t &magnitude) {
  // The sign is reported separately, so that the magnitude can use all 128 bits and the range
  // check can treat the two signs differently.
  negative = s.consume_front("-");
  uint128_t v = 0;
  unsigned radix = 10;
  if (s.consume_front("0x") || s.consume_front("0X"))
    radix = 16;
  for (char c : s) {
    unsigned d = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
    // Tests for overflow before multiplying, since the product would wrap unnoticed. On an 8-bit
    // scale: with v = 25 and digit 6, (255 - 6) / 10 is 24, so 256 is refused; with digit 5 the
    // limit is 25 and 255 passes.
    if (v > (~uint128_t(0) - d) / radix)
      return false;
    v = v * radix + d;
  }
  magnitude = v;
  return true;
}

/// Whether a literal fits an integer type of `width` bits: one rule for
/// every width and radix, the signed range and the unsigned range together,
/// so from -2^(width-1) to 2^width - 1.
static bool fitsWidth(bool negative, uint128_t magnitude, unsigned width) {
  // For width 8 the limit is 1 << 7, so -128 fits and -129 does not.
  if (negative)
    return magnitude <= uint128_t(1) << (width - 1);
  // A shift by 128 would be undefined, and any magnitude fits that width anyway. For width 8 the
  // limit is 255.
  return width >= 128 || magnitude <= (uint128_t(1) << width) - 1;
}

Attribute Parser::parseNumber(unsigned depth) {
  // The literal is kept aside because its meaning depends on the type that may follow it.
  Token t = tok;
  consume();
  Type type;
  if (consumeIf(Tok::colon)) {
    type = parseType(depth + 1);
    if (!type)
      return Attribute();
  }
  bool isHex = t.spelling.starts_with("0x") || t.spelling.starts_with("-0x");
  // An integer literal with a float type is a float value, so "1 : f32" means 1.0.
  if (t.is(Tok::floatliteral) || (type && type.isFloat())) {
    if (!type)
      type = FloatType::getF64(ctx);
    // Reached by a literal such as "1.5 : i32": the value is refused, not rounded.
    if (!type.isFloat()) {
      emitErrorAt(t, "a floating-point value needs a float type, not " + type.str());
      return Attribute();
    }
    if (isHex) {
      // The bits of the value in the type's format.
      bool negative;
      uint128_t bits;
      // Shifting by the type's width leaves only the excess bits: "0x3F800000 : f32" leaves none
      // and is 1.0, while "0x10000 : f16" leaves a 1 and is refused. A minus sign is refused too,
      // as the sign is one of the bits.
      if (!parseIntLiteral(t.spelling, negative, bits) || negative || bits >> FloatType(type).getWidth()) {
        emitErrorAt(t, "hexadecimal float bits do not fit " + type.str());
        return Attribute();
      }
      return FloatAttr::getFromBits(type, uint64_t(bits));
    }
    // strtod() needs a terminating zero, which a view into the source does not have.
    std::string text = t.spelling.str();
    double value = std::strtod(text.c_str(), nullptr);
    return FloatAttr::get(type, value);
  }
  // A bare integer is an i64, just as a bare float literal is an f64.
  if (!type)
    type = IntegerType::get(ctx, 64);
  if (!type.isIntOrIndex()) {
    emitErrorAt(t, "an integer value needs an integer or index type, not " + type.str());
    return Attribute();
  }
  bool negative;
  uint128_t magnitude;
  if (!parseIntLiteral(t.spelling, negative, magnitude) ||
      !fitsWidth(negative, magnitude, getIntOrIndexWidth(type))) {
    emitErrorAt(t, "integer value " + t.spelling + " does not fit " + type.str());
    return Attribute();
  }
  // Two's complement: the unsigned range wraps to the negative values.
  return IntegerAttr::get(type, int128_t(negative ? uint128_t(0) - magnitude : magnitude));
}

bool Parser::parseAttrEntry(NamedAttrList &attrs, unsigned depth) {
  // Kept so that a duplicate is reported at the name, which has been consumed by then.
  Token nameTok = tok;
  std::string name;
  if (tok.is(Tok::bare_identifier)) {
    name = tok.spelling.str();
  } else if (tok.is(Tok::string)) {
    parseStringLiteral(tok, name);
  } else {
    return emitErrorHere("expected an attribute name, found " + describe(tok));
  }
  consume();
  // Checked before the value is parsed, because NamedAttrList::set() would silently overwrite the
  // earlier entry.
  if (attrs.get(name))
    return emitErrorAt(nameTok, "attribute '" + name + "' is given twice");
  // A name without '=' stands for the unit attribute, so "<flag>" and "<flag = unit>" mean the
  // same.
  Attribute value = UnitAttr::get(ctx);
  if (consumeIf(Tok::equal)) {
    value = parseAttribute(depth + 1);
    if (!value)
      return false;
  }
  attrs.set(ctx, name, value);
  return true;
}

Attribute Parser::parseAttribute(unsigned depth) {
  if (depth > maxTypeNesting) {
    emitErrorHere("attributes nested too deeply");
    return Attribute();
  }
  Token t = tok;
  switch (t.kind) {
  case Tok::integer:
  // The literal is not consumed here; parseNumber() reads it from `tok` together with an optional
  // type.
  case Tok::floatliteral:
    return parseNumber(depth);
  case Tok::string: {
    std::string value;
    parseStringLiteral(t, value);
    consume();
    return StringAttr::get(ctx, value);
  }
  case Tok::at_identifier: {
    consume();
    StringRef name = t.spelling.drop_front();
    // The quoted form is for symbol names that are not plain identifiers. The '@' is already off,
    // so the rest has the shape of a string token and goes through the same unescaping.
    if (name.starts_with("\"")) {
      Token inner = t;
      inner.spelling = name;
      std::string value;
      parseStringLiteral(inner, value);
      return SymbolRefAttr::get(ctx, value);
    }
    return SymbolRefAttr::get(ctx, name);
  }
  case Tok::hash_identifier: {
    StringRef dialect, name, body;
    if (!parseOpaqueParts(t, dialect, name, body))
      return Attribute();
    consume();
    return OpaqueAttr::get(ctx, dialect, name, body);
  }
  case Tok::l_square: {
    consume();
    SmallVector<Attribute, 8> elements;
    // "[]" is empty; otherwise every comma must be followed by another element, so a trailing
    // comma is an error.
    if (!consumeIf(Tok::r_square)) {
      do {
        Attribute a = parseAttribute(depth + 1);
        if (!a)
          return Attribute();
        elements.push_back(a);
      } while (consumeIf(Tok::comma));
      if (!expect(Tok::r_square, "']' or ',' in an array"))
        return Attribute();
    }
    return ArrayAttr::get(ctx, elements);
  }
  case Tok::l_brace: {
    consume();
    NamedAttrList entries;
    if (!consumeIf(Tok::r_brace)) {
      do {
        // Passes `depth` unchanged, because parseAttrEntry() adds one itself for the value.
        if (!parseAttrEntry(entries, depth))
          return Attribute();
      } while (consumeIf(Tok::comma));
      if (!expect(Tok::r_brace, "'}' or ',' in a dictionary"))
        return Attribute();
    }
    return entries.getDictionary(ctx);
  }
  case Tok::bare_identifier:
    if (t.spelling == "true" || t.spelling == "false") {
      consume();
      return BoolAttr::get(ctx, t.spelling == "true");
    }
    if (t.spelling == "unit") {
      consume();
      return UnitAttr::get(ctx);
    }
    // Other identifiers may still be types, such as "index" or "i32", and are tried as such below.
    break;
  default:
    break;
  }
  if (startsType()) {
    // A type in attribute position is wrapped in a TypeAttr. On a null type the error has been
    // reported already.
    Type type = parseType(depth + 1);
    return type ? TypeAttr::get(type) : Attribute();
  }
  emitErrorHere("expected an attribute value, found " + describe(t));
  return Attribute();
}

//===----------------------------------------------------------------------===//
// Names
//===----------------------------------------------------------------------===//

Value Parser::lookupValue(const Token &name) {
  // Searches from the innermost region outwards. The entry found may itself be a placeholder, in
  // which case all early uses of the name share one.
  for (auto it = valueScopes.rbegin(); it != valueScopes.rend(); ++it) {
    auto found = it->names.find(name.spelling);
    if (found != it->names.end())
      return Value(found->second.value);
    // Tested after the search, so the isolated region's own names are visible but nothing outside
    // it is.
    if (it->isolated)
      break;
  }
  // A use before the definition: a placeholder in the innermost scope.
  auto *placeholder = new BlockArgumentImpl();
  // The low bit marks a block argument, here with index 0; op results have that bit clear.
  placeholder->kindAndIndex = 1;
  placeholders.push_back(placeholder);
  // The name goes into the innermost scope. If the definition belongs to an outer region,
  // finishValueScope() moves the entry outwards when this region ends.
  valueScopes.back().names.emplace(name.spelling, ValueScope::Entry{placeholder, true, locOf(name)});
  return Value(placeholder);
}

bool Parser::defineValue(const Token &name, Value value) {
  ValueScope &scope = valueScopes.back();
  auto found = scope.names.find(name.spelling);
  if (found != scope.names.end()) {
    if (!found->second.forward)
      return emitErrorAt(name, "redefinition of value '" + name.spelling + "'");
    // Every operand that was given the placeholder now gets the real value. The placeholder itself
    // stays allocated until the parser is destroyed.
    Value(found->second.value).replaceAllUsesWith(value);
    found->second = {value.getImpl(), false, Location()};
    return true;
  }
  // A name defined in an enclosing visible region may not be defined again.
  for (auto it = valueScopes.rbegin(); !it->isolated && ++it != valueScopes.rend();) {
    // Covers the same scopes that lookupValue() can see and stops at an isolated one. A mere
    // placeholder out there is no conflict, since that name has not been defined yet.
    auto outer = it->names.find(name.spelling);
    if (outer != it->names.end() && !outer->second.forward)
      return emitErrorAt(name, "redefinition of value '" + name.spelling +
                                   "', which is already defined in an enclosing region");
  }
  scope.names.emplace(name.spelling, ValueScope::Entry{value.getImpl(), false, Location()});
  return true;
}

bool Parser::finishValueScope() {
  // Taken off the stack first, so that back() below is the enclosing region's scope.
  ValueScope scope = std::move(valueScopes.back());
  valueScopes.pop_back();
  // Uses still waiting for a definition: move them out, or fail.
  const ValueScope::Entry *firstMissing = nullptr;
  StringRef missingName;
  for (auto &[name, entry] : scope.names) {
    if (!entry.forward)
      continue;
    // No outer scope can supply the value: the region sees no outer names, or this is the
    // outermost scope.
    if (scope.isolated || valueScopes.empty()) {
      // Report the earliest one, so the error does not depend on hashing.
      if (!firstMissing || entry.firstUse.getLine() < firstMissing->firstUse.getLine() ||
          (entry.firstUse.getLine() == firstMissing->firstUse.getLine() &&
           entry.firstUse.getColumn() < firstMissing->firstUse.getColumn())) {
        firstMissing = &entry;
        missingName = name;
      }
      continue;
    }
    // The entry is moved with its placeholder and its first use, so a later definition still
    // reaches the nested uses and a later error still points at the right place. If the parent
    // knows the name already, the uses are redirected to its value.
    auto &parentNames = valueScopes.back().names;
    auto found = parentNames.find(name);
    if (found == parentNames.end())
      parentNames.emplace(name, entry);
    else
      Value(entry.value).replaceAllUsesWith(Value(found->second.value));
  }
  if (firstMissing) {
    // A region that failed for another reason also ends here. Its missing names are not reported,
    // since the definitions may simply not have been reached.
    if (!failedAlready) {
      failedAlready = true;
      emitError(firstMissing->firstUse, ctx, "use of undefined value '" + missingName + "'").report();
    }
    return false;
  }
  return true;
}

Block *Parser::lookupBlock(const Token &name) {
  // Only the innermost region is searched, so a successor cannot name a block of an enclosing
  // region.
  auto &names = blockScopes.back().names;
  auto found = names.find(name.spelling);
  if (found != names.end())
    return found->second.block;
  Block *block = new Block();
  // Creates the block on its first mention, so that a branch can refer to a label further down.
  // parseBlockLabel() picks up the same block later.
  names.emplace(name.spelling, BlockScope::Entry{block, false, locOf(name)});
  return block;
}

//===----------------------------------------------------------------------===//
// Operations
//===----------------------------------------------------------------------===//

bool Parser::parseLocation(Location &loc) {
  // At 'loc'.
  consume();
  if (!expect(Tok::l_paren, "'(' after 'loc'"))
    return false;
  // Two forms are accepted: loc(unknown) and loc("file":line:column).
  if (tok.isKeyword("unknown")) {
    consume();
    loc = Location();
  } else {
    if (!tok.is(Tok::string))
      return emitErrorHere("expected a file name string or 'unknown' in a location, found " + describe(tok));
    std::string file;
    parseStringLiteral(tok, file);
    consume();
    unsigned long long line = 0, column = 0;
    if (!expect(Tok::colon, "':' after the file name"))
      return false;
    // The number is read in base 10 only. The value is checked against 32 bits because it is
    // narrowed to unsigned below.
    if (!tok.is(Tok::integer) || tok.spelling.getAsInteger(10, line) || line > UINT32_MAX)
      return emitErrorHere("expected a line number, found " + describe(tok));
    consume();
    if (!expect(Tok::colon, "':' after the line number"))
      return false;
    if (!tok.is(Tok::integer) || tok.spelling.getAsInteger(10, column) || column > UINT32_MAX)
      return emitErrorHere("expected a column number, found " + describe(tok));
    consume();
    loc = Location::getFileLineCol(file, unsigned(line), unsigned(column));
  }
  return expect(Tok::r_paren, "')' at the end of a location");
}

bool Parser::parseOperandUse(Value &value) {
  if (!tok.is(Tok::percent_identifier))
    return emitErrorHere("expected a value like '%0', found " + describe(tok));
  // May return a placeholder, so a value that was never defined is not an error at this point.
  value = lookupValue(tok);
  consume();
  return true;
}

// Reads the parts in a fixed order: result names and '=', op name, (operands), [successors],
// <attributes>, '->' result types, {regions}, and loc(...). All but the name can be absent. The op
// is created only after everything has been read.
bool Parser::parseOperation(Block *block, unsigned depth) {
  Token first = tok;
  SmallVector<Token, 4> resultNames;
  if (tok.is(Tok::percent_identifier)) {
    do {
      if (!tok.is(Tok::percent_identifier))
        return emitErrorHere("expected a result name like '%0', found " + describe(tok));
      resultNames.push_back(tok);
      consume();
    } while (consumeIf(Tok::comma));
    if (!expect(Tok::equal, "'=' after the result names"))
      return false;
  }

  if (!tok.is(Tok::bare_identifier))
    return emitErrorHere("expected an operation name, found " + describe(tok));
  StringRef opName = tok.spelling;
  // A dot is required with text on both sides of it, so ".op" and "dialect." are refused as well.
  if (!opName.contains('.') || opName.starts_with(".") || opName.ends_with("."))
    return emitErrorHere("operation name '" + opName + "' needs a dialect prefix, as in 'dialect.op'");
  OperationName name(opName, ctx);
  if (!name.isRegistered()) {
    // An unknown op of a loaded dialect is most likely a typo: always an error.
    if (name.getDialect())
      return emitErrorHere("unknown operation '" + opName + "' in dialect '" + name.getDialectNamespace() + "'");
    if (!ctx->allowsUnregisteredDialects())
      return emitErrorHere("operation '" + opName + "' is from dialect '" + name.getDialectNamespace() +
                           "', which is not loaded (--allow-unregistered-dialect accepts it)");
  }
  consume();

  // The location defaults to the first token of the op, which is the first result name if there is
  // one. A trailing loc(...) replaces it.
  OperationState state(locOf(first), name);
  if (consumeIf(Tok::l_paren)) {
    if (!consumeIf(Tok::r_paren)) {
      do {
        Value v;
        if (!parseOperandUse(v))
          return false;
        state.operands.push_back(v);
      } while (consumeIf(Tok::comma));
      if (!expect(Tok::r_paren, "')' or ',' in the operand list"))
        return false;
    }
  }
  if (consumeIf(Tok::l_square)) {
    do {
      if (!tok.is(Tok::caret_identifier))
        return emitErrorHere("expected a successor block like '^bb1', found " + describe(tok));
      // This may create the block if its label comes later in the region.
      Block *succ = lookupBlock(tok);
      consume();
      SmallVector<Value, 4> args;
      if (consumeIf(Tok::l_paren)) {
        do {
          Value v;
          if (!parseOperandUse(v))
            return false;
          args.push_back(v);
        } while (consumeIf(Tok::comma));
        if (!expect(Tok::r_paren, "')' or ',' in the successor operands"))
          return false;
      }
      state.addSuccessor(succ, args);
    } while (consumeIf(Tok::comma));
    if (!expect(Tok::r_square, "']' or ',' in the successor list"))
      return false;
  }
  if (consumeIf(Tok::less)) {
    if (!consumeIf(Tok::greater)) {
      do {
        if (!parseAttrEntry(state.attributes, 0))
          return false;
      } while (consumeIf(Tok::comma));
      if (!expect(Tok::greater, "'>' or ',' in the attribute list"))
        return false;
    }
  }
  if (tok.is(Tok::arrow)) {
    // Remembered so that a mismatch in the counts is reported at the arrow, which is consumed by
    // then.
    Token arrow = tok;
    consume();
    if (!parseFunctionResults(state.types, 0))
      return false;
    // Results cannot be left unnamed: "x.y() -> i32" has no names for one type and fails, while
    // "x.y() -> ()" is fine.
    if (state.types.size() != resultNames.size())
      return emitErrorAt(arrow, "'" + opName + "' has " + Twine(unsigned(resultNames.size())) +
                                    " result names but " + Twine(unsigned(state.types.size())) + " result types");
  } else if (!resultNames.empty()) {
    return emitErrorHere("expected '->' and the result types of '" + opName + "', found " + describe(tok));
  }
  bool isolated = name.hasTrait(OpTrait::IsolatedFromAbove);
  // A module at the top does not count towards the nesting: a file and the
  // same file wrapped in a module may nest equally deep.
  unsigned regionDepth = depth == 0 && opName == ModuleOp::getOperationName() ? 0 : depth + 1;
  while (tok.is(Tok::l_brace)) {
    Token brace = tok;
    // The region is filled inside `state`; Operation::create() then moves its blocks into the op.
    Region *region = state.addRegion();
    if (!parseRegion(*region, isolated, regionDepth, brace))
      return false;
    // "{}" yields no block at all, so an op that must have exactly one is given an empty one.
    if (region->empty() && name.hasTrait(OpTrait::SingleBlock))
      region->push_back(new Block());
  }
  if (tok.isKeyword("loc")) {
    Location loc;
    if (!parseLocation(loc))
      return false;
    state.location = loc;
  }

  // The op's regions were parsed before its results existed, so a use of a result inside them, or
  // among the op's own operands, got a placeholder. Defining the names after creation replaces
  // those too.
  Operation *op = Operation::create(state);
  block->push_back(op);
  for (unsigned i = 0; i < resultNames.size(); ++i)
    if (!defineValue(resultNames[i], op->getResult(i)))
      return false;
  return true;
}

bool Parser::parseBlockLabel(Block *&block) {
  Token nameTok = tok;
  consume();
  auto &names = blockScopes.back().names;
  auto found = names.find(nameTok.spelling);
  if (found != names.end()) {
    // Leaves `block` null, which tells parseRegion() that there is nothing to add.
    if (found->second.defined)
      return emitErrorAt(nameTok, "redefinition of block '" + nameTok.spelling + "'");
    // Earlier branches already point at this block, so it is reused. Setting `defined` also ends
    // the scope's duty to delete it; from here the caller has to put it into the region.
    found->second.defined = true;
    block = found->second.block;
  } else {
    block = new Block();
    names.emplace(nameTok.spelling, BlockScope::Entry{block, true, Location()});
  }
  if (consumeIf(Tok::l_paren)) {
    if (!consumeIf(Tok::r_paren)) {
      do {
        Token argName = tok;
        if (!tok.is(Tok::percent_identifier))
          return emitErrorHere("expected a block argument like '%0', found " + describe(tok));
        consume();
        if (!expect(Tok::colon, "':' and the type of the block argument"))
          return false;
        Type type = parseType();
        if (!type)
          return false;
        // The argument's own name is its default location; an explicit loc(...) overrides it.
        Location loc = locOf(argName);
        if (tok.isKeyword("loc") && !parseLocation(loc))
          return false;
        // The argument must exist before its name can be defined. Uses seen earlier in the region
        // are then redirected to it.
        if (!defineValue(argName, block->addArgument(type, loc)))
          return false;
      } while (consumeIf(Tok::comma));
      if (!expect(Tok::r_paren, "')' or ',' in the block arguments"))
        return false;
    }
  }
  return expect(Tok::colon, "':' after the block label");
}

bool Parser::parseRegion(Region &region, bool isolated, unsigned depth, const Token &openBrace) {
  // Checked before any scope is pushed, so this early return needs no cleanup. The error points at
  // the brace that went one level too deep.
  if (depth > config.maxNesting)
    return emitErrorAt(openBrace, "regions are nested more than " + Twine(config.maxNesting) +
                                      " deep; deeper nesting is not supported");
  consume(); // '{'
  valueScopes.push_back(ValueScope{isolated, {}});
  blockScopes.emplace_back();
  auto cleanUpBlocks = [&] {
    // Blocks named but never defined are not in the region: free them.
    for (auto &[name, entry] : blockScopes.back().names)
      if (!entry.defined)
        delete entry.block;
    blockScopes.pop_back();
  };

  bool ok = true;
  Block *current = nullptr;
  // Ops before any label go into an unnamed entry block. An empty region gets none, and one that
  // starts with a label gets its first block from that label.
  if (!tok.is(Tok::r_brace) && !tok.is(Tok::caret_identifier)) {
    current = new Block();
    region.push_back(current);
  }
  while (ok && !tok.is(Tok::r_brace)) {
    if (tok.is(Tok::eof)) {
      // Blames the opening brace, because the end of the input says nothing about which region was
      // left open.
      ok = emitErrorAt(openBrace, "missing '}' for this region");
      break;
    }
    if (tok.is(Tok::caret_identifier)) {
      Block *block = nullptr;
      ok = parseBlockLabel(block);
      // Also done when the rest of the label failed: the block is already marked as defined, so
      // cleanUpBlocks() will not free it and the region has to take it.
      if (block && !block->getParent())
        region.push_back(block);
      current = block;
      continue;
    }
    // `current` is set here: either the entry block was made above or a label was parsed
    // successfully.
    ok = parseOperation(current, depth);
  }
  if (ok) {
    // The earliest reference to a block that was never defined.
    const BlockScope::Entry *missing = nullptr;
    StringRef missingName;
    // Scans for the earliest use rather than taking the first entry, since the order of the hash
    // map is arbitrary.
    for (auto &[name, entry] : blockScopes.back().names)
      if (!entry.defined && (!missing || entry.firstUse.getLine() < missing->firstUse.getLine() ||
                             (entry.firstUse.getLine() == missing->firstUse.getLine() &&
                              entry.firstUse.getColumn() < missing->firstUse.getColumn()))) {
        missing = &entry;
        missingName = name;
      }
    if (missing) {
      // Set by hand because the error has a location but no token. It also keeps
      // finishValueScope() below from reporting a second error.
      failedAlready = true;
      emitError(missing->firstUse, ctx, "reference to an undefined block '" + missingName + "'").report();
      ok = false;
    }
  }
  // Runs on success and failure alike, and only after the search above, whose result points into
  // the scope being popped.
  cleanUpBlocks();
  // Called before `ok` is tested, so that the value scope is popped on every path.
  if (!finishValueScope())
    return false;
  if (!ok)
    return false;
  // On success the loop stopped at the closing brace, which is consumed here.
  return expect(Tok::r_brace, "'}'");
}

OwningOpRef<ModuleOp> Parser::parseModule() {
  Location fileLoc = Location::getFileLineCol(filename, 1, 1);
  // Everything is parsed into a fresh module, so a file may hold either loose ops or one module of
  // its own.
  OwningOpRef<ModuleOp> wrapper(ModuleOp::create(fileLoc, ctx));
  Block *body = wrapper.get().getBody();
  // The outermost scope is isolated: names still undefined at the end of the file are errors.
  valueScopes.push_back(ValueScope{true, {}});
  blockScopes.emplace_back();
  bool ok = true;
  while (ok && !tok.is(Tok::eof)) {
    if (tok.is(Tok::caret_identifier)) {
      ok = emitErrorHere("a block label is only allowed inside a region");
      break;
    }
    if (tok.is(Tok::r_brace)) {
      // Without this test the brace would be reported as a missing operation name.
      ok = emitErrorHere("unexpected '}' with no region to close");
      break;
    }
    ok = parseOperation(body, 0);
  }
  for (auto &[name, entry] : blockScopes.back().names)
    delete entry.block; // successors named at the top level cannot be defined there
  if (ok && !blockScopes.back().names.empty()) {
    emitError(fileLoc, ctx, "successors are not allowed at the top level").report();
    ok = false;
  }
  blockScopes.pop_back();
  // finishValueScope() stands on the left so that it runs even if parsing has failed.
  ok = finishValueScope() && ok;
  if (!ok)
    return nullptr;

  // One module at the top is the module itself.
  if (!body->empty() && &body->front() == &body->back() && isa<ModuleOp>(&body->front())) {
    Operation *inner = &body->front();
    // The inner module must be unlinked first, since resetting the wrapper destroys the outer
    // module along with everything still in it.
    inner->remove();
    wrapper.reset(ModuleOp(inner));
  }
  // Runs on the final module, after unwrapping. If it fails, the module is destroyed and the
  // caller gets null.
  if (config.verifyAfterParse && failed(verify(wrapper.get(), true)))
    return nullptr;
  return wrapper;
}

Type Parser::parseTypeOnly() {
  Type t = parseType();
  // The whole text must be one type, so "i32 i32" is refused, not cut short.
  if (t && !tok.is(Tok::eof)) {
    emitErrorHere("unexpected " + describe(tok) + " after the type");
    return Type();
  }
  return t;
}

Attribute Parser::parseAttributeOnly() {
  Attribute a = parseAttribute();
  // As with types, anything after the attribute makes the whole text invalid.
  if (a && !tok.is(Tok::eof)) {
    emitErrorHere("unexpected " + describe(tok) + " after the attribute");
    return Attribute();
  }
  return a;
}

} // namespace

OwningOpRef<ModuleOp> vorl::parseSourceBuffer(std::shared_ptr<const MemoryBuffer> buffer, VORLContext *context,
                                              const ParserConfig &config) {
  // The buffer is registered before the parser reads its first token, so the context has been
  // given the text by the time an error is reported.
  context->registerSourceBuffer(buffer->getBufferIdentifier(), buffer);
  Parser parser(buffer->getBuffer(), buffer->getBufferIdentifier(), context, config);
  return parser.parseModule();
}

OwningOpRef<ModuleOp> vorl::parseSourceString(StringRef text, VORLContext *context, StringRef filename,
                                              const ParserConfig &config) {
  // The text is copied, so the caller's string does not have to outlive the call.
  std::shared_ptr<const MemoryBuffer> buffer = MemoryBuffer::getMemBufferCopy(text, filename);
  return parseSourceBuffer(std::move(buffer), context, config);
}

OwningOpRef<ModuleOp> vorl::parseSourceFile(StringRef path, VORLContext *context, const ParserConfig &config) {
  auto buffer = MemoryBuffer::getFileOrSTDIN(path);
  if (!buffer) {
    // There is no position to point at yet, so the error has an empty location and names the path
    // instead.
    emitError(Location(), context, "cannot read '" + path + "': " + buffer.getError().message()).report();
    return nullptr;
  }
  return parseSourceBuffer(std::shared_ptr<const MemoryBuffer>(std::move(*buffer)), context, config);
}

Type vorl::parseType(StringRef text, VORLContext *context) {
  auto buffer = MemoryBuffer::getMemBufferCopy(text, "<type>");
  // The parser keeps a reference to the temporary configuration, so both must live and die within
  // this one expression.
  return Parser(buffer->getBuffer(), "<type>", context, ParserConfig()).parseTypeOnly();
}

Attribute vorl::parseAttribute(StringRef text, VORLContext *context) {
  auto buffer = MemoryBuffer::getMemBufferCopy(text, "<attribute>");
  // The name in angle brackets takes the place of a file name in error positions.
  return Parser(buffer->getBuffer(), "<attribute>", context, ParserConfig()).parseAttributeOnly();
}
