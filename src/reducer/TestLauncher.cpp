//===- TestLauncher.cpp - Tests run through a launcher ---------------------===//
#include "vorl/reducer/TestLauncher.h"

#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/MemoryBuffer.h"
#include "vorl/host/support/Program.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/Twine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Prepares a command that starts tests through a launcher, and holds the two helper commands that
// this program runs as when it is started again with a flag. The setup functions split a launcher
// prefix into words, or fill in a launcher for Slurm, and try out the work folder; the checks
// return an empty string on success and a message otherwise. The wrapper then runs the test inside
// its folder and leaves the exit status there in a file, which tells a test's own failure from a
// launcher's. Messages of the wrapper and of srun are picked out of the log by their line
// prefixes, and a step left behind is found again by its name.
extern char **environ;

using namespace vorl;

namespace {
// Starts each message of recordTestStatus(), and launcherMessage() looks for it at the start of a
// line, so the two must keep using the same text.
const char *const wrapperName = "vorl test wrapper";

/// Writes `text` to `folder/name` whole, through a temporary name so that
/// a reader sees all of it or nothing.
bool writeRecord(const std::string &folder, const char *name, const std::string &text) {
  // The temporary file is in the same folder as the final one, since rename() replaces a file in
  // one step only within a file system.
  std::string path = folder + "/" + name, temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  bool ok = !sys::fs::writeAll(fd, text.data(), text.size());
  // close() comes first in the condition so that the descriptor is released even after a failed
  // write; its own failure counts too, as some file systems report a lost write only then.
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(temporary.c_str(), path.c_str()) == 0;
}

/// The positive number in environment variable `name`, or 0.
unsigned fromEnvironment(const char *name) {
  const char *value = std::getenv(name);
  if (!value || !*value)
    return 0;
  char *end = nullptr;
  unsigned long n = std::strtoul(value, &end, 10);
  // The whole value must be a number from 1 to 256: "8" gives 8, while "8(x2)", "0" and "300" give
  // 0.
  return end && *end == '\0' && n > 0 && n <= 256 ? unsigned(n) : 0;
}
} // namespace

// Splits at blanks and tabs only. Quotes and backslashes are ordinary characters, so no word can
// contain a blank.
std::vector<std::string> vorl::splitLauncherPrefix(StringRef text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
      ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t')
      ++i;
    // Trailing blanks leave `i` equal to `start`, which would otherwise add an empty argument.
    if (i > start)
      words.push_back(text.substr(start, i - start).str());
  }
  return words;
}

std::string vorl::checkWorkDir(StringRef dir) {
  std::string path = dir.str();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return "the work folder '" + path + "' cannot be used: " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode))
    return "the work folder '" + path + "' is not a folder";
  // Making a folder and removing it again shows what stat() does not: whether this user can create
  // entries here.
  SmallString<128> probe;
  if (std::error_code ec = sys::fs::createUniqueDirectoryIn(path, "vorl-test", probe))
    return "cannot make test folders in the work folder '" + path + "': " + ec.message();
  ::rmdir(probe.c_str());
  return "";
}

// Both checks come before the first change, so on an error `launcher` and `jobs` are as the caller
// left them.
std::string vorl::setUpSlurmLauncher(TestLauncher &launcher, unsigned &jobs, const std::string &self) {
  if (!std::getenv("SLURM_JOB_ID"))
    return "--slurm runs each test as a step of a Slurm allocation, and there is none here (SLURM_JOB_ID is not "
           "set): run it inside one, e.g. 'salloc -n 8 vorl-reduce ...' or in an sbatch script, or use "
           "--launcher for another way to start tests";
  ErrorOr<std::string> srun = sys::findProgramByName("srun");
  if (!srun)
    return "--slurm needs Slurm's srun, which is not on PATH: add the folder of Slurm's commands to PATH "
           "(e.g. 'module load slurm')";
  // One task on one node with CPUs of its own, so that steps run side by
  // side; srun's own messages only on failure. A step is named after its
  // folder, so that it can be found and cancelled when its srun had to be
  // killed.
  launcher.prefix = {*srun, "--quiet", "--nodes=1", "--ntasks=1", "--exclusive"};
  launcher.nameOption = "--job-name=";
  launcher.wrapper = {self, recordTestStatusFlag};
  launcher.cancel = {self, cancelTestStepFlag};
  if (launcher.workDir.empty())
    launcher.workDir = ".";
  // A count the caller chose is kept; 0 asks for one from the allocation. With SLURM_NTASKS=8 this
  // gives 8 jobs, and with neither variable usable it gives 1.
  if (jobs == 0) {
    unsigned tasks = fromEnvironment("SLURM_NTASKS");
    if (!tasks)
      tasks = fromEnvironment("SLURM_NPROCS");
    jobs = tasks ? tasks : 1;
  }
  return "";
}

// Joins the lines that srun or the wrapper wrote with "; ". If there are none, the last line that
// is not blank stands in, and an empty log gives an empty message.
std::string vorl::launcherMessage(StringRef log) {
  std::string said, last;
  StringRef rest = log;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    StringRef line = rest.substr(0, end);
    // A last line without a newline is taken whole and ends the loop.
    rest = end == StringRef::npos ? StringRef() : rest.substr(end + 1);
    if (line.trim().empty())
      continue;
    last = line.str();
    // srun reports the test's own non-zero status too: not a failure.
    if ((line.starts_with("srun: ") && !line.contains(": Exited with exit code ")) ||
        line.starts_with(wrapperName)) {
      if (!said.empty())
        said += "; ";
      said += line.str();
    }
  }
  std::string message = said.empty() ? last : said;
  if (message.size() > 600)
    message = message.substr(0, 600) + "...";
  return message;
}

// Takes the folder, the program's path and then the test's full argument list, starting with its
// argv[0]. A return of 125 can also be the test's own status; only the status file shows that the
// test ran to its end.
int vorl::recordTestStatus(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "%s: error: usage: FOLDER PROGRAM ARGV0 [ARG]...\n", wrapperName);
    return 2;
  }
  std::string folder = argv[0];
  // A folder the node does not see would leave the launcher's fallback
  // folder as the working one.
  if (::chdir(folder.c_str()) != 0) {
    std::fprintf(stderr,
                 "%s: error: the test folder '%s' is not on this node (%s): the work folder must be on a file "
                 "system that every node shares (--work-dir)\n",
                 wrapperName, folder.c_str(), std::strerror(errno));
    return 125;
  }
  pid_t child = -1;
  // posix_spawn() returns its error instead of setting errno, and does not search PATH.
  int error = ::posix_spawn(&child, argv[1], nullptr, nullptr, argv + 2, environ);
  if (error) {
    std::fprintf(stderr, "%s: error: cannot run the test '%s' on this node: %s\n", wrapperName, argv[1],
                 std::strerror(error));
    return 125;
  }
  int raw = 0;
  // A signal may interrupt the wait while the test still runs, so EINTR just waits again.
  while (::waitpid(child, &raw, 0) < 0)
    if (errno != EINTR) {
      std::fprintf(stderr, "%s: error: cannot wait for the test: %s\n", wrapperName, std::strerror(errno));
      return 125;
    }
  // Follows the shell's convention: exit code 3 gives 3, and death by signal 9 gives 128 + 9 =
  // 137.
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 128;
  if (!writeRecord(folder, testStatusFile, std::to_string(status) + "\n")) {
    std::fprintf(stderr, "%s: error: cannot record the test's status in '%s': %s\n", wrapperName, folder.c_str(),
                 std::strerror(errno));
    return 125;
  }
  return status;
}

int vorl::cancelTestStep(int argc, char **argv) {
  const char *job = std::getenv("SLURM_JOB_ID");
  ErrorOr<std::string> squeue = sys::findProgramByName("squeue"), scancel = sys::findProgramByName("scancel");
  if (argc != 1 || !job || !squeue || !scancel)
    return 1;
  SmallString<128> tmp;
  sys::fs::system_temp_directory(tmp);
  std::string list = tmp.str().str() + "/vorl-steps-XXXXXX";
  int fd = ::mkstemp(list.data());
  if (fd < 0)
    return 1;
  ::close(fd);
  // `query` holds only a view of this string, so it must live until squeue has been run.
  std::string jobs = std::string("--jobs=") + job;
  StringRef query[] = {"squeue", "--steps", "--noheader", "--format=%i %300j", jobs};
  std::optional<StringRef> redirects[] = {StringRef(""), StringRef(list), StringRef("")};
  int status = sys::ExecuteAndWait(*squeue, query, std::nullopt, redirects, 30);
  // The list is read before its file is removed, and the file is removed whether or not squeue
  // succeeded.
  ErrorOr<std::unique_ptr<MemoryBuffer>> steps = MemoryBuffer::getFile(list);
  ::unlink(list.c_str());
  if (status != 0 || !steps)
    return 1;
  StringRef rest = (*steps)->getBuffer();
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    StringRef line = rest.substr(0, end).trim();
    rest = end == StringRef::npos ? StringRef() : rest.substr(end + 1);
    // The step's id ends at the first blank, and the rest, without its padding, must equal the
    // wanted name in full. For "12.3 abc", the id is "12.3" and the name "abc".
    size_t space = line.find(' ');
    if (space == StringRef::npos || line.substr(space).trim() != argv[0])
      continue;
    StringRef cancel[] = {"scancel", line.substr(0, space)};
    (void)sys::ExecuteAndWait(*scancel, cancel, std::nullopt, {}, 30);
  }
  // Reached also when no step had that name or scancel failed: 0 only means that the steps could
  // be listed.
  return 0;
}
