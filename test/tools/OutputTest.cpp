// What the tools write. vorl-opt's -o and what is already at the path: a
// regular file, or one reached through links, is replaced atomically keeping
// its mode; a FIFO or a device is written in place; a directory is refused.
// vorl-reduce writes its result when canonicalize erases regions whose ops
// use each other, and keeps the best result when it runs out of memory.
#include "vorl/host/support/Program.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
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

namespace {
/// vorl-reduce on a small input whose test keeps num.mul: runs `tool` (a
/// script or vorl-reduce) with `args`, standard output to `stdoutPath`.
class VorlReduceOutputTargetTest : public ::testing::Test {
protected:
  int run(const std::string &program, std::vector<std::string> args, const std::string &stdoutPath) {
    args.insert(args.begin(), program);
    std::vector<StringRef> refs(args.begin(), args.end());
    std::string tmpEnv = "TMPDIR=" + tmp.path();
    StringRef env[] = {tmpEnv};
    std::optional<StringRef> redirects[] = {StringRef(""), StringRef(stdoutPath), StringRef(errPath)};
    return sys::ExecuteAndWait(program, refs, ArrayRef<StringRef>(env), redirects, 120);
  }
  std::vector<std::string> reduceArgs(const std::string &output) {
    return {input, "--test", test, "-o", output, "-j", "1", "--progress=never"};
  }
  TempDir dir, tmp, errDir;
  std::string errPath = errDir.file("stderr");
  std::string tool = std::string(VORL_TOOLS_DIR) + "/vorl-reduce";
  std::string input = dir.write("in.vorl", "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%x: i32):\n"
                                           "  %m = num.const <value = 424242 : i32> -> i32\n"
                                           "  %y = num.mul(%x, %m) -> i32\n  %z = num.add(%y, %x) -> i32\n"
                                           "  fn.ret(%z)\n}\n");
  std::string test = dir.write("t.sh", "#!/bin/sh\ngrep -q num.mul \"$1\" && exit 1\nexit 0\n", 0755);
};
} // namespace

TEST_F(VorlReduceOutputTargetTest, ADescriptorOrAPipeGetsTheResultOnceAtTheEnd) {
  ASSERT_EQ(run(tool, reduceArgs(dir.file("plain.vorl")), ""), 0) << readFile(errPath);
  std::string result = readFile(dir.file("plain.vorl"));
  ASSERT_LT(result.size(), readFile(input).size());
  // -o /dev/stdout with standard output on a file: that file, not one
  // renamed over it.
  std::string res = dir.file("res.vorl");
  ASSERT_EQ(run(tool, reduceArgs("/dev/stdout"), res), 0) << readFile(errPath);
  EXPECT_EQ(readFile(res), result);
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("deleted"), std::string::npos) << e.path();
  // Through a pipe: the result alone, not every best one after another.
  std::string piped = dir.file("piped.vorl");
  std::string script = dir.write("pipe.sh", "#!/bin/sh\n\"$@\" | cat > " + piped + "\n", 0755);
  std::vector<std::string> args = reduceArgs("/dev/stdout");
  args.insert(args.begin(), tool);
  ASSERT_EQ(run(script, args, ""), 0) << readFile(errPath);
  EXPECT_EQ(readFile(piped), result);
  // A FIFO with a reader: one copy.
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(run(tool, reduceArgs(fifo), ""), 0) << readFile(errPath);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof(buffer))) > 0;)
    got.append(buffer, size_t(n));
  ::close(reader);
  EXPECT_EQ(got, result);
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(VorlReduceOutputTargetTest, AFifoThatNobodyReadsGivesARescueFile) {
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Run in the folder: the rescue file goes to the current folder.
  std::string script = dir.write("in-dir.sh", "#!/bin/sh\ncd " + dir.path() + " && exec \"$@\"\n", 0755);
  std::vector<std::string> args = reduceArgs(fifo);
  args.insert(args.begin(), tool);
  EXPECT_EQ(run(script, args, ""), 1);
  std::string err = readFile(errPath);
  EXPECT_NE(err.find("cannot write the result to '" + fifo + "': no process reads it"), std::string::npos) << err;
  size_t at = err.find(" bytes) is in ");
  ASSERT_NE(at, std::string::npos) << err;
  std::string rescue = dir.path() + "/" + err.substr(at + 14, err.find('\n', at) - at - 14);
  EXPECT_NE(readFile(rescue).find("num.mul"), std::string::npos) << rescue;
  EXPECT_LT(readFile(rescue).size(), readFile(input).size());
}

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer);
#else
constexpr bool sanitized = false;
#endif

/// One function of `ops` additions and a num.mul: any candidate that
/// changes its body copies a large part of it.
std::string oneBigFunction(unsigned ops) {
  std::string text = "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%x: i32):\n";
  for (unsigned k = 0; k < ops; ++k)
    text += "  %v" + std::to_string(k) + " = num.add(%x, %x) -> i32\n";
  return text + "  %r = num.mul(%v0, %x) -> i32\n  fn.ret(%r)\n}\n";
}
} // namespace

// A module too big for the memory that the process may have: a clear error
// and status 1, never an abort. Before the reduction has started nothing is
// written; once it has, the best result so far is in its place.
TEST_F(VorlReduceOutputTargetTest, RunningOutOfMemoryEndsWithAnErrorAndKeepsTheBestResult) {
  if (sanitized)
    GTEST_SKIP() << "the sanitizers' allocator ends the process itself";
  std::string big = dir.write("big.vorl", oneBigFunction(50000)), output = dir.file("out.vorl");
  // The first test (the preflight's) says when it starts and takes a while.
  std::string started = dir.file("started");
  std::string slow = dir.write("slow.sh",
                               "#!/bin/sh\nif [ ! -e " + started + " ]; then\n  : > " + started +
                                   "\n  sleep 1\nfi\ngrep -q num.mul \"$1\" && exit 1\nexit 0\n",
                               0755);
  std::vector<std::string> args{tool, big, "--test", slow, "-o", output, "-j", "1", "--progress=never"};
  std::vector<StringRef> refs(args.begin(), args.end());
  std::string tmpEnv = "TMPDIR=" + tmp.path();
  StringRef env[] = {tmpEnv};
  std::optional<StringRef> redirects[] = {StringRef(""), StringRef(""), StringRef(errPath)};

  // Too little to read the input (a limit in MiB from the start), or to
  // start four jobs' threads.
  EXPECT_EQ(sys::ExecuteAndWait(tool, refs, ArrayRef<StringRef>(env), redirects, 60, 16), 1);
  EXPECT_NE(readFile(errPath).find("vorl-reduce: error: out of memory: the input"), std::string::npos)
      << readFile(errPath);
  EXPECT_FALSE(std::filesystem::exists(output));
  std::vector<std::string> jobs = args;
  jobs[7] = "4";
  std::vector<StringRef> jobRefs(jobs.begin(), jobs.end());
  EXPECT_EQ(sys::ExecuteAndWait(tool, jobRefs, ArrayRef<StringRef>(env), redirects, 60, 32), 1);
  EXPECT_NE(readFile(errPath).find("vorl-reduce: error: "), std::string::npos) << readFile(errPath);
  std::filesystem::remove(output);
  std::filesystem::remove(started);

  // While the preflight's test runs, 2 MiB more address space than the
  // process has then: enough to start tests, not for a candidate that
  // copies much of the function.
  std::thread limiter([&] {
    for (int i = 0; i < 3000 && !std::filesystem::exists(started); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int child = sys::getRunningChild();
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string line;
    while (child && std::getline(status, line))
      if (StringRef(line).starts_with("VmSize:")) {
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = (rlim_t(std::stoull(line.substr(7))) + 2048) * 1024;
        ::prlimit(child, RLIMIT_AS, &limit, nullptr);
      }
  });
  int status = sys::ExecuteAndWait(tool, refs, ArrayRef<StringRef>(env), redirects, 120);
  limiter.join();
  std::string err = readFile(errPath);
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("vorl-reduce: error: out of memory"), std::string::npos) << err;
  EXPECT_NE(err.find("the best result so far"), std::string::npos) << err;
  ASSERT_TRUE(std::filesystem::exists(output));
  EXPECT_NE(readFile(output).find("num.mul"), std::string::npos);
  EXPECT_TRUE(tmp.entries().empty()) << "a test's folder was left behind";
}
