//===- raw_ostream.cpp - Fast, simple output streams ----------------------===//
//
// Large writes bypass the buffer: a write that does not fit is sent to the
// sink directly after the buffered bytes, never copied through the buffer.
//
//===----------------------------------------------------------------------===//
#include "vorl/host/support/raw_ostream.h"
#include "vorl/host/support/FileSystem.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorl;

// Collects output in a buffer and hands it to writeImpl, which for file descriptors writes to the
// system and remembers the first error. The buffer is made on the first write that needs it,
// unless the stream is unbuffered or was given one. The base destructor flushes nothing, so a
// derived stream must flush in its own destructor, while its writeImpl can still be reached.
// Standard error is tied to standard output, which is flushed ahead of it.
raw_ostream::~raw_ostream() = default;

void raw_ostream::allocateBuffer() {
  size_t size = preferredBufferSize();
  buffer.reset(new char[size]);
  bufStart = cur = buffer.get();
  bufEnd = bufStart + size;
}

void raw_ostream::setBufferSize(size_t size) {
  // Pending bytes lie in the old buffer, so they must go out before it is released.
  flush();
  buffer.reset();
  bufStart = bufEnd = cur = nullptr;
  unbuffered = size == 0;
  if (size) {
    buffer.reset(new char[size]);
    bufStart = cur = buffer.get();
    bufEnd = bufStart + size;
  }
}

// The caller keeps ownership of the memory, which must stay valid while the stream uses it; only a
// buffer the stream allocated itself is freed.
void raw_ostream::setExternalBuffer(char *start, size_t size) {
  flush();
  buffer.reset();
  bufStart = cur = start;
  bufEnd = start + size;
  unbuffered = false;
}

void raw_ostream::flushNonEmpty() {
  size_t n = cur - bufStart;
  // Reset before the sink is called, so that the bytes no longer count as pending while they are
  // written.
  cur = bufStart;
  writeImpl(bufStart, n);
}

raw_ostream &raw_ostream::writeSlow(unsigned char c) {
  char ch = static_cast<char>(c);
  return write(&ch, 1);
}

raw_ostream &raw_ostream::write(const char *ptr, size_t size) {
  if (size == 0)
    return *this;
  // Without a buffer both pointers are null and the room is 0, so any nonempty write falls through
  // to the slower cases.
  if (size_t(bufEnd - cur) >= size) {
    std::memcpy(cur, ptr, size);
    cur += size;
    return *this;
  }
  if (!bufStart) {
    if (unbuffered) {
      writeImpl(ptr, size);
      return *this;
    }
    allocateBuffer();
    return write(ptr, size);
  }
  flush();
  // With a 4096-byte buffer holding 100 bytes, a write of 4000 is copied in after the flush, while
  // one of 4096 or more goes straight to the sink.
  if (size >= size_t(bufEnd - bufStart)) {
    writeImpl(ptr, size);
    return *this;
  }
  std::memcpy(cur, ptr, size);
  cur += size;
  return *this;
}

raw_ostream &raw_ostream::operator<<(unsigned long long n) {
  char digits[24];
  char *end = digits + sizeof(digits), *p = end;
  // Digits are made from the last to the first, and the loop runs at least once so that zero
  // prints as "0". The largest 64-bit value takes 20 of the 24 places.
  do {
    *--p = char('0' + n % 10);
    n /= 10;
  } while (n);
  return write(p, end - p);
}

raw_ostream &raw_ostream::operator<<(long long n) {
  if (n >= 0)
    return *this << static_cast<unsigned long long>(n);
  write('-');
  // Negated as unsigned, because LLONG_MIN has no positive counterpart in long long.
  return *this << (0ULL - static_cast<unsigned long long>(n));
}

raw_ostream &raw_ostream::write_hex(unsigned long long n) {
  char digits[20];
  char *end = digits + sizeof(digits), *p = end;
  do {
    *--p = "0123456789abcdef"[n & 15];
    n >>= 4;
  } while (n);
  return write(p, end - p);
}

raw_ostream &raw_ostream::operator<<(double d) {
  char text[32];
  // %g keeps six significant digits, so 1234567.0 prints as 1.23457e+06 and does not read back as
  // the same value.
  int n = std::snprintf(text, sizeof(text), "%g", d);
  return write(text, n > 0 ? size_t(n) : 0);
}

raw_ostream &raw_ostream::operator<<(const void *p) {
  *this << "0x";
  return write_hex(reinterpret_cast<uintptr_t>(p));
}

raw_ostream &raw_ostream::indentSlow(unsigned count) {
  static const char spaces[] = "                                        ";
  while (count) {
    unsigned n = count < sizeof(spaces) - 1 ? count : unsigned(sizeof(spaces) - 1);
    write(spaces, n);
    count -= n;
  }
  return *this;
}

//===----------------------------------------------------------------------===//
// raw_fd_ostream
//===----------------------------------------------------------------------===//

static int openForWrite(StringRef path, std::error_code &ec, raw_fd_ostream::OpenFlags flags) {
  ec = std::error_code();
  if (path == "-")
    return STDOUT_FILENO;
  std::string name = path.str();
  int oflags = O_WRONLY | O_CREAT | O_CLOEXEC |
               ((flags & raw_fd_ostream::OF_Append) ? O_APPEND : O_TRUNC);
  int fd;
  do {
    // Retried when a signal interrupts the call before the file is open.
    fd = ::open(name.c_str(), oflags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    ec = std::error_code(errno, std::generic_category());
  return fd;
}

raw_fd_ostream::raw_fd_ostream(StringRef path, std::error_code &ec, OpenFlags flags)
    : fd(openForWrite(path, ec, flags)), shouldClose(path != "-") {
  if (fd < 0)
    shouldClose = false;
  this->ec = ec;
}

raw_fd_ostream::raw_fd_ostream(int fd, bool shouldClose, bool unbuffered)
    : raw_ostream(unbuffered), fd(fd), shouldClose(shouldClose) {
  if (fd < 0) {
    this->ec = std::make_error_code(std::errc::bad_file_descriptor);
    this->shouldClose = false;
  }
}

raw_fd_ostream::~raw_fd_ostream() {
  // After close() the descriptor is -1 and nothing is left to do. An error from closing here is
  // dropped; call close() first and look at ec to see it.
  if (fd >= 0) {
    flush();
    if (shouldClose)
      ::close(fd);
  }
}

size_t raw_fd_ostream::preferredBufferSize() const {
  // Files get a larger buffer; terminals and pipes a small one.
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    return 64 * 1024;
  return 4096;
}

void raw_fd_ostream::writeImpl(const char *ptr, size_t size) {
  // What the tied stream still holds goes out first, so that the two outputs appear in the order
  // they were written.
  if (tiedTo)
    tiedTo->flush();
  // Every byte handed over counts, written or not; a failure is kept in ec.
  pos += size;
  if (fd < 0) {
    if (!ec)
      ec = std::make_error_code(std::errc::bad_file_descriptor);
    return;
  }
  if (std::error_code failure = sys::fs::writeAll(fd, ptr, size); failure && !ec)
    ec = failure;
}

void raw_fd_ostream::close() {
  if (fd < 0)
    return;
  // Must come before fd becomes -1, or writeImpl would drop the pending bytes and record a bad
  // descriptor.
  flush();
  if (shouldClose && ::close(fd) < 0 && !ec)
    ec = std::error_code(errno, std::generic_category());
  fd = -1;
}

// The standard streams are never destroyed, so that they stay usable from
// static destructors and exit handlers; outs() is flushed at exit instead.
raw_fd_ostream &vorl::outs() {
  static raw_fd_ostream *stream = [] {
    auto *s = new raw_fd_ostream(STDOUT_FILENO, false);
    std::atexit([] { outs().flush(); });
    return s;
  }();
  return *stream;
}

raw_fd_ostream &vorl::errs() {
  static raw_fd_ostream *stream = [] {
    // Unbuffered, so each message is handed on at once and needs no flush at exit.
    auto *s = new raw_fd_ostream(STDERR_FILENO, false, true);
    s->tie(&outs());
    return s;
  }();
  return *stream;
}

raw_ostream &vorl::nulls() {
  static raw_null_ostream stream;
  return stream;
}
