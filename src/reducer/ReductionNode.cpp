//===- ReductionNode.cpp - One candidate variant of a region ---------------===//
#include "vorl/reducer/ReductionNode.h"

#include "vorl/host/ir/IRMapping.h"

#include <algorithm>
#include <atomic>

using namespace vorl;

int ReductionNode::countOps(Region &region) {
  int n = 0;
  for (Region::OpIterator it(&region, false), end(&region, true); it != end; ++it)
    ++n;
  return n;
}

static std::atomic<size_t> liveCopies{0}, peakCopies{0};

ReductionNode::CopyCounts ReductionNode::getCopyCounts() { return {liveCopies.load(), peakCopies.load()}; }

void ReductionNode::countCopy(bool held) {
  if (!held) {
    --liveCopies;
    return;
  }
  size_t live = ++liveCopies, peak = peakCopies.load();
  while (live > peak && !peakCopies.compare_exchange_weak(peak, live)) {
  }
}

/// Holds `copy` (or nothing) instead of the current copy, keeping count.
void ReductionNode::setModuleCopy(Operation *copy) {
  if (copy)
    countCopy(true);
  if (moduleCopy)
    countCopy(false);
  moduleCopy.reset(copy ? ModuleOp(copy) : ModuleOp());
}

ReductionNode::ReductionNode(ReductionNode *parent, const std::vector<Range> &ranges,
                             SpecificBumpPtrAllocator<ReductionNode> &allocator)
    : parentNode(parent ? parent : this), moduleSize(~size_t(0)), verdict(Tester::Untested),
      currentRanges(ranges), initialRanges(ranges), nodeArena(allocator) {
  if (parent)
    (void)initialize(parent->getModuleCopy(), parent->getRegionInCopy());
}

// The members go in reverse order: the three lists, then the copy if held.
ReductionNode::~ReductionNode() {
  if (moduleCopy)
    --liveCopies;
}

LogicalResult ReductionNode::initialize(ModuleOp module, Region &region) {
  IRMapping mapping;
  Operation *clone = module.getOperation()->clone(mapping, Operation::CloneOptions::all());
  setModuleCopy(clone); // the old copy, if any, goes after the clone is made
  regionInCopy = mapping.lookup(&region.front())->getParent();
  return success();
}

void ReductionNode::update(std::pair<Tester::Interestingness, size_t> result) {
  verdict = result.first;
  moduleSize = result.second;
  if (verdict != Tester::Interesting) {
    setModuleCopy(nullptr);
    regionInCopy = nullptr;
    return;
  }
  currentRanges.clear();
  currentRanges.push_back({0, countOps(*regionInCopy)});
}

ReductionNode *ReductionNode::createChild(const std::vector<Range> &ranges) {
  ReductionNode *child = new (nodeArena.Allocate()) ReductionNode(this, ranges, nodeArena);
  generatedVariants.push_back(child);
  return child;
}

std::vector<std::vector<Range>> ReductionNode::variantRanges(ArrayRef<Range> ranges, bool hasChildren,
                                                             std::optional<size_t> *halved) {
  std::vector<std::vector<Range>> result;
  if (ranges.empty())
    return result;
  if (!hasChildren && ranges.size() > 1) {
    // Drop each range in turn, with every range equal to it.
    for (const Range &dropped : ranges) {
      std::vector<Range> kept;
      for (const Range &r : ranges)
        if (r != dropped)
          kept.push_back(r);
      result.push_back(std::move(kept));
    }
    return result;
  }
  // Halve the shortest range; the first of equal lengths wins.
  size_t chosen = 0;
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].second - ranges[i].first < ranges[chosen].second - ranges[chosen].first)
      chosen = i;
  Range range = ranges[chosen];
  if (range.second - range.first < 2)
    return result;
  int mid = (range.first + range.second) / 2;
  std::vector<Range> left(ranges.begin(), ranges.end()), right = left;
  left[chosen] = {range.first, mid};
  right[chosen] = {mid, range.second};
  result.push_back(std::move(left));
  result.push_back(std::move(right));
  if (halved)
    *halved = chosen;
  return result;
}

void ReductionNode::halveRange(std::vector<Range> &ranges, size_t index) {
  Range range = ranges[index];
  int mid = (range.first + range.second) / 2;
  ranges[index] = {range.first, mid};
  ranges.insert(ranges.begin() + ptrdiff_t(index) + 1, Range{mid, range.second});
}

ArrayRef<ReductionNode *> ReductionNode::generateNewVariants() {
  // Variants are clones of this node's copy: without one there is nothing
  // to make them from (a root that tested uninteresting the second time).
  if (!moduleCopy || currentRanges.empty())
    return {};
  size_t firstNew = generatedVariants.size();
  std::optional<size_t> halved;
  for (const std::vector<Range> &kept : variantRanges(currentRanges, !generatedVariants.empty(), &halved))
    createChild(kept);
  if (halved)
    halveRange(currentRanges, *halved); // the node's own ranges split the same way
  return ArrayRef<ReductionNode *>(generatedVariants).drop_front(firstNew);
}

ArrayRef<ReductionNode *> ReductionNode::iterator<SinglePath>::getNeighbors(ReductionNode *node) {
  ReductionNode *parent = node->getParentNode();
  ArrayRef<ReductionNode *> siblings = parent->getGeneratedVariants();
  // Only the last of a batch to be tested makes the next batch.
  for (ReductionNode *sibling : siblings)
    if (sibling->getVerdict() == Tester::Untested)
      return {};
  ReductionNode *smallest = nullptr;
  for (ReductionNode *sibling : siblings)
    if (sibling->getVerdict() == Tester::Interesting &&
        (!smallest || sibling->getModuleSize() < smallest->getModuleSize()))
      smallest = sibling;
  if (smallest && smallest->getModuleSize() < parent->getModuleSize())
    return smallest->generateNewVariants();
  return parent->generateNewVariants();
}
