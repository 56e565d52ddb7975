//===- Signals.cpp - Files removed when the process is stopped -------------===//
//
// The list is a lock-free singly linked list of slots that are never freed:
// a slot holds a path or null. Registering claims a free slot (or pushes a
// new one); unregistering swaps the path out and frees it. The handler swaps
// each path out too, so a path is unlinked and freed at most once, and the
// handler itself never frees memory.
//
//===----------------------------------------------------------------------===//
#include "vorl/host/support/Signals.h"
#include "vorl/host/support/Program.h"
#include "vorl/host/support/FileSystem.h"

#include <atomic>
#include <iterator>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

using namespace vorl;

namespace {
struct FileSlot {
  std::atomic<char *> path{nullptr};
  FileSlot *next = nullptr;
};

std::atomic<FileSlot *> fileList{nullptr};

/// Signals that have always been handled, chaining to a handler installed
/// before ours.
constexpr int classicSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
/// The other signals whose default action ends the process without a fault:
/// handled only while they keep that default.
constexpr int otherSignals[] = {SIGALRM, SIGUSR1,   SIGUSR2, SIGPIPE,   SIGXCPU,  SIGXFSZ,
                                SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSTKFLT};
constexpr size_t maxHandled = std::size(classicSignals) + std::size(otherSignals) + 64;
int handledSignals[maxHandled];
struct sigaction previousActions[maxHandled];
std::atomic<size_t> handledCount{0};

std::atomic<void (*)(int)> interruptCallback{nullptr};
std::atomic<bool> filesRemoved{false};
std::atomic<int> filesInCreation{0};
std::mutex listMutex;

void removeFilesThenReraise(int sig) {
  int savedErrno = errno;
  // Every test first: they must not outlive the run, whoever handles the
  // signal next.
  sys::killAllProcessGroups();
  sys::RunInterruptCallback(sig);
  sys::RunRemoveFilesOnSignal();
  for (size_t i = 0, n = handledCount.load(); i < n; ++i)
    if (handledSignals[i] == sig)
      sigaction(sig, &previousActions[i], nullptr);
  // The signal is blocked while this handler runs; it is delivered again, with
  // the previous disposition, as soon as the handler returns.
  raise(sig);
  errno = savedErrno;
}

void handle(int sig, bool onlyIfDefault) {
  struct sigaction current;
  if (sigaction(sig, nullptr, &current) != 0)
    return;
  // A signal that the process ignores stays ignored; one that another
  // handler takes (a host's own) is left to it, except the classic four.
  if (current.sa_handler == SIG_IGN || (onlyIfDefault && current.sa_handler != SIG_DFL))
    return;
  size_t i = handledCount.load();
  handledSignals[i] = sig;
  previousActions[i] = current;
  handledCount.store(i + 1);
  struct sigaction action = {};
  action.sa_handler = removeFilesThenReraise;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(sig, &action, nullptr);
}

void installHandlersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : classicSignals)
      handle(sig, false);
    for (int sig : otherSignals)
      handle(sig, true);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && handledCount.load() < maxHandled; ++sig)
      handle(sig, true);
  });
}
} // namespace

void sys::RemoveFileOnSignal(StringRef path) {
  installHandlersOnce();
  // Threads register and unregister one at a time: one never reads a path
  // that another is freeing. The handler takes no lock and frees nothing.
  std::lock_guard<std::mutex> lock(listMutex);
  char *copy = static_cast<char *>(std::malloc(path.size() + 1));
  if (!copy)
    return;
  std::memcpy(copy, path.data(), path.size());
  copy[path.size()] = '\0';
  if (filesRemoved.load()) {
    sys::fs::removeTree(copy);
    std::free(copy);
    return;
  }
  for (FileSlot *slot = fileList.load(); slot; slot = slot->next) {
    char *expected = nullptr;
    if (slot->path.compare_exchange_strong(expected, copy)) {
      if (filesRemoved.load() && slot->path.compare_exchange_strong(copy, nullptr))
        sys::fs::removeTree(copy);
      return;
    }
  }
  auto *slot = new FileSlot;
  slot->path.store(copy);
  FileSlot *head = fileList.load();
  do {
    slot->next = head;
  } while (!fileList.compare_exchange_weak(head, slot));
  if (filesRemoved.load())
    if (char *path = slot->path.exchange(nullptr))
      sys::fs::removeTree(path);
}

void sys::DontRemoveFileOnSignal(StringRef path) {
  std::lock_guard<std::mutex> lock(listMutex);
  for (FileSlot *slot = fileList.load(); slot; slot = slot->next) {
    char *current = slot->path.load();
    if (!current || StringRef(current) != path)
      continue;
    if (slot->path.compare_exchange_strong(current, nullptr)) {
      std::free(current);
      return;
    }
  }
}

void sys::SetInterruptCallback(void (*callback)(int)) {
  installHandlersOnce();
  interruptCallback.store(callback);
}

void sys::InstallSignalHandlers() { installHandlersOnce(); }

void sys::RunInterruptCallback(int sig) {
  if (void (*callback)(int) = interruptCallback.exchange(nullptr))
    callback(sig);
}

void sys::RunRemoveFilesOnSignal() {
  // Files registered from now on (by other threads, while the process ends)
  // are removed as soon as they are registered.
  filesRemoved.store(true);
  // A file opened but not registered yet: give its thread a moment (it
  // may be this very thread, so the wait is bounded).
  for (int i = 0; i < 500 && filesInCreation.load() > 0; ++i) {
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
  for (FileSlot *slot = fileList.load(); slot; slot = slot->next)
    if (char *path = slot->path.exchange(nullptr))
      sys::fs::removeTree(path); // the string is left to the process's end
}

bool sys::BeginFileCreation() {
  ++filesInCreation;
  if (!filesRemoved.load())
    return true;
  --filesInCreation;
  return false;
}
void sys::EndFileCreation() { --filesInCreation; }
