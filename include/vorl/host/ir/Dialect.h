//===- Dialect.h - A namespace of operations -------------------*- C++ -*-===//
//
// A Dialect owns the registered operations of one namespace, its dialect
// interfaces, and how it turns a constant attribute back into an operation.
// Dialects are loaded into a context and live as long as it.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_DIALECT_H
#define VORL_IR_DIALECT_H

#include "vorl/host/ir/Location.h"
#include "vorl/host/ir/OperationName.h"
#include "vorl/host/support/TypeID.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorl {

class OpBuilder;
class Dialect;

/// An interface that a dialect implements for generic code to call; found
/// by the interface's TypeID.
class DialectInterface {
public:
  virtual ~DialectInterface();
  Dialect *getDialect() const { return dialect; }
  TypeID getID() const { return id; }

protected:
  DialectInterface(Dialect *dialect, TypeID id) : dialect(dialect), id(id) {}

private:
  Dialect *dialect;
  TypeID id;
};

class Dialect {
public:
  virtual ~Dialect();
  StringRef getNamespace() const { return name; }
  VORLContext *getContext() const { return context; }

  /// Builds an op producing `value` of `type`, or returns null if the
  /// dialect cannot.
  virtual Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type, Location loc);

  /// Attaches an interface from outside the dialect (a registry extension).
  void attachInterface(std::unique_ptr<DialectInterface> interface) { addInterface(std::move(interface)); }

  /// The interface with identity `id`, or null.
  DialectInterface *getRegisteredInterface(TypeID id) const;
  template <typename T> T *getRegisteredInterface() const {
    return static_cast<T *>(getRegisteredInterface(T::getInterfaceID()));
  }

protected:
  Dialect(StringRef name, VORLContext *context);

  /// Registers op classes (each with getOperationName() and
  /// attachInfo(OperationInfo&)).
  template <typename... Ops> void addOperations() { (addOperation<Ops>(), ...); }
  void addOperation(StringRef opName, OperationInfo info);
  void addInterface(std::unique_ptr<DialectInterface> interface);
  template <typename T, typename... Args> void addInterface(Args &&...args) {
    addInterface(std::make_unique<T>(this, std::forward<Args>(args)...));
  }

private:
  template <typename Op> void addOperation() {
    OperationInfo info;
    info.typeID = TypeID::get<Op>();
    info.dialect = this;
    Op::attachInfo(info);
    addOperation(Op::getOperationName(), info);
  }

  std::string name;
  VORLContext *context;
  std::vector<std::unique_ptr<DialectInterface>> interfaces;
};

/// Named dialect constructors, so that tools and passes can say which
/// dialects they need without loading them.
class DialectRegistry {
public:
  using Constructor = std::function<Dialect *(VORLContext *)>;
  template <typename... Ds> void insert() { (insertOne<Ds>(), ...); }
  void insert(StringRef name, Constructor ctor) { constructors.emplace(name.str(), std::move(ctor)); }
  /// Runs `extension` on every context the registry loads, after loading
  /// (to attach interfaces that live outside a dialect's own library).
  void addExtension(std::function<void(VORLContext *)> extension) { extensions.push_back(std::move(extension)); }
  /// Loads every dialect of the registry into `context`, then runs the extensions.
  void loadAll(VORLContext *context) const;
  const std::map<std::string, Constructor> &getConstructors() const { return constructors; }

private:
  template <typename D> void insertOne();
  std::map<std::string, Constructor> constructors;
  std::vector<std::function<void(VORLContext *)>> extensions;
};

} // namespace vorl

#endif // VORL_IR_DIALECT_H
