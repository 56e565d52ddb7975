//===- FrozenRewritePatternSet.h - An immutable, shared pattern set -*- C++ -*-===//
//
// Freezing sorts the patterns by benefit and indexes them by root op name.
// The frozen set is immutable and reference counted: copies share it. A
// default-constructed set is empty and valid, and rewrites nothing.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REWRITE_FROZENREWRITEPATTERNSET_H
#define VORL_REWRITE_FROZENREWRITEPATTERNSET_H

#include "vorl/host/rewrite/PatternMatch.h"
#include "vorl/host/support/DenseMap.h"

#include <memory>
#include <string>
#include <vector>

namespace vorl {

class FrozenRewritePatternSet {
public:
  FrozenRewritePatternSet();
  /// Takes the patterns of `patterns`; a pattern whose debug name is in
  /// `disabledPatternLabels` is dropped, and when `enabledPatternLabels` is
  /// not empty only the patterns named there are kept.
  FrozenRewritePatternSet(RewritePatternSet &&patterns, ArrayRef<std::string> disabledPatternLabels = {},
                          ArrayRef<std::string> enabledPatternLabels = {});

  /// Patterns for ops named `name` and for any op, by decreasing benefit.
  ArrayRef<const RewritePattern *> getPatternsFor(OperationName name) const;
  bool empty() const { return impl->all.empty(); }
  size_t size() const { return impl->all.size(); }
  /// How many sets share these patterns.
  long useCount() const { return impl.use_count(); }

private:
  struct Impl {
    std::vector<std::unique_ptr<RewritePattern>> all;
    std::vector<const RewritePattern *> anyOp;
    // Per root name: the name's own patterns merged with the any-op ones.
    DenseMap<const detail::OperationNameImpl *, std::vector<const RewritePattern *>> byName;
  };
  std::shared_ptr<const Impl> impl;
};

} // namespace vorl

#endif // VORL_REWRITE_FROZENREWRITEPATTERNSET_H
