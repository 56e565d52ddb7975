//===- DialectInterface.cpp - Finding an interface in every dialect -------===//
#include "vorl/host/ir/DialectInterface.h"

using namespace vorl;

// Gathers, once at construction, the interface of one kind from each loaded dialect that has it,
// and finds them again by dialect; dialects loaded later are not picked up.
DialectInterfaceCollectionBase::DialectInterfaceCollectionBase(VORLContext *context, TypeID interfaceKind,
                                                               StringRef interfaceName)
    : name(interfaceName.str()) {
  for (Dialect *dialect : context->getLoadedDialects())
    if (DialectInterface *found = dialect->getRegisteredInterface(interfaceKind))
      interfaces.push_back(found);
}

DialectInterfaceCollectionBase::~DialectInterfaceCollectionBase() = default;

// Compares dialect addresses one by one; null means that dialect contributed no interface.
const DialectInterface *DialectInterfaceCollectionBase::getInterfaceFor(const Dialect *dialect) const {
  for (const DialectInterface *i : interfaces)
    if (i->getDialect() == dialect)
      return i;
  return nullptr;
}
