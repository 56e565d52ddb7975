//===- StringRef.h - A non-owning view of characters -----------*- C++ -*-===//
//
// StringRef is a pointer and a length; it never owns the characters, so the
// referenced storage must outlive every StringRef made from it. A default
// StringRef has a null pointer and length 0.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_STRINGREF_H
#define VORL_SUPPORT_STRINGREF_H

#include <cassert>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vorl {

class StringRef {
public:
  static constexpr size_t npos = ~size_t(0);
  /// The six blank characters: space, \t, \n, \v, \f, \r.
  static constexpr const char *blanks() { return " \t\n\v\f\r"; }

  using iterator = const char *;
  using const_iterator = const char *;

  constexpr StringRef() = default;
  StringRef(std::nullptr_t) = delete;
  constexpr StringRef(const char *str)
      : ptr(str), len(str ? std::char_traits<char>::length(str) : 0) {}
  constexpr StringRef(const char *data, size_t length) : ptr(data), len(length) {}
  StringRef(const std::string &str) : ptr(str.data()), len(str.size()) {}
  constexpr StringRef(std::string_view str) : ptr(str.data()), len(str.size()) {}

  constexpr const char *data() const { return ptr; }
  constexpr size_t size() const { return len; }
  constexpr bool empty() const { return len == 0; }
  constexpr iterator begin() const { return ptr; }
  constexpr iterator end() const { return ptr + len; }
  char front() const { assert(len && "front of empty StringRef"); return ptr[0]; }
  char back() const { assert(len && "back of empty StringRef"); return ptr[len - 1]; }
  char operator[](size_t i) const { assert(i < len && "index out of range"); return ptr[i]; }

  std::string str() const { return len ? std::string(ptr, len) : std::string(); }
  explicit operator std::string() const { return str(); }
  constexpr operator std::string_view() const { return std::string_view(ptr ? ptr : "", len); }

  bool equals(StringRef rhs) const {
    return len == rhs.len && (len == 0 || std::memcmp(ptr, rhs.ptr, len) == 0);
  }
  /// Three-way comparison by bytes: negative, zero or positive.
  int compare(StringRef rhs) const {
    size_t n = len < rhs.len ? len : rhs.len;
    if (n)
      if (int c = std::memcmp(ptr, rhs.ptr, n))
        return c < 0 ? -1 : 1;
    return len == rhs.len ? 0 : (len < rhs.len ? -1 : 1);
  }

  bool starts_with(StringRef prefix) const {
    return len >= prefix.len && substr(0, prefix.len).equals(prefix);
  }
  bool ends_with(StringRef suffix) const {
    return len >= suffix.len && substr(len - suffix.len).equals(suffix);
  }
  bool contains(StringRef other) const { return find(other) != npos; }
  bool contains(char c) const { return find(c) != npos; }

  size_t find(char c, size_t from = 0) const;
  size_t find(StringRef str, size_t from = 0) const;
  size_t rfind(char c, size_t from = npos) const;
  size_t rfind(StringRef str) const;
  size_t find_first_of(StringRef chars, size_t from = 0) const;
  size_t find_first_not_of(StringRef chars, size_t from = 0) const;
  size_t find_last_of(StringRef chars, size_t from = npos) const;
  size_t find_last_not_of(StringRef chars, size_t from = npos) const;
  size_t count(char c) const;

  /// The characters from `start`, at most `n` of them; clamps out-of-range values.
  constexpr StringRef substr(size_t start, size_t n = npos) const {
    start = start < len ? start : len;
    size_t rest = len - start;
    return StringRef(ptr + start, n < rest ? n : rest);
  }
  /// The characters in [start, end), clamped to the string.
  constexpr StringRef slice(size_t start, size_t end) const {
    start = start < len ? start : len;
    end = end < len ? end : len;
    return StringRef(ptr + start, end > start ? end - start : 0);
  }
  StringRef drop_front(size_t n = 1) const { return substr(n); }
  StringRef drop_back(size_t n = 1) const { return substr(0, n < len ? len - n : 0); }
  StringRef take_front(size_t n = 1) const { return substr(0, n); }
  StringRef take_back(size_t n = 1) const { return n >= len ? *this : substr(len - n); }

  /// Removes `prefix` and returns true if the string starts with it.
  bool consume_front(StringRef prefix) {
    if (!starts_with(prefix))
      return false;
    *this = drop_front(prefix.len);
    return true;
  }
  bool consume_back(StringRef suffix) {
    if (!ends_with(suffix))
      return false;
    *this = drop_back(suffix.len);
    return true;
  }

  /// Splits at the first `sep`: (before, after). Without `sep`: (*this, "").
  std::pair<StringRef, StringRef> split(char sep) const;
  std::pair<StringRef, StringRef> split(StringRef sep) const;
  /// Splits at the last `sep`.
  std::pair<StringRef, StringRef> rsplit(char sep) const;

  StringRef ltrim(StringRef chars = blanks()) const { return drop_front(std::min(len, find_first_not_of(chars))); }
  StringRef rtrim(StringRef chars = blanks()) const {
    size_t last = find_last_not_of(chars);
    return last == npos ? substr(len) : substr(0, last + 1);
  }
  StringRef trim(StringRef chars = blanks()) const { return ltrim(chars).rtrim(chars); }

  /// The number of single-character insertions, deletions and
  /// substitutions that turn this string into `other`.
  size_t edit_distance(StringRef other) const;

  /// Parses the whole string as an integer in `radix` (0: decimal, or 0x/0b/0
  /// prefixed). Returns true on error, as the option parsers expect.
  bool getAsInteger(unsigned radix, unsigned long long &result) const;
  bool getAsInteger(unsigned radix, long long &result) const;

private:
  const char *ptr = nullptr;
  size_t len = 0;
};

inline bool operator==(StringRef a, StringRef b) { return a.equals(b); }
inline bool operator!=(StringRef a, StringRef b) { return !a.equals(b); }
inline bool operator<(StringRef a, StringRef b) { return a.compare(b) < 0; }
inline bool operator>(StringRef a, StringRef b) { return a.compare(b) > 0; }
inline bool operator<=(StringRef a, StringRef b) { return a.compare(b) <= 0; }
inline bool operator>=(StringRef a, StringRef b) { return a.compare(b) >= 0; }
inline std::string &operator+=(std::string &buffer, StringRef s) {
  return buffer.append(s.data(), s.size());
}

} // namespace vorl

template <> struct std::hash<vorl::StringRef> {
  size_t operator()(vorl::StringRef s) const noexcept {
    return std::hash<std::string_view>()(std::string_view(s));
  }
};

#endif // VORL_SUPPORT_STRINGREF_H
