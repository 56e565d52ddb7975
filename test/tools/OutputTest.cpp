// What the tools write. vorl-opt's -o and what is already at the path: a
// regular file, or one reached through links, is replaced atomically keeping
// its mode; a FIFO or a device is written in place; a directory is refused.
// vorl-reduce writes its result when canonicalize erases regions whose ops
// use each other.
#include "vorl/host/support/Program.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace vorl;
using vorl::testing::readFile;
using vorl::testing::TempDir;

namespace {
const char *expected = "builtin.module {\n  x.a\n}\n";

class VorlOptOutputTest : public ::testing::Test {
protected:
  /// Runs vorl-opt on a one-op input with -o `output`; returns its status.
  int run(const std::string &output) {
    std::string input = dir.write("in.vorl", "x.a\n");
    std::string tool = std::string(VORL_TOOLS_DIR) + "/vorl-opt";
    std::optional<StringRef> redirects[] = {StringRef(""), StringRef(""), StringRef(errPath)};
    return sys::ExecuteAndWait(tool, {"vorl-opt", input, "--allow-unregistered-dialect", "-o", output}, std::nullopt,
                               redirects, 60);
  }
  mode_t typeOf(const std::string &path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & S_IFMT;
  }
  TempDir dir, errDir;
  std::string errPath = errDir.file("stderr");
};
} // namespace

TEST_F(VorlOptOutputTest, ALinkStaysALinkAndItsTargetKeepsItsMode) {
  std::string target = dir.write("target.vorl", "old\n", 0604);
  ASSERT_EQ(::symlink("target.vorl", dir.file("link").c_str()), 0);
  ASSERT_EQ(run(dir.file("link")), 0) << readFile(errPath);
  EXPECT_EQ(typeOf(dir.file("link")), mode_t(S_IFLNK));
  EXPECT_EQ(readFile(target), expected);
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all, std::filesystem::perms(0604));
  EXPECT_EQ(dir.entries().size(), 3u); // in.vorl, link, target.vorl: no temporary file
}

TEST_F(VorlOptOutputTest, AFifoIsWrittenInPlace) {
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK); // so that the tool's open does not wait
  ASSERT_GE(reader, 0);
  ASSERT_EQ(run(fifo), 0) << readFile(errPath);
  char buffer[256];
  ssize_t n = ::read(reader, buffer, sizeof(buffer));
  ::close(reader);
  EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), expected);
  EXPECT_EQ(typeOf(fifo), mode_t(S_IFIFO));
}

TEST_F(VorlOptOutputTest, ADeviceIsWrittenInPlace) {
  std::string device = dir.file("null"); // a null device of our own
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  ASSERT_EQ(run(device), 0) << readFile(errPath);
  EXPECT_EQ(typeOf(device), mode_t(S_IFCHR));
  EXPECT_EQ(dir.entries().size(), 2u);
}

TEST_F(VorlOptOutputTest, ADirectoryIsRefused) {
  std::string folder = dir.file("folder");
  std::filesystem::create_directory(folder);
  EXPECT_EQ(run(folder), 1);
  EXPECT_NE(readFile(errPath).find("vorl-opt: cannot write '" + folder + "': Is a directory"), std::string::npos)
      << readFile(errPath);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_EQ(dir.entries().size(), 2u);
}

TEST(VorlReduceOutputTest, CanonicalizeErasingRegionsGivesTheResult) {
  TempDir dir;
  std::string input = std::string(VORL_TEST_SOURCE_DIR) + "/tools/vorl-opt/canonicalize-untaken-region.vorl";
  std::string test = dir.write("test.sh", "#!/bin/sh\ngrep -q fn.ret \"$1\" && exit 1\nexit 0\n", 0755);
  std::string out = dir.file("stdout"), err = dir.file("stderr");
  std::optional<StringRef> redirects[] = {StringRef(""), StringRef(out), StringRef(err)};
  std::string tool = std::string(VORL_TOOLS_DIR) + "/vorl-reduce";
  std::string pipeline = "--pass-pipeline=builtin.module(opt-reduction-pass{opt-pass=canonicalize test=" + test + "})";
  ASSERT_EQ(sys::ExecuteAndWait(tool, {"vorl-reduce", input, "--test", test, pipeline}, std::nullopt, redirects, 120),
            0)
      << readFile(err);
  EXPECT_EQ(readFile(out), "builtin.module {\n  fn.def <name = \"f\", type = (i32, index) -> i32> {\n  ^bb0(%0: i32, "
                           "%1: index):\n    %2 = num.add(%0, %0) -> i32\n    fn.ret(%2)\n  }\n}\n");
}
