//===- ReductionSession.cpp - Keeping a reduction's result safe ------------===//
//
// The handlers reach the active session through one atomic pointer; all they
// do is async-signal-safe: kill the test groups (done by the signal layer),
// write the best copy to a descriptor or a rescue file opened with O_EXCL,
// and say where the result is.
//
//===----------------------------------------------------------------------===//
#include "vorl/reducer/ReductionSession.h"

#include "vorl/host/support/ErrorHandling.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/Program.h"
#include "vorl/host/support/Signals.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/raw_ostream.h"
#include "vorl/reducer/TestRunner.h"

#include <cerrno>
#include <csignal>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorl;

namespace {
// Shared by the thunks below, which are plain functions and carry no object. start() sets it only
// after the rescue paths and the best text are in place, so a handler that finds a session can use
// both at once.
std::atomic<ReductionSession *> activeSession{nullptr};

/// Writes `n` in decimal to `buffer`; returns the length. Async-signal-safe.
size_t formatNumber(char *buffer, size_t n) {
  // Digits come out lowest first and are copied back reversed: 305 is collected as 5, 0, 3. The
  // do-while makes 0 give one digit. No terminator is written, so callers put one at the returned
  // length; a 64-bit value has at most 20 digits, which leaves room for it in a 24-byte buffer.
  char digits[24];
  size_t len = 0;
  do {
    digits[len++] = char('0' + n % 10);
    n /= 10;
  } while (n);
  for (size_t i = 0; i < len; ++i)
    buffer[i] = digits[len - 1 - i];
  return len;
}

void writeErr(const char *text) { (void)sys::fs::writeAll(STDERR_FILENO, text, std::strlen(text)); }

void onSignalThunk(int signal) {
  if (ReductionSession *session = activeSession.load())
    session->onSignal(signal);
}

void onFatalErrorThunk(const char *message, bool) {
  if (ReductionSession *session = activeSession.load())
    session->onFatalError(message);
}

/// Enough for the messages and for writing the best result atomically.
constexpr size_t reserveBytes = size_t(1) << 20;
/// Held while a session is active, so that a failed allocation leaves room
/// to write the best result: the first failure frees it and lets the
/// allocation try again, the next one ends the run.
std::atomic<void *> reserve{nullptr};

void onOutOfMemoryThunk() {
  // Returning from a new-handler makes operator new try again, now with the reserve's room. The
  // exchange lets just one thread free the block.
  if (void *room = reserve.exchange(nullptr)) {
    std::free(room);
    return;
  }
  if (ReductionSession *session = activeSession.load())
    session->onOutOfMemory();
  // Reached only when no session is active, because onOutOfMemory() does not return.
  throw std::bad_alloc();
}

} // namespace

ReductionSession::ReductionSession(std::string toolName, std::string output)
    : toolName(std::move(toolName)), output(std::move(output)) {
  if (this->output == "-") {
    inPlace = true;
    outputFd = STDOUT_FILENO;
  } else {
    outputFd = sys::fs::descriptorNamedBy(this->output);
    inPlace = sys::fs::isWrittenInPlace(this->output);
  }
}

ReductionSession::~ReductionSession() {
  // Handlers read `best`, so they are detached before it is cleared and the members go.
  releaseHandlers();
  best.store(nullptr);
}

// Can be called repeatedly: finish() calls it and the destructor calls it again, and `holding`
// turns the second call into a no-op.
void ReductionSession::releaseHandlers() {
  if (!holding)
    return;
  holding = false;
  sys::SetInterruptCallback(nullptr);
  install_fatal_error_handler(nullptr);
  std::set_new_handler(previousNewHandler);
  std::free(reserve.exchange(nullptr));
  ReductionSession *self = this;
  // Clears the pointer only if it still names this session; another one started since then keeps
  // its place.
  activeSession.compare_exchange_strong(self, nullptr);
}

// Returns 0 when the output looks writable, 2 when it is the input itself and 1 when it cannot be
// written. An output that does not exist yet is fine as long as its folder is writable.
int ReductionSession::checkOutput(StringRef inputPath) const {
  if (output == "-" || outputFd >= 0)
    return 0;
  const std::string &path = output;
  struct stat out, in;
  if (::stat(path.c_str(), &out) == 0) {
    // Device and inode are compared rather than names, so a link or another spelling of the
    // input's path is found too. An input that stat cannot find skips the comparison.
    if (::stat(inputPath.str().c_str(), &in) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
      errs() << toolName << ": error: the output '" << path << "' is the input file; name another one with -o\n";
      return 2;
    }
    if (S_ISDIR(out.st_mode)) {
      errs() << toolName << ": error: cannot write '" << path << "': it is a directory\n";
      return 1;
    }
    if (inPlace)
      return 0; // a FIFO or device: its folder is not written
  }
  size_t slash = path.rfind('/');
  // "out.vorl" gives ".", "/out.vorl" gives "/" and "a/out.vorl" gives "a".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat d;
  if (::stat(dir.c_str(), &d) != 0) {
    errs() << toolName << ": error: cannot write '" << path << "': " << std::strerror(errno) << " ('" << dir
           << "')\n";
    return 1;
  }
  if (!S_ISDIR(d.st_mode) || ::access(dir.c_str(), W_OK | X_OK) != 0) {
    errs() << toolName << ": error: cannot write '" << path << "': the folder '" << dir << "' is not writable\n";
    return 1;
  }
  return 0;
}

void ReductionSession::start(std::shared_ptr<const std::string> input) {
  // The paths are built now because snprintf and the temp folder lookup do not belong in a signal
  // handler. With a tool named "red" and process 42, the first is "red-rescue-42.vorl" in the
  // working directory and the second has the same name in the temp folder.
  for (int i = 0; i < 2; ++i) {
    SmallString<256> dir;
    if (i == 1)
      sys::fs::system_temp_directory(dir);
    std::snprintf(rescuePaths[i], sizeof(rescuePaths[i]), "%s%s%s-rescue-%ld.vorl", i ? dir.c_str() : "",
                  i ? "/" : "", toolName.c_str(), long(::getpid()));
  }
  kept = std::move(input);
  best.store(kept.get());
  activeSession.store(this);
  holding = true;
  sys::InstallSignalHandlers();
  sys::SetInterruptCallback(onSignalThunk);
  install_fatal_error_handler(onFatalErrorThunk);
  // If malloc fails the reserve is null, and the first failed allocation then goes straight to
  // onOutOfMemory().
  std::free(reserve.exchange(std::malloc(reserveBytes)));
  previousNewHandler = std::set_new_handler(onOutOfMemoryThunk);
}

void ReductionSession::passStarted(StringRef, unsigned round) {
  // The order of the tests matters. Round 0 is the preflight and must not set `reducing`; the
  // exchange lets only the first later pass through; `inPlace` comes last so that `reducing` is
  // set for streams too, which get no intermediate results.
  if (round < 1 || reducing.exchange(true) || inPlace)
    return;
  // The preflight passed: from now on -o holds the best result.
  std::string error = writeOutput(*best.load());
  outputCurrent.store(error.empty());
  if (!error.empty()) {
    // Shared with keep(), so a run warns once about failed writes however many follow.
    warned = true;
    if (beforeMessage)
      beforeMessage();
    errs() << toolName << ": warning: cannot write " << error << "; trying again at the next improvement\n";
  }
}

void ReductionSession::newBest(StringRef text, size_t, StringRef) {
  keep(std::make_shared<const std::string>(text.str()));
}

void ReductionSession::newBestShared(const std::shared_ptr<const std::string> &text, size_t, StringRef) {
  keep(text);
}

void ReductionSession::keep(std::shared_ptr<const std::string> text) {
  // The new text is published before the old one is released. Handlers raise `handlersReading`
  // before they load `best`, so one that got the old pointer is still counted at the check below
  // unless it has finished.
  best.store(text.get());
  std::shared_ptr<const std::string> old = std::exchange(kept, std::move(text));
  // A handler that started reading before the exchange may still read the
  // old one: it is then left to the process's end.
  if (handlersReading.load() != 0)
    (void)new std::shared_ptr<const std::string>(std::move(old));
  if (inPlace || !reducing.load())
    return;
  std::string error = writeOutput(*kept);
  outputCurrent.store(error.empty());
  if (!error.empty() && !warned) {
    warned = true;
    if (beforeMessage)
      beforeMessage();
    errs() << toolName << ": warning: cannot write " << error << "; trying again at the next improvement\n";
  }
}

// Returns an empty string on success, otherwise the words that complete "cannot write ...".
std::string ReductionSession::writeOutput(const std::string &text) {
  if (stdoutClosed && outputFd == STDOUT_FILENO)
    return "standard output: it is closed";
  if (output == "-") {
    // Text already buffered in outs() has to leave first, since the result goes straight to the
    // descriptor.
    outs().flush();
    if (std::error_code ec = sys::fs::writeAll(STDOUT_FILENO, text.data(), text.size()))
      return "standard output: " + ec.message();
    return "";
  }
  std::error_code ec = sys::fs::writeFileAtomically(output, [&](raw_ostream &os) { os << text; });
  if (!ec)
    return "";
  if (ec == std::errc::no_such_device_or_address)
    return "'" + output + "': no process reads it";
  return "'" + output + "': " + ec.message();
}

const char *ReductionSession::writeRescue(const std::string &text) const {
  for (const char *path : rescuePaths) {
    if (!*path)
      continue;
    // O_EXCL makes the open fail on an existing file, which is left untouched while the next path
    // is tried.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
      continue;
    bool ok = !sys::fs::writeAll(fd, text.data(), text.size());
    // close() may be the first to report a failed write, so its result counts. It stands before
    // `ok` in the condition so that the descriptor is closed even after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok)
      return path;
    ::unlink(path);
  }
  return nullptr;
}

bool ReductionSession::finish(const std::string &text) {
  releaseHandlers();
  // The file already holds this text from the last improvement, so no second write is needed.
  if (!inPlace && outputCurrent.load() && *best.load() == text)
    return true;
  std::string where = writeOutput(text);
  if (where.empty())
    return true;
  const char *rescue = writeRescue(text);
  errs() << toolName << ": error: cannot write the result to " << where << "\n";
  if (rescue)
    errs() << toolName << ": the best result (" << text.size() << " bytes) is in " << rescue << "\n";
  else
    errs() << toolName << ": error: no rescue file could be written either; the result is lost\n";
  // False even when a rescue file was written: the result is not where the user asked for it.
  return false;
}

void ReductionSession::onSignal(int signal) {
  // Raised before `best` is loaded; keep() relies on this order to know whether the old text may
  // be freed.
  ++handlersReading;
  const std::string *text = best.load();
  // Before the first reduction pass there is only the input, which is not worth reporting or
  // saving.
  if (!text || !reducing.load()) {
    --handlersReading;
    return;
  }
  char number[24];
  number[formatNumber(number, text->size())] = '\0';
  writeErr("\n");
  writeErr(toolName.c_str());
  if (signal != SIGINT && signal > 0) {
    char sig[24];
    sig[formatNumber(sig, size_t(signal))] = '\0';
    writeErr(": stopped by signal ");
    writeErr(sig);
  } else {
    writeErr(": interrupted");
  }
  writeErr("; the best result so far (");
  writeErr(number);
  bool placed = false;
  if (inPlace) {
    // Never waits: a FIFO nobody reads is not opened.
    int fd = outputFd < 0 ? ::open(output.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
             : stdoutClosed && outputFd == STDOUT_FILENO ? -1
                                                         : outputFd;
    placed = fd >= 0 && !sys::fs::writeAll(fd, text->data(), text->size());
    // Closes only a descriptor opened here, not the one the session was given.
    if (fd >= 0 && fd != outputFd)
      ::close(fd);
  } else {
    // A regular file is not written from the handler: either the last write left it current, or
    // the text goes to a rescue file.
    placed = outputCurrent.load();
  }
  if (placed) {
    writeErr(" bytes) is in ");
    writeErr(output == "-" ? "standard output" : output.c_str());
    writeErr("\n");
  } else if (const char *rescue = writeRescue(*text)) {
    writeErr(" bytes) could not be written to its place; it is in ");
    writeErr(rescue);
    writeErr("\n");
  } else {
    writeErr(" bytes) could not be written anywhere; it is lost\n");
  }
  --handlersReading;
}

void ReductionSession::onFatalError(const char *message) {
  // _Exit() below runs no destructors or exit handlers, so running tests and files to be removed
  // are dealt with by hand first.
  sys::killAllProcessGroups();
  sys::RunRemoveFilesOnSignal();
  ++handlersReading;
  if (StringRef(message).starts_with("Reduced module")) {
    writeErr(toolName.c_str());
    writeErr(": the search's check of its own result failed: the test looks flaky (it answered differently for "
             "the same file)\n");
  }
  if (const std::string *text = best.load(); text && reducing.load())
    (void)finish(*text);
  writeErr(toolName.c_str());
  writeErr(": error: the reduction stopped on the fatal error above\n");
  std::_Exit(1);
}

void ReductionSession::onOutOfMemory() {
  // Any thread may run out; the first one ends the process, the others wait.
  static std::atomic<bool> entered{false};
  if (entered.exchange(true))
    for (;;)
      ::pause();
  std::free(reserve.exchange(nullptr));
  sys::killAllProcessGroups();
  sys::RunRemoveFilesOnSignal();
  // Not lowered again, as the process ends here: a keep() on another thread then leaves the old
  // text allocated while it is being written.
  ++handlersReading;
  writeErr("\n");
  writeErr(toolName.c_str());
  writeErr(": error: out of memory: the module and the candidates being tested need more than this process may "
           "have\n");
  const std::string *text = best.load();
  if (text && reducing.load()) {
    // On failure finish() has already said where the text went, or that it is lost.
    if (finish(*text)) {
      char number[24];
      number[formatNumber(number, text->size())] = '\0';
      writeErr(toolName.c_str());
      writeErr(": the best result so far (");
      writeErr(number);
      writeErr(" bytes) is in ");
      writeErr(output == "-" ? "standard output" : output.c_str());
      writeErr("\n");
    }
  } else {
    writeErr(toolName.c_str());
    writeErr(": nothing was reduced yet; nothing is written\n");
  }
  std::_Exit(1);
}

// Asks the test afresh: without the cache no stored answer can come back, and one job keeps other
// tests from running beside it. False with an empty `error` means the test answered and did not
// find the text interesting; otherwise `error` says why the runner failed.
bool vorl::isStillInteresting(TestRunnerOptions again, StringRef text, std::string &error) {
  again.jobs = 1;
  again.cache = false;
  again.saveTempsDir.clear();
  TestRunner runner(std::move(again));
  Tester::Interestingness verdict = runner.test(text);
  error = runner.getFailure();
  return error.empty() && verdict == Tester::Interesting;
}
