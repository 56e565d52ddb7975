//===- PassBases.h - Options and identity of the reduction passes -*- C++ -*-===//
//
// Each base holds its pass's options (in declaration order), the identity
// strings and clonePass; the pass class adds what it does when it runs.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SRC_REDUCER_PASSBASES_H
#define VORL_SRC_REDUCER_PASSBASES_H

#include "vorl/host/pass/Pass.h"
#include "vorl/reducer/Passes.h"
#include "vorl/reducer/Tester.h"

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/ir/Diagnostics.h"

#include <optional>
#include <utility>

namespace vorl::impl {

// Supplies the reduction passes with their identity, options, cloning and tester, leaving the
// derived class to say what running does. Each base takes the derived pass as a template argument,
// so that cloning can call its copy constructor. Copying carries over the pass and tested-pass
// parts, but the options are built anew and bound to the new object, so their values do not come
// along with the constructor. Two bases spell out their strings, while the third reads them from
// an info struct and adds the check that a run starts on an interesting module. The tester is
// built from the current option values, so it should be made after they are set.
template <typename DerivedT> class ReductionTreePassBase : public OperationPass<>, public TestedPass {
public:
  using Base = ReductionTreePassBase;

  ReductionTreePassBase() : OperationPass<>(resolveTypeID()) {}
  /// A clone: the same identity, options constructed afresh.
  ReductionTreePassBase(const ReductionTreePassBase &other) : OperationPass<>(other), TestedPass(other) {}
  ~ReductionTreePassBase() override = default;

  static TypeID resolveTypeID() {
    // Only the address matters, not the value. Each instantiation of the template has its own
    // static, so each derived pass gets a distinct identity that is the same for all its
    // instances.
    static const char id = 0;
    return TypeID::getFromOpaquePointer(&id);
  }
  StringRef getName() const override { return "ReductionTreePass"; }
  void getDependentDialects(DialectRegistry &) const override {}
  StringRef getArgument() const override { return "reduction-tree"; }
  StringRef getDescription() const override { return "Reduce the input with reduction-tree algorithm"; }
  std::unique_ptr<Pass> clonePass() const override {
    // The cast is valid only if `DerivedT` is the class that derives from this base; naming
    // another class there would compile but be undefined.
    return std::make_unique<DerivedT>(*static_cast<const DerivedT *>(this));
  }
  StringRef getTestProgram() const override { return testerName.getValue(); }
  ArrayRef<std::string> getTestArgs() const override { return testerArgs.getValues(); }
  /// The pass's tester, answered by the oracle it was handed.
  Tester makeTester() const { return Tester(getTestProgram(), getTestArgs(), testOracle); }

protected:
  // Options take `*this` to attach themselves to the pass that holds them, which is why they
  // cannot simply be copied from another instance.
  Pass::Option<unsigned> traversalMode{*this, "traversal-mode",
                                       cl::desc("The graph traversal mode, the default is single-path mode"),
                                       cl::init(0u)};
  Pass::Option<std::string> testerName{*this, "test",
                                       cl::desc("The location of the tester which tests the file interestingness")};
  Pass::ListOption<std::string> testerArgs{*this, "test-arg", cl::desc("arguments of the tester")};

};

// Base of the pass that reduces by running an optimisation pipeline. Beyond the tester options it
// takes the pipeline, either as text or as a file.
template <typename DerivedT> class OptReductionPassBase : public OperationPass<>, public TestedPass {
public:
  using Base = OptReductionPassBase;

  OptReductionPassBase() : OperationPass<>(resolveTypeID()) {}
  OptReductionPassBase(const OptReductionPassBase &other) : OperationPass<>(other), TestedPass(other) {}
  ~OptReductionPassBase() override = default;

  static TypeID resolveTypeID() {
    // Kept inside this template so that its address differs from those of the other bases.
    static const char id = 0;
    return TypeID::getFromOpaquePointer(&id);
  }
  StringRef getName() const override { return "OptReductionPass"; }
  void getDependentDialects(DialectRegistry &) const override {}
  StringRef getArgument() const override { return "opt-reduction-pass"; }
  StringRef getDescription() const override {
    return "A wrapper pass that reduces the file with optimization passes";
  }
  std::unique_ptr<Pass> clonePass() const override {
    return std::make_unique<DerivedT>(*static_cast<const DerivedT *>(this));
  }
  StringRef getTestProgram() const override { return testerName.getValue(); }
  ArrayRef<std::string> getTestArgs() const override { return testerArgs.getValues(); }
  /// The pass's tester, answered by the oracle it was handed.
  Tester makeTester() const { return Tester(getTestProgram(), getTestArgs(), testOracle); }

protected:
  // Takes precedence over the file: the pass reads `opt-pass-file` only if this is empty. Planning
  // ahead for an earlier pass looks at this option alone and makes no plan if it is empty.
  Pass::Option<std::string> optPass{*this, "opt-pass",
                                    cl::desc("The optimization passes used for reduction, e.g., symbol-dce")};
  // The contents are trimmed of surrounding whitespace before parsing, so a trailing newline does
  // no harm. A file that cannot be opened fails the pass.
  Pass::Option<std::string> optPassFile{*this, "opt-pass-file",
                                        cl::desc("The file path containing the optimization pipeline definition")};
  Pass::Option<std::string> testerName{*this, "test",
                                       cl::desc("The location of the tester which tests the file interestingness")};
  Pass::ListOption<std::string> testerArgs{*this, "test-arg", cl::desc("arguments of the tester")};
};

/// The shared shape of the passes that only need a test: identity strings
/// from `Info`, options "test" and "test-arg".
template <typename DerivedT, typename Info> class TestedReductionPassBase : public OperationPass<>, public TestedPass {
public:
  using Base = TestedReductionPassBase;

  TestedReductionPassBase() : OperationPass<>(resolveTypeID()) {}
  TestedReductionPassBase(const TestedReductionPassBase &other) : OperationPass<>(other), TestedPass(other) {}
  ~TestedReductionPassBase() override = default;

  static TypeID resolveTypeID() {
    // There is one static for each pair of `DerivedT` and `Info`, so passes sharing this base
    // still have different identities.
    static const char id = 0;
    return TypeID::getFromOpaquePointer(&id);
  }
  // `Info` needs static members `name`, `argument` and `description` that convert to a string
  // reference.
  StringRef getName() const override { return Info::name; }
  void getDependentDialects(DialectRegistry &) const override {}
  StringRef getArgument() const override { return Info::argument; }
  StringRef getDescription() const override { return Info::description; }
  std::unique_ptr<Pass> clonePass() const override {
    return std::make_unique<DerivedT>(*static_cast<const DerivedT *>(this));
  }
  StringRef getTestProgram() const override { return testerName.getValue(); }
  ArrayRef<std::string> getTestArgs() const override { return testerArgs.getValues(); }
  /// The pass's tester, answered by the oracle it was handed.
  Tester makeTester() const { return Tester(getTestProgram(), getTestArgs(), testOracle); }

  /// Sets the options from a record (its `test` and `testArgs`), as the
  /// factory does.
  template <typename Options> void setOptions(Options options) {
    // The record is taken by value, so its string can be moved out without touching the caller's.
    testerName = std::move(options.test);
    testerArgs = ArrayRef<std::string>(options.testArgs);
  }

protected:
  /// The top-level module of the op being run on, if it is one and `tester`
  /// finds it interesting: with its size. Otherwise the error is reported and
  /// the pass marked failed.
  std::optional<std::pair<ModuleOp, size_t>> startOnInterestingModule(const Tester &tester) {
    // Climbs to the outermost op, so a pass run on a function inside a module still tests and
    // returns the whole module. The climb stops at an op that is in no block, or whose block has
    // no parent op.
    Operation *top = getOperation();
    while (top->getBlock() && top->getBlock()->getParentOp())
      top = top->getBlock()->getParentOp();
    ModuleOp module = dyn_cast<ModuleOp>(top);
    if (!module) {
      // The error points at the op the pass was run on, not at the outermost op that turned out
      // not to be a module.
      emitError(getOperation()->getLoc(), getOperation()->getContext()) << "top-level op must be 'builtin.module'";
      signalPassFailure();
      return std::nullopt;
    }
    std::pair<Tester::Interestingness, size_t> initial = tester.isInteresting(module.getOperation());
    // Anything but a clear `Interesting` is refused, since a reduction has to start from an input
    // that already shows the wanted behaviour.
    if (initial.first != Tester::Interesting) {
      InFlightDiagnostic diag = module.emitError();
      diag << "uninterested module will not be reduced";
      diag.report();
      signalPassFailure();
      return std::nullopt;
    }
    // The size comes from the test just made, so the caller has a starting size to compare with
    // and need not print the module again.
    return std::make_pair(module, initial.second);
  }

  Pass::Option<std::string> testerName{*this, "test",
                                       cl::desc("The location of the tester which tests the file interestingness")};
  Pass::ListOption<std::string> testerArgs{*this, "test-arg", cl::desc("arguments of the tester")};
};

// Passed as `Info` to the shared base; the argument string is the name the pass goes by in a
// textual pipeline.
struct DeltaReductionPassInfo {
  static constexpr const char *name = "DeltaReductionPass";
  static constexpr const char *argument = "delta-reduction";
  static constexpr const char *description =
      "Remove ops in sets, forwarding their results, until no single op of a region can go";
};

struct StructuralReductionPassInfo {
  static constexpr const char *name = "StructuralReductionPass";
  static constexpr const char *argument = "structural-reduction";
  static constexpr const char *description =
      "Try the dialects' structural reductions (arguments, results, regions, calls, constants, names) one by one";
};

std::unique_ptr<Pass> createReductionTreePass(ReductionTreePassOptions options);
// Leaves the options at their defaults, to be filled in later, for instance by the pipeline
// parser; the overload below sets them from the record at once.
std::unique_ptr<Pass> createOptReductionPass();
std::unique_ptr<Pass> createOptReductionPass(OptReductionPassOptions options);

} // namespace vorl::impl

#endif // VORL_SRC_REDUCER_PASSBASES_H
