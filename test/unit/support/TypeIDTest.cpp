// Type identities, by type and by name.
#include "vorl/host/support/TypeID.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using namespace vorl;

namespace {
// Checks that a type or a registered name has one stable identity, distinct from the others
// compared, even when eight threads register the same name at once.
struct A {};
struct B {};
} // namespace

TEST(TypeIDTest, OnePerTypeAndOnePerName) {
  EXPECT_EQ(TypeID::get<A>(), TypeID::get<A>());
  EXPECT_NE(TypeID::get<A>(), TypeID::get<B>());
  EXPECT_FALSE(TypeID());

  TypeID x = FallbackTypeIDResolver::registerImplicitTypeID("vorl::X");
  EXPECT_EQ(x, FallbackTypeIDResolver::registerImplicitTypeID(std::string("vorl::X")));
  EXPECT_NE(x, FallbackTypeIDResolver::registerImplicitTypeID("vorl::Y"));
  EXPECT_NE(x, TypeID::get<A>());
}

TEST(TypeIDTest, NamesResolveToOneIdentityAcrossThreads) {
  // Sized before the threads start, so each writes its own element and no lock is needed.
  std::vector<const void *> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      seen[i] = FallbackTypeIDResolver::registerImplicitTypeID("vorl::Raced").getAsOpaquePointer();
    });
  for (auto &t : threads)
    t.join();
  // A set drops duplicates, so size 1 means all eight pointers were equal.
  EXPECT_EQ(std::set<const void *>(seen.begin(), seen.end()).size(), 1u);
}
