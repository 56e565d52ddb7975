//===- DialectInterface.h - Finding an interface in every dialect -*- C++ -*-===//
//
// A collection gathers, once, the instances of one dialect interface that
// the context's loaded dialects provide, in the order the dialects were
// loaded; dialects without the interface are skipped.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_DIALECTINTERFACE_H
#define VORL_IR_DIALECTINTERFACE_H

#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Dialect.h"

#include <string>
#include <vector>

namespace vorl {

class DialectInterfaceCollectionBase {
public:
  DialectInterfaceCollectionBase(VORLContext *context, TypeID interfaceKind, StringRef interfaceName);
  virtual ~DialectInterfaceCollectionBase();

  using iterator = std::vector<const DialectInterface *>::const_iterator;
  iterator begin() const { return interfaces.begin(); }
  iterator end() const { return interfaces.end(); }
  size_t size() const { return interfaces.size(); }
  StringRef getInterfaceName() const { return name; }
  /// The instance of `dialect`, or null.
  const DialectInterface *getInterfaceFor(const Dialect *dialect) const;

private:
  std::vector<const DialectInterface *> interfaces;
  std::string name;
};

/// Typed access: T has static getInterfaceID() and getInterfaceName().
template <typename T> class DialectInterfaceCollection : public DialectInterfaceCollectionBase {
public:
  explicit DialectInterfaceCollection(VORLContext *context)
      : DialectInterfaceCollectionBase(context, T::getInterfaceID(), T::getInterfaceName()) {}
  class iterator {
  public:
    explicit iterator(DialectInterfaceCollectionBase::iterator it) : it(it) {}
    const T &operator*() const { return static_cast<const T &>(**it); }
    const T *operator->() const { return static_cast<const T *>(*it); }
    iterator &operator++() {
      ++it;
      return *this;
    }
    bool operator!=(const iterator &o) const { return it != o.it; }
    bool operator==(const iterator &o) const { return it == o.it; }

  private:
    DialectInterfaceCollectionBase::iterator it;
  };
  iterator begin() const { return iterator(DialectInterfaceCollectionBase::begin()); }
  iterator end() const { return iterator(DialectInterfaceCollectionBase::end()); }
};

} // namespace vorl

#endif // VORL_IR_DIALECTINTERFACE_H
