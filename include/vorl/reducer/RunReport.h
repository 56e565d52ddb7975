//===- RunReport.h - A page that shows how a reduction went -----*- C++ -*-===//
//
// RunReport writes one self-contained HTML page (inline SVG and style, no
// script, nothing fetched) about a run: the best size over time and over
// tests with bands where each pass worked, the per-pass table and the best
// module. The page is replaced atomically as the run goes, so that whatever
// stops the run leaves a complete page. Everything taken from the user or
// the input is escaped.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_RUNREPORT_H
#define VORL_REDUCER_RUNREPORT_H

#include "vorl/reducer/RunStatistics.h"

#include <chrono>
#include <string>
#include <system_error>

namespace vorl {

struct RunReportOptions {
  std::string path;
  /// Named on the page: what is reduced and by which test.
  std::string inputName, testName;
  /// The page is rewritten at most this often while the run goes (and
  /// less often where writing it takes long); at the end, always.
  std::chrono::milliseconds interval{1000};
};

class RunReport : public ReductionObserver {
public:
  /// `stats` must see each event before this report does (an ObserverList
  /// with it first).
  RunReport(const RunStatistics &stats, RunReportOptions options);

  /// Whether a page can be made at the path, before the run: a file can be
  /// made in its folder, and the path is not a folder. Writes nothing.
  std::error_code checkWritable() const;
  /// Whether the page would replace `path` (the same file, or the same name
  /// for one not made yet): the input or the result, say.
  bool namesFile(StringRef path) const;

  void passStarted(StringRef pass, unsigned round) override;
  void testFinished(const TestReport &report) override;
  void newBest(StringRef text, size_t previousBytes, StringRef pass) override;

  /// Writes the last page, saying how the run ended (`error` as the driver
  /// gives it). Nothing is written for a run that never got past the
  /// preflight, as for the result. The write's error, if any.
  std::error_code finish(ReductionStatus status, StringRef error = "");

  /// The page as it would be written now.
  void render(raw_ostream &os) const;
  /// The first write that failed during the run (each is tried again later).
  std::error_code getWriteError() const { return writeError; }

private:
  /// Writes the page if it changed and the interval has passed, or if `force`.
  void update(bool force);
  std::error_code write();

  const RunStatistics &stats;
  RunReportOptions options;
  std::string best;
  /// How it ended: "" while running.
  std::string outcome;
  /// When the report was made, in UTC.
  std::string started;
  bool reducing = false, changed = false;
  /// The path is written in place (a descriptor, FIFO or device): only at the end.
  bool inPlace;
  std::chrono::steady_clock::time_point lastWrite;
  std::chrono::steady_clock::duration writeTime{0};
  std::error_code writeError;
};

} // namespace vorl

#endif // VORL_REDUCER_RUNREPORT_H
