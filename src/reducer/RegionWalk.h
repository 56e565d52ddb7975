//===- RegionWalk.h - The reduction passes' order of regions ---*- C++ -*-===//
#ifndef VORL_SRC_REDUCER_REGIONWALK_H
#define VORL_SRC_REDUCER_REGIONWALK_H

#include "vorl/host/ir/IRMapping.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/host/support/SmallVector.h"

namespace vorl {

/// The order in which the reduction passes visit regions: an op's non-empty
/// regions, then the ops with regions directly inside them, last first, each
/// in the same way. The ops inside an op are taken once all its regions have
/// been handed out, so that they are those left by reducing them.
class RegionWalk {
public:
  explicit RegionWalk(Operation *top) { workList.push_back(top); }

  /// The next region, or null at the end.
  Region *next() {
    for (;;) {
      if (op && regionIndex < op->getNumRegions()) {
        Region &region = op->getRegion(regionIndex++);
        if (!region.empty())
          return &region;
        continue;
      }
      if (op)
        for (Region &region : op->getRegions())
          for (Operation &child : region.getOps())
            if (child.getNumRegions() != 0)
              workList.push_back(&child);
      if (workList.empty())
        return nullptr;
      op = workList.pop_back_val();
      regionIndex = 0;
    }
  }

  /// The same walk over a copy of the IR, or of a part of it (`mapping`
  /// leads from the originals to the copy; what it does not map stays).
  RegionWalk mapped(const IRMapping &mapping) const {
    RegionWalk copy(*this);
    for (Operation *&pending : copy.workList)
      pending = mapOp(pending, mapping);
    if (copy.op)
      copy.op = mapOp(copy.op, mapping);
    return copy;
  }

  /// `region`'s counterpart in a copy of the IR (itself if `mapping` does
  /// not map its op).
  static Region *mapRegion(Region *region, const IRMapping &mapping) {
    Operation *parent = region->getParentOp();
    Operation *to = mapping.lookupOrNull(parent);
    if (!to)
      return region;
    unsigned index = 0;
    while (&parent->getRegion(index) != region)
      ++index;
    return &to->getRegion(index);
  }

  /// `op`'s counterpart in a copy (itself if `mapping` does not map it).
  static Operation *mapOp(Operation *op, const IRMapping &mapping) {
    Operation *to = mapping.lookupOrNull(op);
    return to ? to : op;
  }

private:
  SmallVector<Operation *, 8> workList;
  Operation *op = nullptr;
  unsigned regionIndex = 0;
};

} // namespace vorl

#endif // VORL_SRC_REDUCER_REGIONWALK_H
