//===- TestCommand.cpp - One run of the user's test program ----------------===//
#include "vorl/reducer/TestCommand.h"

#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/MemoryBuffer.h"
#include "vorl/host/support/Signals.h"
#include "vorl/host/support/SmallString.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Runs a test program on one candidate module and turns its exit into an outcome: a verdict, a
// timeout, a stop or an error. The constructor makes the paths absolute once, since each test
// starts in a new folder of its own. After that, run and runOnFile both go through execute, which
// repeats executeOnce while a launcher fails to run the test. One attempt makes the folder, puts
// the candidate in place, starts the child, waits for it and clears up. With a launcher, the exit
// status comes from a file written in the test's folder, so that file and the log must be read
// before the folder is removed.
extern char **environ;

using namespace vorl;

namespace {
// Doubles the buffer while getcwd reports ERANGE, so 256 bytes become 512, then 1024. On another
// failure it falls back to the root folder, which keeps the result absolute.
std::string currentFolder() {
  std::string cwd(256, '\0');
  while (!::getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE)
      return "/";
    cwd.resize(cwd.size() * 2);
  }
  // getcwd leaves a terminated string in a larger buffer; the padding must go before anything is
  // appended.
  cwd.resize(std::strlen(cwd.c_str()));
  return cwd;
}

/// `path` made absolute against the current folder.
std::string absolute(StringRef path) {
  if (path.starts_with("/"))
    return path.str();
  std::string cwd = currentFolder();
  // In the root folder the path already ends in a slash, so "t.sh" gives "/t.sh" and not "//t.sh".
  if (cwd.empty() || cwd.back() != '/')
    cwd += '/';
  if (path.starts_with("./"))
    path = path.drop_front(2);
  return cwd + path.str();
}

/// What the user can change when `program` cannot be started: it is a
/// command line, a folder, not executable, a script without a "#!" line
/// (which only a shell runs), or its interpreter is missing ("" if none).
std::string startFailureHint(const std::string &program) {
  struct stat st;
  if (::stat(program.c_str(), &st) != 0) {
    // "--test './t.sh -v'": the command line is not split.
    size_t space = program.find(' ');
    // Only the part before the first space is looked up: for "/w/t.sh -v" the hint appears if
    // "/w/t.sh" exists, and proposes "-v" as the argument.
    if (space != std::string::npos && ::stat(program.substr(0, space).c_str(), &st) == 0)
      return "; the test's arguments go in --test-arg, e.g. --test '" + program.substr(0, space) + "' --test-arg '" +
             program.substr(space + 1) + "'";
    return "";
  }
  if (S_ISDIR(st.st_mode))
    return "; it is a folder";
  if (!S_ISREG(st.st_mode))
    return "";
  if (::access(program.c_str(), X_OK) != 0)
    return "; make it executable (chmod +x '" + program + "')";
  char head[256];
  int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got = fd < 0 ? -1 : ::read(fd, head, sizeof(head));
  if (fd >= 0)
    ::close(fd);
  StringRef start(head, got > 0 ? size_t(got) : 0);
  if (start.starts_with("\x7f" "ELF"))
    return "";
  if (!start.starts_with("#!"))
    return "; a script needs a first line naming its interpreter, e.g. '#!/bin/sh'";
  StringRef line = start.drop_front(2).split('\n').first;
  if (line.ends_with("\r"))
    return "; its first line ends with a carriage return (Windows line endings): convert the file, e.g. "
           "with sed -i 's/\\r$//'";
  // Options after the interpreter are cut off: "#! /usr/bin/env bash" checks "/usr/bin/env" only,
  // so a missing bash gives no hint here.
  StringRef interpreter = line.trim(" \t").split(' ').first;
  if (!interpreter.empty() && ::access(interpreter.str().c_str(), X_OK) != 0)
    return "; its interpreter '" + interpreter.str() + "' (first line) is not found";
  return "";
}

/// The caller's environment with TMPDIR naming `folder`.
class TestEnvironment {
public:
  explicit TestEnvironment(StringRef folder) : tmpdir("TMPDIR=" + folder.str()) {
    // An inherited TMPDIR is left out so that the child sees a single one. The seven characters
    // compared include the "=", so a variable such as TMPDIRX is passed on.
    for (char **entry = environ; entry && *entry; ++entry)
      if (std::strncmp(*entry, "TMPDIR=", 7) != 0)
        pointers.push_back(*entry);
    // This points into the object's own string, so the object has to stay in place and outlive the
    // use of get().
    pointers.push_back(tmpdir.data());
    pointers.push_back(nullptr);
  }
  char *const *get() const { return pointers.data(); }

private:
  std::string tmpdir;
  std::vector<char *> pointers;
};

/// Makes the folder with signals held off on this thread, registered for
/// removal on the signals that end the process unless it is kept; "" or a
/// message.
std::string makeFolder(const std::string &base, const std::string &kept, std::string &folder) {
  sigset_t all, before;
  sigfillset(&all);
  // With signals blocked, no handler can run on this thread between making the folder and
  // registering it, which would leave the folder behind.
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::string error;
  if (!sys::BeginFileCreation()) {
    error = "the process is being stopped: no more tests";
  } else {
    if (!kept.empty()) {
      folder = absolute(kept);
      // mkdir fails if the folder already exists or its parent is missing, so a kept folder always
      // starts out new.
      if (::mkdir(folder.c_str(), 0700) != 0)
        error = "cannot make the test folder '" + folder + "': " + std::strerror(errno);
    } else {
      SmallString<128> path;
      if (std::error_code ec = sys::fs::createUniqueDirectoryIn(base, "vorl-test", path))
        error = "cannot make a test folder in '" + base + "': " + ec.message();
      else
        folder = path.str().str();
    }
    if (error.empty() && kept.empty())
      sys::RemoveFileOnSignal(folder);
    sys::EndFileCreation();
  }
  // Signals that arrived meanwhile are delivered once the old mask is back, when the folder is
  // already registered.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return error;
}
} // namespace

TestCommand::TestCommand(TestCommandOptions opts) : options(std::move(opts)) {
  StringRef name = options.candidateName;
  // Only the last path component is used, because the name is appended to the test's folder:
  // "out/a.vorl" becomes "a.vorl", while "out/" leaves nothing and falls back to the default name.
  if (size_t slash = name.rfind('/'); slash != StringRef::npos)
    name = name.substr(slash + 1);
  options.candidateName = name.empty() || name == "." || name == ".." || name == "-" ? "candidate.vorl" : name.str();
  // Tests start in folders of their own: the program is found from here.
  program = resolveProgram(options.program);
  if (options.launcher.active())
    launcherProgram = resolveProgram(options.launcher.prefix.front());
  SmallString<128> tmp;
  if (options.launcher.workDir.empty())
    sys::fs::system_temp_directory(tmp);
  else
    tmp = options.launcher.workDir;
  temporaryFolder = absolute(tmp.str());
  // One trailing slash and then a final "/." are removed: in "/w", a work folder given as "."
  // first becomes "/w/." and ends as "/w". The size check keeps a plain "/" intact.
  if (temporaryFolder.size() > 1 && temporaryFolder.back() == '/')
    temporaryFolder.pop_back();
  if (StringRef(temporaryFolder).ends_with("/."))
    temporaryFolder.resize(temporaryFolder.size() - 2);
}

// A name with a slash is taken relative to the current folder, any other is searched for. A result
// without a slash therefore means the search failed, which executeOnce uses to choose its message.
std::string TestCommand::resolveProgram(StringRef given) {
  if (given.contains('/'))
    return absolute(given);
  if (ErrorOr<std::string> found = sys::findProgramByName(given))
    return absolute(*found);
  return given.str(); // fails to start, with the lookup's reason
}

// A timeout is uninteresting whatever the status. Otherwise the two truth values must agree:
// status 3 is interesting exactly when zeroIsInteresting is false.
Tester::Interestingness TestCommand::verdictOf(int status, bool timedOut) const {
  if (timedOut)
    return Tester::Uninteresting;
  return (status == 0) == options.zeroIsInteresting ? Tester::Interesting : Tester::Uninteresting;
}

// Staging folders share their parent with the test folders, so the rename in executeOnce normally
// stays within one file system.
std::string TestCommand::makeStagingFolder(std::string &folder) const {
  return makeFolder(temporaryFolder, "", folder);
}

std::string TestCommand::writeCandidate(const std::string &path, StringRef text) {
  int fd;
  do {
    // O_EXCL refuses a path that already exists, so the candidate never overwrites another file.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  std::error_code ec =
      fd < 0 ? std::error_code(errno, std::generic_category()) : sys::fs::writeAll(fd, text.data(), text.size());
  // A failed close can be the first sign of a lost write, so it counts as an error, unless an
  // earlier error is already held.
  if (fd >= 0 && ::close(fd) != 0 && !ec)
    ec = std::error_code(errno, std::generic_category());
  return ec ? "cannot write the candidate to '" + path + "': " + ec.message() : std::string();
}

TestOutcome TestCommand::run(StringRef text, const Run &how) const { return execute(text, {}, how); }

TestOutcome TestCommand::runOnFile(StringRef path, const Run &how) const { return execute({}, path, how); }

TestOutcome TestCommand::execute(StringRef text, StringRef existingFile, const Run &how) const {
  if (options.program.empty()) {
    TestOutcome outcome;
    outcome.error = "no test program was given: a reduction pass takes it as test=PROG, e.g. "
                    "'reduction-tree{test=./test.sh}'";
    return outcome;
  }
  const TestLauncher &launcher = options.launcher;
  // Zero attempts count as one, and without a launcher there is no retry.
  unsigned tries = launcher.active() ? std::max(launcher.attempts, 1u) : 1u;
  for (unsigned attempt = 1;; ++attempt) {
    bool launcherFailed = false;
    TestOutcome outcome = executeOnce(text, existingFile, how, launcherFailed);
    // Only a launcher failure leads to another try; timeouts, stops and errors in preparing or
    // starting the test are returned at once.
    if (!launcherFailed)
      return outcome;
    if (attempt == tries) {
      std::string message = outcome.error.empty() ? "it said nothing" : outcome.error;
      outcome.error = "the launcher '" + launcher.prefix.front() + "' could not run the test (" +
                      std::to_string(tries) + (tries == 1 ? " try" : " tries") + "): " + message;
      if (StringRef(message).contains("Unable to contact slurm controller"))
        outcome.error += "; check that the Slurm controller runs ('scontrol ping')";
      return outcome;
    }
    std::this_thread::sleep_for(launcher.retryPause);
  }
}

namespace {
/// The exit status the wrapper recorded in `folder`, if any. A file system
/// shared over the network may show a new file late: the folder is listed
/// again a few times before the record counts as missing.
std::optional<int> recordedStatus(const std::string &folder) {
  std::string path = folder + "/" + testStatusFile;
  for (int look = 0; look < 5; ++look) {
    if (look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (DIR *dir = ::opendir(folder.c_str())) {
        // The entries themselves don't matter; reading the folder to its end is meant to refresh a
        // network file system's view of it.
        while (::readdir(dir)) {
        }
        ::closedir(dir);
      }
    }
    ErrorOr<std::unique_ptr<MemoryBuffer>> record = MemoryBuffer::getFile(path);
    if (!record)
      continue;
    StringRef digits = (*record)->getBuffer().trim();
    unsigned status = 0;
    // A record that exists but is malformed ends the search without another look. The limit of
    // three digits also keeps the sum below small: "137" goes 1, 13, 137.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != StringRef::npos)
      return std::nullopt;
    for (char c : digits)
      status = status * 10 + unsigned(c - '0');
    return int(status);
  }
  return std::nullopt;
}

// A file that can't be read gives an empty string, so a missing log is treated like an empty one.
std::string readWhole(const std::string &path) {
  ErrorOr<std::unique_ptr<MemoryBuffer>> file = MemoryBuffer::getFile(path);
  return file ? (*file)->getBuffer().str() : std::string();
}
} // namespace

TestOutcome TestCommand::executeOnce(StringRef text, StringRef existingFile, const Run &how,
                                     bool &launcherFailed) const {
  TestOutcome outcome;
  std::string folder;
  outcome.error = makeFolder(temporaryFolder, how.keptFolder, folder);
  if (!outcome.error.empty())
    return outcome;
  // Each return after this point must call cleanUp. The folder stays registered for signals until
  // its tree is gone, and a kept folder is left alone.
  auto cleanUp = [&] {
    if (how.keptFolder.empty()) {
      (void)sys::fs::removeTree(folder.c_str());
      sys::DontRemoveFileOnSignal(folder);
    }
  };
  // A file given is found from the test's folder too.
  std::string candidate = existingFile.empty() ? folder + "/" + options.candidateName : absolute(existingFile);
  // A staged candidate is moved, not copied, so the staged path no longer exists while the test
  // runs.
  if (existingFile.empty() && !how.stagedFile.empty()) {
    if (::rename(how.stagedFile.c_str(), candidate.c_str()) != 0) {
      outcome.error = "cannot move the candidate '" + how.stagedFile + "' to '" + candidate +
                      "': " + std::strerror(errno);
      cleanUp();
      return outcome;
    }
  } else if (existingFile.empty()) {
    outcome.error = writeCandidate(candidate, text);
    if (!outcome.error.empty()) {
      cleanUp();
      return outcome;
    }
  }
  std::vector<StringRef> args;
  args.reserve(options.args.size() + 2);
  args.push_back(candidate);
  for (const std::string &arg : options.args)
    args.push_back(arg);
  args.push_back(candidate);
  std::optional<StringRef> redirects[3] = {StringRef(""), StringRef(""), StringRef("")};
  // An output file takes both streams and has precedence over showTestErrors.
  if (!how.outputFile.empty()) {
    redirects[1] = StringRef(how.outputFile);
    redirects[2] = StringRef(how.outputFile);
  } else if (options.showTestErrors) {
    redirects[2] = std::nullopt;
  }
  // Through a launcher: its prefix runs the wrapper, which runs the test in
  // its folder and records the status there.
  const TestLauncher &launcher = options.launcher;
  // These entries only refer to their text, so folder, stepName and the other strings behind them
  // must live until the child has started.
  std::vector<StringRef> launched;
  std::string logPath, stepName;
  std::vector<std::string> cancel;
  sys::ProcessGroupChild::Setting setting{redirects, folder, nullptr};
  if (launcher.active()) {
    // The first prefix entry is replaced by its resolved path; the rest keep their order, followed
    // by the name option, the wrapper, the folder and the test's command.
    launched.assign(launcher.prefix.begin() + 1, launcher.prefix.end());
    launched.insert(launched.begin(), launcherProgram);
    StringRef name = StringRef(folder).substr(folder.rfind('/') + 1);
    if (!launcher.nameOption.empty()) {
      stepName = launcher.nameOption + name.str();
      launched.push_back(stepName);
    }
    launched.insert(launched.end(), launcher.wrapper.begin(), launcher.wrapper.end());
    launched.push_back(folder);
    launched.push_back(program);
    launched.insert(launched.end(), args.begin(), args.end());
    logPath = how.outputFile.empty() ? folder + "/" + launcherLogFile : how.outputFile;
    redirects[2] = StringRef(logPath);
    setting.stopGrace = launcher.stopGrace;
    if (!launcher.cancel.empty()) {
      cancel = launcher.cancel;
      // The folder's last component identifies the run: the same name goes into the name option
      // and ends the cancel command.
      cancel.push_back(name.str());
      setting.cancelCommand = cancel;
    }
  }
  TestEnvironment environment(folder);
  setting.environment = environment.get();
  sys::ProcessGroupChild child;
  std::string err;
  if (launcher.active() ? !child.startWith(launcherProgram, launched, setting, err)
                        : !child.startWith(program, args, setting, err)) {
    // A name without a slash is looked for in PATH only, as a shell does.
    if (!StringRef(program).contains('/') && ::access(program.c_str(), F_OK) == 0)
      outcome.error = "cannot run the test: '" + program + "' is not in PATH; for the file in the current " +
                      "folder, give './" + program + "'";
    else
      outcome.error = "cannot run the test: " + err + (launcher.active() ? "" : startFailureHint(program));
    cleanUp();
    return outcome;
  }
  // The callback gets the child only while it runs and null afterwards; child is a local, so the
  // pointer must not be used after that.
  if (how.running)
    how.running(&child);
  sys::ProcessStatistics stats;
  int status = 0;
  sys::ProcessGroupChild::Ended ended = child.wait(how.deadline, status, &stats);
  // Saved at once, since the callback below may change errno.
  int waitErrno = errno;
  if (how.running)
    how.running(nullptr);
  outcome.time = stats.wallTime;
  if (ended == sys::ProcessGroupChild::Ended::Failed) {
    outcome.error = std::string("cannot wait for the test: ") + std::strerror(waitErrno);
  } else {
    outcome.timedOut = ended == sys::ProcessGroupChild::Ended::TimedOut;
    outcome.stopped = !outcome.timedOut && child.stopRequested();
    // After a timeout the status is only a filler 0; verdictOf checks the timeout first, so it
    // can't pass for success.
    outcome.status = outcome.timedOut ? 0 : status;
    if (launcher.active() && !outcome.timedOut && !outcome.stopped) {
      // The verdict is the test's own status, never the launcher's.
      if (std::optional<int> recorded = recordedStatus(folder)) {
        outcome.status = *recorded;
      } else {
        launcherFailed = true;
        outcome.error = launcherMessage(readWhole(logPath));
      }
    }
    // A stopped run or a launcher failure says nothing about the candidate, so the verdict is left
    // as it was initialised.
    if (!outcome.stopped && !launcherFailed)
      outcome.verdict = verdictOf(outcome.status, outcome.timedOut);
  }
  // With a launcher the error stream went to the log, so it is shown here, after the run and
  // before cleanUp can delete the log.
  if (launcher.active() && how.outputFile.empty() && options.showTestErrors) {
    std::string said = readWhole(logPath);
    (void)sys::fs::writeAll(STDERR_FILENO, said.data(), said.size());
  }
  // This must come before cleanUp, which would otherwise delete the candidate along with the
  // folder.
  if (launcherFailed && existingFile.empty() && !how.stagedFile.empty())
    (void)::rename(candidate.c_str(), how.stagedFile.c_str()); // for the next try
  cleanUp();
  return outcome;
}
