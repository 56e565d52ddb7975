//===- ReduceMain.h - The whole vorl-reduce command line --------*- C++ -*-===//
//
// reduceMain is vorl-reduce: a host that calls it from its main() with its
// own dialect registry gets the same options, progress, summary, output
// safety (ReductionSession) and exit statuses for its own IR. The standard
// and reduction passes are registered by it; a host registers its own passes
// before the call.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_REDUCEMAIN_H
#define VORL_REDUCER_REDUCEMAIN_H

#include <string>
#include <vector>

namespace vorl {

class DialectRegistry;
class ReductionObserver;

/// Exit statuses of reduceMain.
enum ReduceExitStatus : int {
  ReduceDone = 0,        ///< reduced (or checked 1-minimal)
  ReduceFailed = 1,      ///< the input or the run failed; the best result is kept
  ReduceBadUsage = 2,    ///< bad command line; nothing was tested
  ReduceNotMinimal = 3,  ///< --check-minimal found an interesting reduction
  // 128 + N: ended by signal N, with the best result kept.
};

struct ReduceMainOptions {
  /// The tool's name in messages, --help and the rescue file's name.
  std::string toolName = "vorl-reduce";
  /// Told about the run besides the tool's own progress and output (for
  /// example a report writer); not owned.
  std::vector<ReductionObserver *> observers;
};

/// Runs the vorl-reduce command line `argv` over the dialects of `registry`
/// and returns the exit status. Call it once per process.
int reduceMain(int argc, char **argv, DialectRegistry &registry, const ReduceMainOptions &options = {});

} // namespace vorl

#endif // VORL_REDUCER_REDUCEMAIN_H
