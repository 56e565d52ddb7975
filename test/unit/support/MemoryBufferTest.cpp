// Whole-file reading.
#include "vorl/host/support/MemoryBuffer.h"
#include "vorl/host/support/Twine.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vorl;
using vorl::testing::TempDir;

// Checks that whole files are read with their exact bytes, the requested terminator and alignment,
// that failures come back with the system's error code and message, and that in-memory buffers
// either refer to the caller's text or copy it.
TEST(MemoryBufferTest, ReadsWholeFilesWithATrailingNul) {
  TempDir dir;
  std::string big(300000, 'q');
  // The explicit length of 10 keeps the bytes after the embedded NUL, where a plain literal would
  // stop after 3.
  const struct {
    std::string content;
  } cases[] = {{""}, {"one line\n"}, {std::string("nul\0inside", 10)}, {big}};
  for (const auto &c : cases) {
    std::string path = dir.write("f", c.content);
    auto buffer = MemoryBuffer::getFile(path, /*isText=*/false, /*requiresNullTerminator=*/true);
    ASSERT_TRUE(buffer) << buffer.getError().message();
    EXPECT_EQ((*buffer)->getBuffer(), StringRef(c.content));
    EXPECT_EQ((*buffer)->getBufferEnd()[0], '\0');
    EXPECT_EQ((*buffer)->getBufferIdentifier(), path);
  }
}

TEST(MemoryBufferTest, HonoursAlignment) {
  TempDir dir;
  auto buffer = MemoryBuffer::getFile(dir.write("f", "abc"), false, true, false, 4096);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(reinterpret_cast<uintptr_t>((*buffer)->getBufferStart()) % 4096, 0u);
  // The file exists by now, so the error comes from the alignment: 3 is not a power of two.
  EXPECT_EQ(MemoryBuffer::getFile(dir.file("f"), false, true, false, 3).getError(),
            std::errc::invalid_argument);
}

TEST(MemoryBufferTest, FailuresCarryTheSystemReason) {
  TempDir dir;
  const struct {
    std::string path;
    std::errc code;
  } cases[] = {
      {dir.file("missing"), std::errc::no_such_file_or_directory},
      {dir.path(), std::errc::is_a_directory},
      {dir.file("missing/below"), std::errc::no_such_file_or_directory},
  };
  for (const auto &c : cases) {
    auto buffer = MemoryBuffer::getFile(c.path);
    ASSERT_FALSE(buffer) << c.path;
    EXPECT_EQ(buffer.getError(), c.code) << c.path;
    EXPECT_EQ(buffer.getError().message(), std::strerror(static_cast<int>(c.code)));
  }
  // Root can read even a file of mode 0000, so this case holds only for other users.
  if (geteuid() != 0) {
    std::string locked = dir.write("locked", "x", 0000);
    EXPECT_EQ(MemoryBuffer::getFile(locked).getError(), std::errc::permission_denied);
  }
}

TEST(MemoryBufferTest, MemoryBuffersReferOrCopy) {
  std::string text = "text";
  auto ref = MemoryBuffer::getMemBuffer(text, "name");
  // The buffer points into text, which therefore has to outlive ref.
  EXPECT_EQ(ref->getBufferStart(), text.data());
  auto copy = MemoryBuffer::getMemBufferCopy(text);
  EXPECT_NE(copy->getBufferStart(), text.data());
  EXPECT_EQ(copy->getBuffer(), "text");
  EXPECT_EQ(copy->getBufferEnd()[0], '\0');
}
