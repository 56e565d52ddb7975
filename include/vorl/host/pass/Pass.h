//===- Pass.h - The unit of a pass pipeline --------------------*- C++ -*-===//
//
// A Pass runs on one operation at a time. It may be anchored on an op name
// or run on any op; it has options, an identity, and can be cloned (the
// clone starts with default options; copyOptionValuesFrom carries values).
// The virtual operations, in slot order: destructor, getName,
// getDependentDialects, getArgument, getDescription, initializeOptions,
// runOnOperation, initialize, canScheduleOn (name), canScheduleOn (op),
// clonePass, anchor.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_PASS_PASS_H
#define VORL_PASS_PASS_H

#include "vorl/host/ir/Dialect.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/host/pass/PassOptions.h"
#include "vorl/host/support/TypeID.h"

#include <memory>
#include <optional>
#include <string>

namespace vorl {

class OpPassManager;

class Pass {
public:
  virtual ~Pass();

  /// The class name, e.g. "CanonicalizerPass".
  virtual StringRef getName() const = 0;
  virtual void getDependentDialects(DialectRegistry &registry) const;
  /// The name in pipeline text, e.g. "canonicalize".
  virtual StringRef getArgument() const;
  virtual StringRef getDescription() const;
  /// Sets options from option text; reports problems to `errorStream`.
  virtual LogicalResult initializeOptions(StringRef options, raw_ostream &errorStream);
  virtual void runOnOperation() = 0;
  /// Called once per pipeline run, before any runOnOperation.
  virtual LogicalResult initialize(VORLContext *context);
  virtual bool canScheduleOn(RegisteredOperationName opName) const;
  /// False for unregistered ops, else the name form.
  virtual bool canScheduleOn(Operation *op) const;
  virtual std::unique_ptr<Pass> clonePass() const = 0;
  virtual void anchor();

  TypeID getTypeID() const { return passID; }
  /// The op name this pass is anchored on; none: any op.
  const std::optional<std::string> &getOpName() const { return opName; }
  /// The pass as pipeline text: argument{options}.
  void printAsTextualPipeline(raw_ostream &os) const;
  void copyOptionValuesFrom(const Pass *other) { passOptions.copyOptionValuesFrom(other->passOptions); }
  detail::PassOptions &getPassOptions() { return passOptions; }

  /// The op being run on; valid inside runOnOperation.
  Operation *getOperation() const { return currentOp; }
  VORLContext *getContext() const { return currentOp->getContext(); }
  void signalPassFailure() { passFailed = true; }

  /// Runs the pass on `op`; returns whether it failed.
  LogicalResult runOn(Operation *op);

  template <typename DataType, typename OptionParser = cl::parser<DataType>>
  struct Option : public detail::PassOptions::Option<DataType, OptionParser> {
    template <typename... Args>
    Option(Pass &parent, StringRef arg, const Args &...args)
        : detail::PassOptions::Option<DataType, OptionParser>(parent.passOptions, arg, args...) {}
    using detail::PassOptions::Option<DataType, OptionParser>::operator=;
  };
  template <typename DataType, typename OptionParser = cl::parser<DataType>>
  struct ListOption : public detail::PassOptions::ListOption<DataType, OptionParser> {
    template <typename... Args>
    ListOption(Pass &parent, StringRef arg, const Args &...args)
        : detail::PassOptions::ListOption<DataType, OptionParser>(parent.passOptions, arg, args...) {}
    using detail::PassOptions::ListOption<DataType, OptionParser>::operator=;
  };

protected:
  explicit Pass(TypeID passID, std::optional<StringRef> opName = std::nullopt)
      : passID(passID), opName(opName ? std::optional<std::string>(opName->str()) : std::nullopt) {}
  /// For clonePass: the same identity and anchor.
  Pass(const Pass &other) : passID(other.passID), opName(other.opName) {}

private:
  TypeID passID;
  std::optional<std::string> opName;
  detail::PassOptions passOptions;
  Operation *currentOp = nullptr;
  bool passFailed = false;
};

/// A pass on any operation.
template <typename T = void> class OperationPass : public Pass {
protected:
  explicit OperationPass(TypeID passID) : Pass(passID) {}
  OperationPass(const OperationPass &) = default;

public:
  bool canScheduleOn(RegisteredOperationName) const override { return true; }
};

/// A pass with the identity of class PassT; a clone is a new PassT with
/// default options.
template <typename PassT> class PassWrapper : public OperationPass<> {
protected:
  PassWrapper() : OperationPass<>(TypeID::get<PassT>()) {}

public:
  std::unique_ptr<Pass> clonePass() const override { return std::make_unique<PassT>(); }
};

} // namespace vorl

#endif // VORL_PASS_PASS_H
