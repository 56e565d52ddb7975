//===- Context.cpp - Owner of dialects, types and attributes ---------------===//
#include "ContextImpl.h"

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/support/ErrorHandling.h"

#include <cstdlib>

using namespace vorl;
using namespace vorl::detail;

namespace vorl::detail {
/// The newest live context of this thread, for emitError(Location).
thread_local VORLContext *currentContext = nullptr;
// Live contexts in order of construction. The destructor uses it to make the next newest context
// current again.
thread_local std::vector<VORLContext *> contextStack;
} // namespace vorl::detail

VORLContext::VORLContext() : impl(std::make_unique<ContextImpl>(this)) {
  contextStack.push_back(this);
  currentContext = this;
  // Comes last because registering the dialect's operations already needs impl.
  getOrLoadDialect<BuiltinDialect>();
}

// Delegates first, so the builtin dialect is loaded before anything from the registry.
VORLContext::VORLContext(const DialectRegistry &registry) : VORLContext() { loadDialects(registry); }

VORLContext::~VORLContext() {
  // A context may die while tracking is on. It counts once in the global counter whatever its
  // depth, so one decrement is right, and the memory held back is freed here.
  if (impl->erasedTrackingDepth) {
    detail::contextsTrackingErasedOps.fetch_sub(1, std::memory_order_relaxed);
    impl->releaseQuarantine();
  }
  // Removal by value lets contexts die in any order. The stack is per thread, so a context must be
  // destroyed on the thread that created it, or its pointer stays on that thread's stack.
  std::erase(contextStack, this);
  currentContext = contextStack.empty() ? nullptr : contextStack.back();
}

Dialect *VORLContext::getLoadedDialect(StringRef ns) const {
  for (const auto &d : impl->dialects)
    if (d->getNamespace() == ns)
      return d.get();
  return nullptr;
}

std::vector<Dialect *> VORLContext::getLoadedDialects() const {
  std::vector<Dialect *> result;
  for (const auto &d : impl->dialects)
    result.push_back(d.get());
  return result;
}

Dialect *VORLContext::loadDialect(std::unique_ptr<Dialect> dialect) {
  // Taken before the move below empties the unique_ptr.
  Dialect *d = dialect.get();
  impl->dialects.push_back(std::move(dialect));
  // Names interned before the dialect was loaded now belong to it.
  for (auto &[name, nameImpl] : impl->operationNames)
    if (!nameImpl->dialect && OperationName(nameImpl.get()).getDialectNamespace() == d->getNamespace())
      nameImpl->dialect = d;
  return d;
}

void VORLContext::registerOperation(StringRef name, const OperationInfo &info) {
  // Each info gets its own allocation, so the pointer stored in the name stays valid when the
  // vector grows.
  impl->operationInfos.push_back(std::make_unique<OperationInfo>(info));
  // Finds the entry if the name was used before registration, so operation names handed out
  // earlier see the info too.
  OperationName opName(name, this);
  auto *nameImpl = const_cast<OperationNameImpl *>(opName.getImpl());
  if (nameImpl->info)
    report_fatal_error(Twine("operation '") + name + "' registered twice", false);
  nameImpl->info = impl->operationInfos.back().get();
  nameImpl->dialect = info.dialect;
}

std::vector<const OperationInfo *> VORLContext::getRegisteredOperations() const {
  std::vector<const OperationInfo *> result;
  for (const auto &info : impl->operationInfos)
    result.push_back(info.get());
  return result;
}

bool VORLContext::allowsUnregisteredDialects() const { return impl->allowUnregistered; }
void VORLContext::allowUnregisteredDialects(bool allow) { impl->allowUnregistered = allow; }
DiagnosticEngine &VORLContext::getDiagEngine() { return impl->diagEngine; }

void VORLContext::registerSourceBuffer(StringRef filename, std::shared_ptr<const MemoryBuffer> buffer) {
  // A second buffer for the same filename replaces the first. Pointers from getSourceBuffer() do
  // not keep a buffer alive, so they may dangle after a replacement or release.
  impl->sourceBuffers[filename.str()] = std::move(buffer);
}

void VORLContext::releaseSourceBuffers() { impl->sourceBuffers.clear(); }

const MemoryBuffer *VORLContext::getSourceBuffer(StringRef filename) const {
  auto it = impl->sourceBuffers.find(filename.str());
  return it == impl->sourceBuffers.end() ? nullptr : it->second.get();
}

//===----------------------------------------------------------------------===//
// Operation names
//===----------------------------------------------------------------------===//

OperationName::OperationName(StringRef name, VORLContext *context) {
  auto &names = context->getImpl().operationNames;
  // Interns the name: one entry per spelling in each context, created even when no such operation
  // is registered.
  auto &slot = names[name.str()];
  if (!slot) {
    slot = std::make_unique<OperationNameImpl>();
    slot->name = name.str();
    slot->context = context;
    // The namespace is the text before the first dot, "builtin" for "builtin.module". The dialect
    // stays null if it is not loaded yet; loadDialect fills it in later.
    slot->dialect = context->getLoadedDialect(name.split('.').first);
    slot->info = nullptr;
  }
  impl = slot.get();
}

StringRef OperationName::getDialectNamespace() const { return getStringRef().split('.').first; }

std::optional<RegisteredOperationName> RegisteredOperationName::lookup(StringRef name, VORLContext *context) {
  auto &names = context->getImpl().operationNames;
  // Uses find so that a mere query does not intern the name. A name that is interned but not
  // registered also gives nullopt.
  auto it = names.find(name.str());
  if (it == names.end() || !it->second->info)
    return std::nullopt;
  return RegisteredOperationName(OperationName(it->second.get()));
}

//===----------------------------------------------------------------------===//
// Dialects
//===----------------------------------------------------------------------===//

DialectInterface::~DialectInterface() = default;

Dialect::Dialect(StringRef name, VORLContext *context) : name(name.str()), context(context) {}
Dialect::~Dialect() = default;

// The default builds no constant and returns null; dialects that have constants override it.
Operation *Dialect::materializeConstant(OpBuilder &, Attribute, Type, Location) { return nullptr; }

DialectInterface *Dialect::getRegisteredInterface(TypeID id) const {
  for (const auto &i : interfaces)
    if (i->getID() == id)
      return i.get();
  return nullptr;
}

void Dialect::addOperation(StringRef opName, OperationInfo info) {
  // info is a by-value copy, so the owning dialect can be set without touching the caller's
  // object.
  info.dialect = this;
  context->registerOperation(opName, info);
}

void Dialect::addInterface(std::unique_ptr<DialectInterface> interface) {
  interfaces.push_back(std::move(interface));
}

void DialectRegistry::loadAll(VORLContext *context) const {
  // Extensions run after all the dialect constructors, so they can rely on the dialects those
  // load.
  for (const auto &[name, ctor] : constructors)
    ctor(context);
  for (const auto &extension : extensions)
    extension(context);
}

// Counts contexts with tracking on, not nested begin calls.
std::atomic<unsigned> detail::contextsTrackingErasedOps{0};

void VORLContext::beginTrackingErasedOperations() {
  // Only the step from depth 0 to 1 changes the global count.
  if (impl->erasedTrackingDepth++ == 0)
    detail::contextsTrackingErasedOps.fetch_add(1, std::memory_order_relaxed);
}

void VORLContext::endTrackingErasedOperations() {
  // An end without a begin is ignored. After two begins, the first end leaves depth 1 and returns;
  // the second reaches 0 and releases the memory.
  if (impl->erasedTrackingDepth == 0 || --impl->erasedTrackingDepth)
    return;
  detail::contextsTrackingErasedOps.fetch_sub(1, std::memory_order_relaxed);
  impl->releaseQuarantine();
}

// Keeps the memory of an erased op allocated, so that no new op can get the same address and be
// mistaken for the erased one by wasErased(). The memory must come from malloc, because
// releaseQuarantine() passes it to free.
void detail::ContextImpl::quarantine(const Operation *op, char *memory, size_t size) {
  erasedOperations.insert(op, true);
  quarantined.push_back({memory, size});
  VORL_POISON(memory, size);
}

void detail::ContextImpl::releaseQuarantine() {
  for (auto [memory, size] : quarantined) {
    // The poison is lifted before the block goes back to the allocator, which may write to it or
    // reuse it.
    VORL_UNPOISON(memory, size);
    std::free(memory);
  }
  quarantined.clear();
  // Once freed, the addresses can belong to new ops, so the record of erased ones must go as well.
  erasedOperations = DenseMap<const Operation *, bool>();
}

void VORLContext::releaseErasedOperations() {
  // Under nested tracking nothing is released, since an outer scope may still ask about ops erased
  // earlier.
  if (impl->erasedTrackingDepth <= 1)
    impl->releaseQuarantine();
}

bool VORLContext::isTrackingErasedOperations() const { return impl->erasedTrackingDepth; }

bool VORLContext::wasErased(const Operation *op) const { return impl->erasedOperations.contains(op); }

void VORLContext::setExtension(TypeID id, void *extension) {
  // Holds one pointer per id. Setting it again replaces the old pointer without freeing what it
  // points to.
  for (auto &[key, value] : impl->extensions)
    if (key == id) {
      value = extension;
      return;
    }
  impl->extensions.push_back({id, extension});
}

void *VORLContext::getExtension(TypeID id) const {
  for (const auto &[key, value] : impl->extensions)
    if (key == id)
      return value;
  return nullptr;
}
