//===- ContextImpl.h - What a context owns, privately ----------*- C++ -*-===//
//
// Types and attributes are uniqued by a byte key built from their contents
// (kind, then fields; nested handles by address). Storage objects are owned
// here and freed with the context.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SRC_IR_CONTEXTIMPL_H
#define VORL_SRC_IR_CONTEXTIMPL_H

#include "vorl/host/ir/Attributes.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/OperationName.h"
#include "vorl/host/support/DenseMap.h"
#include "vorl/host/support/MemoryBuffer.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define VORL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORL_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VORL_ADDRESS_SANITIZER
// The sanitizer runtime that -fsanitize=address links provides these.
extern "C" void __asan_poison_memory_region(void const volatile *addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile *addr, size_t size);
#define VORL_POISON(p, n) __asan_poison_memory_region(p, n)
#define VORL_UNPOISON(p, n) __asan_unpoison_memory_region(p, n)
#else
#define VORL_POISON(p, n) ((void)(p), (void)(n))
#define VORL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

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

/// How many contexts track erased operations (see
/// VORLContext::beginTrackingErasedOperations); while none does, creating
/// and destroying ops costs one load more.
extern std::atomic<unsigned> contextsTrackingErasedOps;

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
  /// While erased operations are tracked their memory is kept (poisoned
  /// under the address sanitizer), so no new op can take their address.
  unsigned erasedTrackingDepth = 0;
  DenseMap<const Operation *, bool> erasedOperations;
  std::vector<std::pair<char *, size_t>> quarantined;
  void quarantine(const Operation *op, char *memory, size_t size);
  void releaseQuarantine();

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
