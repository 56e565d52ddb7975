//===- ReduceMain.cpp - The whole vorl-reduce command line -----------------===//
//
// Options in, the driver over them, progress and summary out; the session
// keeps the result safe. The options are locals of reduceMain, registered
// in the top-level registry only while it runs.
//
//===----------------------------------------------------------------------===//
#include "vorl/reducer/ReduceMain.h"

#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/host/support/CommandLine.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/Program.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/reducer/Passes.h"
#include "vorl/reducer/ReductionDriver.h"
#include "vorl/reducer/ReductionNode.h"
#include "vorl/reducer/ReductionSession.h"
#include "vorl/reducer/RunReport.h"
#include "vorl/reducer/RunStatistics.h"
#include "vorl/reducer/TestCommand.h"
#include "vorl/reducer/TestLauncher.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorl;

namespace {
using Clock = std::chrono::steady_clock;

/// The command line, registered while it lives.
struct ReduceOptions {
  // Neither this nor --test is marked as required. run() checks for both itself, after
  // --list-passes, which needs neither, has had its turn.
  cl::opt<std::string> inputFile{cl::Positional, cl::desc("<input file>")};
  cl::opt<std::string> testProgram{
      "test", cl::desc("The interestingness test: exits non-zero when its file (the last argument) still shows the "
                       "behaviour"),
      cl::value_desc("program")};
  cl::list<std::string> testArgs{"test-arg", cl::desc("An argument passed to the test before the file (repeatable)")};
  // Left out, this is "-", standard output. An empty name given on purpose is a usage error in
  // run(), not a way back to the default.
  cl::opt<std::string> outputFile{"o", cl::desc("Where the reduced module goes (default: standard output)"),
                                  cl::value_desc("file"), cl::init(std::string("-"))};
  cl::opt<std::string> passPipeline{"pass-pipeline",
                                    cl::desc("A pipeline to run instead of the default one; its reduction passes "
                                             "without test= use --test and --test-arg"),
                                    cl::value_desc("pipeline")};
  cl::opt<unsigned> maxRounds{"rounds", cl::desc("Rounds of the pipeline at most (0: until a round shrinks nothing)"),
                              cl::init(0u)};
  // The 0 here never reaches the driver as a job count. run() looks at whether the option
  // occurred: left out, the count comes from defaultJobs(), while an explicit -j 0 is out of range
  // and refused. If both -j and --jobs are given, -j wins.
  cl::opt<unsigned> jobsShort{"j", cl::desc("Tests run at once (default: the online cores, at most 8; with --slurm "
                                            "the allocation's task count)"),
                              cl::value_desc("N"), cl::init(0u)};
  cl::opt<unsigned> jobsLong{"jobs", cl::desc("The same as -j"), cl::value_desc("N"), cl::init(0u)};
  cl::opt<bool> noCache{"no-cache", cl::desc("Test every candidate, even one printed exactly like an earlier one")};
  cl::opt<std::string> saveTemps{"save-temps",
                                 cl::desc("Keep every tested candidate in this folder as NNNNN.vorl, the test's "
                                          "output as NNNNN.out, and a line per answer in log.tsv"),
                                 cl::value_desc("dir")};
  cl::opt<bool> verbose{"verbose", cl::desc("Print each accepted step, and show the tests' standard error")};
  cl::opt<bool> allowUnregistered{"allow-unregistered-dialect",
                                  cl::desc("Accept operations of dialects that are not loaded")};
  // 0 is the initial value and also a legal one, "no limit". run() tells the two apart by the
  // number of occurrences and sets deriveTimeout only when the option was left out.
  cl::opt<unsigned> testTimeout{"test-timeout",
                                cl::desc("Seconds a test may run; a test that runs longer is killed with its process "
                                         "group (what it started, unless it left the group, as setsid does) and "
                                         "counts as not interesting (default: 10 times the input's test time, at "
                                         "least 10 s; 0: no limit)"),
                                cl::value_desc("seconds"), cl::init(0u)};
  cl::opt<std::string> interestingStatus{"interesting-status",
                                         cl::desc("Which exit status of the test means interesting: nonzero (the "
                                                  "default) or zero (as the test scripts of some other reducers "
                                                  "expect)"),
                                         cl::value_desc("nonzero|zero"), cl::init(std::string("nonzero"))};
  cl::opt<std::string> progressMode{"progress",
                                    cl::desc("Progress on standard error: auto (when it is a terminal), always or never"),
                                    cl::value_desc("when"), cl::init(std::string("auto"))};
  cl::opt<bool> showStats{"stats", cl::desc("Also print the cost per test (test program against reducer), the mean "
                                            "size of a tested file, peak memory, the most module copies alive at "
                                            "once, and a table of each pass's tests, steps kept, bytes removed and "
                                            "time")};
  cl::opt<std::string> reportFile{"report",
                                  cl::desc("Write a page on the run to this HTML file, kept up to date as the run "
                                           "goes: the size over time and over tests, the passes' work and the result"),
                                  cl::value_desc("file.html")};
  // Tested by occurrence, not by value, so an empty --launcher= is reported instead of being taken
  // as no launcher.
  cl::opt<std::string> launcher{
      "launcher",
      cl::desc("Start each test through this command prefix, split at spaces, no shell (e.g. a batch system's "
               "run command): it gets a small wrapper of this program, the test's folder, then the test's "
               "command; a run that records no status is the launcher's failure, retried twice, never a verdict"),
      cl::value_desc("prefix")};
  cl::opt<bool> slurm{"slurm", cl::desc("Run each test as a step of the current Slurm allocation (srun inside "
                                        "salloc or sbatch), the test folders under --work-dir")};
  cl::opt<std::string> workDir{"work-dir",
                               cl::desc("Make the tests' folders here instead of the temporary folder; with "
                                        "--slurm or --launcher it must be shared by every node (default with "
                                        "--slurm: the current folder)"),
                               cl::value_desc("dir")};
  cl::opt<bool> listPasses{"list-passes", cl::desc("List the registered passes and exit")};
  // run() branches off for this before it checks the output or starts the session, since no
  // reduced module is written in this mode.
  cl::opt<bool> checkMinimal{"check-minimal",
                             cl::desc("Reduce nothing: list each single-op removal and structural reduction of FILE "
                                      "that the test still finds interesting (exit 0 when there is none, 3 "
                                      "otherwise)")};
};

/// Progress and accepted steps as the driver reports them, and the other
/// observers the host gave.
class ToolObserver : public ReductionObserver {
public:
  // `toolName` is kept by reference and must outlive the observer. `inputSize` is the base of the
  // percentage and stands in for the best size until the first newBest().
  ToolObserver(const std::string &toolName, bool progress, bool verbose, size_t inputSize,
               const std::vector<ReductionObserver *> &others)
      : toolName(toolName), progress(progress), verbose(verbose), inputSize(inputSize), others(others) {}

  // Forces a redraw, so a new pass shows at once even when the last redraw was less than 100 ms
  // ago.
  void passStarted(StringRef name, unsigned r) override {
    pass = name.str();
    round = r;
    others.passStarted(name, r);
    show(true);
  }
  void passDetails(Pass &p) override { others.passDetails(p); }
  // Each answer is counted, but the line is redrawn only when show() finds that enough time has
  // passed. The byte total feeds the mean file size of --stats.
  void testFinished(const TestReport &report) override {
    ++answers;
    bytesTested += report.bytes;
    others.testFinished(report);
    show(false);
  }
  // Does not redraw the line itself: the new size appears with the next show(). In verbose mode
  // the progress line is erased first, or the message would be appended to it.
  void newBest(StringRef text, size_t previous, StringRef name) override {
    bestSize = text.size();
    improved = true;
    if (verbose) {
      clearLine();
      errs() << toolName << ": " << name << ": " << previous << " -> " << text.size() << " bytes\n";
    }
    others.newBest(text, previous, name);
  }
  // Writes the erase sequence only while a line is on the screen, so repeated calls are harmless
  // and nothing is written with progress off. It is public because run() and the session's
  // before-message hook call it ahead of their own output.
  void clearLine() {
    if (progress && shown)
      errs() << "\r\033[K";
    shown = false;
  }

  unsigned long long bytesTested = 0;
  bool improved = false; ///< a best other than the input was found

private:
  void show(bool force) {
    if (!progress)
      return;
    auto now = Clock::now();
    // Limits redrawing to ten times a second: an answer 40 ms after the last redraw is counted and
    // left for a later line to show. Fast tests would otherwise spend time on terminal output.
    if (!force && now - last < std::chrono::milliseconds(100))
      return;
    last = now;
    char line[256];
    // A `bestSize` of 0 means that no best has been reported yet. With an input of 2000 bytes the
    // line starts at 2000 (100.0%) and reads 500 (25.0%) after a best of 500. An empty input gives
    // 100% instead of a division by zero.
    size_t shownSize = bestSize ? bestSize : inputSize;
    double pct = inputSize ? 100.0 * double(shownSize) / double(inputSize) : 100.0;
    // The carriage return and the erase sequence make each line overwrite the one before, hence no
    // newline at the end. A very long pass name is cut at the buffer's size.
    std::snprintf(line, sizeof(line), "\r\033[Kanswers %llu | best %zu bytes (%.1f%%) | round %u: %s | %.1fs", answers,
                  shownSize, pct, round, pass.c_str(), std::chrono::duration<double>(now - start).count());
    errs() << line;
    shown = true;
  }

  const std::string &toolName;
  bool progress, verbose;
  size_t inputSize, bestSize = 0;
  // The host's observers, to which each event is passed on. They hear of a new best after this
  // object has updated its own state.
  ObserverList others;
  std::string pass;
  unsigned round = 0;
  unsigned long long answers = 0;
  bool shown = false;
  // `start` is set on construction, so the seconds shown leave out the parsing of the input.
  // `last` begins at the clock's epoch, which lets the first redraw through.
  Clock::time_point start = Clock::now(), last;
};

/// Whether `a` and `b` name the same existing file.
bool sameFile(const std::string &a, const std::string &b) {
  // Device and inode are compared, not the spelling, so symbolic links, hard links and relative
  // paths to one file all match. If either path cannot be looked up, as with an output not yet
  // made, the answer is false.
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// sysconf() gives -1 when it cannot tell, which becomes one job. A machine with 4 cores gets 4,
// one with 64 gets 8.
unsigned defaultJobs() {
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  return cores < 1 ? 1u : unsigned(std::min<long>(cores, 8));
}

/// Keeps descriptors 0-2 taken (a closed one would be the next file opened);
/// true if standard output was closed.
bool claimStandardStreams() {
  // Must run before the process opens any file. The descriptors are visited in ascending order and
  // open() returns the lowest free one, so a closed descriptor is normally filled by open()
  // directly; dup2() covers the case where another number comes back.
  bool stdoutClosed = false;
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) {
      // Has to be remembered here: once /dev/null is in place, writes to standard output succeed
      // and the loss of the result can no longer be noticed.
      stdoutClosed |= fd == STDOUT_FILENO;
      int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  return stdoutClosed;
}

/// The whole run once the command line is parsed.
class ReduceTool {
public:
  // Holds references to everything but the flag, so the options, the host's options and the
  // registry must outlive the tool. They belong to reduceMain or its caller.
  ReduceTool(const ReduceOptions &cl, const ReduceMainOptions &host, DialectRegistry &registry, bool stdoutClosed)
      : cl(cl), host(host), registry(registry), stdoutClosed(stdoutClosed), name(host.toolName) {}
  int run();

private:
  // Returns the exit status, so a caller can report and leave in one statement. It is for a wrong
  // command line; failures of the system or the test print their own message and give
  // ReduceFailed.
  int usageError(const std::string &message) {
    errs() << name << ": error: " << message << "\nRun '" << name << " --help' for the options.\n";
    return ReduceBadUsage;
  }
  int listPasses();
  /// Sets up --launcher, --slurm and --work-dir; 0 or the exit status.
  int setUpLauncher(ReductionOptions &options);
  int checkMinimal(ReductionDriver &driver, ModuleOp module);
  /// Checks --save-temps before any test; 0 or the exit status.
  int checkSaveTemps(const std::string &output);
  void printSummary(const ReductionDriver &driver, const ReductionOptions &options, const ToolObserver &observer,
                    const RunStatistics &stats, size_t resultBytes, uint64_t extraTests);

  const ReduceOptions &cl;
  const ReduceMainOptions &host;
  DialectRegistry &registry;
  // Passed on to the session and looked at by listPasses(), because a stream that ends in
  // /dev/null reports no error.
  bool stdoutClosed;
  const std::string &name;
};

int ReduceTool::listPasses() {
  outs() << "Registered passes:\n";
  printRegisteredPasses(outs());
  outs() << "Default pipeline:\n  " << printPipeline(getDefaultPipeline()) << "\n";
  // Passing the threshold itself selects the big-input pipeline, as the limit is inclusive: run()
  // compares with >= too.
  outs() << "Default pipeline for an input of " << bigInputBytes << " bytes or more (delta-reduction first):\n  "
         << printPipeline(getDefaultPipeline(bigInputBytes)) << "\n";
  // The text may still be in the stream's buffer, and a full disk or closed pipe shows only when
  // it is written out. The error test below is therefore of use only after the flush.
  outs().flush();
  if (stdoutClosed || outs().has_error()) {
    errs() << name << ": error: cannot write the list to standard output\n";
    return ReduceFailed;
  }
  return ReduceDone;
}

// Called once options.jobs has been filled in and range-checked, because the Slurm branch may
// replace it. With neither --launcher nor --slurm only the work folder is set and checked.
int ReduceTool::setUpLauncher(ReductionOptions &options) {
  TestLauncher &launcher = options.launcher;
  // options.jobs already holds a default by now, so its value cannot tell whether the user chose
  // it; the occurrences can.
  bool jobsGiven = cl.jobsShort.getNumOccurrences() || cl.jobsLong.getNumOccurrences();
  if (cl.launcher.getNumOccurrences() && cl.slurm)
    return usageError("--launcher and --slurm both say how tests start: give one of them");
  launcher.workDir = cl.workDir.getValue();
  // The wrapper is this program, by the path that the nodes see too.
  std::string self = "/proc/self/exe";
  // /proc/self/exe means a different program in each process, so it is resolved to a real path
  // before it goes into another process's command. realpath() allocates the result when its second
  // argument is null, hence the free(). If it fails, the /proc path stays.
  if (char *real = ::realpath(self.c_str(), nullptr)) {
    self = real;
    std::free(real);
  }
  // An empty value would look the same as no --work-dir further down, so it is caught here by
  // occurrence.
  if (cl.workDir.getNumOccurrences() && launcher.workDir.empty())
    return usageError("--work-dir needs a folder");
  if (cl.launcher.getNumOccurrences()) {
    launcher.prefix = splitLauncherPrefix(cl.launcher.getValue());
    if (launcher.prefix.empty())
      return usageError("--launcher needs a command prefix, e.g. --launcher='srun --quiet -n1'");
    // Only the first word of the prefix is looked up; the rest are its arguments. access()
    // confirms that what was found can be executed, so a mistyped launcher is reported before the
    // first test instead of failing in each one.
    ErrorOr<std::string> found = sys::findProgramByName(launcher.prefix.front());
    if (!found || ::access(found->c_str(), X_OK) != 0) {
      errs() << name << ": error: cannot run the launcher '" << launcher.prefix.front()
             << "': it is not found or not executable (a name without a slash is looked for in PATH)\n";
      return ReduceFailed;
    }
    // The launcher starts this same program again with the flag as its first argument. reduceMain
    // sees the flag before it parses options and acts only as the wrapper around one test.
    launcher.wrapper = {self, recordTestStatusFlag};
  } else if (cl.slurm) {
    // 0 tells the Slurm set-up that the user gave no count. The number it leaves in `jobs` becomes
    // the run's, so the core count of this machine from defaultJobs() is not applied to an
    // allocation.
    unsigned jobs = jobsGiven ? options.jobs : 0;
    std::string error = setUpSlurmLauncher(launcher, jobs, self);
    if (!error.empty()) {
      errs() << name << ": error: " << error << "\n";
      return ReduceFailed;
    }
    options.jobs = jobs;
  }

  // Done after the launcher is set up, since that can affect both the folder to check and, through
  // active(), which advice the message gives.
  if (!launcher.workDir.empty()) {
    std::string error = checkWorkDir(launcher.workDir);
    if (!error.empty()) {
      errs() << name << ": error: " << error << (launcher.active() ? "; give --work-dir a folder that you can "
                                                                     "write and that every node shares"
                                                                   : "; give --work-dir a folder you can write")
             << "\n";
      return ReduceFailed;
    }
  }
  // 0 means go on; run() returns any other value as the exit status.
  return 0;
}

int ReduceTool::checkMinimal(ReductionDriver &driver, ModuleOp module) {
  const std::string &input = cl.inputFile.getValue();
  ReductionStatus status;
  // `status` is filled in by this call and has to be looked at before the report: the findings
  // count only when the check ran to its end.
  MinimalityReport report = driver.checkMinimal(module, status);
  switch (status) {
  // Here Reduced means only that the check was completed, not that the module became smaller.
  case ReductionStatus::Reduced:
    break;
  case ReductionStatus::NotInteresting:
  case ReductionStatus::TimedOutOnInput:
    errs() << name << ": error: the test does not find '" << input << "' interesting\n";
    return ReduceFailed;
  default:
    errs() << name << ": error: " << driver.getError() << "\n";
    return ReduceFailed;
  }
  for (const MinimalityFinding &finding : report.findings)
    outs() << input << ": " << finding.description << " -> " << finding.size << " bytes\n";
  if (report.isMinimal())
    outs() << input << ": 1-minimal (" << report.candidatesTested << " candidates tested)\n";
  // Findings go to standard output and errors to standard error, so the list can be piped. It is
  // flushed before the exit status is chosen.
  outs().flush();
  return report.isMinimal() ? ReduceDone : ReduceNotMinimal;
}

// Makes the folder when it is missing, so a return of 0 with a name given means that it exists and
// is empty.
int ReduceTool::checkSaveTemps(const std::string &output) {
  const std::string &dir = cl.saveTemps.getValue();
  if (dir.empty())
    return 0;
  // A new or empty folder: nothing of the user's is overwritten there.
  if (::mkdir(dir.c_str(), 0777) != 0) {
    // mkdir() also fails with EEXIST when the name is a plain file, so the folder test is needed
    // as well. Any other error, such as a missing parent, ends the run here.
    if (errno != EEXIST || !sys::fs::is_directory(dir)) {
      errs() << name << ": error: cannot make '" << dir << "': " << std::strerror(errno) << "\n";
      return ReduceFailed;
    }
    // With an error code given, is_empty() does not throw. A folder that cannot be read is treated
    // like one that is not empty.
    std::error_code ec;
    if (!std::filesystem::is_empty(dir, ec) || ec)
      return usageError("the --save-temps folder '" + dir + "' is not empty");
  }
  // absolute() comes first because a bare name such as out.vorl has an empty parent path.
  // equivalent() compares the folders themselves, so another spelling or a link is caught too; it
  // needs `dir` to exist, which the mkdir() above has ensured. If the output's folder does not
  // exist, it gives false.
  if (output != "-") {
    std::error_code ec;
    std::filesystem::path outDir = std::filesystem::absolute(output).parent_path();
    if (std::filesystem::equivalent(outDir, dir, ec))
      return usageError("-o names a file in the --save-temps folder");
  }
  return 0;
}

void ReduceTool::printSummary(const ReductionDriver &driver, const ReductionOptions &options,
                              const ToolObserver &observer, const RunStatistics &stats, size_t resultBytes,
                              uint64_t extraTests) {
  // A copy of the driver's figures. The retest of the final result is added to both counts, so the
  // totals include it and `answers` less the cache hits still gives tests.
  ReductionSummary summary = driver.getSummary();
  summary.tests.testsRun += extraTests;
  summary.tests.answers += extraTests;
  double total = std::chrono::duration<double>(summary.wallTime).count();
  double testSeconds = std::chrono::duration<double>(summary.tests.testTime).count();
  // The reducer's own cost is its CPU time: with several jobs, the tests'
  // wall times overlap and add up to more than the run's.
  struct rusage self;
  ::getrusage(RUSAGE_SELF, &self);
  // User and system time are added, seconds and microseconds apart: 1 s + 200000 us and 0 s +
  // 300000 us give 1.5. RUSAGE_SELF leaves out child processes, so the tests' own CPU time is not
  // in it.
  double reducerSeconds = double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                          double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  // One line: how many tests ran and why, what they gave, and the jobs.
  const TestRunnerStatistics &t = summary.tests;
  // Picks the singular for exactly 1: "1 test", but "0 tests" and "12 tests".
  auto count = [](uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  char head[256];
  // 2000 bytes reduced to 500 read "75.0% smaller". The subtraction is unsigned and relies on a
  // result no longer than the input; an empty input is given as 0%.
  std::snprintf(head, sizeof(head), "%s, %zu -> %zu bytes (%.1f%% smaller) in %.2fs",
                count(t.testsRun, "test", "tests").c_str(), summary.inputBytes, resultBytes,
                summary.inputBytes ? 100.0 * double(summary.inputBytes - resultBytes) / double(summary.inputBytes)
                                   : 0.0,
                total);
  std::string text = name + ": " + head;
  // Tests started ahead whose answers were not needed are split off: 120 run with 20 unused read
  // "100 used, 20 run ahead and not used". Without any, the total stands alone.
  if (t.speculativeUnused)
    text += ": " + std::to_string(t.testsRun - t.speculativeUnused) + " used, " +
            std::to_string(t.speculativeUnused) + " run ahead and not used";
  // The limit comes from the summary, in milliseconds, and not from the option, which is 0 when
  // left out. 2500 is printed as "2.5" and 10000 as "10".
  if (t.timedOut) {
    char limit[32];
    std::snprintf(limit, sizeof(limit), "%.3g", double(summary.testTimeout.count()) / 1000.0);
    // The first detail after the head is opened by a colon; if the part on unused tests has
    // already done so, a comma follows.
    text += (t.speculativeUnused ? ", " : ": ") + std::to_string(t.timedOut) + " timed out (after " + limit + " s)";
  }
  if (t.cacheHits)
    text += "; " + count(t.cacheHits, "more answer", "more answers") + " from the cache";
  text += "; " + count(options.jobs, "job", "jobs") + "\n";
  errs() << text;
  char line[512];
  if (cl.showStats) {
    // Answers from the cache cost no test, so the times are divided by the others only. `perTest`
    // turns seconds in total into milliseconds for each: 2 s over 400 tests is 2 * 2.5 = 5 ms.
    // With no tests the factor is 0, not a division by zero.
    uint64_t tests = summary.tests.answers - summary.tests.cacheHits;
    double perTest = tests ? 1000.0 / double(tests) : 0.0;
    // The mean file size is taken over the answers, cached ones included, unlike the times.
    // ru_maxrss is in KiB on Linux, as the label says.
    std::snprintf(line, sizeof(line),
                  "%s: time: %.2fs in the tests, %.2fs of the reducer's own CPU\n"
                  "%s: per test: %.3f ms in the test, %.3f ms in the reducer; %.0f bytes per tested file\n"
                  "%s: peak memory %ld KiB; at most %zu module copies alive at once\n",
                  name.c_str(), testSeconds, reducerSeconds, name.c_str(), testSeconds * perTest,
                  reducerSeconds * perTest,
                  summary.tests.answers ? double(observer.bytesTested) / double(summary.tests.answers) : 0.0,
                  name.c_str(), long(self.ru_maxrss), ReductionNode::getCopyCounts().peak);
    errs() << line;
    stats.printTable(errs(), name + ": ");
  }
}

// The order is from cheap to costly: option values first, then the launcher, the input file, the
// places written to, and only then the first test. Before the reduction starts a problem returns
// at once; after that most failures only set the exit code, as there may be a best result to
// deliver.
int ReduceTool::run() {
  if (cl.listPasses)
    return listPasses();
  const std::string &inputFile = cl.inputFile.getValue();
  if (inputFile.empty())
    return usageError("missing argument <input file>");
  if (cl.testProgram.getValue().empty())
    return usageError("option '--test' must be given");
  const std::string &mode = cl.progressMode.getValue();
  if (mode != "auto" && mode != "always" && mode != "never")
    return usageError("--progress must be auto, always or never, not '" + mode + "'");
  // Descriptor 2 is looked at because progress goes to standard error; redirecting standard output
  // does not turn it off.
  bool progress = mode == "always" || (mode == "auto" && ::isatty(2));
  const std::string &output = cl.outputFile.getValue();
  if (output.empty())
    return usageError("-o needs a file name ('-' is standard output)");

  ReductionOptions options;
  options.testProgram = cl.testProgram.getValue();
  options.testArgs.assign(cl.testArgs.begin(), cl.testArgs.end());
  options.inputName = inputFile;
  options.pipeline = cl.passPipeline.getValue();
  options.maxRounds = cl.maxRounds.getValue();
  // Decided by occurrence, so an explicit 0 gets as far as the range check below and is refused
  // there instead of turning into the default.
  options.jobs = cl.jobsShort.getNumOccurrences()  ? cl.jobsShort.getValue()
                 : cl.jobsLong.getNumOccurrences() ? cl.jobsLong.getValue()
                                                   : defaultJobs();
  if (options.jobs == 0 || options.jobs > 256)
    return usageError("-j must be from 1 to 256");
  options.cache = !cl.noCache;
  options.testTimeout = cl.testTimeout.getValue();
  // An explicit --test-timeout=0 therefore means no limit, while leaving the option out lets the
  // driver work one out.
  options.deriveTimeout = cl.testTimeout.getNumOccurrences() == 0;
  const std::string &convention = cl.interestingStatus.getValue();
  if (convention != "nonzero" && convention != "zero")
    return usageError("--interesting-status must be nonzero or zero, not '" + convention + "'");
  options.zeroIsInteresting = convention == "zero";
  options.showTestErrors = cl.verbose;
  options.saveTempsDir = cl.saveTemps.getValue();
  if (int status = setUpLauncher(options))
    return status;

  VORLContext context(registry);
  context.allowUnregisteredDialects(cl.allowUnregistered);

  // Everything that can be checked without a test, before the first test.
  // "-" is standard input, as for vorl-opt.
  bool fromStdin = inputFile == "-";
  // The message uses errno straight from access(), so no other call may come between them.
  if (!fromStdin && ::access(inputFile.c_str(), R_OK) != 0) {
    errs() << name << ": error: cannot read '" << inputFile << "': " << std::strerror(errno) << "\n";
    return ReduceFailed;
  }
  // access() with R_OK succeeds on a readable folder, so this needs a test of its own.
  if (!fromStdin && sys::fs::is_directory(inputFile)) {
    errs() << name << ": error: cannot read '" << inputFile << "': it is a directory\n";
    return ReduceFailed;
  }
  // Declared after the context, and so destroyed before it: the module's types and attributes live
  // in the context.
  OwningOpRef<ModuleOp> module = parseSourceFile(inputFile, &context);
  if (!module)
    return ReduceFailed;
  context.releaseSourceBuffers(); // the input's diagnostics are out
  std::string input;
  {
    // The reduction is measured against the module as printed here, not against the file's bytes.
    // Comments or unusual spacing in the input thus do not count as something removed. The block
    // ends the stream before the text is used.
    raw_string_ostream os(input);
    module->print(os);
  }
  // Writing the result or the page over the test would lose it.
  std::string testProgram = TestCommand::resolveProgram(options.testProgram);
  // Taken now because `input` is moved from further down and its size would then no longer be the
  // input's.
  size_t inputBytes = input.size();
  ToolObserver observer(name, progress, cl.verbose, inputBytes, host.observers);
  ReductionSession session(name, output);
  if (stdoutClosed)
    session.setStandardOutputClosed();
  // The hook refers to `observer`, which is declared before the session and so outlives it.
  // Without the hook a message of the session would run on from the progress line.
  session.setBeforeMessage([&] { observer.clearLine(); });
  RunStatistics stats;
  std::optional<RunReport> report;
  if (!cl.reportFile.getValue().empty()) {
    // Built only when a file is named; the later uses therefore test `report` first.
    report.emplace(stats, RunReportOptions{cl.reportFile, inputFile, options.testProgram});
    // Without -o the result goes to standard output, which the page must not share.
    if (report->namesFile(inputFile) || report->namesFile(output == "-" ? StringRef("/dev/stdout") : StringRef(output)))
      return usageError("--report names the input or where the result goes (the -o file, else standard output); "
                        "name another one");
    if (report->namesFile(testProgram))
      return usageError("--report '" + cl.reportFile.getValue() + "' is the test program; name another one");
    // Found out before the first test, so a mistyped folder does not come to light only after a
    // long run.
    if (std::error_code ec = report->checkWritable()) {
      errs() << name << ": error: cannot write the report '" << cl.reportFile << "': " << ec.message() << "\n";
      return ReduceFailed;
    }
  }
  // The session first: a new best is safe before anything else hears of it.
  ObserverList observers{&session, &observer, &stats, report ? &*report : nullptr};
  // The driver gets a pointer to the list, which must stay alive as long as the driver calls its
  // observers; the declaration order sees to that.
  ReductionDriver driver(context, options, &observers);
  std::string pipelineError;
  // Parsed ahead of time, so a mistake in --pass-pipeline is bad usage and costs no test. The
  // parser's message is printed as it is, followed by the usage hint.
  if (failed(driver.checkPipeline(pipelineError))) {
    errs() << pipelineError;
    return usageError("the --pass-pipeline text does not parse");
  }
  if (cl.checkMinimal)
    return checkMinimal(driver, module.get());
  if (int status = session.checkOutput(inputFile))
    return status;
  // Compares with the resolved path, because --test may be a bare name that is looked up, and such
  // a name is not a path to compare with.
  if (output != "-" && sameFile(output, testProgram))
    return usageError("the output '" + output + "' is the test program; name another one with -o");
  // The last of the checks because it can make the folder: a run refused by an earlier check
  // leaves none behind.
  if (int status = checkSaveTemps(output))
    return status;

  // One text for the session and the driver, whose best it is from now on.
  auto text = std::make_shared<const std::string>(std::move(input));
  // Comes before driver.run(), which takes over this function's hold on the text. From here on the
  // session has a result to keep if the run is stopped.
  session.start(text);
  if (progress) {
    errs() << name << ": reducing " << inputFile << " (" << inputBytes << " bytes) with " << options.testProgram
           << ", " << options.jobs << (options.jobs == 1 ? " job" : " jobs") << (options.cache ? "" : ", no cache")
           << "; pipeline: "
           << (!options.pipeline.empty()          ? options.pipeline
               : inputBytes >= bigInputBytes ? std::string("default for a big input, delta-reduction first")
                                               : std::string("default"))
           << "\n";
  }

  // Not initialised: it is set by driver.run(), and the out-of-memory path does not come back from
  // the session's handler.
  ReductionStatus status;
  try {
    status = driver.run(module.get(), std::move(text));
  } catch (const std::bad_alloc &) {
    observer.clearLine();
    session.onOutOfMemory(); // the best result to its place, and status 1
  }
  observer.clearLine();

  // What tests written for the folder they were started in trip over.
  const char *relativePaths = "; each test runs in a folder of its own, where files that the test reads by "
                              "relative paths are missing: give their paths absolute";
  // Cases that return in the switch have no result to deliver. The others set this and go on, so
  // that the best module, the report and the summary are still written.
  int exitCode = ReduceDone;
  switch (status) {
  case ReductionStatus::Reduced:
    break;
  // Nothing was reduced, so there is nothing to write. The two messages differ because the likely
  // mistake, a test with the opposite exit convention, is mended by adding the option in one case
  // and leaving it out in the other.
  case ReductionStatus::NotInteresting:
    if (options.zeroIsInteresting)
      errs() << name << ": error: the test does not find the input interesting (it exited with a non-zero "
                        "status; with --interesting-status=zero an interesting file needs status 0); if the test "
                        "exits non-zero for an interesting file, leave out --interesting-status=zero; --verbose "
                        "shows its standard error" << relativePaths << "\n";
    else
      errs() << name << ": error: the test does not find the input interesting (it exited with status 0; "
                        "an interesting file needs a non-zero status); if the test exits with 0 for an "
                        "interesting file, as other reducers' tests do, add --interesting-status=zero; --verbose "
                        "shows its standard error" << relativePaths << "\n";
    return ReduceFailed;
  case ReductionStatus::TimedOutOnInput:
    errs() << name << ": error: the test timed out on the input after " << options.testTimeout << " s\n";
    return ReduceFailed;
  case ReductionStatus::TestFailed:
    errs() << name << ": error: " << driver.getError() << "\n";
    // Tells a failure on the input itself from one in the middle of the reduction; in the second
    // case the best module so far is still delivered, with status 1.
    if (!session.isReducing())
      return ReduceFailed; // the preflight did not pass: nothing to keep
    exitCode = ReduceFailed;
    break;
  // The driver may have no text of its own for this, so the first line is left out when it is
  // empty; the explanation below is printed in both cases.
  case ReductionStatus::PipelineFailed:
    if (!driver.getError().empty())
      errs() << name << ": error: " << driver.getError() << "\n";
    errs() << name << ": it stopped on a module that the test had found interesting; if it says the module is "
                      "not interesting, its own test (test= and test-arg) differs from --test, or the test looks "
                      "flaky\n";
    exitCode = ReduceFailed;
    break;
  }
  // Only a warning: the exit code stays as it is and the result is still written.
  if (driver.emptyModuleIsInteresting())
    errs() << name << ": warning: the test also finds an empty module interesting; it probably ignores its file, "
                      "or fails for another reason" << relativePaths << "\n";

  // A reference into the driver, valid until the end of this function. The retest, the session and
  // the summary use this same text.
  const std::string &best = driver.getBest();
  // A test that answers wrongly now and then can make a result that it no
  // longer finds interesting: it is tested once more before success.
  uint64_t extraTests = 0;
  // Skipped when no smaller module was found, as the result is then the input, and when the run
  // has failed already, as the exit code cannot get worse.
  if (exitCode == ReduceDone && observer.improved) {
    std::string failure;
    bool ranAlone = false;
    bool still = driver.retestBest(failure, ranAlone);
    // Becomes 1 or 0: printSummary() adds it to the driver's counts when the retest reports that
    // it ran alone.
    extraTests = ranAlone;
    // A non-empty `failure` says that the retest could not be carried out. An empty one says that
    // the test ran and gave the other answer, which points to a flaky test. In both cases the
    // result is kept and the status is 1.
    if (!still) {
      if (!failure.empty())
        errs() << name << ": error: " << failure << "\n";
      else
        errs() << name << ": error: the test does not find the result interesting when run on it again: it looks "
                          "flaky (it answered differently for the same file); the result kept is the best one it "
                          "found interesting\n";
      exitCode = ReduceFailed;
    }
  }
  // Reached after failures as well, so the best result gets to its place even when the status is
  // 1. If it cannot be written, a run that went well up to here fails too.
  if (!session.finish(best))
    exitCode = ReduceFailed;
  // The figures are closed before the report's last page and the --stats table are made from them.
  stats.finish();
  // Without --report the empty error code counts as success. A page that cannot be written changes
  // the exit code but not the result, which is already in its place.
  if (std::error_code ec = report ? report->finish(status, driver.getError()) : std::error_code()) {
    errs() << name << ": error: cannot write the report '" << cl.reportFile << "': " << ec.message() << "\n";
    exitCode = ReduceFailed;
  }
  printSummary(driver, options, observer, stats, best.size(), extraTests);
  return exitCode;
}
} // namespace

// The two flags for a launcher's node are looked at before anything else, and only as the first
// argument: they are not registered options, and the wrapper must leave its streams and signals as
// the test should find them. Both calls get the arguments after the flag. Otherwise the process is
// set up, the options are parsed and ReduceTool does the run.
int vorl::reduceMain(int argc, char **argv, DialectRegistry &registry, const ReduceMainOptions &hostOptions) {
  // On a launcher's node: this process is only the wrapper around one test.
  if (argc >= 2 && std::strcmp(argv[1], recordTestStatusFlag) == 0)
    return recordTestStatus(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], cancelTestStepFlag) == 0)
    return cancelTestStep(argc - 2, argv + 2);
  // Comes before anything that may open a file; otherwise that file could land on descriptor 1 and
  // receive the result.
  bool stdoutClosed = claimStandardStreams();
  // A closed pipe on standard output is a failed write, not the end.
  ::signal(SIGPIPE, SIG_IGN);
#ifdef __GLIBC__
  // Candidate texts of a big module come and go by the megabyte: mapped
  // on their own, they go back to the system when freed. Otherwise the
  // allocator's threshold rises to their size and freed ones stay in the
  // heap (a 2.8 MB module at -j 8 peaked at 35-37 MB, so 29-31 MB).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  // Both sets must be registered before the run, because --list-passes prints them and a
  // --pass-pipeline text names them.
  registerStandardPasses();
  registerReducerPasses();
  // Constructing this registers the options, so it must come before the parsing, and it must live
  // until the tool, which refers to it, has returned.
  ReduceOptions options;
  std::string overview = hostOptions.toolName +
                         ": shrink an IR file while a test program keeps finding it interesting.\n"
                         "The test gets the candidate file as its last argument and exits non-zero when the\n"
                         "file still shows the behaviour (zero means not interesting). Its standard output\n"
                         "is discarded; standard output carries only the result. Tests run in process groups\n"
                         "of their own, which are killed when a test ends, times out or the run is stopped;\n"
                         "a stopped test also loses what it put in groups of their own (as timeout(1) does).\n"
                         "A daemon that the test starts in a session of its own (setsid) is beyond reach.";
  const std::string &tool = hostOptions.toolName;
  // Set before the parsing, since --help is answered from there.
  cl::SetHelpEpilogue("EXAMPLE:\n"
                      "  A test that is interesting while canonicalize still leaves x == x uncompared:\n"
                      "    #!/bin/sh\n"
                      "    out=$(vorl-opt \"$1\" --pass-pipeline='builtin.module(canonicalize)') || exit 0\n"
                      "    echo \"$out\" | grep -Eq 'num\\.cmp\\((%[0-9]+), \\1\\)' && exit 1\n"
                      "    exit 0\n"
                      "  and the reduction, its result in small.vorl, four tests at once:\n"
                      "    " + tool + " input.vorl --test ./test.sh -o small.vorl -j 4\n"
                      "  --list-passes shows the passes and their options for --pass-pipeline.\n"
                      "\n"
                      "EXIT STATUS:\n"
                      "  0      reduced; the result is in its place\n"
                      "  1      the input, the test or the run failed (the best result found is still written)\n"
                      "  2      bad usage; nothing was tested\n"
                      "  3      --check-minimal found a reduction that the test still finds interesting\n"
                      "  128+N  stopped by signal N (130: Ctrl-C); the best result so far is kept");
  cl::ParseCommandLineOptions(argc, argv, overview);
  try {
    // The tool is a temporary that lasts until run() has returned; what it refers to is owned by
    // this function or its caller.
    return ReduceTool(options, hostOptions, registry, stdoutClosed).run();
  } catch (const std::bad_alloc &) {
    // Once the reduction has started the session's handler takes over and
    // never returns: this is reading the input or checking the run.
    errs() << tool << ": error: out of memory: the input needs more than this process may have; nothing is "
                      "written\n";
    // Nothing has to be rescued here: no reduction was under way, so there is no best result to
    // put in its place.
    return ReduceFailed;
  }
}
