//===- raw_ostream.h - Fast, simple output streams -------------*- C++ -*-===//
//
// raw_ostream is a buffered byte sink with formatting for strings and
// numbers. Subclasses provide writeImpl() and currentPos(). Invariant: tell()
// is the number of bytes handed to the stream so far, buffered ones included.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_RAW_OSTREAM_H
#define VORL_SUPPORT_RAW_OSTREAM_H

#include "vorl/host/support/SmallVector.h"
#include "vorl/host/support/StringRef.h"

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace vorl {

namespace detail {
/// The digits of 0-999, each entry padded to four bytes with the length last.
struct SmallDecimalTable {
  char entries[1000][4];
  constexpr SmallDecimalTable() : entries() {
    for (unsigned n = 0; n < 1000; ++n) {
      char *e = entries[n];
      unsigned len = n < 10 ? 1 : n < 100 ? 2 : 3;
      for (unsigned i = len, v = n; i-- > 0; v /= 10)
        e[i] = char('0' + v % 10);
      e[3] = char(len);
    }
  }
};
inline constexpr SmallDecimalTable smallDecimals{};
} // namespace detail

class raw_ostream {
public:
  explicit raw_ostream(bool unbuffered = false) : unbuffered(unbuffered) {}
  raw_ostream(const raw_ostream &) = delete;
  raw_ostream &operator=(const raw_ostream &) = delete;
  virtual ~raw_ostream();

  /// Bytes handed to the stream so far, including those still in the buffer.
  uint64_t tell() const { return currentPos() + (cur - bufStart); }

  void flush() {
    if (cur != bufStart)
      flushNonEmpty();
  }

  raw_ostream &write(const char *ptr, size_t size);
  raw_ostream &write(unsigned char c) {
    if (cur >= bufEnd)
      return writeSlow(c);
    *cur++ = static_cast<char>(c);
    return *this;
  }

  raw_ostream &operator<<(char c) { return write(static_cast<unsigned char>(c)); }
  raw_ostream &operator<<(unsigned char c) { return write(c); }
  raw_ostream &operator<<(signed char c) { return write(static_cast<unsigned char>(c)); }
  [[gnu::always_inline]] raw_ostream &operator<<(StringRef s) {
    size_t n = s.size();
    if (n > size_t(bufEnd - cur))
      return write(s.data(), n);
    cur = copyShort(cur, s.data(), n);
    return *this;
  }
  // Inlined so that the length of a literal is known at compile time.
  [[gnu::always_inline]] raw_ostream &operator<<(const char *s) { return *this << StringRef(s); }
  raw_ostream &operator<<(const std::string &s) { return *this << StringRef(s); }
  raw_ostream &operator<<(std::string_view s) { return *this << StringRef(s); }
  template <unsigned N> raw_ostream &operator<<(const SmallVector<char, N> &s) {
    return write(s.data(), s.size());
  }

  raw_ostream &operator<<(unsigned long long n);
  raw_ostream &operator<<(long long n);
  raw_ostream &operator<<(unsigned long n) { return *this << static_cast<unsigned long long>(n); }
  raw_ostream &operator<<(long n) { return *this << static_cast<long long>(n); }
  raw_ostream &operator<<(unsigned n) {
    // Small numbers (value and block ids) go straight into the buffer.
    if (bufEnd - cur < 10)
      return *this << static_cast<unsigned long long>(n);
    cur = writeDecimal(cur, n);
    return *this;
  }
  raw_ostream &operator<<(int n) { return *this << static_cast<long long>(n); }
  raw_ostream &operator<<(double d);
  raw_ostream &operator<<(const void *p);
  raw_ostream &operator<<(bool) = delete; // almost always a mistake

  /// Lower-case hexadecimal without prefix.
  raw_ostream &write_hex(unsigned long long n);
  /// `count` spaces.
  raw_ostream &indent(unsigned count) {
    if (count == 0)
      return *this;
    if (count > size_t(bufEnd - cur))
      return indentSlow(count);
    std::memset(cur, ' ', count);
    cur += count;
    return *this;
  }

  /// Direct writing for hot paths: the cursor if at least `n` bytes fit in
  /// the buffer (else null); write there, then pass the end to commit().
  char *reserve(size_t n) { return size_t(bufEnd - cur) >= n && bufStart ? cur : nullptr; }
  void commit(char *end) { cur = end; }
  /// Copies `n` bytes to `dst` and returns the end; short pieces (names,
  /// types, punctuation) without a library call.
  static char *copyShort(char *dst, const char *p, size_t n) {
    if (n >= 8 && n <= 16) {
      uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
      std::memcpy(dst, &a, 8);
      std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      std::memcpy(dst, &a, 4);
      std::memcpy(dst + n - 4, &b, 4);
    } else if (n < 4) {
      if (n) { // first, middle and last byte cover 1 to 3 bytes
        dst[0] = p[0];
        dst[n / 2] = p[n / 2];
        dst[n - 1] = p[n - 1];
      }
    } else {
      std::memcpy(dst, p, n);
    }
    return dst + n;
  }
  /// Writes `n` in decimal at `dst` (room for 10 digits) and returns the end.
  static char *writeDecimal(char *dst, unsigned n) {
    // Most numbers written are value and block ids, which are small: their
    // digits come from a table, four bytes at a time (the fourth holds the
    // length and lands in the room the caller keeps).
    if (n < 1000) {
      std::memcpy(dst, detail::smallDecimals.entries[n], 4);
      return dst + detail::smallDecimals.entries[n][3];
    }
    unsigned digits = n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : n < 10000 ? 4 : n < 100000 ? 5 : n < 1000000 ? 6
                      : n < 10000000 ? 7 : n < 100000000 ? 8 : n < 1000000000 ? 9 : 10;
    char *end = dst + digits, *p = end;
    while (n >= 10) {
      p -= 2;
      std::memcpy(p, digitPairs + 2 * (n % 100), 2);
      n /= 100;
    }
    if (p != dst)
      *--p = char('0' + n);
    return end;
  }

  /// Sets the buffer size, flushing first; 0 makes the stream unbuffered.
  void setBufferSize(size_t size);
  void setUnbuffered() { setBufferSize(0); }
  size_t getBufferSize() const { return bufEnd - bufStart; }

protected:
  /// Writes `size` bytes to the underlying sink. Never called with size 0.
  virtual void writeImpl(const char *ptr, size_t size) = 0;
  /// Bytes that reached the underlying sink so far.
  virtual uint64_t currentPos() const = 0;
  /// The buffer size to use when the stream first needs one.
  virtual size_t preferredBufferSize() const { return 4096; }
  /// Makes [start, start + size) the buffer, which the stream does not own:
  /// a sink that is itself memory lets the writes land in place. The stream
  /// is flushed first; writeImpl() may call this again to move the buffer.
  void setExternalBuffer(char *start, size_t size);

private:
  static constexpr char digitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                       "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                       "8081828384858687888990919293949596979899";
  raw_ostream &indentSlow(unsigned count);
  void flushNonEmpty();
  raw_ostream &writeSlow(unsigned char c);
  void allocateBuffer();

  std::unique_ptr<char[]> buffer;
  char *bufStart = nullptr, *bufEnd = nullptr, *cur = nullptr;
  bool unbuffered;
};

/// A stream on a file descriptor. Errors from writing or closing are kept in
/// error(); they never abort.
class raw_fd_ostream : public raw_ostream {
public:
  enum OpenFlags : unsigned { OF_None = 0, OF_Append = 1 };

  /// Opens (creating or truncating) `path` for writing; "-" is standard output.
  raw_fd_ostream(StringRef path, std::error_code &ec, OpenFlags flags = OF_None);
  /// Writes to `fd`; closes it when done if `shouldClose`.
  raw_fd_ostream(int fd, bool shouldClose, bool unbuffered = false);
  ~raw_fd_ostream() override;

  /// Flushes and closes the descriptor. Errors go to error().
  void close();
  bool isOpen() const { return fd >= 0; }
  int getFD() const { return fd; }
  std::error_code error() const { return ec; }
  bool has_error() const { return bool(ec); }
  void clear_error() { ec = std::error_code(); }
  /// Flushes `other` before each write to this stream (errs() is tied to outs()).
  void tie(raw_ostream *other) { tiedTo = other; }

protected:
  void writeImpl(const char *ptr, size_t size) override;
  uint64_t currentPos() const override { return pos; }
  size_t preferredBufferSize() const override;

private:
  int fd;
  bool shouldClose;
  uint64_t pos = 0;
  std::error_code ec;
  raw_ostream *tiedTo = nullptr;
};

/// Appends to a std::string; never buffers, so the string is always current.
class raw_string_ostream : public raw_ostream {
public:
  explicit raw_string_ostream(std::string &out) : raw_ostream(true), out(out) {}
  std::string &str() { return out; }

protected:
  void writeImpl(const char *ptr, size_t size) override { out.append(ptr, size); }
  uint64_t currentPos() const override { return out.size(); }

private:
  std::string &out;
};

/// Appends to a small vector of characters; never buffers.
class raw_svector_ostream : public raw_ostream {
public:
  explicit raw_svector_ostream(SmallVectorImpl<char> &out) : raw_ostream(true), out(out) {}
  StringRef str() const { return StringRef(out.data(), out.size()); }

protected:
  void writeImpl(const char *ptr, size_t size) override { out.append(ptr, ptr + size); }
  uint64_t currentPos() const override { return out.size(); }

private:
  SmallVectorImpl<char> &out;
};

/// Discards everything but counts it.
class raw_null_ostream : public raw_ostream {
protected:
  void writeImpl(const char *, size_t size) override { pos += size; }
  uint64_t currentPos() const override { return pos; }

private:
  uint64_t pos = 0;
};

/// Standard output, buffered; flushed at exit and before anything goes to errs().
raw_fd_ostream &outs();
/// Standard error, unbuffered.
raw_fd_ostream &errs();
/// A stream that discards its output.
raw_ostream &nulls();

} // namespace vorl

#endif // VORL_SUPPORT_RAW_OSTREAM_H
