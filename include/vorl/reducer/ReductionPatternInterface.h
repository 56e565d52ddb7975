//===- ReductionPatternInterface.h - Dialects' reduction patterns -*- C++ -*-===//
//
// A dialect implements this interface to offer patterns that make its ops
// smaller or simpler; the reduction-tree pass hands the ops that a variant
// does not keep to those patterns.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_REDUCTIONPATTERNINTERFACE_H
#define VORL_REDUCER_REDUCTIONPATTERNINTERFACE_H

#include "vorl/host/ir/Dialect.h"
#include "vorl/host/rewrite/PatternMatch.h"
#include "vorl/reducer/Tester.h"

namespace vorl {

class DialectReductionPatternInterface : public DialectInterface {
public:
  /// Resolved once per process, by name.
  static TypeID getInterfaceID() {
    static const TypeID id = FallbackTypeIDResolver::registerImplicitTypeID("vorl::DialectReductionPatternInterface");
    return id;
  }
  static StringRef getInterfaceName() { return "vorl::DialectReductionPatternInterface"; }

  ~DialectReductionPatternInterface() override;

  /// Adds the dialect's reduction patterns.
  virtual void collectReductionPatterns(RewritePatternSet &patterns) const = 0;
  /// Adds the dialect's patterns that need to run the test themselves.
  virtual void collectTesterAwarePatterns(RewritePatternSet &patterns, Tester &tester) const;

protected:
  explicit DialectReductionPatternInterface(Dialect *dialect) : DialectInterface(dialect, getInterfaceID()) {}
};

} // namespace vorl

#endif // VORL_REDUCER_REDUCTIONPATTERNINTERFACE_H
