//===- Program.cpp - Running a program and waiting for it ------------------===//
//
// posix_spawn in glibc uses a vfork-style clone, so the cost of starting a
// child does not grow with the caller's heap, and it reports exec failures
// (missing program, no permission) as its result. Waiting with a time limit
// polls a pidfd; the child is killed with SIGKILL when the time is up.
//
//===----------------------------------------------------------------------===//
#include "vorl/host/support/Program.h"
#include "vorl/host/support/SmallString.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace vorl;

namespace {
std::atomic<int> runningChild{0};
} // namespace

int sys::getRunningChild() { return runningChild.load(std::memory_order_relaxed); }

static bool isExecutableFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ErrorOr<std::string> sys::findProgramByName(StringRef name, ArrayRef<StringRef> paths) {
  if (name.empty())
    return std::make_error_code(std::errc::invalid_argument);
  if (name.contains('/'))
    return name.str();
  std::vector<StringRef> dirs(paths.begin(), paths.end());
  std::string pathEnv;
  if (dirs.empty()) {
    const char *env = std::getenv("PATH");
    pathEnv = env ? env : "/usr/local/bin:/usr/bin:/bin";
    StringRef rest = pathEnv;
    for (;;) {
      size_t colon = rest.find(':');
      dirs.push_back(rest.substr(0, colon));
      if (colon == StringRef::npos)
        break;
      rest = rest.substr(colon + 1);
    }
  }
  for (StringRef dir : dirs) {
    std::string candidate = dir.empty() ? std::string(".") : dir.str();
    candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate))
      return candidate;
  }
  return std::make_error_code(std::errc::no_such_file_or_directory);
}

namespace {
/// A NUL-terminated copy of a list of strings, in the form exec wants.
class CStringArray {
public:
  explicit CStringArray(ArrayRef<StringRef> items) {
    strings.reserve(items.size());
    for (StringRef s : items)
      strings.push_back(s.str());
    for (std::string &s : strings)
      pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  char *const *get() { return pointers.data(); }

private:
  std::vector<std::string> strings;
  std::vector<char *> pointers;
};

void setError(std::string *errMsg, const std::string &message, int err = 0) {
  if (!errMsg)
    return;
  *errMsg = message;
  if (err) {
    *errMsg += ": ";
    *errMsg += std::strerror(err);
  }
}

std::chrono::microseconds toMicros(const timeval &tv) {
  return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

/// Waits for `pid`; with a time limit, kills it when the limit passes.
/// Returns false if waiting failed, with errno set; `timedOut` tells.
bool waitForChild(pid_t pid, unsigned secondsToWait, int &status, rusage &usage, bool &timedOut) {
  timedOut = false;
  if (secondsToWait) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(secondsToWait);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
      pid_t r = ::wait4(pid, &status, WNOHANG, &usage);
      if (r == pid)
        break;
      if (r < 0 && errno != EINTR) {
        if (pidfd >= 0)
          ::close(pidfd);
        return false;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        timedOut = true;
        break;
      }
      if (pidfd >= 0) {
        pollfd pfd = {pidfd, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      } else {
        ::usleep(std::min<long long>(left.count(), 10) * 1000);
      }
    }
    if (pidfd >= 0)
      ::close(pidfd);
    if (!timedOut)
      return true;
  }
  for (;;) {
    pid_t r = ::wait4(pid, &status, 0, &usage);
    if (r == pid)
      return true;
    if (r < 0 && errno != EINTR)
      return false;
  }
}
/// Opens the redirected streams in the child; `paths` keeps their names
/// alive until the spawn.
void addRedirects(posix_spawn_file_actions_t &actions, ArrayRef<std::optional<StringRef>> redirects,
                  std::vector<std::string> &paths) {
  paths.reserve(redirects.size());
  for (size_t i = 0; i < redirects.size(); ++i) {
    if (!redirects[i])
      continue;
    paths.push_back(redirects[i]->empty() ? std::string("/dev/null") : redirects[i]->str());
    const std::string &target = paths.back();
    // stderr redirected to the same file as stdout shares its descriptor.
    if (i == 2 && redirects[1] && *redirects[1] == *redirects[2] && !redirects[2]->empty()) {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      continue;
    }
    int flags = i == 0 ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
    posix_spawn_file_actions_addopen(&actions, int(i), target.c_str(), flags, 0666);
  }
}

/// How long a group that timed out may clean up before it is killed.
constexpr std::chrono::milliseconds timeoutGrace(500);

/// The process groups of running ProcessGroupChild objects; 0 is a free slot.
constexpr int groupSlotCount = 256;
std::atomic<int> groupSlots[groupSlotCount];
/// Set once every group is to be killed: no child is made after it.
std::atomic<bool> stopAllGroups{false};

/// What killAllProcessGroups needs of a launcher's group, per slot: written
/// while the slot is starting (-1), read once it holds the group.
struct GroupLaunch {
  std::atomic<int> graceMs{0};
  char cancelCommand[2048]; ///< words, each ended by a NUL; "" : none
  size_t cancelSize = 0;
};
GroupLaunch groupLaunch[groupSlotCount];

/// Milliseconds of CLOCK_MONOTONIC. Async-signal-safe.
int64_t monotonicMs() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/// Whether process `pid` has ended (or is no longer ours to wait for),
/// without reaping it. Async-signal-safe.
bool hasEnded(int pid) {
  siginfo_t info = {};
  int r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  return r < 0 ? errno != EINTR : info.si_pid == pid;
}

/// The process group of process `pid` from /proc/PID/stat (0 if none), and
/// in `session` its session. Only system calls: async-signal-safe.
int groupAndSession(int pid, long &session) {
  char path[32] = "/proc/", stat[512];
  int n = 6;
  char digits[12];
  int d = 0;
  for (int v = pid; v; v /= 10)
    digits[d++] = char('0' + v % 10);
  while (d)
    path[n++] = digits[--d];
  std::memcpy(path + n, "/stat", 6);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  ssize_t size = ::read(fd, stat, sizeof(stat) - 1);
  ::close(fd);
  if (size <= 0)
    return 0;
  stat[size] = '\0';
  // pid (comm) state ppid pgrp session ...: comm may hold anything, so the
  // fields count from its last ')'.
  const char *field = nullptr;
  for (const char *c = stat; *c; ++c)
    if (*c == ')')
      field = c;
  if (!field)
    return 0;
  long values[2] = {0, 0};
  for (int spaces = 0; *field && spaces < 5; ++field) {
    if (*field == ' ')
      ++spaces;
    else if (spaces >= 3 && *field >= '0' && *field <= '9')
      values[spaces - 3] = values[spaces - 3] * 10 + (*field - '0');
  }
  session = values[1];
  return int(values[0]);
}

/// Sends `signal` to every process of session `session` but its leader,
/// found in /proc: what a test started in a process group of its own (as
/// timeout(1) does) is out of reach of its group's signals. Repeated while
/// it finds any, as a process may start another meanwhile. It reads every
/// process's stat: a few ms on a busy machine. Only system calls:
/// async-signal-safe.
void signalSession(int session, int signal) {
  for (int round = 0; round < 4; ++round) {
    int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
      return;
    bool found = false;
    alignas(8) char entries[4096];
    for (;;) {
      long got = ::syscall(SYS_getdents64, dir, entries, sizeof(entries));
      if (got <= 0)
        break;
      for (long at = 0; at < got;) {
        // struct linux_dirent64: inode, offset, record length, type, name.
        unsigned short length;
        std::memcpy(&length, entries + at + 16, sizeof(length));
        const char *name = entries + at + 19;
        at += length;
        int pid = 0;
        for (const char *c = name; *c; ++c)
          pid = *c >= '0' && *c <= '9' && pid < 100000000 ? pid * 10 + (*c - '0') : -1;
        if (pid <= 0 || pid == session)
          continue;
        long sid = 0;
        if (groupAndSession(pid, sid) && sid == session) {
          ::kill(pid, signal);
          found = true;
        }
      }
    }
    ::close(dir);
    if (!found)
      return;
  }
}

/// Sends `signal` to the process groups other than `leader`'s that hold
/// descendants of `leader`, found through /proc/PID/task/PID/children: a
/// walk of the test's own processes, cheap enough for every stop. True if
/// there was any.
bool signalOtherGroups(int leader, int signal) {
  std::vector<int> pending{leader};
  bool found = false;
  for (size_t visited = 0; !pending.empty() && visited < 4096; ++visited) {
    int pid = pending.back();
    pending.pop_back();
    std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      continue;
    char buffer[4096];
    ssize_t size = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    for (ssize_t at = 0; at < size;) {
      int child = 0;
      for (; at < size && buffer[at] >= '0' && buffer[at] <= '9'; ++at)
        child = child * 10 + (buffer[at] - '0');
      ++at;
      if (child <= 0)
        continue;
      long session = 0;
      int group = groupAndSession(child, session);
      if (group > 0 && group != leader && session == leader) {
        ::kill(-group, signal);
        found = true;
      }
      pending.push_back(child);
    }
  }
  return found;
}

/// Starts the command in `words` (NUL-ended words, `size` bytes), its
/// output discarded: its pid, or -1. Only system calls and posix_spawn (a
/// vfork-style clone in glibc that takes no locks): usable from a signal
/// handler in practice.
pid_t startCancel(const char *words, size_t size) {
  char *argv[9];
  size_t count = 0;
  for (size_t at = 0; at < size && count < 8; at += std::strlen(words + at) + 1)
    argv[count++] = const_cast<char *>(words + at);
  if (count == 0)
    return -1;
  argv[count] = nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int stream = 0; stream <= 2; ++stream)
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream ? O_WRONLY : O_RDONLY, 0);
  pid_t child = -1;
  int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return error ? -1 : child;
}

/// Waits for the started cancels in `pids` (-1: none) until `until`, then
/// kills and reaps what is left. Async-signal-safe.
void waitForCancels(pid_t *pids, int count, int64_t until) {
  for (;;) {
    bool left = false;
    for (int k = 0; k < count; ++k) {
      int status;
      if (pids[k] > 0 && ::waitpid(pids[k], &status, WNOHANG) != 0)
        pids[k] = -1;
      left |= pids[k] > 0;
    }
    if (!left)
      return;
    if (monotonicMs() >= until)
      break;
    struct timespec pause = {0, 10000000};
    ::nanosleep(&pause, nullptr);
  }
  for (int k = 0; k < count; ++k)
    if (pids[k] > 0) {
      int status;
      ::kill(pids[k], SIGKILL);
      (void)::waitpid(pids[k], &status, 0);
    }
}

/// How long a cancel may take: a controller that does not answer makes the
/// client wait for seconds.
constexpr int64_t cancelWaitMs = 15000;

int claimGroupSlot(int pgid) {
  for (int i = 0; i < groupSlotCount; ++i) {
    int expected = 0;
    if (groupSlots[i].compare_exchange_strong(expected, pgid))
      return i;
  }
  return -1;
}

int decodeStatus(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return 128;
}
} // namespace

void sys::killAllProcessGroups() {
  // A child not yet being started sees the flag and is not made; one started
  // before has its group in a slot. A child still in posix_spawn (its slot
  // -1) may exec after this process has ended, when no one is left to see
  // the flag: its group is waited for and killed here.
  stopAllGroups.store(true);
  // A launcher's group gets SIGTERM and its grace to end the work it runs
  // elsewhere; one that outlives it is killed, and its work cancelled.
  int gentle[groupSlotCount];
  bool starting[groupSlotCount];
  static char cancelWords[groupSlotCount][sizeof(GroupLaunch::cancelCommand)];
  size_t cancelSizes[groupSlotCount];
  int gentleCount = 0;
  int64_t graceMs = 0;
  for (int i = 0; i < groupSlotCount; ++i) {
    int pgid = groupSlots[i].load();
    starting[i] = pgid == -1;
    if (pgid <= 0)
      continue;
    if (int ms = groupLaunch[i].graceMs.load(); ms > 0) {
      ::kill(-pgid, SIGTERM);
      signalSession(pgid, SIGTERM);
      // Copied now: a slot freed later may be claimed (and refused) again.
      std::memcpy(cancelWords[gentleCount], groupLaunch[i].cancelCommand, groupLaunch[i].cancelSize);
      cancelSizes[gentleCount] = groupLaunch[i].cancelSize;
      gentle[gentleCount++] = i;
      graceMs = std::max<int64_t>(graceMs, ms);
    } else {
      ::kill(-pgid, SIGKILL);
      signalSession(pgid, SIGKILL);
    }
  }
  int pids[groupSlotCount];
  for (int k = 0; k < gentleCount; ++k)
    pids[k] = groupSlots[gentle[k]].load();
  for (int64_t until = monotonicMs() + graceMs; gentleCount && monotonicMs() < until;) {
    bool left = false;
    for (int k = 0; k < gentleCount; ++k)
      if (pids[k] > 0 && (groupSlots[gentle[k]].load() != pids[k] || hasEnded(pids[k])))
        pids[k] = 0;
      else
        left |= pids[k] > 0;
    if (!left)
      break;
    struct timespec pause = {0, 10000000};
    ::nanosleep(&pause, nullptr);
  }
  // Every launcher stopped here has its work cancelled, also one that ended
  // in its grace: a launcher can end before the work it asked for is gone
  // (a cancel that finds nothing does nothing). The cancels run side by side.
  pid_t cancels[groupSlotCount];
  for (int k = 0; k < gentleCount; ++k) {
    if (pids[k] > 0 && groupSlots[gentle[k]].load() == pids[k]) {
      ::kill(-pids[k], SIGKILL);
      signalSession(pids[k], SIGKILL);
    }
    cancels[k] = startCancel(cancelWords[k], cancelSizes[k]);
  }
  waitForCancels(cancels, gentleCount, monotonicMs() + cancelWaitMs);
  // posix_spawn ends quickly, but a loaded machine (or a sanitizer's
  // interceptor) can hold it for a while: up to 5 s.
  // The child may have run for a while before its group reached the slot
  // (a busy parent): what it started in groups of its own goes too.
  for (int round = 0; round < 5000; ++round) {
    bool left = false;
    for (int i = 0; i < groupSlotCount; ++i) {
      int pgid = groupSlots[i].load();
      if (pgid > 0) {
        ::kill(-pgid, SIGKILL);
        if (starting[i]) {
          signalSession(pgid, SIGKILL);
          starting[i] = false;
        }
      }
      left |= pgid == -1;
    }
    if (!left)
      return;
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

sys::ProcessGroupChild::ProcessGroupChild(ProcessGroupChild &&other) noexcept
    : pid(other.pid.load()), slot(other.slot), started(other.started), killAt(other.killAt.load()),
      otherGroups(other.otherGroups.load()),
      minimumGrace(other.minimumGrace), cancelCommand(std::move(other.cancelCommand)) {
  other.pid = -1;
  other.slot = -1;
}

sys::ProcessGroupChild &sys::ProcessGroupChild::operator=(ProcessGroupChild &&other) noexcept {
  if (this != &other) {
    this->~ProcessGroupChild();
    new (this) ProcessGroupChild(std::move(other));
  }
  return *this;
}

sys::ProcessGroupChild::~ProcessGroupChild() {
  if (pid <= 0)
    return;
  kill();
  int status;
  (void)wait(std::nullopt, status);
}

bool sys::ProcessGroupChild::startWith(StringRef program, ArrayRef<StringRef> args, const Setting &setting,
                                       std::string &errMsg) {
  ArrayRef<std::optional<StringRef>> redirects = setting.redirects;
  ErrorOr<std::string> path = findProgramByName(program);
  if (!path) {
    setError(&errMsg, "cannot find program '" + program.str() + "'", path.getError().value());
    return false;
  }
  if (!redirects.empty() && redirects.size() != 3) {
    setError(&errMsg, "redirects must list stdin, stdout and stderr", EINVAL);
    return false;
  }
  CStringArray argv(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<std::string> redirectPaths;
  addRedirects(actions, redirects, redirectPaths);
  std::string directory = setting.workingDirectory.str();
  if (!directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no signal blocked, whatever the calling thread blocks.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // SIGPIPE as a shell would leave it, even if the caller ignores it.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A session of its own, whose leader is the group's: what the child puts
  // in another group stays in the session and can be found there.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  // The slot is taken before the child exists (-1: starting), so that no
  // child is ever outside the list that killAllProcessGroups reads.
  slot = claimGroupSlot(-1);
  started = std::chrono::steady_clock::now();
  killAt = 0;
  otherGroups = false;
  minimumGrace = setting.stopGrace;
  cancelCommand.clear();
  for (const std::string &word : setting.cancelCommand.take_front(8))
    cancelCommand.append(word.c_str(), word.size() + 1);
  if (cancelCommand.size() > sizeof(GroupLaunch::cancelCommand))
    cancelCommand.clear();
  if (slot >= 0) {
    std::memcpy(groupLaunch[slot].cancelCommand, cancelCommand.data(), cancelCommand.size());
    groupLaunch[slot].cancelSize = cancelCommand.size();
    groupLaunch[slot].graceMs.store(int(minimumGrace.count()));
  }
  // Read after the slot is taken, as killAllProcessGroups reads the slots
  // after setting the flag: either no child is made, or it waits for this
  // one to exist and kills it.
  int spawnError = stopAllGroups.load() ? ECANCELED
                                        : ::posix_spawn(&child, path->c_str(), &actions, &attr, argv.get(),
                                                        setting.environment ? setting.environment : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError) {
    if (slot >= 0)
      groupSlots[slot].store(0);
    slot = -1;
    setError(&errMsg, "cannot execute '" + *path + "'", spawnError);
    return false;
  }
  pid = child;
  if (slot >= 0)
    groupSlots[slot].store(pid);
  if (stopAllGroups.load())
    ::kill(-pid, SIGKILL);
  return true;
}

void sys::ProcessGroupChild::kill() {
  if (int group = pid.load(); group > 0) {
    ::kill(-group, SIGKILL);
    signalSession(group, SIGKILL);
  }
}

void sys::ProcessGroupChild::stop(std::chrono::milliseconds grace) {
  grace = std::max(grace, minimumGrace);
  int64_t when = (std::chrono::steady_clock::now() + grace).time_since_epoch().count();
  int64_t never = 0;
  if (!killAt.compare_exchange_strong(never, when))
    return;
  if (int group = pid.load(); group > 0) {
    // Groups of its own get the request too (timeout(1) passes it on), and
    // are looked for again in the session once it has ended.
    if (signalOtherGroups(group, SIGTERM))
      otherGroups.store(true);
    ::kill(-group, SIGTERM);
  }
}

sys::ProcessGroupChild::Ended sys::ProcessGroupChild::wait(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                           int &status, ProcessStatistics *stats) {
  int child = pid.load();
  if (child <= 0)
    return Ended::Failed;
  int raw = 0;
  rusage usage = {};
  Ended ended = Ended::Exited;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  bool killed = false;
  // Wait for the child to end without reaping it, so that its group id
  // cannot be reused before the rest of the group is killed. The wait wakes
  // now and then to see whether stop() asked for the group's end.
  for (;;) {
    siginfo_t info = {};
    int r = ::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT | WNOHANG);
    if (r == 0 && info.si_pid == child)
      break;
    if (r < 0 && errno != EINTR) {
      ended = Ended::Failed;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    std::chrono::milliseconds left(100);
    if (deadline) {
      auto toDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
      if (toDeadline.count() <= 0) {
        // Time is up: the group may clean up for a moment, then it is killed.
        deadline.reset();
        ended = Ended::TimedOut;
        stop(timeoutGrace);
        continue;
      }
      left = std::min(left, toDeadline);
    }
    if (int64_t at = killAt.load(); at && !killed) {
      auto toKill = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at)) - now);
      if (toKill.count() <= 0) {
        ::kill(-child, SIGKILL);
        if (otherGroups.load())
          signalSession(child, SIGKILL);
        killed = true;
        continue;
      }
      left = std::min(left, toKill);
    }
    if (killed)
      left = std::chrono::milliseconds(100);
    if (pidfd >= 0) {
      pollfd pfd = {pidfd, POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(std::max<long long>(left.count(), 1)));
    } else {
      ::usleep(unsigned(std::clamp<long long>(left.count(), 1, 10)) * 1000);
    }
  }
  if (pidfd >= 0)
    ::close(pidfd);
  // Whatever the test left running goes with it: its group, and the other
  // groups that a stop found (a shell ends at SIGTERM, what it waited for
  // may not, and may hang as the test did), wherever they are in the
  // session by now. From here on nothing may signal either: once the child
  // is reaped its id may be reused.
  ::kill(-child, SIGKILL);
  if (otherGroups.load())
    signalSession(child, SIGKILL);
  int reaping = child;
  pid.store(-1);
  if (slot >= 0)
    groupSlots[slot].store(0);
  slot = -1;
  for (;;) {
    pid_t r = ::wait4(reaping, &raw, 0, &usage);
    if (r == reaping || (r < 0 && errno != EINTR))
      break;
  }
  // Killed before it could end what it started elsewhere: cancelled there.
  if (killed && !cancelCommand.empty()) {
    pid_t cancel = startCancel(cancelCommand.data(), cancelCommand.size());
    waitForCancels(&cancel, 1, monotonicMs() + cancelWaitMs);
  }
  status = ended == Ended::Exited ? decodeStatus(raw) : -1;
  if (stats) {
    stats->userTime = toMicros(usage.ru_utime);
    stats->totalTime = stats->userTime + toMicros(usage.ru_stime);
    stats->wallTime =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    stats->peakMemoryKiB = uint64_t(usage.ru_maxrss);
  }
  return ended;
}

int sys::ExecuteAndWait(StringRef program, ArrayRef<StringRef> args,
                        std::optional<ArrayRef<StringRef>> env,
                        ArrayRef<std::optional<StringRef>> redirects, unsigned secondsToWait,
                        unsigned memoryLimitMB, std::string *errMsg, bool *executionFailed,
                        std::optional<ProcessStatistics> *procStat,
                        const std::vector<bool> *affinityMask) {
  if (executionFailed)
    *executionFailed = false;
  if (procStat)
    procStat->reset();
  auto fail = [&](const std::string &message, int err) {
    setError(errMsg, message, err);
    if (executionFailed)
      *executionFailed = true;
    return -1;
  };

  ErrorOr<std::string> path = findProgramByName(program);
  if (!path)
    return fail("cannot find program '" + program.str() + "'", path.getError().value());
  if (!redirects.empty() && redirects.size() != 3)
    return fail("redirects must list stdin, stdout and stderr", EINVAL);

  CStringArray argv(args);
  std::optional<CStringArray> envp;
  if (env)
    envp.emplace(*env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<std::string> redirectPaths;
  addRedirects(actions, redirects, redirectPaths);

  // posix_spawn has no affinity attribute: the child inherits the caller's
  // mask, so set it around the spawn and restore it.
  cpu_set_t savedMask;
  bool restoreMask = false;
  if (affinityMask && ::sched_getaffinity(0, sizeof(savedMask), &savedMask) == 0) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (size_t cpu = 0; cpu < affinityMask->size() && cpu < CPU_SETSIZE; ++cpu)
      if ((*affinityMask)[cpu])
        CPU_SET(cpu, &mask);
    restoreMask = ::sched_setaffinity(0, sizeof(mask), &mask) == 0;
  }

  pid_t pid = -1;
  auto start = std::chrono::steady_clock::now();
  int spawnError = ::posix_spawn(&pid, path->c_str(), &actions, nullptr, argv.get(),
                                 envp ? envp->get() : environ);
  if (restoreMask)
    ::sched_setaffinity(0, sizeof(savedMask), &savedMask);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError)
    return fail("cannot execute '" + *path + "'", spawnError);

  if (memoryLimitMB) {
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(memoryLimitMB) * 1024 * 1024;
    ::prlimit(pid, RLIMIT_AS, &limit, nullptr);
  }

  int status = 0;
  rusage usage = {};
  bool timedOut = false;
  runningChild.store(int(pid));
  bool waited = waitForChild(pid, secondsToWait, status, usage, timedOut);
  int waitErrno = errno;
  runningChild.store(0);
  if (!waited) {
    setError(errMsg, "cannot wait for '" + *path + "'", waitErrno);
    return -2;
  }
  ProcessStatistics stats;
  stats.userTime = toMicros(usage.ru_utime);
  stats.totalTime = stats.userTime + toMicros(usage.ru_stime);
  stats.wallTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  stats.peakMemoryKiB = uint64_t(usage.ru_maxrss);
  if (procStat)
    *procStat = stats;
  int result;
  if (timedOut) {
    setError(errMsg, "'" + *path + "' timed out after " + std::to_string(secondsToWait) +
                         " seconds and was killed");
    result = -2;
  } else {
    result = decodeStatus(status);
  }
  return result;
}
