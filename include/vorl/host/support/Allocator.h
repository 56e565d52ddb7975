//===- Allocator.h - Bump-pointer arenas -----------------------*- C++ -*-===//
//
// BumpPtrAllocator hands out memory from slabs and frees it only all at once.
// Slab k (counting from 0) holds 4096 * 2^min(k/128, 30) bytes, 16-byte
// aligned. A request whose size plus alignment minus 1 exceeds 4096 bytes
// gets a slab of exactly that size of its own, kept on a separate list.
// SpecificBumpPtrAllocator<T> also destroys the objects it holds.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_ALLOCATOR_H
#define VORL_SUPPORT_ALLOCATOR_H

#include "vorl/host/support/SmallVector.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>

namespace vorl {

class BumpPtrAllocator {
public:
  static constexpr size_t slabBaseSize = 4096;
  static constexpr size_t sizeThreshold = 4096;
  static constexpr size_t slabAlignment = 16;
  /// Every 128 slabs the slab size doubles, up to 2^30 times the base.
  static constexpr size_t computeSlabSize(size_t slabIndex) {
    return slabBaseSize * (size_t(1) << std::min<size_t>(slabIndex / 128, 30));
  }

  /// A slab's memory and how far it was filled (for walking its objects).
  struct Slab {
    char *begin;
    size_t size;
    char *fillEnd;
  };

  BumpPtrAllocator() = default;
  BumpPtrAllocator(const BumpPtrAllocator &) = delete;
  BumpPtrAllocator &operator=(const BumpPtrAllocator &) = delete;
  ~BumpPtrAllocator();

  /// `alignment` must be a power of two.
  void *Allocate(size_t size, size_t alignment) {
    assert(alignment && !(alignment & (alignment - 1)) && "alignment is not a power of two");
    bytesAllocated += size;
    size_t paddedSize = size + alignment - 1;
    if (paddedSize > sizeThreshold)
      return allocateCustomSlab(size, paddedSize, alignment);
    if (cur) {
      char *aligned = alignUp(cur, alignment);
      if (aligned + size <= end) {
        cur = aligned + size;
        return aligned;
      }
    }
    startNewSlab();
    char *aligned = alignUp(cur, alignment);
    cur = aligned + size;
    return aligned;
  }
  template <typename T> T *Allocate(size_t num = 1) {
    return static_cast<T *>(Allocate(num * sizeof(T), alignof(T)));
  }

  /// Frees every slab but the first normal one, which becomes current and empty.
  void Reset();

  size_t getNumSlabs() const { return slabs.size(); }
  size_t getNumCustomSlabs() const { return customSlabs.size(); }
  /// Sum of the sizes asked for.
  size_t getBytesAllocated() const { return bytesAllocated; }
  /// Bytes held in slabs of both kinds.
  size_t getTotalMemory() const;
  /// Normal slabs in order, the current one last with fillEnd at the current pointer.
  void forEachSlab(const auto &fn) const {
    for (size_t i = 0; i < slabs.size(); ++i) {
      Slab s = slabs[i];
      if (i + 1 == slabs.size())
        s.fillEnd = cur;
      fn(s);
    }
  }
  void forEachCustomSlab(const auto &fn) const {
    for (const Slab &s : customSlabs)
      fn(s);
  }

private:
  static char *alignUp(char *p, size_t alignment) {
    return reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(p) + alignment - 1) &
                                    ~uintptr_t(alignment - 1));
  }
  void startNewSlab();
  void *allocateCustomSlab(size_t size, size_t paddedSize, size_t alignment);

  char *cur = nullptr, *end = nullptr;
  SmallVector<Slab, 4> slabs;
  SmallVector<Slab, 0> customSlabs;
  size_t bytesAllocated = 0;
};

/// An arena of T objects. DestroyAll (also run by the destructor) destroys
/// every object in allocation order: the normal slabs in order, each up to
/// its fill point, then the separate slabs.
template <typename T> class SpecificBumpPtrAllocator {
public:
  SpecificBumpPtrAllocator() = default;
  SpecificBumpPtrAllocator(const SpecificBumpPtrAllocator &) = delete;
  SpecificBumpPtrAllocator &operator=(const SpecificBumpPtrAllocator &) = delete;
  ~SpecificBumpPtrAllocator() { DestroyAll(); }

  /// Uninitialised room for `num` objects; construct them with placement new.
  T *Allocate(size_t num = 1) { return allocator.template Allocate<T>(num); }

  void DestroyAll() {
    auto destroyIn = [](const BumpPtrAllocator::Slab &slab) {
      char *p = reinterpret_cast<char *>(
          (reinterpret_cast<uintptr_t>(slab.begin) + alignof(T) - 1) & ~uintptr_t(alignof(T) - 1));
      for (; p + sizeof(T) <= slab.fillEnd; p += sizeof(T))
        reinterpret_cast<T *>(p)->~T();
    };
    allocator.forEachSlab(destroyIn);
    allocator.forEachCustomSlab(destroyIn);
    allocator.Reset();
  }

  const BumpPtrAllocator &getAllocator() const { return allocator; }

private:
  BumpPtrAllocator allocator;
};

} // namespace vorl

#endif // VORL_SUPPORT_ALLOCATOR_H
