//===- StructuralReductions.cpp - num's structural reductions, registration ===//
//
// A constant shrinks in value (to 0, 1 or half); it may print no smaller,
// so it is offered at the same size. fn's, ctl's and wasm's reductions live
// beside this file; all four are attached here.
//
//===----------------------------------------------------------------------===//
#include "StructuralReductionsDetail.h"

#include "vorl/dialects/Num.h"
#include "vorl/dialects/Reductions.h"
#include "vorl/host/ir/Context.h"

#include <optional>

using namespace vorl;
using namespace vorl::detail;

/// The module (or other symbol table) that holds `op`.
Operation *vorl::detail::symbolTableOf(Operation *op) {
  Operation *parent = op->getParentOp();
  while (parent && !parent->hasTrait(OpTrait::SymbolTable))
    parent = parent->getParentOp();
  return parent;
}

void vorl::detail::setFunctionType(Operation *op, ArrayRef<Type> inputs, ArrayRef<Type> results) {
  op->setAttr("type", TypeAttr::get(FunctionType::get(op->getContext(), inputs, results)));
}

namespace {
/// The values a constant may shrink to, in the order tried: 0, 1, half.
struct NumStructuralReductions : public DialectStructuralReductionInterface {
  explicit NumStructuralReductions(Dialect *d) : DialectStructuralReductionInterface(d) {}

  static std::optional<Attribute> smaller(num::ConstOp c, unsigned which) {
    Attribute value = c.getValue();
    if (auto i = dyn_cast_if_present<IntegerAttr>(value)) {
      int128_t v = i.getValue(), magnitude = v < 0 ? -v : v;
      int128_t candidates[] = {0, 1, v / 2};
      int128_t limits[] = {0, 1, 2};
      if (which > 2 || magnitude <= limits[which])
        return std::nullopt;
      return Attribute(IntegerAttr::get(i.getType(), candidates[which]));
    }
    if (auto f = dyn_cast_if_present<FloatAttr>(value)) {
      double v = f.getValue(), magnitude = v < 0 ? -v : v;
      double candidates[] = {0.0, 1.0, v / 2};
      double limits[] = {0.0, 1.0, 2.0};
      // An infinity halves to itself: no change, kept for ever.
      if (which > 2 || !(magnitude > limits[which]) || candidates[which] == v)
        return std::nullopt;
      return Attribute(FloatAttr::get(f.getType(), candidates[which]));
    }
    return std::nullopt;
  }

  void collect(Operation *op, const SymbolUseIndex &,
               SmallVectorImpl<StructuralAlternative> &out) const override {
    auto c = dyn_cast<num::ConstOp>(op);
    if (!c)
      return;
    for (unsigned which = 0; which < 3; ++which)
      if (smaller(c, which))
        out.push_back({this, 0, which, 0, /*allowSameSize=*/true});
  }

  LogicalResult apply(Operation *op, const StructuralAlternative &alt) const override {
    auto c = dyn_cast<num::ConstOp>(op);
    std::optional<Attribute> value = c ? smaller(c, alt.index) : std::nullopt;
    if (!value)
      return failure();
    op->setAttr("value", *value);
    return success();
  }

  std::string describe(Operation *, const StructuralAlternative &alt) const override {
    static const char *what[] = {"replace the constant by 0", "replace the constant by 1", "halve the constant"};
    return alt.index < 3 ? what[alt.index] : "?";
  }
};
} // namespace

void vorl::registerStructuralReductionInterfaces(DialectRegistry &registry) {
  registry.addExtension([](VORLContext *ctx) {
    auto attach = [&](StringRef ns, auto make) {
      Dialect *d = ctx->getLoadedDialect(ns);
      if (d && !d->getRegisteredInterface(DialectStructuralReductionInterface::getInterfaceID()))
        d->attachInterface(make(d));
    };
    attach("num", [](Dialect *d) { return std::make_unique<NumStructuralReductions>(d); });
    attach("ctl", [](Dialect *d) { return makeCtlStructuralReductions(d); });
    attach("fn", [](Dialect *d) { return makeFnStructuralReductions(d); });
    attach("wasm", [](Dialect *d) { return makeWasmStructuralReductions(d); });
  });
}
