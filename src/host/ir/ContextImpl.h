//===- ContextImpl.h - What a context owns, privately ----------*- C++ -*-===//
//
// Types and attributes are uniqued by a byte key built from their contents
// (kind, then fields; nested handles by address). Storage objects are owned
// here and freed with the context.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SRC_IR_CONTEXTIMPL_H
#define VORL_SRC_IR_CONTEXTIMPL_H

#include "host/ir/Attributes.h"
#include "host/ir/Context.h"
#include "host/ir/Diagnostics.h"
#include "host/ir/OperationName.h"
#include "host/support/MemoryBuffer.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorl::detail {

/// Builds the uniquing key of a type or attribute.
class StorageKey {
public:
  explicit StorageKey(uint8_t kind) { bytes.push_back(char(kind)); }
  StorageKey &add(const void *p) { return addRaw(&p, sizeof(p)); }
  StorageKey &add(uint64_t v) { return addRaw(&v, sizeof(v)); }
  StorageKey &add(int128_t v) { return addRaw(&v, sizeof(v)); }
  StorageKey &add(double v) { return addRaw(&v, sizeof(v)); }
  StorageKey &add(StringRef s) {
    add(uint64_t(s.size()));
    bytes.append(s.data(), s.size());
    return *this;
  }
  const std::string &str() const { return bytes; }

private:
  StorageKey &addRaw(const void *p, size_t n) {
    bytes.append(static_cast<const char *>(p), n);
    return *this;
  }
  std::string bytes;
};

struct ContextImpl {
  explicit ContextImpl(VORLContext *ctx) : diagEngine(ctx) {}

  std::unordered_map<std::string, std::unique_ptr<TypeStorage>> types;
  std::unordered_map<std::string, std::unique_ptr<AttributeStorage>> attributes;
  // Common ones, looked up often.
  std::unordered_map<std::string, const AttributeStorage *> strings;
  const TypeStorage *integerTypes[IntegerType::maxWidth + 1] = {};
  const TypeStorage *indexType = nullptr, *f16 = nullptr, *f32 = nullptr, *f64 = nullptr;
  const AttributeStorage *unitAttr = nullptr, *trueAttr = nullptr, *falseAttr = nullptr,
                         *emptyDictionary = nullptr;

  std::unordered_map<std::string, std::unique_ptr<OperationNameImpl>> operationNames;
  std::vector<std::unique_ptr<OperationInfo>> operationInfos;
  std::vector<std::unique_ptr<Dialect>> dialects;
  bool allowUnregistered = false;
  std::vector<std::pair<TypeID, void *>> extensions;

  DiagnosticEngine diagEngine;
  std::unordered_map<std::string, std::shared_ptr<const MemoryBuffer>> sourceBuffers;

  /// The uniqued storage for `key`, made by `make` the first time.
  template <typename Storage, typename Make>
  const Storage *getType(const StorageKey &key, Make make) {
    auto &slot = types[key.str()];
    if (!slot)
      slot = make();
    return static_cast<const Storage *>(slot.get());
  }
  template <typename Storage, typename Make>
  const Storage *getAttr(const StorageKey &key, Make make) {
    auto &slot = attributes[key.str()];
    if (!slot)
      slot = make();
    return static_cast<const Storage *>(slot.get());
  }
};

} // namespace vorl::detail

#endif // VORL_SRC_IR_CONTEXTIMPL_H
