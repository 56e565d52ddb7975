//===- SmallVector.h - A vector with inline storage ------------*- C++ -*-===//
//
// SmallVector<T, N> keeps up to N elements inside the object and moves to the
// heap beyond that. Functions take SmallVectorImpl<T>&, which is independent
// of N. Invariant: the elements live at `begin()`, which is either the inline
// buffer (directly after the header, see `getFirstEl`) or a heap block.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_SMALLVECTOR_H
#define VORL_SUPPORT_SMALLVECTOR_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorl {

namespace detail {
// Called by grow() when a size above UINT32_MAX is asked for. It must not return: grow() would go
// on and cut the capacity down to 32 bits.
[[noreturn]] void reportSmallVectorOverflow();
} // namespace detail

template <typename T> class SmallVectorImpl;

/// The header shared by every SmallVector, and the position of its first
/// inline element.
template <typename T> struct SmallVectorLayout {
  // These members must match the order and types of SmallVectorImpl's own fields, because
  // getFirstEl() takes the offset of firstEl from here to find the inline buffer. The alignas
  // accounts for padding after the header when T is strictly aligned.
  void *beginX;
  uint32_t sizeX, capacityX;
  alignas(T) char firstEl[sizeof(T)];
};

template <typename T> class SmallVectorImpl {
public:
  using value_type = T;
  using size_type = size_t;
  using iterator = T *;
  using const_iterator = const T *;
  using reference = T &;
  using const_reference = const T &;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  // A memberwise copy would leave beginX pointing into the other object's buffer. Copies go
  // through SmallVector, which supplies its own inline capacity and then assigns the elements.
  SmallVectorImpl(const SmallVectorImpl &) = delete;

  size_t size() const { return sizeX; }
  size_t capacity() const { return capacityX; }
  bool empty() const { return sizeX == 0; }
  T *data() { return begin(); }
  const T *data() const { return begin(); }
  iterator begin() { return static_cast<T *>(beginX); }
  iterator end() { return begin() + sizeX; }
  const_iterator begin() const { return static_cast<const T *>(beginX); }
  const_iterator end() const { return begin() + sizeX; }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  T &operator[](size_t i) { assert(i < sizeX && "index out of range"); return begin()[i]; }
  const T &operator[](size_t i) const { assert(i < sizeX && "index out of range"); return begin()[i]; }
  T &front() { assert(sizeX); return begin()[0]; }
  const T &front() const { assert(sizeX); return begin()[0]; }
  T &back() { assert(sizeX); return end()[-1]; }
  const T &back() const { assert(sizeX); return end()[-1]; }

  // The slot at end() is raw memory, so the element is built there with placement new. The size
  // goes up only afterwards, so a throwing constructor leaves the size as it was.
  void push_back(const T &value) {
    if (sizeX >= capacityX) {
      T copy(value); // `value` may live in this vector
      grow(sizeX + 1);
      ::new ((void *)end()) T(std::move(copy));
    } else {
      ::new ((void *)end()) T(value);
    }
    ++sizeX;
  }
  void push_back(T &&value) {
    if (sizeX >= capacityX) {
      T moved(std::move(value));
      grow(sizeX + 1);
      ::new ((void *)end()) T(std::move(moved));
    } else {
      ::new ((void *)end()) T(std::move(value));
    }
    ++sizeX;
  }
  template <typename... Args> T &emplace_back(Args &&...args) {
    if (sizeX >= capacityX) {
      // Built before grow() because the arguments may refer to elements of this vector, which
      // grow() moves away and destroys.
      T made(std::forward<Args>(args)...);
      grow(sizeX + 1);
      ::new ((void *)end()) T(std::move(made));
    } else {
      ::new ((void *)end()) T(std::forward<Args>(args)...);
    }
    ++sizeX;
    return back();
  }
  // The size drops first, so that end() then points at the element to destroy.
  void pop_back() { assert(sizeX); --sizeX; end()->~T(); }
  T pop_back_val() { T result = std::move(back()); pop_back(); return result; }

  // Capacity and any heap block are kept, so refilling up to the old capacity does not allocate.
  void clear() { destroyRange(begin(), end()); sizeX = 0; }
  void reserve(size_t n) { if (n > capacityX) grow(n); }
  // Shrinking destroys the tail but keeps the memory. Growing value-initializes the new elements,
  // so a vector of int gets zeros.
  void resize(size_t n) {
    if (n < sizeX) {
      destroyRange(begin() + n, end());
    } else if (n > sizeX) {
      reserve(n);
      for (T *p = end(), *e = begin() + n; p != e; ++p)
        ::new ((void *)p) T();
    }
    sizeX = static_cast<uint32_t>(n);
  }
  void resize(size_t n, const T &value) {
    if (n <= sizeX) { resize(n); return; }
    // `value` may be an element of this vector, and reserve() may free the block it lives in.
    T copy(value);
    reserve(n);
    std::uninitialized_fill(end(), begin() + n, copy);
    sizeX = static_cast<uint32_t>(n);
  }
  void truncate(size_t n) { assert(n <= sizeX); resize(n); }

  // The range is walked twice, once to count and once to copy, so single-pass input iterators do
  // not fit. It must not point into this vector either, since reserve() may free the elements
  // before they are copied.
  template <typename It> void append(It first, It last) {
    size_t n = std::distance(first, last);
    reserve(sizeX + n);
    std::uninitialized_copy(first, last, end());
    sizeX += static_cast<uint32_t>(n);
  }
  void append(std::initializer_list<T> values) { append(values.begin(), values.end()); }
  void append(size_t n, const T &value) {
    T copy(value);
    reserve(sizeX + n);
    std::uninitialized_fill_n(end(), n, copy);
    sizeX += static_cast<uint32_t>(n);
  }
  // clear() runs first, so the range must not come from this vector.
  template <typename It> void assign(It first, It last) { clear(); append(first, last); }
  void assign(std::initializer_list<T> values) { clear(); append(values); }
  // The copy is taken before clear() destroys the element that `value` may refer to.
  void assign(size_t n, const T &value) { T copy(value); clear(); append(n, copy); }

  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  // Moves the tail down over the gap, then destroys the leftover slots. Erasing positions 1 and 2
  // of [a, b, c, d] moves d to slot 1, destroys slots 2 and 3, and returns slot 1, which now holds
  // d.
  iterator erase(const_iterator first, const_iterator last) {
    T *f = const_cast<T *>(first), *l = const_cast<T *>(last);
    assert(begin() <= f && f <= l && l <= end() && "erase range out of bounds");
    T *newEnd = std::move(l, end(), f);
    destroyRange(newEnd, end());
    sizeX = static_cast<uint32_t>(newEnd - begin());
    return f;
  }
  iterator insert(const_iterator pos, T value) {
    // Kept as an index because push_back() may move the elements to a new block and leave `pos`
    // dangling.
    size_t index = pos - begin();
    push_back(std::move(value));
    // The new element was appended and is now rotated into place: x inserted at 1 in [a, b, c]
    // gives [a, b, c, x], then [a, x, b, c].
    std::rotate(begin() + index, end() - 1, end());
    return begin() + index;
  }
  template <typename It> iterator insert(const_iterator pos, It first, It last) {
    size_t index = pos - begin(), oldSize = sizeX;
    append(first, last);
    // Swaps the old tail with the appended run: inserting 8, 9 at 1 in [1, 2, 3] gives [1, 2, 3,
    // 8, 9], then [1, 8, 9, 2, 3].
    std::rotate(begin() + index, begin() + oldSize, end());
    return begin() + index;
  }

  SmallVectorImpl &operator=(const SmallVectorImpl &rhs) {
    // assign() clears first, so self-assignment would lose the elements.
    if (this != &rhs)
      assign(rhs.begin(), rhs.end());
    return *this;
  }
  // Either way `rhs` ends up empty. A heap block changes hands without touching its elements;
  // inline elements live inside `rhs` itself and have to be moved one by one.
  SmallVectorImpl &operator=(SmallVectorImpl &&rhs) {
    if (this == &rhs)
      return *this;
    if (!rhs.isSmall()) {
      // Steal the heap block.
      destroyRange(begin(), end());
      if (!isSmall())
        std::free(beginX);
      beginX = rhs.beginX;
      sizeX = rhs.sizeX;
      capacityX = rhs.capacityX;
      // Without this both vectors would own the block and free it twice.
      rhs.resetToSmall();
      return *this;
    }
    clear();
    reserve(rhs.size());
    std::uninitialized_move(rhs.begin(), rhs.end(), begin());
    sizeX = rhs.sizeX;
    rhs.clear();
    return *this;
  }

  // Two heap vectors just trade headers. An inline buffer cannot change owner, so otherwise the
  // elements themselves are moved, and references to them do not follow.
  void swap(SmallVectorImpl &rhs) {
    SmallVectorImpl *a = this, *b = &rhs;
    if (a == b)
      return;
    if (!a->isSmall() && !b->isSmall()) {
      std::swap(a->beginX, b->beginX);
      std::swap(a->sizeX, b->sizeX);
      std::swap(a->capacityX, b->capacityX);
      return;
    }
    // At least one side is inline: go through a temporary.
    std::vector<T> tmp(std::make_move_iterator(a->begin()), std::make_move_iterator(a->end()));
    *a = std::move(*b);
    b->assign(std::make_move_iterator(tmp.begin()), std::make_move_iterator(tmp.end()));
  }

  bool operator==(const SmallVectorImpl &rhs) const {
    return size() == rhs.size() && std::equal(begin(), end(), rhs.begin());
  }
  bool operator!=(const SmallVectorImpl &rhs) const { return !(*this == rhs); }
  bool operator<(const SmallVectorImpl &rhs) const {
    return std::lexicographical_compare(begin(), end(), rhs.begin(), rhs.end());
  }

  /// True while the elements are in the inline buffer.
  bool isSmall() const { return beginX == getFirstEl(); }

protected:
  // `n` is the inline element count of the derived SmallVector; this class cannot work it out
  // itself.
  explicit SmallVectorImpl(unsigned n) : beginX(getFirstEl()), sizeX(0), capacityX(n) {}
  ~SmallVectorImpl() {
    destroyRange(begin(), end());
    if (!isSmall())
      std::free(beginX);
  }
  // The capacity becomes 0, not the inline count, which is unknown here. The next insertion
  // therefore allocates from the heap.
  void resetToSmall() { beginX = getFirstEl(); sizeX = 0; capacityX = 0; }

private:
  // Relies on the inline storage directly following this header in SmallVector. The result is only
  // an address; with an inline count of 0 no element may be stored there.
  void *getFirstEl() const {
    return const_cast<void *>(reinterpret_cast<const void *>(
        reinterpret_cast<const char *>(this) + offsetof(SmallVectorLayout<T>, firstEl)));
  }
  static void destroyRange(T *first, T *last) {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (; first != last; ++first)
        first->~T();
  }
  void grow(size_t minSize) {
    if (minSize > UINT32_MAX)
      detail::reportSmallVectorOverflow();
    // Growing to at least double plus one keeps repeated push_back() cheap and also works from
    // capacity 0: 0 becomes 1, 4 becomes 9. A larger `minSize` wins.
    size_t newCap = std::max<size_t>(minSize, 2 * size_t(capacityX) + 1);
    // Doubling may pass what capacityX can hold: 3,000,000,000 would give 6,000,000,001 and is cut
    // to 4,294,967,295. `minSize` was checked above, so it still fits.
    newCap = std::min<size_t>(newCap, UINT32_MAX);
    T *newElts = static_cast<T *>(std::malloc(newCap * sizeof(T)));
    if (!newElts)
      throw std::bad_alloc();
    std::uninitialized_move(begin(), end(), newElts);
    destroyRange(begin(), end());
    // Blocks come from malloc, so they go back with free; the inline buffer must never be passed
    // to it.
    if (!isSmall())
      std::free(beginX);
    beginX = newElts;
    capacityX = static_cast<uint32_t>(newCap);
  }

  // Field order and types must stay in step with SmallVectorLayout.
  void *beginX;
  uint32_t sizeX, capacityX;
};

template <typename T, unsigned N> struct SmallVectorStorage {
  alignas(T) char inlineElts[N * sizeof(T)];
};
// No inline bytes: the capacity starts at 0 and the first element goes to the heap.
template <typename T> struct alignas(T) SmallVectorStorage<T, 0> {};

/// A default inline count that keeps the whole object near 64 bytes.
template <typename T> constexpr unsigned defaultSmallVectorElements() {
  // With 8-byte pointers the header takes 16 bytes, leaving 48: 12 elements of 4 bytes or 6 of 8.
  // Single bytes are capped at 16, and a T larger than the budget still gets one slot.
  constexpr size_t budget = 64 - sizeof(SmallVectorImpl<T>);
  constexpr size_t n = budget / sizeof(T);
  return n < 1 ? 1 : (n > 16 ? 16 : static_cast<unsigned>(n));
}

// SmallVectorImpl must stay the first base and the storage the second, since getFirstEl() expects
// the buffer right after the header.
template <typename T, unsigned N = defaultSmallVectorElements<T>()>
class SmallVector : public SmallVectorImpl<T>, SmallVectorStorage<T, N> {
public:
  SmallVector() : SmallVectorImpl<T>(N) {}
  explicit SmallVector(size_t n) : SmallVectorImpl<T>(N) { this->resize(n); }
  SmallVector(size_t n, const T &value) : SmallVectorImpl<T>(N) { this->assign(n, value); }
  // Integral types are shut out so that SmallVector<int>(3, 7) means three sevens instead of being
  // taken for an iterator pair.
  template <typename It, typename = std::enable_if_t<!std::is_integral_v<It>>>
  SmallVector(It first, It last) : SmallVectorImpl<T>(N) { this->append(first, last); }
  SmallVector(std::initializer_list<T> values) : SmallVectorImpl<T>(N) { this->append(values); }
  // Accepts whatever has a const begin(), such as std::vector. Types based on SmallVectorImpl<T>
  // are excluded, so this template does not compete with the copy and move constructors below.
  template <typename Range, typename = decltype(std::declval<const Range &>().begin()),
            typename = std::enable_if_t<!std::is_base_of_v<SmallVectorImpl<T>, Range>>>
  explicit SmallVector(const Range &range) : SmallVectorImpl<T>(N) {
    this->append(range.begin(), range.end());
  }
  SmallVector(const SmallVector &rhs) : SmallVectorImpl<T>(N) { SmallVectorImpl<T>::operator=(rhs); }
  SmallVector(SmallVector &&rhs) : SmallVectorImpl<T>(N) { SmallVectorImpl<T>::operator=(std::move(rhs)); }
  // Takes vectors of another inline count too. A stolen heap block brings its own capacity, which
  // may be smaller than N.
  SmallVector(SmallVectorImpl<T> &&rhs) : SmallVectorImpl<T>(N) { SmallVectorImpl<T>::operator=(std::move(rhs)); }
  SmallVector &operator=(const SmallVector &rhs) { SmallVectorImpl<T>::operator=(rhs); return *this; }
  SmallVector &operator=(SmallVector &&rhs) { SmallVectorImpl<T>::operator=(std::move(rhs)); return *this; }
  SmallVector &operator=(SmallVectorImpl<T> &&rhs) { SmallVectorImpl<T>::operator=(std::move(rhs)); return *this; }
  SmallVector &operator=(std::initializer_list<T> values) { this->assign(values); return *this; }
};

} // namespace vorl

#endif // VORL_SUPPORT_SMALLVECTOR_H
