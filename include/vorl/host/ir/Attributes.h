//===- Attributes.h - Constant data attached to operations -----*- C++ -*-===//
//
// An Attribute is a handle to an immutable, uniqued storage object owned by
// the context, like a Type: equal attributes have equal handles. A
// DictionaryAttr keeps its entries sorted by name with no name twice.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_ATTRIBUTES_H
#define VORL_IR_ATTRIBUTES_H

#include "vorl/host/ir/Types.h"
#include "vorl/host/support/STLFunctionalExtras.h"

#include <optional>

namespace vorl {

__extension__ typedef __int128 int128_t;
__extension__ typedef unsigned __int128 uint128_t;

namespace detail {
enum class AttrKind : uint8_t { Integer, Float, String, Bool, Unit, Array, Dictionary, Type, SymbolRef, Opaque };
struct AttributeStorage {
  virtual ~AttributeStorage() = default; // owned through the base by the context
  AttrKind kind;
  VORLContext *context;
  /// The printed form, made on first print (see TypeStorage::printed).
  mutable std::string printed;
};
} // namespace detail

class Attribute {
public:
  using ImplType = detail::AttributeStorage;

  Attribute() = default;
  explicit Attribute(const ImplType *impl) : impl(impl) {}

  explicit operator bool() const { return impl; }
  bool operator!() const { return !impl; }
  bool operator==(Attribute other) const { return impl == other.impl; }
  bool operator!=(Attribute other) const { return impl != other.impl; }

  VORLContext *getContext() const { return impl->context; }
  detail::AttrKind getKind() const { return impl->kind; }
  const ImplType *getImpl() const { return impl; }
  /// The type of a typed attribute (integer, float); null otherwise.
  Type getType() const;

  void print(raw_ostream &os) const;
  std::string str() const;

private:
  void printUncached(raw_ostream &os) const;

protected:
  const ImplType *impl = nullptr;
};

raw_ostream &operator<<(raw_ostream &os, Attribute attr);

class StringAttr;

/// A name and a value, as held by a DictionaryAttr.
struct NamedAttribute {
  const detail::AttributeStorage *name; // a StringAttr
  Attribute value;
  StringAttr getName() const;
  StringRef getNameStr() const;
};

#define VORL_ATTR_KIND(Class, Kind)                                                               \
  Class() = default;                                                                               \
  Class(Attribute a) : Attribute(a) {}                                                             \
  static bool classof(Attribute a) { return a && a.getKind() == detail::AttrKind::Kind; }

/// An integer of an integer or index type; the value is kept sign-extended
/// from the type's width (i1 is 0 or 1).
class IntegerAttr : public Attribute {
public:
  VORL_ATTR_KIND(IntegerAttr, Integer)
  /// `value` is truncated to the width of `type`.
  static IntegerAttr get(Type type, int128_t value);
  int128_t getValue() const;
  int64_t getInt() const { return static_cast<int64_t>(getValue()); }
};

/// Rounds `value` to the nearest value of the float format `kind`.
double roundToFloatKind(double value, detail::FloatKind kind);

/// Truncates `value` to `width` bits and sign-extends it back (width 1 gives 0 or 1).
int128_t normalizeToWidth(int128_t value, unsigned width);
/// The bit width an integer-like type computes in: its width, or 64 for index.
unsigned getIntOrIndexWidth(Type type);

/// A float of a float type. It keeps the bits of the value in the type's
/// format, so that every NaN payload and sign survives; getValue() is the
/// value as a double (a NaN there may have lost its payload or, for a
/// signalling NaN, been made quiet).
class FloatAttr : public Attribute {
public:
  VORL_ATTR_KIND(FloatAttr, Float)
  /// The value is rounded to the precision of `type`.
  static FloatAttr get(Type type, double value);
  /// The value whose encoding in `type`'s format is the low bits of `bits`.
  static FloatAttr getFromBits(Type type, uint64_t bits);
  double getValue() const;
  uint64_t getBits() const;
};

/// The encoding of `value` (rounded first) in the format `kind`: a NaN keeps
/// its sign and the top bits of its payload, and is made quiet.
uint64_t encodeFloat(double value, detail::FloatKind kind);
/// The value of the encoding `bits` in the format `kind`.
double decodeFloat(uint64_t bits, detail::FloatKind kind);

class StringAttr : public Attribute {
public:
  VORL_ATTR_KIND(StringAttr, String)
  static StringAttr get(VORLContext *ctx, StringRef value);
  StringRef getValue() const;
  std::string str() const { return getValue().str(); }
};

class BoolAttr : public Attribute {
public:
  VORL_ATTR_KIND(BoolAttr, Bool)
  static BoolAttr get(VORLContext *ctx, bool value);
  bool getValue() const;
};

class UnitAttr : public Attribute {
public:
  VORL_ATTR_KIND(UnitAttr, Unit)
  static UnitAttr get(VORLContext *ctx);
};

class ArrayAttr : public Attribute {
public:
  VORL_ATTR_KIND(ArrayAttr, Array)
  static ArrayAttr get(VORLContext *ctx, ArrayRef<Attribute> elements);
  ArrayRef<Attribute> getValue() const;
  size_t size() const { return getValue().size(); }
  Attribute operator[](size_t i) const { return getValue()[i]; }
};

class DictionaryAttr : public Attribute {
public:
  VORL_ATTR_KIND(DictionaryAttr, Dictionary)
  /// Sorts the entries by name; a later entry with an existing name wins.
  static DictionaryAttr get(VORLContext *ctx, ArrayRef<NamedAttribute> entries);
  static DictionaryAttr getEmpty(VORLContext *ctx);
  ArrayRef<NamedAttribute> getValue() const;
  Attribute get(StringRef name) const;
  size_t size() const { return getValue().size(); }
  bool empty() const { return getValue().empty(); }
};

class TypeAttr : public Attribute {
public:
  VORL_ATTR_KIND(TypeAttr, Type)
  static TypeAttr get(Type type);
  Type getValue() const;
};

/// A reference to a symbol by name: `@name`.
class SymbolRefAttr : public Attribute {
public:
  VORL_ATTR_KIND(SymbolRefAttr, SymbolRef)
  static SymbolRefAttr get(VORLContext *ctx, StringRef name);
  StringRef getValue() const;
};

/// A dialect attribute the IR layer does not interpret: `#dialect.name<body>`.
class OpaqueAttr : public Attribute {
public:
  VORL_ATTR_KIND(OpaqueAttr, Opaque)
  static OpaqueAttr get(VORLContext *ctx, StringRef dialect, StringRef name, StringRef body);
  StringRef getDialect() const;
  StringRef getName() const;
  StringRef getBody() const;
};

#undef VORL_ATTR_KIND

/// Calls `f` on each symbol reference in `attr`, arrays and dictionaries
/// included (a table's list of functions).
void forEachSymbolRef(Attribute attr, function_ref<void(SymbolRefAttr)> f);

namespace detail {
struct IntegerAttrStorage : AttributeStorage {
  Type type;
  int128_t value;
};
struct FloatAttrStorage : AttributeStorage {
  Type type;
  double value;
  uint64_t bits; // in the type's format
};
struct StringAttrStorage : AttributeStorage {
  std::string value;
};
struct BoolAttrStorage : AttributeStorage {
  bool value;
};
struct ArrayAttrStorage : AttributeStorage {
  std::vector<Attribute> elements;
};
struct DictionaryAttrStorage : AttributeStorage {
  std::vector<NamedAttribute> entries;
};
struct TypeAttrStorage : AttributeStorage {
  Type type;
};
struct OpaqueAttrStorage : AttributeStorage {
  std::string dialect, name, body;
};
} // namespace detail

inline StringAttr NamedAttribute::getName() const { return StringAttr(Attribute(name)); }
inline StringRef NamedAttribute::getNameStr() const {
  return static_cast<const detail::StringAttrStorage *>(name)->value;
}
inline StringRef StringAttr::getValue() const {
  return static_cast<const detail::StringAttrStorage *>(impl)->value;
}
inline ArrayRef<NamedAttribute> DictionaryAttr::getValue() const {
  return static_cast<const detail::DictionaryAttrStorage *>(impl)->entries;
}
inline ArrayRef<Attribute> ArrayAttr::getValue() const {
  return static_cast<const detail::ArrayAttrStorage *>(impl)->elements;
}

} // namespace vorl

template <> struct std::hash<vorl::Attribute> {
  size_t operator()(vorl::Attribute a) const noexcept { return std::hash<const void *>()(a.getImpl()); }
};

#endif // VORL_IR_ATTRIBUTES_H
