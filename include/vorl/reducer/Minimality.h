//===- Minimality.h - What could still be removed? -------------*- C++ -*-===//
//
// Tries every single-op removal (with forwarding) and every structural
// reduction on a module and lists those the test still finds interesting
// and that print smaller: the changes the reduction passes would still
// make. An empty list means the module is 1-minimal for them.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_MINIMALITY_H
#define VORL_REDUCER_MINIMALITY_H

#include "vorl/reducer/Tester.h"

#include "vorl/host/ir/BuiltinOps.h"

#include <string>
#include <vector>

namespace vorl {

struct MinimalityFinding {
  /// What the change is, e.g. "remove 'num.add' (input.vorl:4:3)".
  std::string description;
  /// The printed size of the module with the change.
  size_t size = 0;
};

struct MinimalityReport {
  std::vector<MinimalityFinding> findings;
  /// Candidates handed to the test (those that verified and printed smaller).
  size_t candidatesTested = 0;
  bool isMinimal() const { return findings.empty(); }
};

/// Whether the printed module `candidate` is simpler than `current`: fewer
/// bytes, or as many and earlier in byte order (a constant shrunk in value
/// is). A strict total order. The driver's best moves by it as answers come
/// (and to the module the passes leave, if no larger), and the minimality
/// check lists a change that prints no larger only if it is simpler by it.
inline bool isSimpler(StringRef candidate, StringRef current) {
  return candidate.size() < current.size() || (candidate.size() == current.size() && candidate < current);
}

/// Checks `module` with `tester`, in batches that an attached TestOracle may
/// test concurrently. The module is left unchanged.
MinimalityReport checkMinimality(ModuleOp module, const Tester &tester);

} // namespace vorl

#endif // VORL_REDUCER_MINIMALITY_H
