// The bump-pointer arena: slab sizes, separate slabs, DestroyAll.
#include "vorl/host/support/Allocator.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vorl;

TEST(AllocatorTest, SlabSizeDoublesEvery128Slabs) {
  const struct {
    size_t slab, bytes;
  } cases[] = {
      {0, 4096}, {127, 4096}, {128, 8192}, {255, 8192}, {256, 16384}, {128 * 30, 4096ull << 30},
      {128 * 40, 4096ull << 30}, // capped at 2^30 times the base
  };
  for (const auto &c : cases)
    EXPECT_EQ(BumpPtrAllocator::computeSlabSize(c.slab), c.bytes) << "slab " << c.slab;
}

namespace {
/// Fills a 4096-byte slab almost alone: one per slab up to slab 127, two per
/// slab from 128 on, when the slabs are 8192 bytes.
struct Big {
  char bytes[3000];
};
} // namespace

TEST(AllocatorTest, SlabsFollowThePolicyInUse) {
  BumpPtrAllocator arena;
  for (int i = 0; i < 128; ++i)
    arena.Allocate<Big>();
  EXPECT_EQ(arena.getNumSlabs(), 128u);
  EXPECT_EQ(arena.getTotalMemory(), 128u * 4096);
  // Slab 128 is 8192 bytes and takes two.
  arena.Allocate<Big>();
  arena.Allocate<Big>();
  EXPECT_EQ(arena.getNumSlabs(), 129u);
  arena.Allocate<Big>();
  EXPECT_EQ(arena.getNumSlabs(), 130u);
  EXPECT_EQ(arena.getBytesAllocated(), 131u * sizeof(Big));
}

TEST(AllocatorTest, LargeRequestsGetASlabOfTheirOwn) {
  BumpPtrAllocator arena;
  void *small = arena.Allocate(16, 8);
  // 4089 + 8 - 1 = 4096 still fits the threshold; 4090 + 8 - 1 does not.
  arena.Allocate(4089, 8);
  EXPECT_EQ(arena.getNumCustomSlabs(), 0u);
  void *large = arena.Allocate(4090, 8);
  EXPECT_EQ(arena.getNumCustomSlabs(), 1u);
  EXPECT_EQ(arena.getTotalMemory(), 2u * 4096 + 4097);
  void *after = arena.Allocate(16, 8);
  // The normal slab goes on where it was.
  EXPECT_NE(small, large);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(after) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arena.Allocate(1, 16)) % 16, 0u);
  void *big = arena.Allocate(100000, 64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 64, 0u);
  EXPECT_EQ(arena.getNumCustomSlabs(), 2u);
}

namespace {
struct Recorder {
  std::vector<int> *log;
  int id;
  char padding[200];
  Recorder(std::vector<int> *log, int id) : log(log), id(id) {}
  ~Recorder() { log->push_back(id); }
};
struct Huge {
  std::vector<int> *log;
  int id;
  char padding[5000];
  Huge(std::vector<int> *log, int id) : log(log), id(id) {}
  ~Huge() { log->push_back(id); }
};
} // namespace

TEST(AllocatorTest, DestroyAllDestroysEachObjectOnceInAllocationOrder) {
  std::vector<int> log;
  {
    SpecificBumpPtrAllocator<Recorder> arena;
    const int count = 1000; // many slabs, the last one partly filled
    for (int i = 0; i < count; ++i)
      new (arena.Allocate()) Recorder(&log, i);
    EXPECT_GT(arena.getAllocator().getNumSlabs(), 1u);
    arena.DestroyAll();
    ASSERT_EQ(log.size(), size_t(count));
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(log[i], i);
    // One empty current slab is left, and it is reused.
    EXPECT_EQ(arena.getAllocator().getNumSlabs(), 1u);
    EXPECT_EQ(arena.getAllocator().getTotalMemory(), 4096u);
    log.clear();
    new (arena.Allocate()) Recorder(&log, 7);
    EXPECT_EQ(arena.getAllocator().getNumSlabs(), 1u);
  }
  EXPECT_EQ(log, std::vector<int>{7}); // the destructor destroys what is left
}

TEST(AllocatorTest, DestroyAllCoversSeparateSlabsAfterNormalOnes) {
  std::vector<int> log;
  SpecificBumpPtrAllocator<Huge> arena;
  for (int i = 0; i < 3; ++i)
    new (arena.Allocate()) Huge(&log, i);
  EXPECT_EQ(arena.getAllocator().getNumCustomSlabs(), 3u);
  EXPECT_EQ(arena.getAllocator().getNumSlabs(), 0u);
  arena.DestroyAll();
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(arena.getAllocator().getNumCustomSlabs(), 0u);
  arena.DestroyAll(); // nothing left: destroys nothing
  EXPECT_EQ(log.size(), 3u);
}

TEST(AllocatorTest, EmptyArenaDestroysNothing) {
  SpecificBumpPtrAllocator<Recorder> arena;
  arena.DestroyAll();
  EXPECT_EQ(arena.getAllocator().getNumSlabs(), 0u);
}
