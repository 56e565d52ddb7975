//===- StandardPasses.cpp - canonicalize, cse, symbol-dce ------------------===//
#include "vorl/host/ir/Context.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/host/rewrite/GreedyPatternRewriteDriver.h"

#include <unordered_map>
#include <unordered_set>

using namespace vorl;

namespace {

//===----------------------------------------------------------------------===//
// canonicalize
//===----------------------------------------------------------------------===//

class CanonicalizerPass : public PassWrapper<CanonicalizerPass> {
public:
  StringRef getName() const override { return "CanonicalizerPass"; }
  StringRef getArgument() const override { return "canonicalize"; }
  StringRef getDescription() const override {
    return "Apply canonicalization patterns and folders, and remove dead pure ops";
  }

  // Gathers the patterns of all registered operations once, so runOnOperation can reuse the frozen
  // set for every op it is given. Operations without a pattern hook are skipped.
  LogicalResult initialize(VORLContext *context) override {
    RewritePatternSet set(context);
    for (const OperationInfo *info : context->getRegisteredOperations())
      if (info->getCanonicalizationPatterns)
        info->getCanonicalizationPatterns(set, context);
    patterns = FrozenRewritePatternSet(std::move(set));
    return success();
  }

  void runOnOperation() override {
    GreedyRewriteConfig config;
    config.strictMode = GreedyRewriteStrictness::AnyOp;
    config.worklistOrder = GreedyWorklistOrder::PostOrder;
    config.maxIterations = maxIterations;
    config.eraseDeadOps = true;
    bool converged = true;
    // Regions are rewritten independently, and one that fails to converge does not stop the next
    // from being processed.
    for (Region &region : getOperation()->getRegions())
      converged &= succeeded(applyPatternsGreedily(region, patterns, config));
    // Running out of iterations is normally tolerated. The driver reports convergence only after a
    // pass that changes nothing, so with max-iterations at 1, IR that needed even one change
    // counts as not converged.
    if (!converged && testConvergence) {
      getOperation()->emitError() << "canonicalize did not converge in " << unsigned(maxIterations)
                                  << " iterations";
      signalPassFailure();
    }
  }

  Option<unsigned> maxIterations{*this, "max-iterations", cl::desc("Passes over the IR before giving up"),
                                 cl::init(10u)};
  Option<bool> testConvergence{*this, "test-convergence",
                               cl::desc("Fail if the IR has not stopped changing after max-iterations passes"),
                               cl::init(false)};

private:
  FrozenRewritePatternSet patterns;
};

//===----------------------------------------------------------------------===//
// cse
//===----------------------------------------------------------------------===//

/// What makes two ops interchangeable.
struct OpKey {
  const Operation *op;
  // Operands are compared by position, so add(a, b) and add(b, a) stay distinct. Regions are not
  // compared; simplifyRegion never makes a key for an op that has them.
  bool operator==(const OpKey &other) const {
    const Operation *a = op, *b = other.op;
    if (a->getName() != b->getName() || a->getAttrDictionary() != b->getAttrDictionary() ||
        a->getNumOperands() != b->getNumOperands() || a->getNumResults() != b->getNumResults())
      return false;
    for (unsigned i = 0; i < a->getNumOperands(); ++i)
      if (a->getOperand(i) != b->getOperand(i))
        return false;
    for (unsigned i = 0; i < a->getNumResults(); ++i)
      if (a->getResult(i).getType() != b->getResult(i).getType())
        return false;
    return true;
  }
};
struct OpKeyHash {
  // Result types are left out, which is allowed: ops differing only there share a hash and are
  // told apart by the equality test.
  size_t operator()(const OpKey &k) const {
    size_t h = std::hash<const void *>()(k.op->getName().getImpl());
    h = h * 31 + std::hash<const void *>()(k.op->getAttrDictionary().getImpl());
    for (Value v : k.op->getOperands())
      h = h * 31 + std::hash<const void *>()(v.getImpl());
    return h;
  }
};

class CSEPass : public PassWrapper<CSEPass> {
public:
  StringRef getName() const override { return "CSEPass"; }
  StringRef getArgument() const override { return "cse"; }
  StringRef getDescription() const override { return "Merge identical pure operations"; }

  void runOnOperation() override {
    // Keys point at ops, so none may be carried over from an earlier run.
    scopes.clear();
    for (Region &region : getOperation()->getRegions())
      simplifyRegion(region);
  }

private:
  using Scope = std::unordered_map<OpKey, Operation *, OpKeyHash>;

  /// An equal op in this block or an enclosing one (within the nearest
  /// isolated op, whose scopes are set aside while it is processed).
  Operation *lookup(const OpKey &key) {
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
      auto found = it->find(key);
      if (found != it->end())
        return found->second;
    }
    return nullptr;
  }

  void simplifyRegion(Region &region) {
    // A block's ops dominate the rest of the block and, through it, the
    // regions nested there. Across blocks nothing is merged.
    for (Block &block : region) {
      scopes.emplace_back();
      for (Operation *op = block.empty() ? nullptr : &block.front(); op;) {
        // Fetched first, because op may be erased below.
        Operation *next = op->getNextNode();
        if (op->getNumRegions()) {
          bool isolated = op->hasTrait(OpTrait::IsolatedFromAbove);
          std::vector<Scope> saved;
          // Swapping with an empty vector hides the outer scopes, since ops inside an isolated op
          // may not use values from outside it. The nested blocks pop what they push, so the
          // second swap restores the outer scopes exactly.
          if (isolated)
            saved.swap(scopes);
          for (Region &nested : op->getRegions())
            simplifyRegion(nested);
          if (isolated)
            saved.swap(scopes);
        } else if (op->hasTrait(OpTrait::Pure) && op->getNumResults()) {
          // The key is built after earlier merges have rewritten the operands, so duplicates
          // cascade in one walk: once b is replaced by an equal a, mul(b, b) reads mul(a, a) and
          // can merge with another mul(a, a).
          OpKey key{op};
          if (Operation *existing = lookup(key)) {
            op->replaceAllUsesWith(existing);
            op->erase();
          } else {
            // Only ops that are kept become keys, so an erased duplicate leaves no dangling entry.
            scopes.back().emplace(key, op);
          }
        }
        op = next;
      }
      scopes.pop_back();
    }
  }

  // One map per block being processed, innermost last.
  std::vector<Scope> scopes;
};

//===----------------------------------------------------------------------===//
// symbol-dce
//===----------------------------------------------------------------------===//

class SymbolDCEPass : public PassWrapper<SymbolDCEPass> {
public:
  StringRef getName() const override { return "SymbolDCEPass"; }
  StringRef getArgument() const override { return "symbol-dce"; }
  StringRef getDescription() const override { return "Erase private symbols that nothing refers to"; }
  // Consulted by the pipeline parser for registered anchors and again by runOn before the pass
  // starts.
  bool canScheduleOn(RegisteredOperationName name) const override { return name.hasTrait(OpTrait::SymbolTable); }

  // Marks what can be reached from the roots, then erases the rest. If public f refers to private
  // g, g stays; two private symbols that refer only to each other both go, because neither is ever
  // reached.
  void runOnOperation() override {
    Operation *table = getOperation();
    std::unordered_map<StringRef, Operation *> symbols;
    std::vector<Operation *> roots; // public symbols and non-symbol ops
    for (Region &region : table->getRegions())
      for (Block &block : region)
        for (Operation &op : block) {
          auto name = op.hasTrait(OpTrait::Symbol) ? op.getAttrOfType<StringAttr>("name") : StringAttr();
          if (name)
            symbols.emplace(name.getValue(), &op);
          // An op that lacks the symbol trait or a string name cannot be referred to, so it is
          // kept and its references count.
          if (!name || !op.hasAttr("private"))
            roots.push_back(&op);
        }
    std::unordered_set<Operation *> live(roots.begin(), roots.end());
    std::vector<Operation *> worklist = roots;
    while (!worklist.empty()) {
      Operation *op = worklist.back();
      worklist.pop_back();
      std::vector<StringRef> refs;
      // References may sit on ops deep inside a symbol's body, so the whole nest is searched.
      op->walk([&](Operation *nested) {
        for (const NamedAttribute &a : nested->getAttrs())
          forEachSymbolRef(a.value, [&](SymbolRefAttr ref) { refs.push_back(ref.getValue()); });
      });
      for (StringRef ref : refs) {
        auto it = symbols.find(ref);
        // Names not defined directly in this table are ignored. The insert succeeds once per op,
        // so reference cycles cannot keep the loop going.
        if (it != symbols.end() && live.insert(it->second).second)
          worklist.push_back(it->second);
      }
    }
    // Erasing waits until marking is complete, as a symbol may be reached late.
    for (auto &[name, op] : symbols)
      if (!live.count(op))
        op->erase();
  }
};
} // namespace

std::unique_ptr<Pass> vorl::createCanonicalizerPass() { return std::make_unique<CanonicalizerPass>(); }
std::unique_ptr<Pass> vorl::createCSEPass() { return std::make_unique<CSEPass>(); }
std::unique_ptr<Pass> vorl::createSymbolDCEPass() { return std::make_unique<SymbolDCEPass>(); }

// Must run before a pipeline text naming these passes is parsed. Running it again merely replaces
// the same three entries.
void vorl::registerStandardPasses() {
  registerPass(createCanonicalizerPass);
  registerPass(createCSEPass);
  registerPass(createSymbolDCEPass);
}
