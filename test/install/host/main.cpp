// A host with a dialect of its own. toy.lit makes a named value, toy.mix
// combines two, toy.use consumes one; the reduction pattern shortens a
// literal's name, which only it can do. The whole vorl-reduce command line
// comes from reduceMain.
#include "vorl/host/ir/Attributes.h"
#include "vorl/host/ir/Builder.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/OpDefinition.h"
#include "vorl/reducer/ReduceMain.h"
#include "vorl/reducer/ReductionPatternInterface.h"

using namespace vorl;

namespace toy {
class LitOp : public Op<LitOp> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "toy.lit"; }
  LogicalResult verify() {
    // 'v' may be an attribute of any kind, but 'name' has to be a string: with name = 3,
    // getAttrOfType gives null and the op is rejected.
    if (getOperation()->getNumOperands() != 0 || getOperation()->getNumResults() != 1 ||
        !getOperation()->getAttr("v") || !getOperation()->getAttrOfType<StringAttr>("name"))
      return emitOpError("takes no operands, has one result, a 'v' and a 'name' attribute");
    return success();
  }
};

class MixOp : public Op<MixOp> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "toy.mix"; }
  LogicalResult verify() {
    if (getOperation()->getNumOperands() != 2 || getOperation()->getNumResults() != 1)
      return emitOpError("takes two operands and has one result");
    return success();
  }
};

class UseOp : public Op<UseOp> {
public:
  using Op::Op;
  // Has no verify of its own, so nothing in this class fixes how many operands or results a
  // toy.use has.
  static StringRef getOperationName() { return "toy.use"; }
};

class ToyDialect : public Dialect {
public:
  // The namespace given to the base is the prefix of the three op names, and the name under which
  // main looks the dialect up.
  explicit ToyDialect(VORLContext *context) : Dialect(getDialectNamespace(), context) {
    addOperations<LitOp, MixOp, UseOp>();
  }
  static StringRef getDialectNamespace() { return "toy"; }
};

/// A toy.lit's name becomes "x".
struct ShortenName : public RewritePattern {
  explicit ShortenName(VORLContext *context) : RewritePattern("toy.lit", 1, context) {}
  LogicalResult matchAndRewrite(Operation *op, PatternRewriter &rewriter) const override {
    auto name = op->getAttrOfType<StringAttr>("name");
    // A name that is already "x" must fail to match, or the pattern would keep applying to its own
    // result: "abc" becomes "x" on the first match, and the next attempt changes nothing.
    if (!name || name.getValue() == "x")
      return failure();
    // The attribute is set inside modifyOpInPlace so that the rewriter knows the op changed.
    rewriter.modifyOpInPlace(op, [&] { op->setAttr("name", rewriter.getStringAttr("x")); });
    return success();
  }
};

struct ToyReductions : public DialectReductionPatternInterface {
  explicit ToyReductions(Dialect *dialect) : DialectReductionPatternInterface(dialect) {}
  void collectReductionPatterns(RewritePatternSet &patterns) const override {
    patterns.add<ShortenName>(patterns.getContext());
  }
};
} // namespace toy

int main(int argc, char **argv) {
  DialectRegistry registry;
  registry.insert<toy::ToyDialect>();
  // The interface needs a dialect object, which exists only once a context has loaded it, so
  // attaching waits in an extension. If toy is not loaded, the lookup gives null and nothing is
  // attached.
  registry.addExtension([](VORLContext *context) {
    if (Dialect *d = context->getLoadedDialect("toy"))
      d->attachInterface(std::make_unique<toy::ToyReductions>(d));
  });
  ReduceMainOptions options;
  options.toolName = "toy-reduce";
  return reduceMain(argc, argv, registry, options);
}
