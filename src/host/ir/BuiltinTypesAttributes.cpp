//===- BuiltinTypesAttributes.cpp - Uniqued types and attributes -----------===//
#include "ContextImpl.h"

#include "vorl/host/support/ErrorHandling.h"
#include "vorl/host/support/raw_ostream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vorl;
using namespace vorl::detail;

//===----------------------------------------------------------------------===//
// Types
//===----------------------------------------------------------------------===//

bool Type::isInteger(unsigned width) const {
  // The kind is tested first, so the cast to integer storage is reached for integer types alone.
  return isInteger() && static_cast<const IntegerTypeStorage *>(impl)->width == width;
}

std::string Type::str() const {
  std::string s;
  raw_string_ostream os(s);
  print(os);
  return s;
}

raw_ostream &vorl::operator<<(raw_ostream &os, Type type) {
  type.print(os);
  return os;
}

IntegerType IntegerType::get(VORLContext *ctx, unsigned width) {
  // The range check must precede the lookup below, which uses width as an index into the context's
  // slots.
  if (width == 0 || width > maxWidth)
    report_fatal_error(Twine("integer width ") + Twine(width) + " is outside [1, 128]", false);
  ContextImpl &impl = ctx->getImpl();
  // A reference into the context's cache: once filled, later requests for this width skip building
  // a key.
  const TypeStorage *&slot = impl.integerTypes[width];
  if (!slot)
    slot = impl.getType<IntegerTypeStorage>(StorageKey(uint8_t(TypeKind::Integer)).add(uint64_t(width)), [&] {
      auto s = std::make_unique<IntegerTypeStorage>();
      s->kind = TypeKind::Integer;
      s->context = ctx;
      s->width = width;
      return s;
    });
  return IntegerType(Type(slot));
}

// The caller passes the context's slot for its kind by reference, so the first call fills it and
// later ones return it directly.
static FloatType getFloat(VORLContext *ctx, FloatKind fk, const TypeStorage *&slot) {
  if (!slot)
    slot = ctx->getImpl().getType<FloatTypeStorage>(
        StorageKey(uint8_t(TypeKind::Float)).add(uint64_t(fk)), [&] {
          auto s = std::make_unique<FloatTypeStorage>();
          s->kind = TypeKind::Float;
          s->context = ctx;
          s->floatKind = fk;
          return s;
        });
  return FloatType(Type(slot));
}
FloatType FloatType::getF16(VORLContext *ctx) { return getFloat(ctx, FloatKind::F16, ctx->getImpl().f16); }
FloatType FloatType::getF32(VORLContext *ctx) { return getFloat(ctx, FloatKind::F32, ctx->getImpl().f32); }
FloatType FloatType::getF64(VORLContext *ctx) { return getFloat(ctx, FloatKind::F64, ctx->getImpl().f64); }
unsigned FloatType::getWidth() const {
  switch (getFloatKind()) {
  case FloatKind::F16: return 16;
  case FloatKind::F32: return 32;
  case FloatKind::F64: return 64;
  }
  return 64;
}

// An index type has no parameters, so the kind alone is its key and the base storage is enough.
IndexType IndexType::get(VORLContext *ctx) {
  ContextImpl &impl = ctx->getImpl();
  if (!impl.indexType)
    impl.indexType = impl.getType<TypeStorage>(StorageKey(uint8_t(TypeKind::Index)), [&] {
      auto s = std::make_unique<TypeStorage>();
      s->kind = TypeKind::Index;
      s->context = ctx;
      return s;
    });
  return IndexType(Type(impl.indexType));
}

FunctionType FunctionType::get(VORLContext *ctx, ArrayRef<Type> inputs, ArrayRef<Type> results) {
  StorageKey key{uint8_t(TypeKind::Function)};
  // The input count separates inputs from results in the key. Without it, (a) -> (b) and (a, b) ->
  // () would both add just a and b and be taken for one type.
  key.add(uint64_t(inputs.size()));
  for (Type t : inputs)
    key.add(t.getImpl());
  for (Type t : results)
    key.add(t.getImpl());
  return FunctionType(Type(ctx->getImpl().getType<FunctionTypeStorage>(key, [&] {
    auto s = std::make_unique<FunctionTypeStorage>();
    s->kind = TypeKind::Function;
    s->context = ctx;
    // The arrays are copied because an ArrayRef merely views the caller's memory, while the
    // storage outlives this call.
    s->inputs.assign(inputs.begin(), inputs.end());
    s->results.assign(results.begin(), results.end());
    return s;
  })));
}

OpaqueType OpaqueType::get(VORLContext *ctx, StringRef dialect, StringRef name, StringRef body) {
  StorageKey key{uint8_t(TypeKind::Opaque)};
  key.add(dialect).add(name).add(body);
  return OpaqueType(Type(ctx->getImpl().getType<OpaqueTypeStorage>(key, [&] {
    auto s = std::make_unique<OpaqueTypeStorage>();
    s->kind = TypeKind::Opaque;
    s->context = ctx;
    // The key parts are views too, so the storage takes its own copies of the text.
    s->dialect = dialect.str();
    s->name = name.str();
    s->body = body.str();
    return s;
  })));
}
StringRef OpaqueType::getDialect() const { return static_cast<const OpaqueTypeStorage *>(impl)->dialect; }
StringRef OpaqueType::getName() const { return static_cast<const OpaqueTypeStorage *>(impl)->name; }
StringRef OpaqueType::getBody() const { return static_cast<const OpaqueTypeStorage *>(impl)->body; }

//===----------------------------------------------------------------------===//
// Attributes
//===----------------------------------------------------------------------===//

Type Attribute::getType() const {
  // Integer and float attributes carry a type; the other kinds yield a null Type. The attribute
  // itself must not be null, since impl is read at once.
  switch (impl->kind) {
  case AttrKind::Integer: return static_cast<const IntegerAttrStorage *>(impl)->type;
  case AttrKind::Float: return static_cast<const FloatAttrStorage *>(impl)->type;
  default: return Type();
  }
}

std::string Attribute::str() const {
  std::string s;
  raw_string_ostream os(s);
  print(os);
  return s;
}

raw_ostream &vorl::operator<<(raw_ostream &os, Attribute attr) {
  attr.print(os);
  return os;
}

template <typename Storage>
static std::unique_ptr<Storage> makeAttr(AttrKind kind, VORLContext *ctx) {
  // Sets the two fields common to attribute storage; the caller adds the payload before handing
  // the object to the context.
  auto s = std::make_unique<Storage>();
  s->kind = kind;
  s->context = ctx;
  return s;
}

// Brings a value into the one form used for its width: the low bits are kept and sign-extended.
// For width 8, 255 becomes 0xff, whose top bit is set, so the result is -1; 127 stays 127.
int128_t vorl::normalizeToWidth(int128_t value, unsigned width) {
  // Shifting a 128-bit value by 128 would be undefined, and there is nothing to cut off anyway.
  if (width >= 128)
    return value;
  uint128_t mask = (uint128_t(1) << width) - 1;
  uint128_t bits = uint128_t(value) & mask;
  // One-bit values stay 0 or 1; sign extension would turn 1 into -1.
  if (width == 1)
    return int128_t(bits);
  if (bits >> (width - 1))
    bits |= ~mask; // sign-extend
  return int128_t(bits);
}

// Index values count as 64 bits wide. A type that is not index must be an integer type.
unsigned vorl::getIntOrIndexWidth(Type type) {
  return type.isIndex() ? 64 : IntegerType(type).getWidth();
}

IntegerAttr IntegerAttr::get(Type type, int128_t value) {
  // Normalizing before the key is built lets equal bit patterns share one attribute: for an 8-bit
  // type, 255 and -1 both become -1.
  value = normalizeToWidth(value, getIntOrIndexWidth(type));
  VORLContext *ctx = type.getContext();
  StorageKey key{uint8_t(AttrKind::Integer)};
  key.add(type.getImpl()).add(value);
  return IntegerAttr(Attribute(ctx->getImpl().getAttr<IntegerAttrStorage>(key, [&] {
    auto s = makeAttr<IntegerAttrStorage>(AttrKind::Integer, ctx);
    s->type = type;
    s->value = value;
    return s;
  })));
}
int128_t IntegerAttr::getValue() const { return static_cast<const IntegerAttrStorage *>(impl)->value; }

// Walks arrays and dictionary values recursively in element order and calls f on each symbol
// reference found. Dictionary names are not visited, and other kinds end the recursion.
void vorl::forEachSymbolRef(Attribute attr, function_ref<void(SymbolRefAttr)> f) {
  if (auto ref = dyn_cast<SymbolRefAttr>(attr)) {
    f(ref);
  } else if (auto array = dyn_cast<ArrayAttr>(attr)) {
    for (Attribute element : array.getValue())
      forEachSymbolRef(element, f);
  } else if (auto dict = dyn_cast<DictionaryAttr>(attr)) {
    for (const NamedAttribute &entry : dict.getValue())
      forEachSymbolRef(entry.value, f);
  }
}

namespace {
/// Rounds to the nearest IEEE half-precision value (ties to even).
double roundToHalf(double v) {
  // NaN, infinities and both zeros pass through unchanged; the scaling below has no meaning for
  // them.
  if (!std::isfinite(v) || v == 0)
    return v;
  double a = std::fabs(v);
  // 65520 lies halfway between 65504, the largest finite half, and 65536. The tie goes to the even
  // side, which overflows to infinity.
  if (a >= 65520.0)
    return std::copysign(INFINITY, v);
  int exp;
  std::frexp(a, &exp); // a = m * 2^exp, m in [0.5, 1)
  // 11 significant bits for normal halves; subnormals have a fixed quantum.
  int quantumExp = std::max(exp - 11, -24);
  // The quantum is the spacing of halves near a. For 1.0 frexp gives exp = 1, so it is 2^-10; then
  // 1 + 2^-11 scales to 1024.5, which rounds to the even 1024 and gives 1.0. nearbyint follows the
  // current rounding mode, so ties to even relies on the default mode.
  double quantum = std::ldexp(1.0, quantumExp);
  double r = std::nearbyint(a / quantum) * quantum;
  return std::copysign(r, v);
}
} // namespace

double vorl::roundToFloatKind(double value, FloatKind kind) {
  switch (kind) {
  case FloatKind::F16: return roundToHalf(value);
  case FloatKind::F32: return double(float(value));
  case FloatKind::F64: return value;
  }
  return value;
}

// Returns the bit pattern of value in the given kind, placed in the low bits with zeros above.
// Narrower kinds round first, so a value that is not representable encodes its rounded neighbour.
uint64_t vorl::encodeFloat(double value, FloatKind kind) {
  uint64_t d;
  std::memcpy(&d, &value, 8);
  switch (kind) {
  case FloatKind::F64:
    return d;
  case FloatKind::F32: {
    float f = float(value);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
  }
  case FloatKind::F16:
    break;
  }
  // Moves the sign from bit 63 of the double to bit 15 of the half.
  uint64_t sign = (d >> 63) << 15;
  // NaN has to leave here, since it would fail the comparisons below and reach frexp. The payload
  // bits taken are 42 to 50, just under the double's quiet bit 51.
  if (std::isnan(value))
    return sign | 0x7e00 | ((d >> 42) & 0x1ff); // quiet, with the payload's top bits
  // After rounding, the conversions to integers below are exact. A value that was already rounded
  // does not change.
  double a = std::fabs(roundToHalf(value));
  if (std::isinf(a))
    return sign | 0x7c00;
  // The exponent field is 0 here, so the scaled value is the mantissa itself: 2^-24 gives 1, and
  // zero gives the bare sign.
  if (a < std::ldexp(1.0, -14)) // zero or subnormal: a multiple of 2^-24
    return sign | uint64_t(std::ldexp(a, 24));
  int exp;
  // For 1.0, m = 0.5 and exp = 1: the exponent field is 1 + 14 = 15, and 0.5 * 2^11 = 1024 loses
  // its implicit leading bit to the mask, which gives 0x3c00.
  double m = std::frexp(a, &exp); // a = m * 2^exp, m in [0.5, 1)
  return sign | uint64_t(exp + 14) << 10 | (uint64_t(std::ldexp(m, 11)) & 0x3ff);
}

// Inverse of encodeFloat for numbers. Bits above the kind's width are ignored, and a half NaN
// decodes to a generic NaN without its payload.
double vorl::decodeFloat(uint64_t bits, FloatKind kind) {
  switch (kind) {
  case FloatKind::F64: {
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
  case FloatKind::F32: {
    uint32_t b = uint32_t(bits);
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  }
  case FloatKind::F16:
    break;
  }
  unsigned b = unsigned(bits & 0xffff);
  unsigned exp = (b >> 10) & 31, mant = b & 1023;
  // Exponent 0 means zero or a subnormal, a multiple of 2^-24; 31 means infinity or NaN. Otherwise
  // the implicit bit is added back: 0x3c00 has exponent 15 and mantissa 0, so 1024 * 2^(15 - 25) =
  // 1.0.
  double m = exp == 0 ? std::ldexp(mant, -24) : exp == 31 ? (mant ? NAN : INFINITY)
                                                           : std::ldexp(1024 + mant, int(exp) - 25);
  return (b & 0x8000) ? -m : m;
}

static FloatAttr getFloat(Type type, double value, uint64_t bits) {
  VORLContext *ctx = type.getContext();
  StorageKey key{uint8_t(AttrKind::Float)};
  // Keyed by the bits, not by the double: 0.0 and -0.0 compare equal but need separate attributes,
  // and NaN does not even equal itself.
  key.add(type.getImpl()).add(bits);
  return FloatAttr(Attribute(ctx->getImpl().getAttr<FloatAttrStorage>(key, [&] {
    auto s = makeAttr<FloatAttrStorage>(AttrKind::Float, ctx);
    s->type = type;
    s->value = value;
    s->bits = bits;
    return s;
  })));
}

FloatAttr FloatAttr::get(Type type, double value) {
  FloatKind kind = FloatType(type).getFloatKind();
  // The stored value is the rounded one, so getValue() and getBits() describe the same number.
  value = roundToFloatKind(value, kind);
  return getFloat(type, value, encodeFloat(value, kind));
}

FloatAttr FloatAttr::getFromBits(Type type, uint64_t bits) {
  FloatType ft(type);
  unsigned width = ft.getWidth();
  // Stray high bits are cleared so that one pattern has one key. The test avoids a shift by 64,
  // which would be undefined.
  if (width < 64)
    bits &= (uint64_t(1) << width) - 1;
  // The given bits are stored as they came instead of being encoded again from the value, so a
  // half NaN keeps its payload in getBits().
  return getFloat(type, decodeFloat(bits, ft.getFloatKind()), bits);
}

double FloatAttr::getValue() const { return static_cast<const FloatAttrStorage *>(impl)->value; }
uint64_t FloatAttr::getBits() const { return static_cast<const FloatAttrStorage *>(impl)->bits; }

StringAttr StringAttr::get(VORLContext *ctx, StringRef value) {
  ContextImpl &impl = ctx->getImpl();
  // The map entry is created on first use and caches the storage, so repeated lookups of the same
  // text skip the key.
  auto &slot = impl.strings[value.str()];
  if (!slot)
    slot = impl.getAttr<StringAttrStorage>(StorageKey(uint8_t(AttrKind::String)).add(value), [&] {
      auto s = makeAttr<StringAttrStorage>(AttrKind::String, ctx);
      s->value = value.str();
      return s;
    });
  return StringAttr(Attribute(slot));
}

BoolAttr BoolAttr::get(VORLContext *ctx, bool value) {
  ContextImpl &impl = ctx->getImpl();
  // Each truth value has its own slot in the context, bound by reference so that the first call
  // can fill it.
  const AttributeStorage *&slot = value ? impl.trueAttr : impl.falseAttr;
  if (!slot)
    slot = impl.getAttr<BoolAttrStorage>(StorageKey(uint8_t(AttrKind::Bool)).add(uint64_t(value)), [&] {
      auto s = makeAttr<BoolAttrStorage>(AttrKind::Bool, ctx);
      s->value = value;
      return s;
    });
  return BoolAttr(Attribute(slot));
}
bool BoolAttr::getValue() const { return static_cast<const BoolAttrStorage *>(impl)->value; }

UnitAttr UnitAttr::get(VORLContext *ctx) {
  ContextImpl &impl = ctx->getImpl();
  if (!impl.unitAttr)
    impl.unitAttr = impl.getAttr<AttributeStorage>(StorageKey(uint8_t(AttrKind::Unit)),
                                                   [&] { return makeAttr<AttributeStorage>(AttrKind::Unit, ctx); });
  return UnitAttr(Attribute(impl.unitAttr));
}

ArrayAttr ArrayAttr::get(VORLContext *ctx, ArrayRef<Attribute> elements) {
  // A single list of elements needs no count in the key, unlike the two lists of a function type.
  StorageKey key{uint8_t(AttrKind::Array)};
  for (Attribute a : elements)
    key.add(a.getImpl());
  return ArrayAttr(Attribute(ctx->getImpl().getAttr<ArrayAttrStorage>(key, [&] {
    auto s = makeAttr<ArrayAttrStorage>(AttrKind::Array, ctx);
    s->elements.assign(elements.begin(), elements.end());
    return s;
  })));
}

DictionaryAttr DictionaryAttr::get(VORLContext *ctx, ArrayRef<NamedAttribute> entries) {
  // Sorting by name makes the result independent of the order given: {b, a} and {a, b} end up as
  // one attribute.
  std::vector<NamedAttribute> sorted(entries.begin(), entries.end());
  // Stable, so that of two entries with one name the later is kept last.
  std::stable_sort(sorted.begin(), sorted.end(), [](const NamedAttribute &a, const NamedAttribute &b) {
    return a.getNameStr() < b.getNameStr();
  });
  std::vector<NamedAttribute> unique;
  for (const NamedAttribute &a : sorted) {
    // Duplicates are adjacent after the sort, and the later one overwrites: x = 1 followed by x =
    // 2 leaves x = 2.
    if (!unique.empty() && unique.back().name == a.name)
      unique.back() = a;
    else
      unique.push_back(a);
  }
  // Built from the sorted, deduplicated entries, so lists that differ just in order or in
  // overridden entries share a key.
  StorageKey key{uint8_t(AttrKind::Dictionary)};
  for (const NamedAttribute &a : unique)
    key.add(a.name).add(a.value.getImpl());
  return DictionaryAttr(Attribute(ctx->getImpl().getAttr<DictionaryAttrStorage>(key, [&] {
    auto s = makeAttr<DictionaryAttrStorage>(AttrKind::Dictionary, ctx);
    // The entries can be moved out because the key is already complete and nothing reads them
    // afterwards.
    s->entries = std::move(unique);
    return s;
  })));
}

DictionaryAttr DictionaryAttr::getEmpty(VORLContext *ctx) {
  ContextImpl &impl = ctx->getImpl();
  // Cached in the context, so asking for the empty dictionary again neither sorts nor builds a
  // key.
  if (!impl.emptyDictionary)
    impl.emptyDictionary = get(ctx, {}).getImpl();
  return DictionaryAttr(Attribute(impl.emptyDictionary));
}

Attribute DictionaryAttr::get(StringRef name) const {
  ArrayRef<NamedAttribute> entries = getValue();
  // Few entries: a linear scan beats a binary search.
  for (const NamedAttribute &a : entries)
    if (a.getNameStr() == name)
      return a.value;
  // A missing name yields a null attribute, which the caller has to test for.
  return Attribute();
}

TypeAttr TypeAttr::get(Type type) {
  // The context comes from the type, so the type must not be null.
  VORLContext *ctx = type.getContext();
  return TypeAttr(Attribute(ctx->getImpl().getAttr<TypeAttrStorage>(
      StorageKey(uint8_t(AttrKind::Type)).add(type.getImpl()), [&] {
        auto s = makeAttr<TypeAttrStorage>(AttrKind::Type, ctx);
        s->type = type;
        return s;
      })));
}
Type TypeAttr::getValue() const { return static_cast<const TypeAttrStorage *>(impl)->type; }

// Shares its storage class with StringAttr; the kind in the key and in the storage keeps the
// symbol foo apart from the string "foo".
SymbolRefAttr SymbolRefAttr::get(VORLContext *ctx, StringRef name) {
  return SymbolRefAttr(Attribute(ctx->getImpl().getAttr<StringAttrStorage>(
      StorageKey(uint8_t(AttrKind::SymbolRef)).add(name), [&] {
        auto s = makeAttr<StringAttrStorage>(AttrKind::SymbolRef, ctx);
        s->value = name.str();
        return s;
      })));
}
StringRef SymbolRefAttr::getValue() const { return static_cast<const StringAttrStorage *>(impl)->value; }

OpaqueAttr OpaqueAttr::get(VORLContext *ctx, StringRef dialect, StringRef name, StringRef body) {
  StorageKey key{uint8_t(AttrKind::Opaque)};
  key.add(dialect).add(name).add(body);
  return OpaqueAttr(Attribute(ctx->getImpl().getAttr<OpaqueAttrStorage>(key, [&] {
    auto s = makeAttr<OpaqueAttrStorage>(AttrKind::Opaque, ctx);
    // Copied, since the arguments are views that may end with the caller's buffer.
    s->dialect = dialect.str();
    s->name = name.str();
    s->body = body.str();
    return s;
  })));
}
StringRef OpaqueAttr::getDialect() const { return static_cast<const OpaqueAttrStorage *>(impl)->dialect; }
StringRef OpaqueAttr::getName() const { return static_cast<const OpaqueAttrStorage *>(impl)->name; }
StringRef OpaqueAttr::getBody() const { return static_cast<const OpaqueAttrStorage *>(impl)->body; }
