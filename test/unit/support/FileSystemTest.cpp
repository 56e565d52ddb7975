// Temporary files, ToolOutputFile, and their removal on every path.
#include "vorl/host/support/ErrorHandling.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/Signals.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/Twine.h"
#include "vorl/host/support/raw_ostream.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vorl;
using vorl::testing::ScopedEnv;
using vorl::testing::TempDir;

namespace {
// Checks how files are created, written, replaced and removed on disk, including what is left when
// a process dies. Tests that touch files work in a TempDir of their own or point TMPDIR at one, so
// that listing the folder shows leftovers. Deaths by fatal error or signal run createThen in a
// child process, after which the parent looks at the folder. The atomic-write tests write through
// writeText and use isLink and drain to see what became of the path.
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
  // The whole path is searched, so this also depends on the temporary folder having no dot in its
  // own path.
  EXPECT_FALSE(path.str().contains('.'));
  ::close(fd);
}

TEST(TemporaryFileTest, DefaultsToTmpAndReportsUnusableDirectories) {
  {
    // An empty TMPDIR is treated like an unset one. The inner scope ends this override before the
    // next begins.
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
  // Each round leaves a link to the target at a name that was just handed out. A later call that
  // arrives at such a name has to reject it; opening it through the link with truncation would
  // empty the target.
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
      // The object must end before the paths are examined, since its destructor does the removal.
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
    // The failed object is destroyed at the end of this scope and must not remove a path it never
    // opened.
    ToolOutputFile out(dir.path(), ec); // a directory cannot be opened for writing
    EXPECT_TRUE(ec);
  }
  EXPECT_TRUE(sys::fs::is_directory(dir.path()));
}

using ToolOutputFileDeathTest = ::testing::Test;

// Runs in the child of a death test. The ToolOutputFile is not kept and is still alive when end is
// called; as end does not return, the destructor gets no chance and removal has to come from the
// exit or signal path. Status 99 sets a failure to create the file apart from the endings the
// tests expect.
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

// createThen takes a plain function pointer, which a capturing lambda cannot become, so the signal
// number travels through this variable. It must be set before the child runs.
static int signalToRaise;

TEST_F(ToolOutputFileDeathTest, RemovedOnSignalsWhichStillEndTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    signalToRaise = sig;
    // KilledBySignal wants the process to die of the signal itself: a handler that cleaned up and
    // then called exit would fail here.
    EXPECT_EXIT(createThen(dir.path(), [] { ::raise(signalToRaise); }),
                ::testing::KilledBySignal(sig), "created " + dir.path());
    EXPECT_TRUE(dir.entries().empty()) << "signal " << sig;
  }
}

//===----------------------------------------------------------------------===//
// writeFileAtomically
//===----------------------------------------------------------------------===//

namespace {
std::error_code writeText(const std::string &path, const std::string &text) {
  return sys::fs::writeFileAtomically(path, [&](raw_ostream &os) { os << text; });
}
// lstat looks at the link itself, where stat would report on its target. A path that cannot be
// examined counts as no link.
bool isLink(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
/// Reads `fd` until its end or, if it does not block, until it is empty.
std::string drain(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof(buffer))) > 0)
    text.append(buffer, size_t(n));
  return text;
}
} // namespace

TEST(WriteFileAtomicallyTest, ReplacesRegularFilesAndWhatLinksLeadTo) {
  // A relative target is resolved from the folder of the link that holds it: second leads to
  // sub/first, whose ../out is then out in the top folder. Writing through a dangling link makes
  // the file it points at. The <dir> mark stands for the temporary folder, whose path is known
  // only at run time.
  const struct {
    const char *name;
    std::vector<std::pair<std::string, std::string>> links; // link -> target, made first
    const char *written, *changed; // the path written, the file that gets the text
  } cases[] = {
      {"RegularFile", {}, "out", "out"},
      {"NewFile", {}, "new", "new"},
      {"LinkToAFile", {{"link", "out"}}, "link", "out"},
      {"ChainOfLinks", {{"second", "sub/first"}, {"sub/first", "../out"}}, "second", "out"},
      {"DanglingLink", {{"link", "sub/missing"}}, "link", "sub/missing"},
      {"AbsoluteLink", {{"link", "<dir>/sub/target"}}, "link", "sub/target"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    dir.write("out", "old\n", 0640);
    dir.write("sub/target", "old\n", 0600);
    // Binding by value gives a copy of target that can be rewritten. Dropping the five characters
    // of <dir> leaves /sub/target to append to the folder's path.
    for (auto [link, target] : c.links) {
      if (target.starts_with("<dir>"))
        target = dir.path() + target.substr(5);
      ASSERT_EQ(::symlink(target.c_str(), dir.file(link).c_str()), 0) << c.name;
    }
    // Zero means the file does not exist yet, so NewFile and DanglingLink have no earlier mode to
    // compare.
    mode_t before = std::filesystem::exists(dir.file(c.changed)) ? modeOf(dir.file(c.changed)) : 0;
    ASSERT_FALSE(writeText(dir.file(c.written), "new\n")) << c.name;
    EXPECT_EQ(vorl::testing::readFile(dir.file(c.changed)), "new\n") << c.name;
    if (before) {
      EXPECT_EQ(modeOf(dir.file(c.changed)), before) << c.name;
    }
    for (const auto &[link, target] : c.links)
      EXPECT_TRUE(isLink(dir.file(link))) << c.name << ": " << link << " is a link no more";
    for (const char *folder : {"", "sub"})
      for (const auto &e : std::filesystem::directory_iterator(dir.file(folder)))
        EXPECT_FALSE(e.path().extension() == ".tmp") << c.name << ": " << e.path();
  }
}

TEST(WriteFileAtomicallyTest, WritesFifosSocketsAndDevicesInPlace) {
  TempDir dir;
  // A FIFO, with this end open for reading (and writing, so that opening
  // it neither blocks here nor there).
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int fifoFD = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifoFD, 0);
  ASSERT_FALSE(writeText(fifo, "through the fifo\n"));
  // The descriptor is itself a writer, so end of file never comes; O_NONBLOCK is what lets drain
  // stop.
  EXPECT_EQ(drain(fifoFD), "through the fifo\n");
  ::close(fifoFD);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  // Replacing the path by a rename would have left a regular file here.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A listening socket: the connection waits in its backlog.
  std::string socketPath = dir.file("sock");
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_FALSE(writeText(socketPath, "through the socket\n"));
  int connection = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  EXPECT_EQ(drain(connection), "through the socket\n");
  ::close(connection);
  ::close(listener);
  ASSERT_EQ(::lstat(socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  // A character device (a null device of our own), where one may be made.
  std::string device = dir.file("null");
  // Making a device node usually takes privileges. The FIFO and socket checks have already run
  // when this skips.
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  ASSERT_FALSE(writeText(device, "into the device\n"));
  ASSERT_EQ(::lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(dir.entries().size(), 3u);
}

TEST(WriteFileAtomicallyTest, RefusesDirectoriesAndLeavesThemAlone) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  ASSERT_EQ(::symlink("folder", dir.file("link").c_str()), 0);
  for (const char *name : {"folder", "link"}) {
    // The refusal has to come before the callback runs, both for the folder itself and for a link
    // to it.
    bool called = false;
    std::error_code ec = sys::fs::writeFileAtomically(dir.file(name), [&](raw_ostream &) { called = true; });
    EXPECT_EQ(ec, std::errc::is_a_directory) << name;
    EXPECT_FALSE(called) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
  EXPECT_EQ(dir.entries().size(), 2u);
  // A missing folder on the way is an error too, and leaves nothing.
  EXPECT_EQ(writeText(dir.file("missing/out"), "x"), std::errc::no_such_file_or_directory);
}

TEST(RemoveTreeTest, RemovesFoldersTheirOwnerLockedAndNothingBeyondLinks) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777); // the remover may be another user
  std::string outside = dir.write("outside", "kept\n");
  // Permissions bind only a user other than root: as root, the remover
  // runs as nobody, as a test run by a user would.
  pid_t child = ::fork();
  // The child reports by status: 0 for removed, 1 for not removed, 3 for a setup that could not be
  // made. It leaves through _exit so that the TempDir destructor runs in the parent only.
  if (child == 0) {
    // The group goes first, because the right to change it is lost with the user ID.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    std::string top = dir.file("top"), sub = top + "/sub";
    if (::mkdir(top.c_str(), 0700) != 0 || ::mkdir(sub.c_str(), 0700) != 0)
      ::_exit(3);
    int fd = ::open((sub + "/file").c_str(), O_WRONLY | O_CREAT, 0400);
    ::close(fd);
    // Both links lead out of the tree, one to the file outside and one to the parent folder, so a
    // remover that followed either could destroy that file. The modes are then cleared from the
    // inside out, as sub cannot be reached once top is locked.
    if (fd < 0 || ::symlink(outside.c_str(), (top + "/link").c_str()) != 0 ||
        ::symlink(dir.path().c_str(), (sub + "/up").c_str()) != 0)
      ::_exit(3);
    ::chmod(sub.c_str(), 0);
    ::chmod(top.c_str(), 0); // what a test may do to its own folder
    ::_exit(sys::fs::removeTree(top.c_str()) && ::access(top.c_str(), F_OK) != 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3)
    GTEST_SKIP() << "cannot make the folder as another user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the folder was not removed";
  EXPECT_EQ(vorl::testing::readFile(outside), "kept\n");
}

TEST(ToolOutputFileTest, NeverRemovesAFifo) {
  TempDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Open in both directions, so that opening the FIFO for writing finds a reader and drain can
  // stop when it is empty.
  int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    std::error_code ec;
    ToolOutputFile out(fifo, ec); // not kept
    ASSERT_FALSE(ec);
    out.os() << "x";
  }
  EXPECT_EQ(drain(reader), "x");
  ::close(reader);
  EXPECT_TRUE(std::filesystem::exists(fifo));
}

// Once the files are being removed (the process is being stopped), no new
// one is made: one made then could outlive the process unregistered.
TEST(SignalsDeathTest, NoFileIsMadeOnceTheFilesAreRemoved) {
  // Runs in a child so that the stopped state does not reach other tests. Status 0 needs both
  // halves: creation allowed before the removal and refused after it.
  EXPECT_EXIT(
      {
        bool before = sys::BeginFileCreation();
        sys::EndFileCreation();
        sys::RunRemoveFilesOnSignal();
        std::_Exit(before && !sys::BeginFileCreation() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(WriteAllTest, PiecesArriveInOrderAcrossBatchesAndPartialWrites) {
  // More pieces than one writev takes, empty ones among them, through a pipe
  // whose reader drains it slowly enough for some writes to come up short.
  std::vector<std::string> storage;
  std::vector<StringRef> pieces;
  std::string expected;
  for (int i = 0; i < 1500; ++i)
    storage.push_back(i % 7 == 0 ? std::string() : std::string(size_t(i % 97), char('a' + i % 26)));
  // The references are taken only now that storage is complete; a push_back that reallocated it
  // could leave earlier pieces dangling.
  for (const std::string &s : storage) {
    pieces.push_back(s);
    expected += s;
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string got;
  // The reader has to run before the write starts, since a pipe holds a limited amount and a full
  // one would block the writer for good.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0)
      got.append(buf, size_t(n));
  });
  EXPECT_FALSE(sys::fs::writeAll(fds[1], pieces));
  ::close(fds[1]);
  // The write end is closed first: otherwise the reader never sees end of file and the join hangs.
  // Only after the join may this thread read got.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, expected);
}
