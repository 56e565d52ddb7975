//===- ArrayRef.h - A non-owning view of contiguous elements ---*- C++ -*-===//
//
// ArrayRef<T> is a pointer and a count over elements it does not own. The
// elements must outlive the view; an ArrayRef built from an initializer list
// is only valid until the end of the full expression.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_ARRAYREF_H
#define VORL_SUPPORT_ARRAYREF_H

#include "vorl/host/support/SmallVector.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace vorl {

// Lets functions take a read-only run of elements without caring which container holds it. The
// converting constructors reduce each source to a start pointer and a length, and the accessors
// work from those two fields alone. Sub-views are made by moving the pointer and shortening the
// length, so no element is copied until vec() is called. Index and range preconditions are checked
// by assert only, so they vanish when NDEBUG is defined. MutableArrayRef reuses the same two
// fields and adds write access.
template <typename T> class [[nodiscard]] ArrayRef {
public:
  using value_type = T;
  using iterator = const T *;
  using const_iterator = const T *;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using size_type = size_t;

  ArrayRef() = default;
  ArrayRef(const T &element) : ptr(&element), count(1) {}
  ArrayRef(const T *data, size_t length) : ptr(data), count(length) {}
  ArrayRef(const T *first, const T *last) : ptr(first), count(last - first) {}
  // Pointer and size are read once, here. If the vector later reallocates the view dangles, and
  // elements appended afterwards are not seen.
  ArrayRef(const SmallVectorImpl<T> &vec) : ptr(vec.data()), count(vec.size()) {}
  template <typename A> ArrayRef(const std::vector<T, A> &vec) : ptr(vec.data()), count(vec.size()) {}
  template <size_t N> ArrayRef(const std::array<T, N> &arr) : ptr(arr.data()), count(N) {}
  template <size_t N> constexpr ArrayRef(const T (&arr)[N]) : ptr(arr), count(N) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
  // An empty list yields a null pointer, the same state as a default-constructed view.
  constexpr ArrayRef(std::initializer_list<T> list)
      : ptr(list.begin() == list.end() ? nullptr : list.begin()), count(list.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  /// A view of pointers to derived objects as pointers to a base.
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *const *, T const *>>>
  ArrayRef(const ArrayRef<U *> &other) : ptr(other.data()), count(other.size()) {}

  const T *data() const { return ptr; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  iterator begin() const { return ptr; }
  iterator end() const { return ptr + count; }
  reverse_iterator rbegin() const { return reverse_iterator(end()); }
  reverse_iterator rend() const { return reverse_iterator(begin()); }
  const T &front() const { assert(count); return ptr[0]; }
  const T &back() const { assert(count); return ptr[count - 1]; }
  const T &operator[](size_t i) const { assert(i < count && "index out of range"); return ptr[i]; }

  // With 5 elements, slice(1, 3) views indices 1 to 3; slice(5, 0) is allowed and empty.
  ArrayRef slice(size_t start, size_t n) const {
    assert(start + n <= count && "slice out of range");
    return ArrayRef(ptr + start, n);
  }
  ArrayRef slice(size_t start) const { return slice(start, count - start); }
  ArrayRef drop_front(size_t n = 1) const { assert(n <= count); return slice(n); }
  // The assert keeps the unsigned count - n from wrapping: 5 elements and n = 2 give slice(0, 3).
  ArrayRef drop_back(size_t n = 1) const { assert(n <= count); return slice(0, count - n); }
  // Clamps instead of asserting: asking for 8 of 3 elements returns all 3.
  ArrayRef take_front(size_t n = 1) const { return n >= count ? *this : slice(0, n); }

  // Compares elements, not addresses. The length test must come first, because std::equal is given
  // no end for rhs.
  bool equals(ArrayRef rhs) const {
    return count == rhs.count && std::equal(begin(), end(), rhs.begin());
  }
  std::vector<T> vec() const { return std::vector<T>(begin(), end()); }
  operator std::vector<T>() const { return vec(); }

private:
  const T *ptr = nullptr;
  size_t count = 0;
};

template <typename T> bool operator==(ArrayRef<T> a, ArrayRef<T> b) { return a.equals(b); }
template <typename T> bool operator!=(ArrayRef<T> a, ArrayRef<T> b) { return !a.equals(b); }

/// A mutable view; the same lifetime rules as ArrayRef.
template <typename T> class MutableArrayRef : public ArrayRef<T> {
public:
  MutableArrayRef() = default;
  MutableArrayRef(T *data, size_t length) : ArrayRef<T>(data, length) {}
  MutableArrayRef(SmallVectorImpl<T> &vec) : ArrayRef<T>(vec) {}
  MutableArrayRef(std::vector<T> &vec) : ArrayRef<T>(vec) {}
  // The cast is sound because the constructors accept only non-const storage. This hides the base
  // accessor, so slices, which are plain ArrayRefs, stay read-only.
  T *data() const { return const_cast<T *>(ArrayRef<T>::data()); }
  T *begin() const { return data(); }
  T *end() const { return data() + this->size(); }
  T &operator[](size_t i) const { assert(i < this->size()); return data()[i]; }
};

} // namespace vorl

#endif // VORL_SUPPORT_ARRAYREF_H
