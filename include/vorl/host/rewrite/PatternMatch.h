//===- PatternMatch.h - Rewrite patterns and the rewriter ------*- C++ -*-===//
//
// A RewritePattern matches an op (of one name, or any) and rewrites it
// through a PatternRewriter, which reports every change to its listener so
// that a driver can keep its worklist right. Patterns must change IR only
// through the rewriter.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REWRITE_PATTERNMATCH_H
#define VORL_REWRITE_PATTERNMATCH_H

#include "vorl/host/ir/Builder.h"
#include "vorl/host/ir/OpDefinition.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorl {

class PatternRewriter;

class RewritePattern {
public:
  virtual ~RewritePattern();

  /// Tries to rewrite `op`; fails without touching IR when it does not match.
  virtual LogicalResult matchAndRewrite(Operation *op, PatternRewriter &rewriter) const = 0;

  /// The op name this pattern applies to; none means any op.
  std::optional<OperationName> getRootKind() const { return rootKind; }
  /// Higher benefits are tried first.
  unsigned getBenefit() const { return benefit; }
  /// A label to enable or disable the pattern by.
  StringRef getDebugName() const { return debugName; }
  void setDebugName(StringRef name) { debugName = name.str(); }

protected:
  /// A pattern for ops named `rootName`.
  RewritePattern(StringRef rootName, unsigned benefit, VORLContext *context)
      : rootKind(OperationName(rootName, context)), benefit(benefit) {}
  /// A pattern for any op.
  struct MatchAnyOpTag {};
  RewritePattern(MatchAnyOpTag, unsigned benefit) : benefit(benefit) {}

private:
  std::optional<OperationName> rootKind;
  unsigned benefit;
  std::string debugName;
};

/// A pattern for one op class, handed the op already cast.
template <typename OpTy> class OpRewritePattern : public RewritePattern {
public:
  explicit OpRewritePattern(VORLContext *context, unsigned benefit = 1)
      : RewritePattern(OpTy::getOperationName(), benefit, context) {}
  virtual LogicalResult matchAndRewrite(OpTy op, PatternRewriter &rewriter) const = 0;
  LogicalResult matchAndRewrite(Operation *op, PatternRewriter &rewriter) const final {
    return matchAndRewrite(cast<OpTy>(op), rewriter);
  }
};

/// A builder whose every change to IR is reported to its listener.
class PatternRewriter : public OpBuilder {
public:
  struct Listener : OpBuilder::Listener {
    /// Before `op` (and everything in it) is erased.
    virtual void notifyOperationErased(Operation *op) { (void)op; }
    /// Before the results of `op` are replaced by `values`.
    virtual void notifyOperationReplaced(Operation *op, ValueRange values) { (void)op, (void)values; }
    /// After `op` was changed in place.
    virtual void notifyOperationModified(Operation *op) { (void)op; }
  };

  explicit PatternRewriter(VORLContext *context, Listener *listener = nullptr)
      : OpBuilder(context, listener), rewriteListener(listener) {}

  /// Replaces the results of `op` by `values` and erases it.
  void replaceOp(Operation *op, ValueRange values);
  void replaceOp(Operation *op, Operation *newOp) { replaceOp(op, newOp->getResults()); }
  /// Creates an OpTy before `op` and replaces `op` by it.
  template <typename OpTy, typename... Args> OpTy replaceOpWithNewOp(Operation *op, Args &&...args) {
    setInsertionPoint(op);
    OpTy newOp = create<OpTy>(op->getLoc(), std::forward<Args>(args)...);
    replaceOp(op, newOp.getOperation());
    return newOp;
  }
  /// Erases `op`, which must have no uses left.
  void eraseOp(Operation *op);
  void eraseBlock(Block *block);
  void replaceAllUsesWith(Value from, Value to);
  /// Runs `change` on `op` and reports it as modified.
  template <typename Fn> void modifyOpInPlace(Operation *op, Fn &&change) {
    change();
    if (rewriteListener)
      rewriteListener->notifyOperationModified(op);
  }
  /// Moves the blocks of `region` before `before` in `parent`.
  void inlineRegionBefore(Region &region, Region &parent, Region::iterator before);
  /// Moves the ops of `source` before `before` (null: the end of `dest`),
  /// replacing its arguments by `args`, and erases `source`.
  void inlineBlockBefore(Block *source, Block *dest, Operation *before, ValueRange args = {});
  /// Appends the ops of `source` to `dest` the same way.
  void mergeBlocks(Block *source, Block *dest, ValueRange args = {}) { inlineBlockBefore(source, dest, nullptr, args); }

  Listener *getRewriteListener() const { return rewriteListener; }
  void setRewriteListener(Listener *l) {
    rewriteListener = l;
    setListener(l);
  }

private:
  Listener *rewriteListener;
};

/// Patterns being collected, before they are frozen.
class RewritePatternSet {
public:
  explicit RewritePatternSet(VORLContext *context) : context(context) {}
  RewritePatternSet(RewritePatternSet &&) = default;
  RewritePatternSet &operator=(RewritePatternSet &&) = default;

  VORLContext *getContext() const { return context; }
  template <typename... Ts, typename... Args>
    requires(sizeof...(Ts) > 0)
  RewritePatternSet &add(Args &&...args) {
    (patterns.push_back(std::make_unique<Ts>(std::forward<Args>(args)...)), ...);
    return *this;
  }
  RewritePatternSet &add(std::unique_ptr<RewritePattern> pattern) {
    patterns.push_back(std::move(pattern));
    return *this;
  }
  std::vector<std::unique_ptr<RewritePattern>> &getPatterns() { return patterns; }
  size_t size() const { return patterns.size(); }

private:
  VORLContext *context;
  std::vector<std::unique_ptr<RewritePattern>> patterns;
};

} // namespace vorl

#endif // VORL_REWRITE_PATTERNMATCH_H
