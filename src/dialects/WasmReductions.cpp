//===- WasmReductions.cpp - wasm's reduction patterns ----------------------===//
//
// Like the other dialects' patterns, each changes only the op it is given.
// A trapping op becomes its num twin (the program no longer traps there,
// which a test may or may not care about); ops that read state give zeros.
//
//===----------------------------------------------------------------------===//
#include "vorl/dialects/Num.h"
#include "vorl/dialects/Reductions.h"
#include "vorl/dialects/Wasm.h"
#include "vorl/host/ir/Context.h"
#include "vorl/reducer/ReductionPatternInterface.h"

using namespace vorl;

namespace {
/// Replaces every result of the op by a zero of its type, and drops it.
struct ResultsToZeros : public RewritePattern {
  ResultsToZeros(StringRef opName, VORLContext *ctx) : RewritePattern(opName, 1, ctx) {}
  LogicalResult matchAndRewrite(Operation *op, PatternRewriter &rewriter) const override {
    std::vector<Value> zeros;
    for (Value r : op->getResults()) {
      Attribute zero = Builder::getZeroAttr(r.getType());
      if (!zero)
        return failure();
      zeros.push_back(rewriter.create<num::ConstOp>(op->getLoc(), zero)->getResult(0));
    }
    rewriter.replaceOp(op, ValueRange(zeros));
    return success();
  }
};

/// Replaces a trapping op by the num op that computes the same where it
/// does not trap.
template <typename From, typename To> struct ToPure : public OpRewritePattern<From> {
  using OpRewritePattern<From>::OpRewritePattern;
  LogicalResult matchAndRewrite(From op, PatternRewriter &rewriter) const override {
    Operation *o = op.getOperation();
    Value replacement;
    if constexpr (requires(OpBuilder &b, OperationState &s, Value v, Type t) { To::build(b, s, v, t); })
      replacement = rewriter.create<To>(o->getLoc(), o->getOperand(0), o->getResult(0).getType())->getResult(0);
    else
      replacement = rewriter.create<To>(o->getLoc(), o->getOperand(0), o->getOperand(1))->getResult(0);
    rewriter.replaceOp(o, replacement);
    return success();
  }
};

struct WasmReductions : public DialectReductionPatternInterface {
  explicit WasmReductions(Dialect *d) : DialectReductionPatternInterface(d) {}
  void collectReductionPatterns(RewritePatternSet &patterns) const override {
    VORLContext *ctx = patterns.getContext();
    for (StringRef name : {"wasm.load", "wasm.global_get", "wasm.memory_size", "wasm.memory_grow",
                           "wasm.call_indirect"})
      patterns.add(std::make_unique<ResultsToZeros>(name, ctx));
    patterns.add<ToPure<wasm::DivSOp, num::DivOp>, ToPure<wasm::DivUOp, num::UDivOp>,
                 ToPure<wasm::RemSOp, num::RemOp>, ToPure<wasm::RemUOp, num::URemOp>,
                 ToPure<wasm::TruncSOp, num::FToIOp>, ToPure<wasm::TruncUOp, num::FToUOp>>(ctx);
  }
};
} // namespace

void vorl::registerWasmReductionPatterns(DialectRegistry &registry) {
  registry.addExtension([](VORLContext *ctx) {
    Dialect *d = ctx->getLoadedDialect("wasm");
    if (d && !d->getRegisteredInterface(DialectReductionPatternInterface::getInterfaceID()))
      d->attachInterface(std::make_unique<WasmReductions>(d));
  });
}
