//===- ReductionSession.h - Keeping a reduction's result safe ---*- C++ -*-===//
//
// A session keeps the best result of one reduction run safe however the run
// ends. A regular -o file is replaced atomically at each new best; standard
// output, a descriptor (-o /dev/stdout), a FIFO or a device is written once,
// at the end. A signal whose default action ends the process, or
// report_fatal_error, kills every test's process group, puts the best result
// in its place (or in a rescue file whose name is printed) and lets the
// process end as the signal would have. Running out of memory does the same
// and ends with status 1. One session is active at a time.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_REDUCTIONSESSION_H
#define VORL_REDUCER_REDUCTIONSESSION_H

#include "vorl/reducer/ReductionDriver.h"

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>

namespace vorl {

class ReductionSession : public ReductionObserver {
public:
  /// `output` is a path, or "-" for standard output; `toolName` starts every
  /// message.
  ReductionSession(std::string toolName, std::string output);
  /// Takes the handlers back.
  ~ReductionSession() override;
  ReductionSession(const ReductionSession &) = delete;
  ReductionSession &operator=(const ReductionSession &) = delete;

  /// Checks the output before any test: 0 when it looks writable, 1 when it
  /// cannot be written, 2 when it names the input `inputPath` (a message
  /// says which).
  int checkOutput(StringRef inputPath) const;
  /// Standard output was closed when the program started: the result goes to
  /// a rescue file.
  void setStandardOutputClosed() { stdoutClosed = true; }
  /// Called before a message of the session's own, e.g. to clear a progress
  /// line.
  void setBeforeMessage(std::function<void()> hook) { beforeMessage = std::move(hook); }

  /// From now on the process's signals and fatal errors keep `input`, then
  /// each new best; nothing is written before the preflight has passed.
  void start(std::shared_ptr<const std::string> input);
  /// Writes `best` to its place, or to a rescue file; false (with a message)
  /// when it could not go to its place. Ends the session's hold on signals.
  bool finish(const std::string &best);
  /// Whether the preflight passed (the run got as far as reducing).
  bool isReducing() const { return reducing.load(); }

  void passStarted(StringRef pass, unsigned round) override;
  void newBest(StringRef text, size_t previousBytes, StringRef pass) override;
  /// Keeps the driver's text itself: no copy.
  void newBestShared(const std::shared_ptr<const std::string> &text, size_t previousBytes, StringRef pass) override;

  /// The handlers' side; async-signal-safe.
  void onSignal(int signal);
  void onFatalError(const char *message);
  /// An allocation failed for good (the new-handler's side, or a caught
  /// std::bad_alloc): kills the tests, puts the best result in its place,
  /// says so and ends the process with status 1.
  [[noreturn]] void onOutOfMemory();

private:
  /// Writes `text` to the output (a regular file is replaced atomically);
  /// "" or where it failed and why.
  std::string writeOutput(const std::string &text);
  /// Writes `text` to a new rescue file; its path, or null.
  /// Async-signal-safe.
  const char *writeRescue(const std::string &text) const;
  void releaseHandlers();

  std::string toolName, output;
  /// Written once at the end (standard output, a descriptor, FIFO, device).
  bool inPlace = false;
  /// The descriptor that the output names, or -1.
  int outputFd = -1;
  bool stdoutClosed = false, warned = false, holding = false;
  std::function<void()> beforeMessage;
  /// The best module so far, swapped atomically (`kept` holds it); an old
  /// one is let go only when no handler can be reading it.
  std::atomic<const std::string *> best{nullptr};
  std::shared_ptr<const std::string> kept;
  void keep(std::shared_ptr<const std::string> text);
  std::atomic<int> handlersReading{0};
  /// Whether a regular -o file holds the best module (a write may fail).
  std::atomic<bool> outputCurrent{false};
  std::atomic<bool> reducing{false};
  /// Where a best result goes that cannot go to its place: the current
  /// folder, then the temporary folder; made before any signal can come.
  char rescuePaths[2][4096] = {};
  std::new_handler previousNewHandler = nullptr;
};

/// Tests `text` once more through a runner of its own with the test, verdict
/// convention and time limit of `options` (no cache, one job, no saved
/// temporaries): whether it is still interesting. A test that cannot be run
/// gives false with `error` set.
bool isStillInteresting(TestRunnerOptions options, StringRef text, std::string &error);

} // namespace vorl

#endif // VORL_REDUCER_REDUCTIONSESSION_H
