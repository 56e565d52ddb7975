//===- MemoryBuffer.cpp - Whole-file contents in memory --------------------===//
//
// Files are read with read(2) into one heap block sized from fstat, growing
// only for files whose size is unknown (pipes, /dev/stdin) or that grow while
// being read.
//
//===----------------------------------------------------------------------===//
#include "vorl/host/support/MemoryBuffer.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/Twine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorl;

// Produces buffers that either own their bytes or only point at someone else's. File and stdin
// requests both end in readAll, which collects the bytes from a descriptor into an aligned heap
// block and hands that block to an owning buffer. Memory requests either wrap the caller's bytes
// or copy them into such a block. Reading failures come back as error codes inside ErrorOr, not as
// exceptions.
MemoryBuffer::~MemoryBuffer() = default;

namespace {
/// Refers to memory it does not own.
class MemoryBufferRef final : public MemoryBuffer {
public:
  MemoryBufferRef(StringRef data, StringRef name) { init(data.begin(), data.end(), name.str()); }
};

/// Owns an aligned heap block.
class MemoryBufferOwned final : public MemoryBuffer {
public:
  MemoryBufferOwned(char *block, size_t alignment, size_t size, std::string name)
      : block(block), alignment(alignment) {
    init(block, block + size, std::move(name));
  }
  // The alignment is kept because aligned operator delete must be given the same value the block
  // was allocated with.
  ~MemoryBufferOwned() override { ::operator delete(block, std::align_val_t(alignment)); }

private:
  char *block;
  size_t alignment;
};

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

/// Reads everything from `fd`. `sizeHint` is the expected size (0: unknown).
ErrorOr<std::unique_ptr<MemoryBuffer>> readAll(int fd, size_t sizeHint, size_t alignment,
                                               std::string name) {
  size_t capacity = sizeHint ? sizeHint + 1 : 16384;
  char *block = static_cast<char *>(::operator new(capacity, std::align_val_t(alignment), std::nothrow));
  if (!block)
    return std::make_error_code(std::errc::not_enough_memory);
  size_t size = 0;
  for (;;) {
    // One byte stays reserved for the terminator, and growth comes before the read so that the
    // request is never zero bytes long, whose result of 0 would look like end of file. With
    // capacity 16384, reads stop at 16383 bytes; the block then doubles to 32768 and the next read
    // may take 16384 more.
    if (size + 1 >= capacity) {
      size_t newCapacity = capacity * 2;
      char *bigger = static_cast<char *>(
          ::operator new(newCapacity, std::align_val_t(alignment), std::nothrow));
      if (!bigger) {
        ::operator delete(block, std::align_val_t(alignment));
        return std::make_error_code(std::errc::not_enough_memory);
      }
      std::memcpy(bigger, block, size);
      ::operator delete(block, std::align_val_t(alignment));
      block = bigger;
      capacity = newCapacity;
    }
    ssize_t n = ::read(fd, block + size, capacity - 1 - size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Taken before the block is freed, since later calls may overwrite errno.
      std::error_code ec = lastError();
      ::operator delete(block, std::align_val_t(alignment));
      return ec;
    }
    if (n == 0)
      break;
    size += size_t(n);
  }
  // The terminator lies just past the contents and is not counted in the size.
  block[size] = '\0';
  return std::unique_ptr<MemoryBuffer>(new MemoryBufferOwned(block, alignment, size, std::move(name)));
}
} // namespace

ErrorOr<std::unique_ptr<MemoryBuffer>> MemoryBuffer::getFile(const Twine &path, bool /*isText*/,
                                                             bool /*requiresNullTerminator*/,
                                                             bool /*isVolatile*/,
                                                             std::optional<uint64_t> alignment) {
  size_t align = alignment ? size_t(*alignment) : alignof(std::max_align_t);
  // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 24 & 23 is 16 and
  // is refused.
  if (align == 0 || (align & (align - 1)))
    return std::make_error_code(std::errc::invalid_argument);
  SmallString<256> storage;
  std::string name = path.toStringRef(storage).str();
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return lastError();
  struct stat st;
  if (::fstat(fd, &st) < 0) {
    std::error_code ec = lastError();
    ::close(fd);
    return ec;
  }
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::make_error_code(std::errc::is_a_directory);
  }
  size_t hint = S_ISREG(st.st_mode) ? size_t(st.st_size) : 0;
  // readAll leaves the descriptor open on success and failure alike; closing it is up to this
  // function.
  auto result = readAll(fd, hint, align, std::move(name));
  ::close(fd);
  return result;
}

ErrorOr<std::unique_ptr<MemoryBuffer>> MemoryBuffer::getSTDIN() {
  return readAll(STDIN_FILENO, 0, alignof(std::max_align_t), "<stdin>");
}

ErrorOr<std::unique_ptr<MemoryBuffer>> MemoryBuffer::getFileOrSTDIN(const Twine &path, bool isText) {
  SmallString<256> storage;
  if (path.toStringRef(storage) == "-")
    return getSTDIN();
  return getFile(path, isText);
}

// The caller must keep the bytes of `data` alive as long as the buffer; only the name is copied.
std::unique_ptr<MemoryBuffer> MemoryBuffer::getMemBuffer(StringRef data, StringRef name) {
  return std::make_unique<MemoryBufferRef>(data, name);
}

std::unique_ptr<MemoryBuffer> MemoryBuffer::getMemBufferCopy(StringRef data, StringRef name) {
  size_t align = alignof(std::max_align_t);
  char *block = static_cast<char *>(::operator new(data.size() + 1, std::align_val_t(align)));
  // Empty data may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty())
    std::memcpy(block, data.data(), data.size());
  block[data.size()] = '\0';
  return std::make_unique<MemoryBufferOwned>(block, align, data.size(), name.str());
}
