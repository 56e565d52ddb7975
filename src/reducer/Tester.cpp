//===- Tester.cpp - Does a module still show the behaviour? ----------------===//
#include "reducer/Tester.h"

#include "host/ir/AsmPrinter.h"
#include "host/ir/Diagnostics.h"
#include "host/ir/Operation.h"
#include "host/support/ErrorHandling.h"
#include "host/support/FileSystem.h"
#include "host/support/Program.h"
#include "host/support/SmallString.h"
#include "host/support/Twine.h"
#include "host/support/raw_ostream.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace vorl;

namespace {
/// Memory for the printed candidate, kept from one test to the next.
struct TextStorage {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
};

/// Collects the printed candidate in a TextStorage whose memory is the
/// stream's buffer, so the text is written once, where it stays.
class TextBuffer : public raw_ostream {
public:
  explicit TextBuffer(TextStorage &storage) : storage(storage) {
    makeRoom(minRoom);
    setExternalBuffer(storage.data.get(), storage.capacity);
  }
  ~TextBuffer() override { flush(); }

  /// The text so far.
  StringRef text() {
    flush();
    return StringRef(storage.data.get(), used);
  }

protected:
  void writeImpl(const char *ptr, size_t size) override {
    // The buffer's bytes are already in place; a large write that bypassed
    // the buffer is copied after them.
    if (ptr != storage.data.get() + used) {
      makeRoom(size);
      std::memcpy(storage.data.get() + used, ptr, size);
    }
    used += size;
    makeRoom(minRoom);
    setExternalBuffer(storage.data.get() + used, storage.capacity - used);
  }
  uint64_t currentPos() const override { return used; }

private:
  /// At least `n` free bytes after the text.
  void makeRoom(size_t n) {
    if (storage.capacity - used >= n)
      return;
    size_t capacity = std::max(storage.capacity * 2, used + n);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (used)
      std::memcpy(bigger.get(), storage.data.get(), used);
    storage.data = std::move(bigger);
    storage.capacity = capacity;
  }

  static constexpr size_t minRoom = 4096;
  TextStorage &storage;
  size_t used = 0;
};
} // namespace

std::pair<Tester::Interestingness, size_t> Tester::isInteresting(Operation *op) const {
  // Verified and printed in one walk, into memory: a candidate that does not
  // verify makes no file. The buffer is kept for the next candidate.
  static thread_local TextStorage storage;
  TextBuffer printed(storage);
  {
    // A candidate that does not verify is simply not interesting: keep the
    // verifier's diagnostics from flooding the terminal.
    ScopedDiagnosticHandler quiet(op->getContext(), [](Diagnostic &) { return success(); });
    if (failed(verifyAndPrint(op, printed)))
      return {Uninteresting, 0};
  }
  StringRef text = printed.text();

  int fd = -1;
  SmallString<128> path;
  if (std::error_code ec = sys::fs::createTemporaryFile("vorl-reduce", "vorl", fd, path))
    report_fatal_error(Twine("Error making unique filename: ") + ec.message(), true);

  ToolOutputFile out(path.str(), fd);
  out.os() << text;
  out.os().close();
  if (out.os().has_error())
    report_fatal_error(Twine("Error emitting the IR to file '") + path.str(), true);
  size_t size = size_t(out.os().tell());
  Interestingness verdict = isInteresting(path.str());
  return {verdict, size};
}

Tester::Interestingness Tester::isInteresting(StringRef testCase) const {
  SmallVector<StringRef, 8> args;
  args.push_back(testCase);
  for (const std::string &arg : testArguments)
    args.push_back(arg);
  args.push_back(testCase);

  std::string errMsg;
  int result = sys::ExecuteAndWait(testProgram, args, /*env=*/std::nullopt, /*redirects=*/{},
                                   /*secondsToWait=*/0, /*memoryLimit=*/0, &errMsg);
  if (result < 0)
    report_fatal_error(Twine("Error running interestingness test: ") + errMsg, false);
  return result ? Interesting : Uninteresting;
}
