//===- Context.h - Owner of dialects, types and attributes -----*- C++ -*-===//
//
// The context owns everything that IR refers to but does not own itself:
// loaded dialects, uniqued types and attributes, interned operation names,
// the diagnostic engine, and the source buffers that diagnostics quote. It
// must outlive all IR built in it.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_CONTEXT_H
#define VORL_IR_CONTEXT_H

#include "vorl/host/ir/Dialect.h"
#include "vorl/host/support/StringRef.h"
#include "vorl/host/support/TypeID.h"

#include <memory>
#include <vector>

namespace vorl {

class DiagnosticEngine;
class MemoryBuffer;
class Operation;

namespace detail {
struct ContextImpl;
}

class VORLContext {
public:
  /// A context with the builtin dialect loaded.
  VORLContext();
  explicit VORLContext(const DialectRegistry &registry);
  ~VORLContext();
  VORLContext(const VORLContext &) = delete;
  VORLContext &operator=(const VORLContext &) = delete;

  /// Loads dialect D (with static getDialectNamespace()) if not loaded yet.
  template <typename D> D *getOrLoadDialect() {
    if (Dialect *d = getLoadedDialect(D::getDialectNamespace()))
      return static_cast<D *>(d);
    return static_cast<D *>(loadDialect(std::unique_ptr<Dialect>(new D(this))));
  }
  template <typename... Ds> void loadDialect() { (getOrLoadDialect<Ds>(), ...); }
  void loadDialects(const DialectRegistry &registry) { registry.loadAll(this); }
  Dialect *getLoadedDialect(StringRef ns) const;
  /// In the order they were loaded.
  std::vector<Dialect *> getLoadedDialects() const;

  bool allowsUnregisteredDialects() const;
  void allowUnregisteredDialects(bool allow = true);

  DiagnosticEngine &getDiagEngine();

  /// Keeps `buffer` so that diagnostics in `filename` can show the line.
  void registerSourceBuffer(StringRef filename, std::shared_ptr<const MemoryBuffer> buffer);
  const MemoryBuffer *getSourceBuffer(StringRef filename) const;
  /// Lets the buffers go (a big input's text once it is parsed): later
  /// diagnostics give the location without the line.
  void releaseSourceBuffers();

  /// One non-owning pointer per identity that a layer above the IR attaches
  /// to the context (the reducer's test oracle, for one); null when none is.
  void setExtension(TypeID id, void *extension);
  void *getExtension(TypeID id) const;

  /// A debug aid: between begin and end (which nest), the memory of erased
  /// operations is kept until the end (and poisoned under the address
  /// sanitizer), so that verifyUseLists() can tell that an op still linked
  /// into the IR was erased without touching it.
  void beginTrackingErasedOperations();
  void endTrackingErasedOperations();
  /// Frees what tracking kept so far (once a check found none of it still
  /// linked); tracking goes on. Within nested tracking (a pass manager run
  /// from inside a pass) it frees nothing: the outer IR is not checked yet.
  void releaseErasedOperations();
  bool isTrackingErasedOperations() const;
  /// Whether `op` was erased while tracking.
  bool wasErased(const Operation *op) const;

  detail::ContextImpl &getImpl() { return *impl; }

  /// Used by Dialect; takes ownership.
  Dialect *loadDialect(std::unique_ptr<Dialect> dialect);
  /// Every registered op's description, in registration order.
  std::vector<const OperationInfo *> getRegisteredOperations() const;
  /// Used by Dialect to register one op.
  void registerOperation(StringRef name, const OperationInfo &info);

private:
  std::unique_ptr<detail::ContextImpl> impl;
};

template <typename D> void DialectRegistry::insertOne() {
  insert(D::getDialectNamespace(), [](VORLContext *ctx) -> Dialect * { return ctx->getOrLoadDialect<D>(); });
}

} // namespace vorl

#endif // VORL_IR_CONTEXT_H
