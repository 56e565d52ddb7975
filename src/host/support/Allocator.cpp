//===- Allocator.cpp - Bump-pointer arenas ---------------------------------===//
#include "vorl/host/support/Allocator.h"

using namespace vorl;

// Supplies arena memory from two kinds of slab: normal ones that `cur` and `end` move through, and
// custom ones made for a single request. Slabs come from aligned operator new and must go back
// through the matching aligned delete, hence the pair of helpers. A reset keeps just the first
// normal slab.
static char *newSlab(size_t size) {
  return static_cast<char *>(
      ::operator new(size, std::align_val_t(BumpPtrAllocator::slabAlignment)));
}

static void deleteSlab(char *slab) {
  ::operator delete(slab, std::align_val_t(BumpPtrAllocator::slabAlignment));
}

BumpPtrAllocator::~BumpPtrAllocator() {
  for (const Slab &s : slabs)
    deleteSlab(s.begin);
  for (const Slab &s : customSlabs)
    deleteSlab(s.begin);
}

void BumpPtrAllocator::startNewSlab() {
  // Note how far the old slab was filled before `cur` leaves it.
  if (!slabs.empty())
    slabs.back().fillEnd = cur;
  size_t size = computeSlabSize(slabs.size());
  char *slab = newSlab(size);
  slabs.push_back({slab, size, slab});
  cur = slab;
  end = slab + size;
}

void *BumpPtrAllocator::allocateCustomSlab(size_t size, size_t paddedSize, size_t alignment) {
  char *slab = newSlab(paddedSize);
  // paddedSize must cover `size` plus whatever this alignment skips.
  char *aligned = alignUp(slab, alignment);
  customSlabs.push_back({slab, paddedSize, aligned + size});
  return aligned;
}

void BumpPtrAllocator::Reset() {
  for (const Slab &s : customSlabs)
    deleteSlab(s.begin);
  customSlabs.clear();
  bytesAllocated = 0;
  if (slabs.empty())
    return;
  for (size_t i = 1; i < slabs.size(); ++i)
    deleteSlab(slabs[i].begin);
  slabs.truncate(1);
  // Rewinding hands the same memory out again, so earlier pointers into it must be dead.
  cur = slabs[0].begin;
  end = cur + slabs[0].size;
  slabs[0].fillEnd = cur;
}

size_t BumpPtrAllocator::getTotalMemory() const {
  size_t total = 0;
  for (const Slab &s : slabs)
    total += s.size;
  for (const Slab &s : customSlabs)
    total += s.size;
  return total;
}
