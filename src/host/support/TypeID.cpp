//===- TypeID.cpp - One identity per C++ type ------------------------------===//
#include "vorl/host/support/TypeID.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

using namespace vorl;

TypeID FallbackTypeIDResolver::registerImplicitTypeID(StringRef name) {
  static std::mutex mutex;
  // Never destroyed, so identities stay valid during static destruction.
  static auto *registry = new std::unordered_map<std::string, std::unique_ptr<char>>();
  std::lock_guard<std::mutex> lock(mutex);
  auto &slot = (*registry)[name.str()];
  if (!slot)
    slot = std::make_unique<char>(0);
  return TypeID::getFromOpaquePointer(slot.get());
}
