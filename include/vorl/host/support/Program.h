//===- Program.h - Running a program and waiting for it --------*- C++ -*-===//
//
// Programs are started with posix_spawn: never through a shell and never by
// forking the caller's heap. The argument vector is passed as given; its
// first entry is what the child sees as its own name.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_PROGRAM_H
#define VORL_SUPPORT_PROGRAM_H

#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/ErrorOr.h"
#include "vorl/host/support/StringRef.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorl::sys {

/// What a finished child used, from wait4.
struct ProcessStatistics {
  std::chrono::microseconds totalTime{0}; ///< user + system CPU time
  std::chrono::microseconds userTime{0};
  std::chrono::microseconds wallTime{0};
  uint64_t peakMemoryKiB = 0; ///< maximum resident set size
};

/// Finds `name` on the search path: `paths` if not empty, else $PATH (an
/// empty entry means the current directory). A name with a slash is returned
/// as it is. Returns the path of an executable regular file.
ErrorOr<std::string> findProgramByName(StringRef name, ArrayRef<StringRef> paths = {});

/// Runs `program` with the whole argument vector `args` and waits for it.
///  - env: the child's environment; none means the caller's.
///  - redirects: empty, or three entries for stdin, stdout, stderr; an absent
///    entry keeps the caller's stream, "" is /dev/null, else a file path.
///  - secondsToWait: 0 waits until the child ends; otherwise the child is
///    killed when the time runs out and the result is -2.
///  - memoryLimitMB: 0 is no limit; otherwise the child's address space.
///  - affinityMask: the CPUs the child may run on (index = CPU number).
/// Returns the exit status, 128+N for a child killed by signal N, or a
/// negative value with a message in *errMsg when the program could not be
/// started (-1) or waited for (-2).
int ExecuteAndWait(StringRef program, ArrayRef<StringRef> args,
                   std::optional<ArrayRef<StringRef>> env = std::nullopt,
                   ArrayRef<std::optional<StringRef>> redirects = {}, unsigned secondsToWait = 0,
                   unsigned memoryLimitMB = 0, std::string *errMsg = nullptr,
                   bool *executionFailed = nullptr,
                   std::optional<ProcessStatistics> *procStat = nullptr,
                   const std::vector<bool> *affinityMask = nullptr);

/// A program started in a session and process group of its own (both ids
/// are its pid), so that it and everything it starts can be stopped
/// together, also what it puts in groups of their own. While
/// it runs, its group is on a process-wide list that killAllProcessGroups()
/// stops, from a signal handler if need be.
class ProcessGroupChild {
public:
  ProcessGroupChild() = default;
  ProcessGroupChild(ProcessGroupChild &&other) noexcept;
  ProcessGroupChild &operator=(ProcessGroupChild &&other) noexcept;
  ProcessGroupChild(const ProcessGroupChild &) = delete;
  ProcessGroupChild &operator=(const ProcessGroupChild &) = delete;
  /// Kills the group and reaps the child if it is still running.
  ~ProcessGroupChild();

  /// Where and with what a child starts, besides its arguments.
  struct Setting {
    /// As for ExecuteAndWait.
    ArrayRef<std::optional<StringRef>> redirects;
    /// Its working folder (empty: the caller's). A relative program path is
    /// found from there.
    StringRef workingDirectory;
    /// Its environment, NUL-terminated (null: the caller's).
    char *const *environment = nullptr;
    /// For a launcher that runs the work elsewhere (a batch system's step):
    /// the least time between SIGTERM and SIGKILL of the group, wherever
    /// the stop comes from (stop(), a deadline, killAllProcessGroups); 0
    /// keeps the usual grace.
    std::chrono::milliseconds stopGrace{0};
    /// Run (program and arguments, at most 8 words of 2047 bytes in all)
    /// when the group had to be killed: what the launcher started elsewhere
    /// does not end with it. Empty: nothing is run.
    ArrayRef<std::string> cancelCommand{};
  };

  /// Starts `program` (looked up on PATH without a slash) with the whole
  /// argument vector `args`. Returns false with a message in `errMsg` when
  /// it cannot be started.
  bool startWith(StringRef program, ArrayRef<StringRef> args, const Setting &setting, std::string &errMsg);
  bool start(StringRef program, ArrayRef<StringRef> args, ArrayRef<std::optional<StringRef>> redirects,
             std::string &errMsg) {
    return startWith(program, args, Setting{redirects, {}, nullptr}, errMsg);
  }

  /// How a wait ended.
  enum class Ended { Exited, TimedOut, Failed };
  /// Waits for the child until `deadline` (none: no limit). When it has
  /// exited, the rest of its group is killed too; when the deadline passes,
  /// the whole group is killed and reaped. `status` is the exit status, or
  /// 128+N for a child killed by signal N.
  Ended wait(std::optional<std::chrono::steady_clock::time_point> deadline, int &status,
             ProcessStatistics *stats = nullptr);

  /// Kills the whole group now (the child is reaped by wait or the destructor).
  void kill();

  /// Asks the whole group to end (SIGTERM) so that it can clean up; a wait
  /// under way, or the next one, kills it once `grace` has passed. From any
  /// thread; the first request counts.
  void stop(std::chrono::milliseconds grace);

  /// Whether stop() was asked for since the start.
  bool stopRequested() const { return killAt.load() != 0; }

  int getPid() const { return pid; }
  bool running() const { return pid > 0; }

private:
  /// The child while it may be signalled: -1 once it is being reaped. Read
  /// by kill() from other threads.
  std::atomic<int> pid{-1};
  int slot = -1; ///< index in the process-wide list, or -1
  std::chrono::steady_clock::time_point started;
  /// When stop() wants the group killed (ticks of steady_clock; 0: never).
  std::atomic<int64_t> killAt{0};
  /// stop() found descendants in process groups of their own.
  std::atomic<bool> otherGroups{false};
  /// From the Setting: the least grace, and what cancels a killed group.
  std::chrono::milliseconds minimumGrace{0};
  /// The cancel command's words, each ended by a NUL.
  std::string cancelCommand;
};

/// Kills every process group started by a ProcessGroupChild that has not been
/// waited for, and every one still in posix_spawn once it exists; no group is
/// started from now on (for a process that is ending: start() fails). A group with a stop grace gets SIGTERM first and
/// that long to end; one that outlives it is killed and cancelled.
/// Async-signal-safe.
void killAllProcessGroups();

/// The process ExecuteAndWait is waiting for, or 0. Async-signal-safe.
int getRunningChild();

} // namespace vorl::sys

#endif // VORL_SUPPORT_PROGRAM_H
