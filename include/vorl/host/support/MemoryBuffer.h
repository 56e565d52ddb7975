//===- MemoryBuffer.h - Whole-file contents in memory ----------*- C++ -*-===//
//
// A MemoryBuffer owns (or, for getMemBuffer, refers to) a run of bytes with a
// name. Buffers read from files always have a NUL after their last byte.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_MEMORYBUFFER_H
#define VORL_SUPPORT_MEMORYBUFFER_H

#include "vorl/host/support/ErrorOr.h"
#include "vorl/host/support/StringRef.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorl {

class Twine;

class MemoryBuffer {
public:
  virtual ~MemoryBuffer();
  MemoryBuffer(const MemoryBuffer &) = delete;
  MemoryBuffer &operator=(const MemoryBuffer &) = delete;

  const char *getBufferStart() const { return start; }
  const char *getBufferEnd() const { return end; }
  size_t getBufferSize() const { return end - start; }
  StringRef getBuffer() const { return StringRef(start, end - start); }
  /// The path the buffer was read from, or the name it was given.
  StringRef getBufferIdentifier() const { return identifier; }

  /// Reads the whole file at `path`. On Linux text mode changes nothing. With
  /// `alignment` (a power of two) the first byte is aligned to it. The error
  /// code's message() is the system's reason.
  static ErrorOr<std::unique_ptr<MemoryBuffer>>
  getFile(const Twine &path, bool isText = false, bool requiresNullTerminator = true,
          bool isVolatile = false, std::optional<uint64_t> alignment = std::nullopt);
  /// As getFile, but "-" reads standard input.
  static ErrorOr<std::unique_ptr<MemoryBuffer>> getFileOrSTDIN(const Twine &path, bool isText = false);
  static ErrorOr<std::unique_ptr<MemoryBuffer>> getSTDIN();

  /// A buffer that refers to `data` without copying it.
  static std::unique_ptr<MemoryBuffer> getMemBuffer(StringRef data, StringRef name = "");
  /// A buffer holding its own copy of `data`, followed by a NUL.
  static std::unique_ptr<MemoryBuffer> getMemBufferCopy(StringRef data, StringRef name = "");

protected:
  MemoryBuffer() = default;
  void init(const char *bufStart, const char *bufEnd, std::string name) {
    start = bufStart;
    end = bufEnd;
    identifier = std::move(name);
  }

private:
  const char *start = nullptr, *end = nullptr;
  std::string identifier;
};

} // namespace vorl

#endif // VORL_SUPPORT_MEMORYBUFFER_H
