//===- PassManager.h - Running pipelines of passes -------------*- C++ -*-===//
//
// An OpPassManager holds passes and nested managers for one op name. A
// nested manager runs on every op of its name found directly in the regions
// of the op its parent runs on. With explicit nesting a pass that cannot
// run on the anchor is an error; with implicit nesting a pass anchored on
// another op name gets a nested manager of its own.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_PASS_PASSMANAGER_H
#define VORL_PASS_PASSMANAGER_H

#include "vorl/host/pass/Pass.h"
#include "vorl/host/support/STLFunctionalExtras.h"

#include <memory>
#include <string>
#include <vector>

namespace vorl {

/// Hooks around every pass run, for printing, timing and verification.
class PassInstrumentation {
public:
  virtual ~PassInstrumentation();
  virtual void runBeforePass(Pass *pass, Operation *op) { (void)pass, (void)op; }
  virtual void runAfterPass(Pass *pass, Operation *op) { (void)pass, (void)op; }
  virtual void runAfterPassFailed(Pass *pass, Operation *op) { (void)pass, (void)op; }
};

class OpPassManager {
public:
  enum class Nesting { Implicit = 0, Explicit = 1 };

  OpPassManager(StringRef anchorName, Nesting nesting = Nesting::Explicit, VORLContext *context = nullptr);
  OpPassManager(OperationName anchor, Nesting nesting = Nesting::Explicit)
      : OpPassManager(anchor.getStringRef(), nesting, anchor.getContext()) {}
  OpPassManager(OpPassManager &&) = default;
  virtual ~OpPassManager();

  StringRef getOpAnchorName() const { return anchorName; }
  Nesting getNesting() const { return nesting; }
  /// The context whose ops the passes will run on, if known.
  VORLContext *getContext() const { return context; }

  /// Adds `pass`. Fails (with a message in `error`) when it cannot run on
  /// the anchor and nesting is explicit.
  LogicalResult addPass(std::unique_ptr<Pass> pass, std::string *error = nullptr);
  /// A nested manager for ops named `opName`.
  OpPassManager &nest(StringRef opName);
  void clear();
  bool empty() const { return elements.empty(); }
  size_t size() const { return elements.size(); }

  /// Calls `fn` on every pass, nested ones included, in pipeline order.
  void forEachPass(function_ref<void(Pass &)> fn);

  /// The pipeline as text: anchor(pass{options},nested(...)).
  void printAsTextualPipeline(raw_ostream &os) const;
  std::string str() const;

protected:
  struct Element {
    std::unique_ptr<Pass> pass;            // either a pass
    std::unique_ptr<OpPassManager> nested; // or a nested manager
  };
  LogicalResult initialize(VORLContext *context);
  void collectDependentDialects(DialectRegistry &registry) const;
  LogicalResult runOn(Operation *op, const std::vector<std::unique_ptr<PassInstrumentation>> &instrumentations,
                      bool verifyEach);
  std::string anchorName;
  Nesting nesting;
  VORLContext *context;
  std::vector<Element> elements;
};

class PassManager : public OpPassManager {
public:
  PassManager(VORLContext *context, StringRef anchorName = "builtin.module", Nesting nesting = Nesting::Explicit)
      : OpPassManager(anchorName, nesting, context) {}
  PassManager(OperationName anchor, Nesting nesting = Nesting::Explicit) : OpPassManager(anchor, nesting) {}

  /// Runs the pipeline on `op`, which must carry the anchor name.
  LogicalResult run(Operation *op);
  /// Verify the op after every pass (off by default).
  void enableVerifier(bool enabled = true) { verifyEach = enabled; }
  void addInstrumentation(std::unique_ptr<PassInstrumentation> instrumentation) {
    instrumentations.push_back(std::move(instrumentation));
  }
private:
  bool verifyEach = false;
  std::vector<std::unique_ptr<PassInstrumentation>> instrumentations;
};

/// Parses pipeline text into `pm`: a comma-separated list of passes
/// (`name` or `name{options}`) and nested pipelines (`op.name(...)`),
/// optionally wrapped in the anchor of `pm`, as in
/// `builtin.module(canonicalize,fn.def(cse),pass{opt=1 list={a b},c})`.
/// Problems are written to `errorStream` with their position.
LogicalResult parsePassPipeline(StringRef pipeline, OpPassManager &pm, raw_ostream &errorStream);

} // namespace vorl

#endif // VORL_PASS_PASSMANAGER_H
