//===- Twine.h - Lazy concatenation of strings and numbers -----*- C++ -*-===//
//
// A Twine is a binary tree of string and number pieces that is only turned
// into characters when printed. It refers to its pieces and to other Twines
// without copying them, so a Twine must not outlive the full expression that
// made it: take `const Twine &` parameters, never store one.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_TWINE_H
#define VORL_SUPPORT_TWINE_H

#include "vorl/host/support/SmallVector.h"
#include "vorl/host/support/StringRef.h"

#include <cstdint>
#include <string>

namespace vorl {

class raw_ostream;

class Twine {
  enum class Kind : unsigned char {
    Null,  // an invalid result; concatenation with it stays null
    Empty, // the empty string
    Twine, // another Twine
    String, // characters with a length
    Char,
    Unsigned,
    Signed,
    Hex,
  };
  union Child {
    const vorl::Twine *twine;
    struct { const char *ptr; size_t len; } str;
    char character;
    uint64_t u;
    int64_t i;
  };

  Child lhs{}, rhs{};
  Kind lhsKind = Kind::Empty, rhsKind = Kind::Empty;

  Twine(Kind kind) : lhsKind(kind) {}
  Twine(Child l, Kind lk, Child r, Kind rk) : lhs(l), rhs(r), lhsKind(lk), rhsKind(rk) {}
  static Child strChild(const char *p, size_t n) { Child c; c.str = {p, n}; return c; }

  bool isNull() const { return lhsKind == Kind::Null; }
  bool isEmpty() const { return lhsKind == Kind::Empty; }
  bool isUnary() const { return rhsKind == Kind::Empty && !isEmpty() && !isNull(); }
  static void printChild(raw_ostream &os, Child c, Kind k);

public:
  Twine() = default;
  Twine(const Twine &) = default;
  Twine &operator=(const Twine &) = delete;

  Twine(const char *s) {
    if (s && *s) { lhs = strChild(s, std::char_traits<char>::length(s)); lhsKind = Kind::String; }
  }
  Twine(const std::string &s) {
    if (!s.empty()) { lhs = strChild(s.data(), s.size()); lhsKind = Kind::String; }
  }
  Twine(StringRef s) {
    if (!s.empty()) { lhs = strChild(s.data(), s.size()); lhsKind = Kind::String; }
  }
  Twine(std::string_view s) : Twine(StringRef(s)) {}
  template <typename SV, typename = decltype(std::declval<const SV &>().str()),
            typename = std::enable_if_t<std::is_base_of_v<SmallVectorImpl<char>, SV>>>
  Twine(const SV &s) : Twine(s.str()) {}

  explicit Twine(char c) : lhsKind(Kind::Char) { lhs.character = c; }
  explicit Twine(unsigned v) : lhsKind(Kind::Unsigned) { lhs.u = v; }
  explicit Twine(unsigned long v) : lhsKind(Kind::Unsigned) { lhs.u = v; }
  explicit Twine(unsigned long long v) : lhsKind(Kind::Unsigned) { lhs.u = v; }
  explicit Twine(int v) : lhsKind(Kind::Signed) { lhs.i = v; }
  explicit Twine(long v) : lhsKind(Kind::Signed) { lhs.i = v; }
  explicit Twine(long long v) : lhsKind(Kind::Signed) { lhs.i = v; }

  /// A number printed as lower-case hexadecimal without a prefix.
  static Twine utohexstr(uint64_t v) { Twine t(Kind::Hex); t.lhs.u = v; return t; }
  static Twine createNull() { return Twine(Kind::Null); }

  Twine concat(const Twine &suffix) const;

  /// True if the Twine is one run of characters, so that no copy is needed.
  bool isSingleStringRef() const { return isEmpty() || (isUnary() && lhsKind == Kind::String); }
  StringRef getSingleStringRef() const {
    return isEmpty() ? StringRef() : StringRef(lhs.str.ptr, lhs.str.len);
  }

  std::string str() const;
  void toVector(SmallVectorImpl<char> &out) const;
  /// The characters, either referred to directly or copied into `buffer`.
  StringRef toStringRef(SmallVectorImpl<char> &buffer) const;
  /// As toStringRef, but the result is followed by a NUL.
  StringRef toNullTerminatedStringRef(SmallVectorImpl<char> &buffer) const;
  void print(raw_ostream &os) const;
};

inline Twine operator+(const Twine &a, const Twine &b) { return a.concat(b); }
inline Twine operator+(const char *a, StringRef b) { return Twine(a).concat(Twine(b)); }
inline Twine operator+(StringRef a, const char *b) { return Twine(a).concat(Twine(b)); }

raw_ostream &operator<<(raw_ostream &os, const Twine &t);

} // namespace vorl

#endif // VORL_SUPPORT_TWINE_H
