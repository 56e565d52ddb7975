//===- ReductionNode.h - One candidate variant of a region -----*- C++ -*-===//
//
// A ReductionNode owns a complete copy of the module and names, by ranges of
// top-level operation indices, which operations of one region of that copy
// the variant keeps. Once edited and tested it records the verdict and the
// size, and on request creates children by dropping or halving its ranges.
// Nodes of one tree live in one typed arena, which destroys them together.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_REDUCTIONNODE_H
#define VORL_REDUCER_REDUCTIONNODE_H

#include "vorl/reducer/Tester.h"

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/support/Allocator.h"

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace vorl {

/// The half-open interval [first, second) of top-level operation indices of
/// one region, counted from 0 over all its blocks in order.
using Range = std::pair<int, int>;

/// How the reduction tree is walked.
enum TraversalMode : unsigned { SinglePath = 0 };

class ReductionNode {
public:
  template <TraversalMode mode> class iterator;

  /// A node with `parent` (null for a root, which then is its own parent)
  /// that keeps `ranges`. A child takes a copy of its parent's copy at once;
  /// a root gets one when its creator calls initialize().
  ReductionNode(ReductionNode *parent, const std::vector<Range> &ranges,
                SpecificBumpPtrAllocator<ReductionNode> &allocator);
  ReductionNode(const ReductionNode &) = delete;
  ReductionNode &operator=(const ReductionNode &) = delete;
  ~ReductionNode();

  ModuleOp getModuleCopy() const { return moduleCopy.get(); }
  Region &getRegionInCopy() const { return *regionInCopy; }
  ReductionNode *getParentNode() const { return parentNode; }
  size_t getModuleSize() const { return moduleSize; }
  Tester::Interestingness getVerdict() const { return verdict; }
  ArrayRef<Range> getCurrentRanges() const { return currentRanges; }
  ArrayRef<Range> getInitialRanges() const { return initialRanges; }
  ArrayRef<ReductionNode *> getGeneratedVariants() const { return generatedVariants; }

  /// Replaces the node's copy by a fresh clone of `module` and finds
  /// `region` (which must be in it and have a block) in the clone.
  LogicalResult initialize(ModuleOp module, Region &region);

  /// Records a test result. A node that is not interesting drops its copy;
  /// an interesting one re-bases its working ranges on its edited copy.
  void update(std::pair<Tester::Interestingness, size_t> result);

  /// Creates children and returns those made by this call: by dropping each
  /// range (a node with several ranges and no children yet), else by halving
  /// its shortest range. A node that holds no copy makes none.
  ArrayRef<ReductionNode *> generateNewVariants();

  /// The kept-ranges lists of the children generateNewVariants makes for a
  /// node with `ranges` (that has children already, or not), without making
  /// them; `halved` gets the index of the range halved, if one is.
  static std::vector<std::vector<Range>> variantRanges(ArrayRef<Range> ranges, bool hasChildren,
                                                       std::optional<size_t> *halved = nullptr);

  /// Splits `ranges[index]` into its two halves, in place (as a node's own
  /// ranges split when it halves one for its children).
  static void halveRange(std::vector<Range> &ranges, size_t index);

  /// The number of top-level operations of `region`, over all its blocks.
  static int countOps(Region &region);

  /// Module copies held by nodes of this process: alive now, and the most
  /// alive at once since the start (for memory statistics).
  struct CopyCounts {
    size_t live = 0, peak = 0;
  };
  static CopyCounts getCopyCounts();
  /// Counts a module copy that a search holds outside a node: made
  /// (`held`) or released.
  static void countCopy(bool held);

private:
  void setModuleCopy(Operation *copy);

  ReductionNode *createChild(const std::vector<Range> &ranges);

  OwningOpRef<ModuleOp> moduleCopy;
  Region *regionInCopy = nullptr;
  ReductionNode *parentNode;
  size_t moduleSize;
  Tester::Interestingness verdict;
  std::vector<Range> currentRanges;
  const std::vector<Range> initialRanges;
  std::vector<ReductionNode *> generatedVariants;
  SpecificBumpPtrAllocator<ReductionNode> &nodeArena;
};

/// Visits a tree one batch of siblings at a time: when a whole batch is
/// tested, it descends into the smallest interesting sibling if that is
/// smaller than their parent, and otherwise has the parent split further.
template <> class ReductionNode::iterator<SinglePath> {
public:
  /// The end iterator.
  iterator() = default;
  explicit iterator(ReductionNode *root) { pendingNodes.push_back(root); }

  ReductionNode &operator*() const { return *pendingNodes.front(); }
  ReductionNode *operator->() const { return pendingNodes.front(); }
  iterator &operator++() {
    ReductionNode *top = pendingNodes.front();
    pendingNodes.pop_front();
    for (ReductionNode *node : getNeighbors(top))
      pendingNodes.push_back(node);
    return *this;
  }
  bool operator==(const iterator &other) const { return pendingNodes == other.pendingNodes; }
  bool operator!=(const iterator &other) const { return !(*this == other); }

  /// The next batch to visit once `node` has been tested, or nothing.
  static ArrayRef<ReductionNode *> getNeighbors(ReductionNode *node);

  std::deque<ReductionNode *> pendingNodes;
};

} // namespace vorl

#endif // VORL_REDUCER_REDUCTIONNODE_H
