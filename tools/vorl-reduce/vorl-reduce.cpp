//===- vorl-reduce.cpp - Shrink an IR file while a test finds it interesting -===//
//
// A command line over the reducer library's driver: options in, progress
// and summary out. Every new best module is written to -o at once
// (atomically), so an interrupted run still leaves it; with standard output
// it is written when the run ends, however it ends. Exit status: 0 done, 1
// the input or the run failed (the best result is kept), 2 bad usage,
// 128+N ended by signal N.
//
//===----------------------------------------------------------------------===//
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/support/CommandLine.h"
#include "vorl/host/support/ErrorHandling.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/Program.h"
#include "vorl/host/support/Signals.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/reducer/ReductionDriver.h"
#include "vorl/reducer/ReductionNode.h"
#include "tools/ToolRegistration.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vorl;

namespace {
// Has no default, unlike -o: main rejects an empty name itself with status 2. A '-' is not special
// here either, since main checks the name with access() as a path.
cl::opt<std::string> inputFile(cl::Positional, cl::desc("<input file>"));
cl::opt<std::string> testProgram("test", cl::desc("The interestingness test: exits non-zero when its file (the last argument) still shows the behaviour"),
                                 cl::value_desc("program"));
cl::list<std::string> testArgs("test-arg", cl::desc("An argument passed to the test before the file (repeatable)"));
cl::opt<std::string> outputFile("o", cl::desc("Where the reduced module goes (default: standard output)"),
                                cl::value_desc("file"), cl::init(std::string("-")));
cl::opt<std::string> passPipeline("pass-pipeline",
                                  cl::desc("A pipeline to run instead of the default one; its reduction passes "
                                           "without test= use --test and --test-arg"),
                                  cl::value_desc("pipeline"));
cl::opt<unsigned> maxRounds("rounds", cl::desc("Rounds of the pipeline at most (0: until a round shrinks nothing)"),
                            cl::init(0u));
cl::opt<unsigned> jobsShort("j", cl::desc("Tests run at once (default: the online cores, at most 8)"),
                            cl::value_desc("N"), cl::init(0u));
cl::opt<unsigned> jobsLong("jobs", cl::desc("The same as -j"), cl::value_desc("N"), cl::init(0u));
cl::opt<bool> noCache("no-cache", cl::desc("Test every candidate, even one printed exactly like an earlier one"));
cl::opt<std::string> saveTemps("save-temps",
                               cl::desc("Keep every tested candidate in this folder as NNNNN.vorl, the test's output "
                                        "as NNNNN.out, and a line per answer in log.tsv"),
                               cl::value_desc("dir"));
cl::opt<bool> verbose("verbose", cl::desc("Print each accepted step, and show the tests' standard error"));
cl::opt<bool> allowUnregistered("allow-unregistered-dialect", cl::desc("Accept operations of dialects that are not loaded"));
cl::opt<unsigned> testTimeout("test-timeout",
                              cl::desc("Seconds a test may run; a test that runs longer is killed with its process "
                                       "group (what it started, unless it left the group, as setsid does) and "
                                       "counts as not interesting (default: no limit)"),
                              cl::value_desc("seconds"), cl::init(0u));
cl::opt<std::string> progressMode("progress", cl::desc("Progress on standard error: auto (when it is a terminal), always or never"),
                                  cl::value_desc("when"), cl::init(std::string("auto")));
cl::opt<bool> showStats("stats", cl::desc("Also print the cost per test (test program against reducer), the mean size of a "
                                          "tested file, peak memory and the most module copies alive at once"));
cl::opt<bool> listPasses("list-passes", cl::desc("List the registered passes and exit"));
cl::opt<bool> checkMinimal("check-minimal",
                           cl::desc("Reduce nothing: list each single-op removal and structural reduction of FILE "
                                    "that the test still finds interesting (exit 0 when there is none, 3 otherwise)"));

using Clock = std::chrono::steady_clock;

/// The best module so far, for the signal and fatal-error handlers, which run
/// on the main thread; swapped atomically.
std::atomic<std::string *> bestText{nullptr};
// Set in main before the interrupt and fatal-error handlers are installed and not changed after
// that, so the handlers can read it without an atomic.
bool toStdout = true;
/// Whether -o holds the best module (a write may have failed).
std::atomic<bool> outputCurrent{false};
// The interrupt handler passes its c_str() straight to write calls, so the string must not change
// once that handler is installed.
std::string outputPath;
/// Where the interrupt handler puts a best result that cannot go to its
/// place, made ready before any signal can come: the current folder, then
/// the temporary folder.
char rescuePaths[2][4096];

/// Writes `n` in decimal to `buffer`; returns the length. Async-signal-safe.
size_t formatNumber(char *buffer, size_t n) {
  // A 64-bit number has at most 20 decimal digits, so 24 bytes are enough. The caller's buffer
  // needs the same room, plus one byte if it adds a terminator.
  char digits[24];
  size_t len = 0;
  // Digits come out lowest first and are reversed below: 305 is stored as 5, 0, 3 and copied out
  // as "305". The do-while makes 0 give "0" and not an empty text.
  do {
    digits[len++] = char('0' + n % 10);
    n /= 10;
  } while (n);
  for (size_t i = 0; i < len; ++i)
    buffer[i] = digits[len - 1 - i];
  return len;
}

// Writes to the descriptor directly, without a stream or an allocation, so the interrupt handler
// can use it. The result is dropped because there is nowhere left to report a failure.
void writeErr(const char *text) { (void)sys::fs::writeAll(STDERR_FILENO, text, std::strlen(text)); }

/// Whether the preflight has passed: before, there is nothing to keep.
std::atomic<bool> reducing{false};

/// Writes `best` to a new rescue file, for a result that cannot go to its
/// place; its path, or null. Async-signal-safe.
const char *writeRescue(const std::string &best) {
  // Tries the current folder first, then the temporary one. A path whose first byte is zero has
  // not been filled in and is skipped.
  for (const char *path : rescuePaths) {
    if (!*path)
      continue;
    // O_EXCL makes the open fail when the name already exists, so a rescue never overwrites a
    // file; the loop then goes on to the next path.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
      continue;
    bool ok = !sys::fs::writeAll(fd, best.data(), best.size());
    // close() stands on the left of the && so that it runs even after a failed write. Its own
    // failure counts too, as some file systems report a write error only at close. A file that is
    // not complete is removed, and the next path is tried.
    ok = ::close(fd) == 0 && ok;
    if (ok)
      return path;
    ::unlink(path);
  }
  return nullptr;
}

/// On SIGINT, SIGTERM, SIGHUP, SIGQUIT: stop every test with what it
/// started, then say where the best result is. Async-signal-safe.
void onInterrupt() {
  sys::killAllProcessGroups();
  // Prints nothing until the preflight has passed: until then the best text is just the input,
  // which the user still has.
  std::string *best = bestText.load();
  if (!best || !reducing.load())
    return;
  char size[24];
  // formatNumber adds no terminator, so it is put at the returned length. With at most 20 digits
  // it fits in the 24 bytes.
  size[formatNumber(size, best->size())] = '\0';
  writeErr("\nvorl-reduce: interrupted; the best result so far (");
  writeErr(size);
  // The sentence is begun above before the place is known, and each branch below ends it. When
  // this write fails, the test of -o is skipped because toStdout is set, and control reaches the
  // rescue file. It bypasses outs(), whose buffer must not be touched in a signal handler.
  if (toStdout && !sys::fs::writeAll(STDOUT_FILENO, best->data(), best->size())) {
    writeErr(" bytes) is on standard output\n");
    return;
  }
  // The observer writes -o during the run, so here the handler only has to name the file.
  if (!toStdout && outputCurrent.load()) {
    writeErr(" bytes) is in ");
    writeErr(outputPath.c_str());
    writeErr("\n");
    return;
  }
  if (const char *rescue = writeRescue(*best)) {
    writeErr(" bytes) could not be written to its place; it is in ");
    writeErr(rescue);
    writeErr("\n");
  } else {
    writeErr(" bytes) could not be written anywhere; it is lost\n");
  }
}

/// The best result to its place on the way out; false if it could not go
/// there (it is then in a rescue file, which the message names).
bool stdoutUnusable = false;

// Called at the normal end of main and from onFatalError. Each failing branch fills `where` and
// falls through to the shared rescue code at the end; each success returns at once. True means
// that the text is in its place.
bool writeFinal(const std::string &text) {
  std::string where;
  if (toStdout && stdoutUnusable) {
    where = "standard output: it is closed";
  } else if (toStdout) {
    // The write below goes past the stream's buffer, so what outs() still holds must leave first
    // to keep the order.
    outs().flush();
    if (!sys::fs::writeAll(STDOUT_FILENO, text.data(), text.size()))
      return true;
    where = "standard output: " + std::string(std::strerror(errno));
  } else if (outputCurrent.load()) {
    // The observer's last write of -o succeeded, so there is nothing to write again.
    return true;
  } else {
    // Reached when the last write to -o failed or none was made: one more try before the rescue
    // file.
    std::error_code ec = sys::fs::writeFileAtomically(outputPath, [&](raw_ostream &os) { os << text; });
    if (!ec)
      return true;
    where = "'" + outputPath + "': " + ec.message();
  }
  // Runs after `where` is complete, since its own system calls may change the errno that the text
  // above was made from.
  const char *rescue = writeRescue(text);
  errs() << "vorl-reduce: error: cannot write the result to " << where << "\n";
  if (rescue)
    errs() << "vorl-reduce: the best result (" << text.size() << " bytes) is in " << rescue << "\n";
  else
    errs() << "vorl-reduce: error: no rescue file could be written either; the result is lost\n";
  return false;
}

/// report_fatal_error from inside a search: keep the best result, say why on
/// a line of its own, and end with status 1.
void onFatalError(const char *message, bool) {
  // Both calls do by hand what a normal exit would leave to other code: the process ends with
  // _Exit below, which runs no destructors and no atexit functions.
  sys::killAllProcessGroups();
  sys::RunRemoveFilesOnSignal();
  // Told apart by the start of the message alone, so a change to that wording in the driver would
  // silently drop this explanation.
  if (StringRef(message).starts_with("Reduced module"))
    writeErr("vorl-reduce: the search's check of its own result failed: the test looks flaky (it answered "
             "differently for the same file)\n");
  if (std::string *best = bestText.load())
    (void)writeFinal(*best);
  writeErr("vorl-reduce: error: the reduction stopped on the fatal error above\n");
  // Ends with 1 even when the result was saved, so a caller can tell a stopped search from a
  // finished one.
  std::_Exit(1);
}

/// Progress, accepted steps and the best module as the driver reports them.
class ToolObserver : public ReductionObserver {
public:
  // The input size is that of the module as printed by main, not of the file on disk, so that it
  // compares with the sizes of the candidates.
  ToolObserver(bool progress, size_t inputSize) : progress(progress), inputSize(inputSize) {}

  // Round 0 comes before the search proper; the first pass of round 1 or later is the sign that
  // the preflight has passed.
  void passStarted(StringRef name, unsigned r) override {
    pass = name.str();
    round = r;
    // exchange() returns the old value, so the block runs once. It stands before the toStdout test
    // on purpose: with standard output the flag must still be set, or onInterrupt would drop the
    // result.
    if (r >= 1 && !reducing.exchange(true) && !toStdout) {
      // The preflight passed: from now on -o holds the best result.
      std::string *best = bestText.load();
      // Writes the best module even if nothing has shrunk yet, so -o exists also after a run that
      // finds no improvement.
      std::error_code ec = sys::fs::writeFileAtomically(outputPath, [&](raw_ostream &os) { os << *best; });
      // After a failed write this is false, which sends onInterrupt to a rescue file and makes
      // writeFinal try again.
      outputCurrent.store(!ec);
      if (ec) {
        // Shared with newBest: the warning appears once in a run, while the write itself is tried
        // again at each improvement.
        warned = true;
        errs() << "vorl-reduce: warning: cannot write '" << outputPath << "': " << ec.message()
               << "; trying again at the next improvement\n";
      }
    }
    show(true);
  }
  // Counts each answer reported; the bytes are kept for the mean file size that --stats prints.
  void testFinished(const TestReport &report) override {
    ++answers;
    bytesTested += report.bytes;
    show(false);
  }
  void newBest(StringRef text, size_t previous, StringRef name) override {
    // The new string is complete before it is swapped in, and the old one is deleted only after
    // that, so the pointer never leads to a half-made or freed text. bestText owns the copy, which
    // stays valid for the write to -o below.
    auto *copy = new std::string(text.str());
    // Signals reach only this thread (the test runner's workers block
    // them), so a handler is never reading the old copy while it goes.
    delete bestText.exchange(copy);
    bestSize = text.size();
    if (verbose) {
      // The progress line has no newline at its end, so it must be erased before a message is
      // printed or the two would share a line.
      clearLine();
      errs() << "vorl-reduce: " << name << ": " << previous << " -> " << text.size() << " bytes\n";
    }
    // An improvement reported before the preflight has passed stays in memory; passStarted writes
    // it later.
    if (!toStdout && reducing.load()) {
      std::error_code ec = sys::fs::writeFileAtomically(outputPath, [&](raw_ostream &os) { os << *copy; });
      outputCurrent.store(!ec);
      if (ec && !warned) {
        warned = true;
        clearLine();
        errs() << "vorl-reduce: warning: cannot write '" << outputPath << "': " << ec.message()
               << "; trying again at the next improvement\n";
      }
    }
  }
  void clearLine() {
    // Returns to the start of the line and erases it, but only if a progress line is there, so
    // that no escape codes reach a log without progress.
    if (progress && shown)
      errs() << "\r\033[K";
    shown = false;
  }

  unsigned long long bytesTested = 0;
  // Zero until the first improvement; show() then uses the input size in its place.
  size_t bestSize = 0;

private:
  // Redraws at most every 100 ms, since tests can finish much faster than that. The start of a
  // pass forces a redraw so that the new name and round appear at once.
  void show(bool force) {
    if (!progress)
      return;
    auto now = Clock::now();
    if (!force && now - last < std::chrono::milliseconds(100))
      return;
    last = now;
    char line[256];
    // For an input of 2000 bytes and a best of 500 this gives 25.0; before any improvement it
    // gives 100.0. An empty input also gives 100.0 and avoids a division by zero.
    double pct = inputSize ? 100.0 * double(bestSize ? bestSize : inputSize) / double(inputSize) : 100.0;
    // A very long pass name is cut by snprintf at the buffer's size rather than written past it.
    std::snprintf(line, sizeof(line), "\r\033[Kanswers %llu | best %zu bytes (%.1f%%) | round %u: %s | %.1fs", answers,
                  bestSize ? bestSize : inputSize, pct, round, pass.c_str(),
                  std::chrono::duration<double>(now - start).count());
    errs() << line;
    shown = true;
  }

  bool progress;
  size_t inputSize;
  std::string pass;
  unsigned round = 0;
  unsigned long long answers = 0;
  bool shown = false, warned = false;
  // `last` starts at the clock's epoch and `start` at construction, so the elapsed time shown
  // counts from when main makes the observer, before the preflight.
  Clock::time_point start = Clock::now(), last;
};

// sysconf returns -1 when it cannot tell, which becomes 1 job; 4 cores give 4 jobs and 32 cores
// give 8.
unsigned defaultJobs() {
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  return cores < 1 ? 1u : unsigned(std::min<long>(cores, 8));
}

// Returns the status 2 so that a caller can report and leave main in one statement.
int usageError(const std::string &message) {
  errs() << "vorl-reduce: error: " << message << "\nRun 'vorl-reduce --help' for the options.\n";
  return 2;
}

/// Checks -o before anything runs: 2 for naming the input, 1 for a place
/// that cannot be written, 0 when it looks writable.
int checkOutput(const std::string &path, const std::string &input) {
  struct stat out, in;
  // A missing output file is no error: only its folder is then checked, further down.
  if (::stat(path.c_str(), &out) == 0) {
    // Compares device and inode, so the input is recognised under another spelling of its path or
    // through a link. Otherwise the first write would replace the file being reduced.
    if (::stat(input.c_str(), &in) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
      errs() << "vorl-reduce: error: the output '" << path << "' is the input file; name another one with -o\n";
      return 2;
    }
    if (S_ISDIR(out.st_mode)) {
      errs() << "vorl-reduce: error: cannot write '" << path << "': it is a directory\n";
      return 1;
    }
  }
  size_t slash = path.rfind('/');
  // "out.vorl" gives ".", "/out.vorl" gives "/" and "a/b/out.vorl" gives "a/b". The root needs its
  // own case because the part before its slash is empty.
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat d;
  if (::stat(dir.c_str(), &d) != 0) {
    errs() << "vorl-reduce: error: cannot write '" << path << "': " << std::strerror(errno) << " ('" << dir << "')\n";
    return 1;
  }
  // Write and search permission on the folder are what creating a file in it takes. The mode of an
  // existing output file is not looked at.
  if (!S_ISDIR(d.st_mode) || ::access(dir.c_str(), W_OK | X_OK) != 0) {
    errs() << "vorl-reduce: error: cannot write '" << path << "': the folder '" << dir << "' is not writable\n";
    return 1;
  }
  return 0;
}
} // namespace

// The order matters: descriptors first, then options, then each check that needs no test, then the
// state the handlers read, then the handlers, and only then the search. A mistake in the options
// is thus reported before time is spent on tests.
int main(int argc, char **argv) {
  // A closed standard stream would be the next file opened: keep 0-2 taken.
  bool stdoutClosed = false;
  // Goes upwards because open() returns the lowest free descriptor: it then usually returns `fd`
  // itself, and the dup2 below is for the other case.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) {
      // Remembered because writes to /dev/null succeed: without this flag the result would vanish
      // while the run reported success. writeFinal checks it and uses a rescue file instead.
      stdoutClosed |= fd == STDOUT_FILENO;
      int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  stdoutUnusable = stdoutClosed;
  // A closed pipe on standard output is a failed write, not the end.
  ::signal(SIGPIPE, SIG_IGN);
  registerToolPasses();
  cl::ParseCommandLineOptions(argc, argv,
                              "vorl-reduce: shrink an IR file while a test program keeps finding it interesting.\n"
                              "The test gets the candidate file as its last argument and exits non-zero when the\n"
                              "file still shows the behaviour (zero means not interesting). Its standard output\n"
                              "is discarded; standard output carries only the result. Tests run in process groups\n"
                              "of their own, which are killed when a test ends, times out or the run is stopped;\n"
                              "a daemon that the test starts in a session of its own (setsid) is beyond reach.");
  // Handled before the checks for an input and a test, so the list can be had without either.
  if (listPasses) {
    outs() << "Registered passes:\n";
    printRegisteredPasses(outs());
    outs() << "Default pipeline:\n  " << printPipeline(getDefaultPipeline()) << "\n";
    outs().flush();
    // has_error() alone would miss a closed standard output, which is /dev/null by now and accepts
    // the text.
    if (stdoutClosed || outs().has_error()) {
      errs() << "vorl-reduce: error: cannot write the list to standard output\n";
      return 1;
    }
    return 0;
  }
  if (inputFile.getValue().empty())
    return usageError("missing argument <input file>");
  if (testProgram.getValue().empty())
    return usageError("option '--test' must be given");
  if (progressMode.getValue() != "auto" && progressMode.getValue() != "always" && progressMode.getValue() != "never")
    return usageError("--progress must be auto, always or never, not '" + progressMode.getValue() + "'");
  // In auto mode the terminal test is on standard error, where progress goes, so redirecting the
  // result does not turn it off.
  bool progress = progressMode.getValue() == "always" || (progressMode.getValue() == "auto" && ::isatty(2));
  if (outputFile.getValue().empty())
    return usageError("-o needs a file name ('-' is standard output)");
  toStdout = outputFile.getValue() == "-";
  outputPath = outputFile.getValue();

  ReductionOptions options;
  options.testProgram = testProgram.getValue();
  options.testArgs.assign(testArgs.begin(), testArgs.end());
  options.inputName = inputFile.getValue();
  options.pipeline = passPipeline.getValue();
  options.maxRounds = maxRounds.getValue();
  // Asks whether the option was given, not whether its value is zero: without either option
  // defaultJobs() decides, while an explicit -j 0 reaches the range check below and is refused. If
  // both are given, -j wins over --jobs.
  options.jobs = jobsShort.getNumOccurrences() ? jobsShort.getValue()
                 : jobsLong.getNumOccurrences() ? jobsLong.getValue()
                                                : defaultJobs();
  if (options.jobs == 0 || options.jobs > 256)
    return usageError("-j must be from 1 to 256");
  options.cache = !noCache;
  options.testTimeout = testTimeout.getValue();
  options.showTestErrors = verbose;
  options.saveTempsDir = saveTemps.getValue();

  // Made before the module and the driver, and so destroyed after them.
  std::unique_ptr<VORLContext> contextOwner = createToolContext(allowUnregistered);
  VORLContext &context = *contextOwner;

  // Everything that can be checked without a test, before the first test.
  if (::access(inputFile.getValue().c_str(), R_OK) != 0) {
    errs() << "vorl-reduce: error: cannot read '" << inputFile.getValue() << "': " << std::strerror(errno) << "\n";
    return 1;
  }
  // access() also succeeds on a readable folder, so this case needs a message of its own.
  if (sys::fs::is_directory(inputFile.getValue())) {
    errs() << "vorl-reduce: error: cannot read '" << inputFile.getValue() << "': it is a directory\n";
    return 1;
  }
  OwningOpRef<ModuleOp> module = parseSourceFile(inputFile.getValue(), &context);
  if (!module)
    return 1;
  // The printed form is the baseline for the sizes reported later and the first best result. It
  // can differ in length from the file, as layout is not kept.
  std::string input;
  {
    raw_string_ostream os(input);
    module->print(os);
  }
  // Declared before the driver that gets its address, so it is still alive when the driver is
  // destroyed.
  ToolObserver observer(progress, input.size());
  ReductionDriver run(context, options, &observer);
  std::string pipelineError;
  // Parses the pipeline before any test runs; the parser's message is printed first, then the
  // usage error with status 2.
  if (failed(run.checkPipeline(pipelineError))) {
    errs() << pipelineError;
    return usageError("the --pass-pipeline text does not parse");
  }
  // Leaves main in each case before the output check and the handlers: this mode writes no module,
  // so there is no result to keep on an interrupt.
  if (checkMinimal) {
    ReductionStatus status;
    MinimalityReport report = run.checkMinimal(module.get(), status);
    // Here Reduced means only that the check ran to its end; whether the file is minimal is in the
    // report. A test that times out on the input counts as not interesting.
    switch (status) {
    case ReductionStatus::Reduced:
      break;
    case ReductionStatus::NotInteresting:
    case ReductionStatus::TimedOutOnInput:
      errs() << "vorl-reduce: error: the test does not find '" << inputFile.getValue() << "' interesting\n";
      return 1;
    default:
      errs() << "vorl-reduce: error: " << run.getError() << "\n";
      return 1;
    }
    for (const MinimalityFinding &finding : report.findings)
      outs() << inputFile.getValue() << ": " << finding.description << " -> " << finding.size << " bytes\n";
    if (report.isMinimal())
      outs() << inputFile.getValue() << ": 1-minimal (" << report.candidatesTested << " candidates tested)\n";
    outs().flush();
    // Status 3 keeps "can still be reduced" apart from 1, which means that the check itself
    // failed.
    return report.isMinimal() ? 0 : 3;
  }
  if (!toStdout)
    if (int status = checkOutput(outputPath, inputFile.getValue()))
      return status;
  if (!options.saveTempsDir.empty()) {
    // A new or empty folder: nothing of the user's is overwritten there.
    if (::mkdir(options.saveTempsDir.c_str(), 0777) != 0) {
      // A folder that already exists is accepted here and must then be empty; any other reason, or
      // a plain file of that name, ends the run.
      if (errno != EEXIST || !sys::fs::is_directory(options.saveTempsDir)) {
        errs() << "vorl-reduce: error: cannot make '" << options.saveTempsDir << "': " << std::strerror(errno) << "\n";
        return 1;
      }
      std::error_code ec;
      // A folder that cannot be listed is refused like a full one, since nobody can tell what is
      // in it.
      if (!std::filesystem::is_empty(options.saveTempsDir, ec) || ec)
        return usageError("the --save-temps folder '" + options.saveTempsDir + "' is not empty");
    }
    if (!toStdout) {
      std::error_code ec;
      // absolute() comes first because a bare name such as "out.vorl" has an empty parent path,
      // which could not be compared. equivalent() then sees through different spellings of the
      // same folder.
      std::filesystem::path outDir = std::filesystem::absolute(outputPath).parent_path();
      if (std::filesystem::equivalent(outDir, options.saveTempsDir, ec))
        return usageError("-o names a file in the --save-temps folder");
    }
  }
  // Built now because neither snprintf nor the lookup of the temporary folder may be relied on in
  // a signal handler. For process 4242 the first path is "vorl-reduce-rescue-4242.vorl", relative
  // to the current folder, and the second has the same name in the temporary folder.
  for (int i = 0; i < 2; ++i) {
    SmallString<256> dir;
    if (i == 1)
      sys::fs::system_temp_directory(dir);
    std::snprintf(rescuePaths[i], sizeof(rescuePaths[i]), "%s%svorl-reduce-rescue-%ld.vorl", i ? dir.c_str() : "",
                  i ? "/" : "", long(::getpid()));
  }

  // Stored before the two handlers are installed, as both read it. From then on newBest replaces
  // it and frees the old string.
  bestText.store(new std::string(input));
  sys::SetInterruptCallback(onInterrupt);
  install_fatal_error_handler(onFatalError);
  if (progress) {
    errs() << "vorl-reduce: reducing " << inputFile.getValue() << " (" << input.size() << " bytes) with "
           << options.testProgram << ", " << options.jobs << (options.jobs == 1 ? " job" : " jobs")
           << (options.cache ? "" : ", no cache") << "; pipeline: "
           << (options.pipeline.empty() ? std::string("default") : options.pipeline) << "\n";
  }

  ReductionStatus status = run.run(module.get());
  observer.clearLine();
  // The search is over, so the handlers are taken out before writeFinal runs; otherwise an
  // interrupt could write the result a second time in the middle of it.
  sys::SetInterruptCallback(nullptr);
  install_fatal_error_handler(nullptr);

  int exitCode = 0;
  switch (status) {
  case ReductionStatus::Reduced:
    break;
  // This case and a timeout on the input return without writeFinal: no candidate was accepted, so
  // nothing is written.
  case ReductionStatus::NotInteresting:
    errs() << "vorl-reduce: error: the test does not find the input interesting (it exited with status 0; "
              "an interesting file needs a non-zero status); --verbose shows its standard error\n";
    return 1;
  case ReductionStatus::TimedOutOnInput:
    errs() << "vorl-reduce: error: the test timed out on the input after " << options.testTimeout << " s\n";
    return 1;
  case ReductionStatus::TestFailed:
    errs() << "vorl-reduce: error: " << run.getError() << "\n";
    // Once the search has begun, a failing test no longer throws the result away: control goes on
    // to writeFinal and the summary, with status 1.
    if (!reducing.load())
      return 1; // the preflight did not pass: nothing to keep
    exitCode = 1;
    break;
  // Also goes on to writeFinal, since the best module found before the pass stopped is still good.
  // The driver's error may be empty, and then only the hint is printed.
  case ReductionStatus::PipelineFailed:
    if (!run.getError().empty())
      errs() << "vorl-reduce: error: " << run.getError() << "\n";
    errs() << "vorl-reduce: a pass stopped on a module that the test had found interesting; if it says the "
              "module is not interesting (now), the test looks flaky\n";
    exitCode = 1;
    break;
  }
  if (run.emptyModuleIsInteresting())
    errs() << "vorl-reduce: warning: the test also finds an empty module interesting; it probably ignores its file\n";

  const std::string &best = run.getBest();
  // A result that could not reach its place makes the status 1 even when the reduction itself
  // succeeded and a rescue file holds the text.
  if (!writeFinal(best))
    exitCode = 1;

  ReductionSummary summary = run.getSummary();
  double total = std::chrono::duration<double>(summary.wallTime).count();
  double testSeconds = std::chrono::duration<double>(summary.tests.testTime).count();
  // The reducer's own cost is its CPU time: with several jobs, the tests'
  // wall times overlap and add up to more than the run's.
  struct rusage self;
  ::getrusage(RUSAGE_SELF, &self);
  // Adds user and system time, whole seconds and microseconds apart: 1 s 250000 us of user time
  // and 0 s 250000 us of system time give 1.5.
  double reducerSeconds = double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                          double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  char line[512];
  // From 2000 to 500 bytes prints 75.0% smaller; an empty input prints 0.0 instead of dividing by
  // zero.
  std::snprintf(line, sizeof(line),
                "vorl-reduce: %llu tests, %zu -> %zu bytes (%.1f%% smaller) in %.2fs: %.2fs in the tests, %.2fs of "
                "the reducer's own CPU\n"
                "vorl-reduce: %llu answers from the cache, %llu tests run ahead and not used, %llu timed out; %u jobs\n",
                (unsigned long long)summary.tests.testsRun, summary.inputBytes, best.size(),
                summary.inputBytes ? 100.0 * double(summary.inputBytes - best.size()) / double(summary.inputBytes)
                                   : 0.0,
                total, testSeconds, reducerSeconds, (unsigned long long)summary.tests.cacheHits,
                (unsigned long long)summary.tests.speculativeUnused, (unsigned long long)summary.tests.timedOut,
                options.jobs);
  errs() << line;
  if (showStats) {
    // Answers from the cache ran no test and are taken off: 120 answers with 20 from the cache
    // leave 100 tests. The factor is then 10, so 2.5 s spent in tests is shown as 25 ms per test.
    // With no tests it is 0.
    uint64_t tests = summary.tests.answers - summary.tests.cacheHits;
    double perTest = tests ? 1000.0 / double(tests) : 0.0;
    // The mean file size divides by all answers, cached ones included, because the observer adds
    // up the bytes of each report it gets.
    std::snprintf(line, sizeof(line),
                  "vorl-reduce: per test: %.3f ms in the test, %.3f ms in the reducer; %.0f bytes per tested file\n"
                  "vorl-reduce: peak memory %ld KiB; at most %zu module copies alive at once\n",
                  testSeconds * perTest, reducerSeconds * perTest,
                  summary.tests.answers ? double(observer.bytesTested) / double(summary.tests.answers) : 0.0,
                  long(self.ru_maxrss), ReductionNode::getCopyCounts().peak);
    errs() << line;
  }
  return exitCode;
}
