// Temporary files, ToolOutputFile, and their removal on every path.
#include "host/support/ErrorHandling.h"
#include "host/support/FileSystem.h"
#include "host/support/SmallString.h"
#include "host/support/Twine.h"
#include "host/support/raw_ostream.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

using namespace vorl;
using vorl::testing::ScopedEnv;
using vorl::testing::TempDir;

namespace {
mode_t modeOf(StringRef path) {
  struct stat st;
  EXPECT_EQ(::stat(path.str().c_str(), &st), 0);
  return st.st_mode & 07777;
}
} // namespace

TEST(TemporaryFileTest, NameCarriesPrefixAndExtensionInTmpdir) {
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path());
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    int fd = -1;
    SmallString<128> path;
    ASSERT_FALSE(sys::fs::createTemporaryFile("vorl-reduce", "vorl", fd, path));
    ASSERT_GE(fd, 0);
    StringRef p = path.str();
    EXPECT_TRUE(p.starts_with(dir.path() + "/vorl-reduce-")) << p.str();
    EXPECT_TRUE(p.ends_with(".vorl")) << p.str();
    EXPECT_EQ(modeOf(p), 0600u);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    names.insert(p.str());
    ::close(fd);
  }
  EXPECT_EQ(names.size(), 50u); // every call made a new file
  EXPECT_EQ(dir.entries().size(), 50u);

  int fd;
  SmallString<128> path;
  ASSERT_FALSE(sys::fs::createTemporaryFile("bare", "", fd, path));
  EXPECT_FALSE(path.str().contains('.'));
  ::close(fd);
}

TEST(TemporaryFileTest, DefaultsToTmpAndReportsUnusableDirectories) {
  {
    ScopedEnv tmpdir("TMPDIR", "");
    SmallString<64> dir;
    sys::fs::system_temp_directory(dir);
    EXPECT_EQ(dir.str(), "/tmp");
  }
  ScopedEnv tmpdir("TMPDIR", "/nonexistent-vorl-dir");
  int fd = -1;
  SmallString<128> path;
  std::error_code ec = sys::fs::createTemporaryFile("x", "y", fd, path);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(TemporaryFileTest, NeverOpensAnExistingPath) {
  // A symbolic link planted at a chosen name must not be followed.
  TempDir dir;
  std::string target = dir.write("target", "precious");
  for (int i = 0; i < 20; ++i) {
    int fd;
    SmallString<128> path;
    ASSERT_FALSE(sys::fs::createUniqueFileIn(dir.path(), "t", "x", fd, path));
    ::close(fd);
    ASSERT_FALSE(sys::fs::remove(path.str()));
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  }
  EXPECT_EQ(vorl::testing::readFile(target), "precious");
}

TEST(ToolOutputFileTest, RemovedWhenItEndsUnlessKept) {
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path());
  std::string removedPath, keptPath;
  for (bool keep : {false, true}) {
    int fd;
    SmallString<128> path;
    ASSERT_FALSE(sys::fs::createTemporaryFile("out", "txt", fd, path));
    {
      ToolOutputFile out(path.str(), fd);
      out.os() << "content";
      EXPECT_EQ(out.getFilename(), path.str());
      if (keep)
        out.keep();
    }
    (keep ? keptPath : removedPath) = path.str().str();
  }
  EXPECT_FALSE(sys::fs::exists(removedPath));
  EXPECT_EQ(vorl::testing::readFile(keptPath), "content");
}

TEST(ToolOutputFileTest, OpenFailureLeavesExistingFilesAlone) {
  TempDir dir;
  std::error_code ec;
  {
    ToolOutputFile out(dir.path(), ec); // a directory cannot be opened for writing
    EXPECT_TRUE(ec);
  }
  EXPECT_TRUE(sys::fs::is_directory(dir.path()));
}

using ToolOutputFileDeathTest = ::testing::Test;

static void createThen(const std::string &dir, void (*end)()) {
  ScopedEnv tmpdir("TMPDIR", dir);
  int fd;
  SmallString<128> path;
  if (sys::fs::createTemporaryFile("dying", "vorl", fd, path))
    std::_Exit(99);
  ToolOutputFile out(path.str(), fd);
  out.os() << "partial";
  out.os().flush();
  // The parent matches this line, so it knows the file was made in `dir`.
  errs() << "created " << path.str() << "\n";
  end();
}

TEST_F(ToolOutputFileDeathTest, RemovedOnFatalError) {
  {
    TempDir dir;
    EXPECT_EXIT(createThen(dir.path(), [] { report_fatal_error("boom", false); }),
                ::testing::ExitedWithCode(1), "created " + dir.path() + "/dying-.*\\.vorl\nfatal error: boom");
    EXPECT_TRUE(dir.entries().empty());
  }
  {
    TempDir dir; // with crash diagnostics: abort()
    EXPECT_EXIT(createThen(dir.path(), [] { report_fatal_error(Twine("crash ") + Twine(1)); }),
                ::testing::KilledBySignal(SIGABRT), "created " + dir.path() + ".*fatal error: crash 1");
    EXPECT_TRUE(dir.entries().empty());
  }
}

static int signalToRaise;

TEST_F(ToolOutputFileDeathTest, RemovedOnSignalsWhichStillEndTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    signalToRaise = sig;
    EXPECT_EXIT(createThen(dir.path(), [] { ::raise(signalToRaise); }),
                ::testing::KilledBySignal(sig), "created " + dir.path());
    EXPECT_TRUE(dir.entries().empty()) << "signal " << sig;
  }
}
