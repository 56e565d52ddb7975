//===- IRMapping.h - From original IR to its copy --------------*- C++ -*-===//
//
// Maps values, blocks and operations to their counterparts, typically from
// an original to its clone.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_IRMAPPING_H
#define VORL_IR_IRMAPPING_H

#include "vorl/host/ir/Value.h"
#include "vorl/host/support/DenseMap.h"

namespace vorl {

class IRMapping {
public:
  void map(Value from, Value to) { values[from.getImpl()] = to.getImpl(); }
  void map(ValueRange from, ValueRange to) {
    for (size_t i = 0, e = from.size(); i < e; ++i)
      map(from[i], to[i]);
  }
  void map(Block *from, Block *to) { blocks[from] = to; }
  void map(const Operation *from, Operation *to) { ops[from] = to; }

  /// The mapping of `from`, or null.
  Value lookupOrNull(Value from) const { return Value(values.lookup(from.getImpl())); }
  /// The mapping of `from`, or `from` itself.
  Value lookupOrDefault(Value from) const {
    detail::ValueImpl *const *to = values.lookupPtr(from.getImpl());
    return to ? Value(*to) : from;
  }
  Value lookup(Value from) const { return lookupOrNull(from); }
  Block *lookupOrNull(Block *from) const { return blocks.lookup(from); }
  Block *lookupOrDefault(Block *from) const {
    Block *const *to = blocks.lookupPtr(from);
    return to ? *to : from;
  }
  Block *lookup(Block *from) const { return lookupOrNull(from); }
  Operation *lookupOrNull(const Operation *from) const { return ops.lookup(from); }
  Operation *lookup(const Operation *from) const { return lookupOrNull(from); }

  bool contains(Value from) const { return values.contains(from.getImpl()); }
  bool contains(Block *from) const { return blocks.contains(from); }
  bool contains(const Operation *from) const { return ops.contains(from); }
  void erase(Value from) { values.erase(from.getImpl()); }
  void clear() {
    values.clear();
    blocks.clear();
    ops.clear();
  }
  void reserveValues(size_t n) { values.reserve(n); }
  /// Makes room for this many more values, blocks and ops.
  void reserve(size_t numValues, size_t numBlocks, size_t numOps) {
    values.reserve(values.size() + numValues);
    blocks.reserve(blocks.size() + numBlocks);
    ops.reserve(ops.size() + numOps);
  }
  size_t getNumMappedValues() const { return values.size(); }

private:
  DenseMap<detail::ValueImpl *, detail::ValueImpl *> values;
  DenseMap<Block *, Block *> blocks;
  DenseMap<const Operation *, Operation *> ops;
};

} // namespace vorl

#endif // VORL_IR_IRMAPPING_H
