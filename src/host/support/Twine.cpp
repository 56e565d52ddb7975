//===- Twine.cpp - Lazy concatenation of strings and numbers --------------===//
#include "vorl/host/support/Twine.h"
#include "vorl/host/support/raw_ostream.h"

using namespace vorl;

// Joins strings and numbers as a tree of two-child nodes and turns them into characters only when
// printed, left child before right. A node made from binary operands points at them, so both must
// outlive the result. The conversions to strings and buffers go through print, except where a lone
// string can be used as it is.
Twine Twine::concat(const Twine &suffix) const {
  if (isNull() || suffix.isNull())
    return createNull();
  if (isEmpty())
    return suffix;
  if (suffix.isEmpty())
    return *this;
  // A unary side contributes its only child directly; a binary one by reference.
  Child l, r;
  Kind lk = Kind::Twine, rk = Kind::Twine;
  l.twine = this;
  r.twine = &suffix;
  if (isUnary()) {
    l = lhs;
    lk = lhsKind;
  }
  if (suffix.isUnary()) {
    r = suffix.lhs;
    rk = suffix.lhsKind;
  }
  return Twine(l, lk, r, rk);
}

void Twine::printChild(raw_ostream &os, Child c, Kind k) {
  switch (k) {
  case Kind::Null:
  case Kind::Empty:
    break;
  case Kind::Twine:
    c.twine->print(os);
    break;
  case Kind::String:
    os.write(c.str.ptr, c.str.len);
    break;
  case Kind::Char:
    os << c.character;
    break;
  case Kind::Unsigned:
    os << static_cast<unsigned long long>(c.u);
    break;
  case Kind::Signed:
    os << static_cast<long long>(c.i);
    break;
  case Kind::Hex:
    os.write_hex(c.u);
    break;
  }
}

void Twine::print(raw_ostream &os) const {
  printChild(os, lhs, lhsKind);
  printChild(os, rhs, rhsKind);
}

std::string Twine::str() const {
  if (isSingleStringRef())
    return getSingleStringRef().str();
  std::string out;
  raw_string_ostream os(out);
  print(os);
  return out;
}

void Twine::toVector(SmallVectorImpl<char> &out) const {
  raw_svector_ostream os(out);
  print(os);
}

// A twine that is a single string is returned as a view of that string and the buffer stays
// untouched; otherwise the result points into the buffer.
StringRef Twine::toStringRef(SmallVectorImpl<char> &buffer) const {
  if (isSingleStringRef())
    return getSingleStringRef();
  toVector(buffer);
  return StringRef(buffer.data(), buffer.size());
}

StringRef Twine::toNullTerminatedStringRef(SmallVectorImpl<char> &buffer) const {
  toVector(buffer);
  // Pushing and popping leaves the terminator just past the end, outside the returned length. It
  // holds until the buffer is next changed.
  buffer.push_back('\0');
  buffer.pop_back();
  return StringRef(buffer.data(), buffer.size());
}

raw_ostream &vorl::operator<<(raw_ostream &os, const Twine &t) {
  t.print(os);
  return os;
}
