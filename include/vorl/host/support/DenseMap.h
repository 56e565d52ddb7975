//===- DenseMap.h - An open-addressing map for pointer-like keys -*- C++ -*-===//
//
// DenseMap<K, V> stores pairs in one flat array with linear probing; it is
// for keys that are pointers or small integers, where std::unordered_map's
// node per entry costs more than the lookup. Two key values are reserved:
// the empty and the tombstone marker (see DenseMapInfo). References to
// entries are invalidated by any insertion.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_DENSEMAP_H
#define VORL_SUPPORT_DENSEMAP_H

#include "vorl/host/support/StringRef.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vorl {

// Implements a hash map in one power-of-two bucket array, where a traits struct supplies each key
// type's hash, equality and two reserved marker keys. Lookups, insertions and erasures hash the
// key, mask the hash to a bucket index and step forward until they meet the key or an empty
// bucket. Erasing leaves a tombstone so that later probes keep going, and a rehash sweeps the
// tombstones away. The probe loops have no other exit, so the load limit, which counts tombstones
// too, must keep at least one bucket empty.
template <typename T, typename = void> struct DenseMapInfo;

template <typename T> struct DenseMapInfo<T *> {
  static T *getEmptyKey() { return reinterpret_cast<T *>(uintptr_t(-1) << 12); }
  static T *getTombstoneKey() { return reinterpret_cast<T *>(uintptr_t(-2) << 12); }
  static size_t getHashValue(const T *p) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    // The multiplication happens before the shift, which moves better mixed upper bits down to
    // where the bucket mask picks its index.
    return size_t((v >> 4) ^ (v >> 9)) * 0x9E3779B97F4A7C15ull >> 16;
  }
  static bool isEqual(const T *a, const T *b) { return a == b; }
};

template <typename T>
struct DenseMapInfo<T, std::enable_if_t<std::is_integral_v<T>>> {
  // The two largest values of T are taken by the markers, so they cannot be stored as keys; for
  // uint8_t these are 255 and 254.
  static T getEmptyKey() { return std::numeric_limits<T>::max(); }
  static T getTombstoneKey() { return std::numeric_limits<T>::max() - 1; }
  static size_t getHashValue(T v) { return size_t(uint64_t(v) * 0x9E3779B97F4A7C15ull >> 16); }
  static bool isEqual(T a, T b) { return a == b; }
};

/// Strings by content (the map does not own them: they must outlive it).
/// The two markers are pointers no string has.
template <> struct DenseMapInfo<StringRef> {
  static StringRef getEmptyKey() { return StringRef(reinterpret_cast<const char *>(~uintptr_t(0)), 0); }
  static StringRef getTombstoneKey() { return StringRef(reinterpret_cast<const char *>(~uintptr_t(1)), 0); }
  static size_t getHashValue(StringRef s) {
    uint64_t h = 0xcbf29ce484222325ull; // FNV-1a
    for (char c : s)
      h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    // Folds high bits into the low ones, since the bucket mask keeps only the low bits.
    return size_t(h ^ (h >> 29));
  }
  static bool isEqual(StringRef a, StringRef b) {
    // Both markers have length 0, so comparing by content would make them equal to each other and
    // to an empty string. Comparing addresses keeps an empty string usable as a key.
    if (isMarker(a) || isMarker(b))
      return a.data() == b.data();
    return a == b;
  }

private:
  static bool isMarker(StringRef s) { return uintptr_t(s.data()) >= ~uintptr_t(1); }
};

// Every allocated bucket holds a constructed key, but `second` is raw storage unless the key is
// live. Code that changes a key to or from a marker must therefore construct or destroy the value
// with it.
template <typename K, typename V, typename Info = DenseMapInfo<K>> class DenseMap {
public:
  using value_type = std::pair<K, V>;

  DenseMap() = default;
  DenseMap(const DenseMap &other) { *this = other; }
  DenseMap(DenseMap &&other) noexcept { swap(other); }
  DenseMap &operator=(const DenseMap &other) {
    if (this == &other)
      return *this;
    clear();
    reserve(other.size());
    for (const auto &entry : other)
      insert(entry.first, entry.second);
    return *this;
  }
  DenseMap &operator=(DenseMap &&other) noexcept {
    // The old contents move into `other` and live until that map is cleared or destroyed.
    swap(other);
    return *this;
  }
  ~DenseMap() { destroyAll(); }

  void swap(DenseMap &other) noexcept {
    std::swap(buckets, other.buckets);
    std::swap(numBuckets, other.numBuckets);
    std::swap(numEntries, other.numEntries);
    std::swap(numTombstones, other.numTombstones);
  }

  size_t size() const { return numEntries; }
  bool empty() const { return numEntries == 0; }

  void clear() {
    // Tombstones count here as well: a map with no entries may still need its buckets reset to
    // empty. The array itself is kept for reuse.
    if (numEntries == 0 && numTombstones == 0)
      return;
    for (size_t i = 0; i < numBuckets; ++i) {
      if (isLive(buckets[i]))
        buckets[i].second.~V();
      buckets[i].first = Info::getEmptyKey();
    }
    numEntries = numTombstones = 0;
  }

  /// Makes room for `n` entries without rehashing.
  void reserve(size_t n) {
    size_t want = 16;
    // Stays strictly under the three-quarters limit tested by insert: 11 entries fit in 16 buckets
    // (48 < 48 is false), while 12 need 32 (48 < 52).
    while (want * 3 < n * 4 + 4)
      want *= 2;
    if (want > numBuckets)
      rehash(want);
  }

  V *lookupPtr(const K &key) {
    value_type *b = findBucket(key);
    // findBucket may stop at an empty bucket, whose value was never constructed, so liveness is
    // checked before its address is handed out.
    return b && isLive(*b) && Info::isEqual(b->first, key) ? &b->second : nullptr;
  }
  const V *lookupPtr(const K &key) const { return const_cast<DenseMap *>(this)->lookupPtr(key); }
  /// The value for `key`, or a default-constructed V.
  V lookup(const K &key) const {
    const V *v = lookupPtr(key);
    return v ? *v : V();
  }
  bool contains(const K &key) const { return lookupPtr(key) != nullptr; }
  size_t count(const K &key) const { return contains(key) ? 1 : 0; }

  /// Inserts if absent; returns the entry and whether it was inserted.
  std::pair<value_type *, bool> insert(const K &key, V value) {
    // One probe: it stops at the key or at an empty bucket, remembering the
    // first tombstone on the way for the new entry. Only a new entry may
    // rehash (and then probes again).
    value_type *b = nullptr;
    if (numBuckets) {
      size_t mask = numBuckets - 1, i = Info::getHashValue(key) & mask;
      value_type *tombstone = nullptr;
      for (;; i = (i + 1) & mask) {
        b = buckets + i;
        if (Info::isEqual(b->first, key))
          return {b, false};
        if (Info::isEqual(b->first, Info::getEmptyKey()))
          break;
        // The probe cannot stop at a tombstone, because the key may still sit further along;
        // stopping early could insert a duplicate.
        if (!tombstone && Info::isEqual(b->first, Info::getTombstoneKey()))
          tombstone = b;
      }
      if (tombstone)
        b = tombstone;
    }
    // A rehash replaces the array, so the bucket found above is stale and must be searched for
    // again.
    if (!b || (numEntries + numTombstones + 1) * 4 >= numBuckets * 3) {
      growIfNeeded();
      b = findInsertBucket(key);
    }
    if (Info::isEqual(b->first, Info::getTombstoneKey()))
      --numTombstones;
    b->first = key;
    ::new (&b->second) V(std::move(value));
    ++numEntries;
    return {b, true};
  }
  // An existing entry keeps its value; the V() built for the call is then discarded.
  V &operator[](const K &key) { return insert(key, V()).first->second; }

  bool erase(const K &key) {
    value_type *b = findBucket(key);
    if (!b || !isLive(*b) || !Info::isEqual(b->first, key))
      return false;
    b->second.~V();
    // Marking the bucket empty would cut probe chains. If A and B both hash to bucket 3 and B
    // landed in 4, a lookup of B must still step past 3 after A is erased. No other entry moves.
    b->first = Info::getTombstoneKey();
    --numEntries;
    ++numTombstones;
    return true;
  }

  // Walks the live buckets in array order, not insertion order. An insertion that rehashes leaves
  // iterators dangling, whereas erasing the current entry still allows ++. Keys are reachable as
  // mutable but must not be changed, since their bucket depends on their hash.
  class iterator {
  public:
    iterator(value_type *p, value_type *e) : ptr(p), end(e) { skip(); }
    value_type &operator*() const { return *ptr; }
    value_type *operator->() const { return ptr; }
    iterator &operator++() {
      ++ptr;
      skip();
      return *this;
    }
    bool operator==(const iterator &o) const { return ptr == o.ptr; }
    bool operator!=(const iterator &o) const { return ptr != o.ptr; }

  private:
    void skip() {
      while (ptr != end && !isLive(*ptr))
        ++ptr;
    }
    value_type *ptr, *end;
  };
  iterator begin() const { return iterator(buckets, buckets + numBuckets); }
  iterator end() const { return iterator(buckets + numBuckets, buckets + numBuckets); }

private:
  static bool isLive(const value_type &b) {
    return !Info::isEqual(b.first, Info::getEmptyKey()) &&
           !Info::isEqual(b.first, Info::getTombstoneKey());
  }

  /// The bucket holding `key`, or the empty bucket where the probe stopped.
  value_type *findBucket(const K &key) const {
    if (!numBuckets)
      return nullptr;
    size_t mask = numBuckets - 1, i = Info::getHashValue(key) & mask;
    for (;;) {
      value_type *b = buckets + i;
      if (Info::isEqual(b->first, key) || Info::isEqual(b->first, Info::getEmptyKey()))
        return b;
      i = (i + 1) & mask;
    }
  }
  // Does not look for an equal key, so callers must already know that `key` is absent.
  value_type *findInsertBucket(const K &key) const {
    size_t mask = numBuckets - 1, i = Info::getHashValue(key) & mask;
    value_type *tombstone = nullptr;
    for (;;) {
      value_type *b = buckets + i;
      if (Info::isEqual(b->first, Info::getEmptyKey()))
        return tombstone ? tombstone : b;
      if (!tombstone && Info::isEqual(b->first, Info::getTombstoneKey()))
        tombstone = b;
      i = (i + 1) & mask;
    }
  }
  void growIfNeeded() {
    // Doubles only if at least half the buckets are live; otherwise it rehashes at the same size
    // just to drop tombstones. With 16 buckets, 11 live entries grow to 32, but 5 live and 6
    // tombstones stay at 16.
    if ((numEntries + numTombstones + 1) * 4 >= numBuckets * 3)
      rehash(numBuckets == 0 ? 16 : (numEntries * 4 >= numBuckets * 2 ? numBuckets * 2 : numBuckets));
  }
  // `newCount` must be a power of two, as the probes use `newCount - 1` as a mask, and large
  // enough to leave an empty bucket after the live entries are moved.
  void rehash(size_t newCount) {
    value_type *old = buckets;
    size_t oldCount = numBuckets;
    buckets = static_cast<value_type *>(::operator new(newCount * sizeof(value_type)));
    numBuckets = newCount;
    // Only keys are constructed here, because probing reads the key of any bucket; values come
    // later, with their entries.
    for (size_t i = 0; i < newCount; ++i)
      ::new (&buckets[i].first) K(Info::getEmptyKey());
    numEntries = numTombstones = 0;
    for (size_t i = 0; i < oldCount; ++i) {
      if (isLive(old[i])) {
        value_type *b = findInsertBucket(old[i].first);
        b->first = old[i].first;
        ::new (&b->second) V(std::move(old[i].second));
        old[i].second.~V();
        ++numEntries;
      }
    }
    ::operator delete(old);
  }
  void destroyAll() {
    if (!buckets)
      return;
    // Only live values are destroyed. Key destructors are not run, which suits keys such as
    // pointers, integers and StringRef that own nothing.
    for (size_t i = 0; i < numBuckets; ++i)
      if (isLive(buckets[i]))
        buckets[i].second.~V();
    ::operator delete(buckets);
    buckets = nullptr;
    numBuckets = numEntries = numTombstones = 0;
  }

  value_type *buckets = nullptr;
  size_t numBuckets = 0, numEntries = 0, numTombstones = 0;
};

} // namespace vorl

#endif // VORL_SUPPORT_DENSEMAP_H
