//===- StringRef.cpp - A non-owning view of characters ---------------------===//
#include "vorl/host/support/StringRef.h"
#include "vorl/host/support/SmallVector.h"
#include "vorl/host/support/ErrorHandling.h"

#include <algorithm>
#include <bitset>
#include <vector>
#include <climits>

using namespace vorl;

// Searches, splits and parses a borrowed range of characters in place. A search gives an index
// into the whole view, also when it starts at an offset, or npos when nothing matches. The splits
// build on the searches and return pieces of the same memory, valid only as long as the characters
// are. Number parsing returns true on failure and false on success, and sets its result on success
// only.
size_t StringRef::find(char c, size_t from) const {
  if (from >= len)
    return npos;
  const void *p = std::memchr(ptr + from, static_cast<unsigned char>(c), len - from);
  return p ? static_cast<const char *>(p) - ptr : npos;
}

size_t StringRef::find(StringRef needle, size_t from) const {
  // A start equal to the length is let through, so that an empty needle is found at the very end.
  if (from > len)
    return npos;
  if (needle.empty())
    return from;
  std::string_view hay(ptr + from, len - from);
  size_t at = hay.find(std::string_view(needle));
  return at == std::string_view::npos ? npos : at + from;
}

size_t StringRef::rfind(char c, size_t from) const {
  // The start is inclusive: with from = 2 the loop begins at i = 3 and tests index 2 first. A
  // start past the end, npos included, means the last character.
  size_t i = from < len ? from + 1 : len;
  while (i) {
    --i;
    if (ptr[i] == c)
      return i;
  }
  return npos;
}

size_t StringRef::rfind(StringRef needle) const {
  if (needle.len > len)
    return npos;
  // The last place the needle can fit comes first: length 5 and needle length 2 start at index 3.
  // An empty needle matches at the length itself.
  for (size_t i = len - needle.len + 1; i-- > 0;)
    if (substr(i, needle.len).equals(needle))
      return i;
  return npos;
}

// The cast to unsigned char matters where char is signed: a byte above 127 would otherwise become
// a huge index, which bitset rejects by throwing.
static std::bitset<256> charSet(StringRef chars) {
  std::bitset<256> set;
  for (char c : chars)
    set.set(static_cast<unsigned char>(c));
  return set;
}

size_t StringRef::find_first_of(StringRef chars, size_t from) const {
  auto set = charSet(chars);
  for (size_t i = from; i < len; ++i)
    if (set.test(static_cast<unsigned char>(ptr[i])))
      return i;
  return npos;
}

size_t StringRef::find_first_not_of(StringRef chars, size_t from) const {
  auto set = charSet(chars);
  for (size_t i = from; i < len; ++i)
    if (!set.test(static_cast<unsigned char>(ptr[i])))
      return i;
  return npos;
}

size_t StringRef::find_last_of(StringRef chars, size_t from) const {
  auto set = charSet(chars);
  // When the view is empty, len - 1 wraps around; the test of len in the condition stops the loop
  // before any character is read.
  for (size_t i = std::min(from, len - 1) + 1; len && i-- > 0;)
    if (set.test(static_cast<unsigned char>(ptr[i])))
      return i;
  return npos;
}

size_t StringRef::find_last_not_of(StringRef chars, size_t from) const {
  auto set = charSet(chars);
  for (size_t i = std::min(from, len - 1) + 1; len && i-- > 0;)
    if (!set.test(static_cast<unsigned char>(ptr[i])))
      return i;
  return npos;
}

size_t StringRef::count(char c) const {
  size_t n = 0;
  for (char x : *this)
    n += x == c;
  return n;
}

std::pair<StringRef, StringRef> StringRef::split(char sep) const {
  size_t at = find(sep);
  if (at == npos)
    return {*this, StringRef()};
  return {slice(0, at), slice(at + 1, npos)};
}

std::pair<StringRef, StringRef> StringRef::split(StringRef sep) const {
  size_t at = find(sep);
  if (at == npos)
    return {*this, StringRef()};
  return {slice(0, at), slice(at + sep.size(), npos)};
}

// Cuts at the last separator: "a.b.c" at '.' gives "a.b" and "c". Without a separator the whole
// view is the first half, not the second.
std::pair<StringRef, StringRef> StringRef::rsplit(char sep) const {
  size_t at = rfind(sep);
  if (at == npos)
    return {*this, StringRef()};
  return {slice(0, at), slice(at + 1, npos)};
}

// Radix 0 means decimal, or hexadecimal after "0x". No octal: "010" is ten.
static unsigned detectRadix(StringRef &s) {
  if (s.consume_front("0x") || s.consume_front("0X"))
    return 16;
  return 10;
}

bool StringRef::getAsInteger(unsigned radix, unsigned long long &result) const {
  StringRef s = *this;
  if (radix == 0)
    radix = detectRadix(s);
  // A bare "0x" under radix 0 is empty by now and fails here.
  if (s.empty() || radix < 2 || radix > 36)
    return true;
  unsigned long long value = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      digit = c - 'A' + 10;
    else
      return true;
    if (digit >= radix)
      return true;
    // Tested before multiplying, since unsigned arithmetic would wrap silently. In radix 10,
    // 1844674407370955161 may still take the digit 5, which makes ULLONG_MAX, but not 6.
    if (value > (ULLONG_MAX - digit) / radix)
      return true; // overflow
    value = value * radix + digit;
  }
  result = value;
  return false;
}

bool StringRef::getAsInteger(unsigned radix, long long &result) const {
  StringRef s = *this;
  bool negative = s.consume_front("-");
  unsigned long long magnitude;
  if (s.empty() || s.front() == '-' || s.front() == '+' || s.getAsInteger(radix, magnitude))
    return true;
  if (negative) {
    // The negative side reaches one further than the positive one: a magnitude of 2^63 is accepted
    // here and becomes LLONG_MIN. Negating it as unsigned avoids signed overflow.
    if (magnitude > static_cast<unsigned long long>(LLONG_MAX) + 1)
      return true;
    result = static_cast<long long>(0ULL - magnitude);
  } else {
    if (magnitude > static_cast<unsigned long long>(LLONG_MAX))
      return true;
    result = static_cast<long long>(magnitude);
  }
  return false;
}

// Levenshtein distance in a single row: before step i, row[j] is the cost of turning the first i -
// 1 characters into the first j of other. "cat" to "cut" gives 1.
size_t StringRef::edit_distance(StringRef other) const {
  std::vector<size_t> row(other.size() + 1);
  for (size_t j = 0; j <= other.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= len; ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= other.size(); ++j) {
      // The old row[j] is saved before it is overwritten, as the next column needs it as its
      // diagonal.
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ptr[i - 1] != other[j - 1])});
      diagonal = above;
    }
  }
  return row[other.size()];
}

void vorl::detail::reportSmallVectorOverflow() {
  report_fatal_error("SmallVector capacity overflow: more than 2^32-1 elements", true);
}
