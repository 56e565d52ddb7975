//===- TestCommand.cpp - One run of the user's test program ----------------===//
#include "vorl/reducer/TestCommand.h"

#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/Signals.h"
#include "vorl/host/support/SmallString.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

using namespace vorl;

namespace {
std::string currentFolder() {
  std::string cwd(256, '\0');
  while (!::getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE)
      return "/";
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return cwd;
}

/// `path` made absolute against the current folder.
std::string absolute(StringRef path) {
  if (path.starts_with("/"))
    return path.str();
  std::string cwd = currentFolder();
  if (cwd.empty() || cwd.back() != '/')
    cwd += '/';
  if (path.starts_with("./"))
    path = path.drop_front(2);
  return cwd + path.str();
}

/// The caller's environment with TMPDIR naming `folder`.
class TestEnvironment {
public:
  explicit TestEnvironment(StringRef folder) : tmpdir("TMPDIR=" + folder.str()) {
    for (char **entry = environ; entry && *entry; ++entry)
      if (std::strncmp(*entry, "TMPDIR=", 7) != 0)
        pointers.push_back(*entry);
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
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::string error;
  if (!sys::BeginFileCreation()) {
    error = "the process is being stopped: no more tests";
  } else {
    if (!kept.empty()) {
      folder = absolute(kept);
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
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return error;
}
} // namespace

TestCommand::TestCommand(TestCommandOptions opts) : options(std::move(opts)) {
  StringRef name = options.candidateName;
  if (size_t slash = name.rfind('/'); slash != StringRef::npos)
    name = name.substr(slash + 1);
  options.candidateName = name.empty() || name == "." || name == ".." || name == "-" ? "candidate.vorl" : name.str();
  // Tests start in folders of their own: the program is found from here.
  program = resolveProgram(options.program);
  SmallString<128> tmp;
  sys::fs::system_temp_directory(tmp);
  temporaryFolder = absolute(tmp.str());
}

std::string TestCommand::resolveProgram(StringRef given) {
  if (given.contains('/'))
    return absolute(given);
  if (ErrorOr<std::string> found = sys::findProgramByName(given))
    return absolute(*found);
  return given.str(); // fails to start, with the lookup's reason
}

Tester::Interestingness TestCommand::verdictOf(int status, bool timedOut) const {
  if (timedOut)
    return Tester::Uninteresting;
  return (status == 0) == options.zeroIsInteresting ? Tester::Interesting : Tester::Uninteresting;
}

TestOutcome TestCommand::run(StringRef text, const Run &how) const { return execute(text, {}, how); }

TestOutcome TestCommand::runOnFile(StringRef path, const Run &how) const { return execute({}, path, how); }

TestOutcome TestCommand::execute(StringRef text, StringRef existingFile, const Run &how) const {
  TestOutcome outcome;
  std::string folder;
  outcome.error = makeFolder(temporaryFolder, how.keptFolder, folder);
  if (!outcome.error.empty())
    return outcome;
  auto cleanUp = [&] {
    if (how.keptFolder.empty()) {
      (void)sys::fs::removeTree(folder.c_str());
      sys::DontRemoveFileOnSignal(folder);
    }
  };
  // A file given is found from the test's folder too.
  std::string candidate = existingFile.empty() ? folder + "/" + options.candidateName : absolute(existingFile);
  if (existingFile.empty()) {
    int fd;
    do {
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    std::error_code ec = fd < 0 ? std::error_code(errno, std::generic_category())
                                : sys::fs::writeAll(fd, text.data(), text.size());
    if (fd >= 0 && ::close(fd) != 0 && !ec)
      ec = std::error_code(errno, std::generic_category());
    if (ec) {
      outcome.error = "cannot write the candidate to '" + candidate + "': " + ec.message();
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
  if (!how.outputFile.empty()) {
    redirects[1] = StringRef(how.outputFile);
    redirects[2] = StringRef(how.outputFile);
  } else if (options.showTestErrors) {
    redirects[2] = std::nullopt;
  }
  TestEnvironment environment(folder);
  sys::ProcessGroupChild child;
  std::string err;
  if (!child.startWith(program, args, sys::ProcessGroupChild::Setting{redirects, folder, environment.get()}, err)) {
    // A name without a slash is looked for in PATH only, as a shell does.
    if (!StringRef(program).contains('/') && ::access(program.c_str(), F_OK) == 0)
      outcome.error = "cannot run the test: '" + program + "' is not in PATH; for the file in the current " +
                      "folder, give './" + program + "'";
    else
      outcome.error = "cannot run the test: " + err;
    cleanUp();
    return outcome;
  }
  if (how.running)
    how.running(&child);
  sys::ProcessStatistics stats;
  int status = 0;
  sys::ProcessGroupChild::Ended ended = child.wait(how.deadline, status, &stats);
  int waitErrno = errno;
  if (how.running)
    how.running(nullptr);
  outcome.time = stats.wallTime;
  if (ended == sys::ProcessGroupChild::Ended::Failed) {
    outcome.error = std::string("cannot wait for the test: ") + std::strerror(waitErrno);
  } else {
    outcome.timedOut = ended == sys::ProcessGroupChild::Ended::TimedOut;
    outcome.stopped = !outcome.timedOut && child.stopRequested();
    outcome.status = outcome.timedOut ? 0 : status;
    if (!outcome.stopped)
      outcome.verdict = verdictOf(outcome.status, outcome.timedOut);
  }
  cleanUp();
  return outcome;
}
