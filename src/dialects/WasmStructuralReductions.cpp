//===- WasmStructuralReductions.cpp - wasm's structural reductions ---------===//
//
// A memory access drops its offset or its alignment: the address it reads
// or writes moves, which the test may not care about, and the op prints
// smaller.
//
//===----------------------------------------------------------------------===//
#include "StructuralReductionsDetail.h"

#include "vorl/dialects/Wasm.h"

using namespace vorl;

namespace {
const char *const accessAttributes[] = {"offset", "align"};

struct WasmStructuralReductions : public DialectStructuralReductionInterface {
  explicit WasmStructuralReductions(Dialect *d) : DialectStructuralReductionInterface(d) {}

  static bool isAccess(Operation *op) { return isa<wasm::LoadOp, wasm::StoreOp>(op); }

  void collect(Operation *op, const SymbolUseIndex &, SmallVectorImpl<StructuralAlternative> &out) const override {
    if (!isAccess(op))
      return;
    for (unsigned i = 0; i < 2; ++i)
      if (op->getAttr(accessAttributes[i]))
        out.push_back({this, 0, i, 0});
  }

  LogicalResult apply(Operation *op, const StructuralAlternative &alt) const override {
    if (!isAccess(op) || alt.index >= 2 || !op->getAttr(accessAttributes[alt.index]))
      return failure();
    op->removeAttr(accessAttributes[alt.index]);
    return success();
  }

  std::string describe(Operation *, const StructuralAlternative &alt) const override {
    return alt.index == 0 ? "drop the access's offset" : "drop the access's alignment";
  }
};
} // namespace

std::unique_ptr<DialectStructuralReductionInterface> vorl::detail::makeWasmStructuralReductions(Dialect *wasm) {
  return std::make_unique<WasmStructuralReductions>(wasm);
}
