//===- GreedyPatternRewriteDriver.h - Applying patterns to a fixed point -*- C++ -*-===//
//
// The greedy driver keeps a worklist of ops; for each it removes it if it is
// dead and pure (when asked), folds it through its fold hook (materialising
// constants through its dialect), or applies the first matching pattern of
// highest benefit. An op that was erased is never handed to a pattern again.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REWRITE_GREEDYPATTERNREWRITEDRIVER_H
#define VORL_REWRITE_GREEDYPATTERNREWRITEDRIVER_H

#include "vorl/host/rewrite/FrozenRewritePatternSet.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vorl {

/// Which ops the driver may work on besides those it started with.
enum class GreedyRewriteStrictness : uint32_t {
  AnyOp = 0,             ///< also ops it touches (users of replaced values)
  ExistingAndNewOps = 1, ///< the listed ops and ops that patterns create
  ExistingOps = 2,       ///< only the listed ops
};

/// Whether blocks and regions are simplified after rewriting.
enum class GreedySimplifyRegionLevel : uint32_t { Disabled = 0, Normal = 1 };

/// The order in which the worklist is seeded.
enum class GreedyWorklistOrder : uint64_t { PostOrder = 0, PreOrder = 1, Listed = 2 };

/// The driver's settings. The defaults suit the reducer: one listed op at a
/// time and only it, ten iterations, no limit on rewrites, folding on.
struct GreedyRewriteConfig {
  static constexpr int64_t kNoLimit = -1;

  /// New ops are only added to the worklist when inside this region (null: anywhere).
  Region *scope = nullptr;
  GreedySimplifyRegionLevel regionSimplification = GreedySimplifyRegionLevel::Disabled;
  GreedyRewriteStrictness strictMode = GreedyRewriteStrictness::ExistingOps;
  /// Passes over the worklist before giving up on converging.
  int64_t maxIterations = 10;
  /// Pattern applications allowed in all (kNoLimit: unlimited).
  int64_t maxNumRewrites = kNoLimit;
  GreedyWorklistOrder worklistOrder = GreedyWorklistOrder::Listed;
  /// Told about every change, besides the driver itself.
  PatternRewriter::Listener *listener = nullptr;
  /// Fold ops through their fold hooks.
  bool fold = true;
  /// Reuse an equal constant of the block instead of making another.
  bool cseConstants = true;
  /// Erase ops that are pure and unused.
  bool eraseDeadOps = false;
};

static_assert(offsetof(GreedyRewriteConfig, scope) == 0 && sizeof(Region *) == 8);
static_assert(offsetof(GreedyRewriteConfig, regionSimplification) == 8);
static_assert(offsetof(GreedyRewriteConfig, strictMode) == 12);
static_assert(offsetof(GreedyRewriteConfig, maxIterations) == 16);
static_assert(offsetof(GreedyRewriteConfig, maxNumRewrites) == 24);
static_assert(offsetof(GreedyRewriteConfig, worklistOrder) == 32);
static_assert(offsetof(GreedyRewriteConfig, listener) == 40);
static_assert(offsetof(GreedyRewriteConfig, fold) == 48);
static_assert(offsetof(GreedyRewriteConfig, cseConstants) == 49);
static_assert(offsetof(GreedyRewriteConfig, eraseDeadOps) == 50);
static_assert(sizeof(GreedyRewriteConfig) == 56);

/// Applies `patterns` to the listed ops (and, by strictness, to others).
/// Succeeds if it converged. `changed` tells whether IR changed and
/// `allErased` whether every listed op was erased.
LogicalResult applyOpPatternsGreedily(ArrayRef<Operation *> ops, const FrozenRewritePatternSet &patterns,
                                      GreedyRewriteConfig config = GreedyRewriteConfig(), bool *changed = nullptr,
                                      bool *allErased = nullptr);

/// Applies `patterns` to every op nested in `region` until nothing changes
/// or `maxIterations` passes are done; succeeds if it converged.
LogicalResult applyPatternsGreedily(Region &region, const FrozenRewritePatternSet &patterns,
                                    GreedyRewriteConfig config, bool *changed = nullptr);

/// While it lives, `onErase` is told about every op that a greedy driver on
/// this thread erases (nested ops included), whatever the driver's config.
class ScopedEraseObserver {
public:
  explicit ScopedEraseObserver(std::function<void(Operation *)> onErase);
  ~ScopedEraseObserver();
  ScopedEraseObserver(const ScopedEraseObserver &) = delete;
};

/// True if `op` can go: pure, unused, and not a terminator.
bool isOpTriviallyDead(Operation *op);

} // namespace vorl

#endif // VORL_REWRITE_GREEDYPATTERNREWRITEDRIVER_H
