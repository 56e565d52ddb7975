// Output streams: formatting, tell(), large writes, errors on close.
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/raw_ostream.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <string>
#include <vector>

using namespace vorl;
using vorl::testing::TempDir;

// Checks the text that the output streams produce and the position and errors they report, for
// string, small vector and file descriptor targets. Formatting is tried on string streams and
// again through BufferedString, a small buffered stream defined here, with the standard library's
// results as the reference. The file cases depend on when bytes leave the buffer: a write error
// can stay unseen until close, and destroying a stream flushes it. Comparisons on buffered output
// therefore come after the stream's scope has ended.
TEST(RawOstreamTest, FormatsBytesCharactersAndNumbers) {
  const struct {
    std::function<void(raw_ostream &)> write;
    std::string want;
  } cases[] = {
      {[](raw_ostream &os) { os << 'x' << "yz" << std::string("!") << StringRef("ab", 1); }, "xyz!a"},
      {[](raw_ostream &os) { os << 0 << ' ' << -1 << ' ' << INT_MIN << ' ' << UINT_MAX; }, "0 -1 -2147483648 4294967295"},
      {[](raw_ostream &os) { os << LLONG_MIN << ' ' << ULLONG_MAX; }, "-9223372036854775808 18446744073709551615"},
      {[](raw_ostream &os) { os.write_hex(0); os << ' '; os.write_hex(0xdeadBEEFull); }, "0 deadbeef"},
      {[](raw_ostream &os) { os.indent(3) << '|'; }, "   |"},
      {[](raw_ostream &os) { os.write("a\0b", 3); }, std::string("a\0b", 3)},
  };
  for (const auto &c : cases) {
    std::string out;
    raw_string_ostream os(out);
    c.write(os);
    // `out` is read while the stream is alive and without a flush, so the bytes must already be in
    // the string.
    EXPECT_EQ(out, c.want);
  }
  // The 22 characters written exceed the 8 stored inline, so the vector has to grow during the
  // write.
  SmallString<8> vec;
  raw_svector_ostream vs(vec);
  vs << "into a small vector " << 42u;
  EXPECT_EQ(vs.str(), "into a small vector 42");
  EXPECT_EQ(vs.tell(), vec.size());
}

namespace {
/// A buffered stream into a string: numbers take the buffer's fast path.
class BufferedString : public raw_ostream {
public:
  explicit BufferedString(std::string &out) : out(out) {}
  // The flush has to happen here: once the base destructor runs, the override of writeImpl can no
  // longer be reached.
  ~BufferedString() override { flush(); }

protected:
  void writeImpl(const char *ptr, size_t size) override { out.append(ptr, size); }
  // Counts delivered bytes only; those still in the buffer are not part of `out` yet.
  uint64_t currentPos() const override { return out.size(); }

private:
  // Must outlive the stream, whose destructor still appends to it.
  std::string &out;
};
} // namespace

TEST(RawOstreamTest, UnsignedNumbersMatchTheStandardLibraryOnTheBufferedPath) {
  std::vector<unsigned> numbers;
  // Covers one to four digits without gaps; the values below add steps in length, such as 9999 to
  // 10000, and the largest, 4294967295.
  for (unsigned n = 0; n <= 1100; ++n)
    numbers.push_back(n);
  for (unsigned n : {9999u, 10000u, 123456789u, 999999999u, 1000000000u, UINT_MAX})
    numbers.push_back(n);
  std::string out, want;
  {
    BufferedString os(out);
    for (unsigned n : numbers)
      os << n << ',';
  }
  for (unsigned n : numbers)
    want += std::to_string(n) + ',';
  EXPECT_EQ(out, want);
}

TEST(RawOstreamTest, ShortStringsOfEveryLengthOnTheBufferedPath) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  std::string out, want;
  {
    BufferedString os(out);
    // Lengths run from 0 to 26. The '|' after each string shows where it ended, so a copy one byte
    // too short or too long changes the result.
    for (size_t n = 0; n <= text.size(); ++n)
      os << StringRef(text.data(), n) << '|';
  }
  for (size_t n = 0; n <= text.size(); ++n)
    want += text.substr(0, n) + '|';
  EXPECT_EQ(out, want);
}

TEST(RawOstreamTest, TellCountsBufferedBytesAndLargeWritesBypassTheBuffer) {
  TempDir dir;
  std::error_code ec;
  std::string path = dir.file("out.txt");
  {
    raw_fd_ostream os(path, ec);
    ASSERT_FALSE(ec);
    os << "12345";
    EXPECT_EQ(os.tell(), 5u);
    EXPECT_EQ(vorl::testing::readFile(path), ""); // still in the buffer
    std::string big(1 << 20, 'x');
    os << big;
    EXPECT_EQ(os.tell(), 5u + big.size());
    // The buffered bytes went out first, then the large write directly.
    EXPECT_EQ(vorl::testing::readFile(path).size(), 5u + big.size());
    os << "tail";
    os.close();
    // Closing keeps the position: 5 + 1048576 + 4 = 1048585.
    EXPECT_EQ(os.tell(), 5u + big.size() + 4);
    EXPECT_FALSE(os.has_error());
  }
  EXPECT_EQ(vorl::testing::readFile(path).size(), 5u + (1u << 20) + 4);
}

TEST(RawOstreamTest, FullDeviceReportsAnErrorAfterClose) {
  std::error_code ec;
  raw_fd_ostream os("/dev/full", ec);
  ASSERT_FALSE(ec);
  os << "does not fit";
  EXPECT_FALSE(os.has_error()); // buffered so far
  // /dev/full opens normally but refuses writes, so the failure appears when close flushes the
  // buffer.
  os.close();
  EXPECT_TRUE(os.has_error());
  EXPECT_EQ(os.error(), std::errc::no_space_on_device);
  // The position counts all 12 characters accepted, although none could be stored.
  EXPECT_EQ(os.tell(), 12u);
}

TEST(RawOstreamTest, OpeningFailsWithTheSystemReason) {
  std::error_code ec;
  raw_fd_ostream os("/nonexistent-dir/file", ec);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(os.has_error());
  os << "ignored"; // never crashes
  os.close();
}

TEST(RawOstreamTest, DescriptorStreamClosesOnlyWhenAsked) {
  TempDir dir;
  int fd = ::open(dir.file("f").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  {
    raw_fd_ostream os(fd, /*shouldClose=*/false);
    os << "a";
  }
  // The first stream's destructor has already flushed "a", so "b" lands after it.
  EXPECT_EQ(::write(fd, "b", 1), 1); // still open
  {
    raw_fd_ostream os(fd, /*shouldClose=*/true);
    os << "c";
  }
  // The descriptor is closed by now, so the write fails and "d" is missing from the file.
  EXPECT_EQ(::write(fd, "d", 1), -1);
  EXPECT_EQ(vorl::testing::readFile(dir.file("f")), "abc");
}
