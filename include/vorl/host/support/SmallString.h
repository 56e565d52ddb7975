//===- SmallString.h - A character buffer with inline storage --*- C++ -*-===//
//
// SmallString<N> is a SmallVector<char, N> with string conveniences. It is
// not null-terminated unless c_str() is asked for.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_SMALLSTRING_H
#define VORL_SUPPORT_SMALLSTRING_H

#include "vorl/host/support/SmallVector.h"
#include "vorl/host/support/StringRef.h"

#include <string>

namespace vorl {

template <unsigned N> class SmallString : public SmallVector<char, N> {
public:
  SmallString() = default;
  SmallString(StringRef s) : SmallVector<char, N>(s.begin(), s.end()) {}

  void assign(StringRef s) { this->clear(); append(s); }
  void append(StringRef s) { SmallVector<char, N>::append(s.begin(), s.end()); }
  template <typename It> void append(It first, It last) { SmallVector<char, N>::append(first, last); }

  StringRef str() const { return StringRef(this->data(), this->size()); }
  operator StringRef() const { return str(); }
  std::string string() const { return std::string(this->data(), this->size()); }
  /// Null-terminates the buffer (without counting the terminator) and returns it.
  const char *c_str() {
    this->push_back('\0');
    this->pop_back();
    return this->data();
  }

  SmallString &operator=(StringRef s) { assign(s); return *this; }
  SmallString &operator+=(StringRef s) { append(s); return *this; }
  SmallString &operator+=(char c) { this->push_back(c); return *this; }
  bool equals(StringRef s) const { return str().equals(s); }
};

} // namespace vorl

#endif // VORL_SUPPORT_SMALLSTRING_H
