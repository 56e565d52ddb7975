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

#include <utility>
#include <vector>

namespace vorl {

/// Values and ops are mapped in bulk (a clone maps everything it copies):
/// new pairs are appended to a list and go into the hash table only when a
/// lookup of their kind needs it, so a caller that looks up only blocks
/// never pays for hashing every value and op. Since a lookup may do that
/// work, one IRMapping is used by one thread at a time, lookups included.
class IRMapping {
public:
  void map(Value from, Value to) { newValues.push_back({from.getImpl(), to.getImpl()}); }
  void map(ValueRange from, ValueRange to) {
    for (size_t i = 0, e = from.size(); i < e; ++i)
      map(from[i], to[i]);
  }
  void map(Block *from, Block *to) { blocks[from] = to; }
  void map(const Operation *from, Operation *to) { newOps.push_back({from, to}); }

  /// The mapping of `from`, or null.
  Value lookupOrNull(Value from) const { return Value(valueTable().lookup(from.getImpl())); }
  /// The mapping of `from`, or `from` itself.
  Value lookupOrDefault(Value from) const {
    detail::ValueImpl *const *to = valueTable().lookupPtr(from.getImpl());
    return to ? Value(*to) : from;
  }
  Value lookup(Value from) const { return lookupOrNull(from); }
  Block *lookupOrNull(Block *from) const { return blocks.lookup(from); }
  Block *lookupOrDefault(Block *from) const {
    Block *const *to = blocks.lookupPtr(from);
    return to ? *to : from;
  }
  Block *lookup(Block *from) const { return lookupOrNull(from); }
  Operation *lookupOrNull(const Operation *from) const { return opTable().lookup(from); }
  Operation *lookup(const Operation *from) const { return lookupOrNull(from); }

  bool contains(Value from) const { return valueTable().contains(from.getImpl()); }
  bool contains(Block *from) const { return blocks.contains(from); }
  bool contains(const Operation *from) const { return opTable().contains(from); }
  void erase(Value from) { valueTable().erase(from.getImpl()); }
  void clear() {
    values.clear();
    newValues.clear();
    blocks.clear();
    ops.clear();
    newOps.clear();
  }
  void reserveValues(size_t n) { newValues.reserve(newValues.size() + n); }
  /// Makes room for this many more values, blocks and ops.
  void reserve(size_t numValues, size_t numBlocks, size_t numOps) {
    newValues.reserve(newValues.size() + numValues);
    blocks.reserve(blocks.size() + numBlocks);
    newOps.reserve(newOps.size() + numOps);
  }
  size_t getNumMappedValues() const { return valueTable().size(); }

private:
  template <typename K, typename V>
  static DenseMap<K, V> &settle(DenseMap<K, V> &table, std::vector<std::pair<K, V>> &pending) {
    if (!pending.empty()) {
      table.reserve(table.size() + pending.size());
      for (auto &[from, to] : pending) // in order: a later mapping wins
        table[from] = to;
      if (pending.capacity() > 4096)
        pending = {}; // a clone's worth: give it back
      else
        pending.clear();
    }
    return table;
  }
  DenseMap<detail::ValueImpl *, detail::ValueImpl *> &valueTable() const { return settle(values, newValues); }
  DenseMap<const Operation *, Operation *> &opTable() const { return settle(ops, newOps); }

  mutable DenseMap<detail::ValueImpl *, detail::ValueImpl *> values;
  mutable std::vector<std::pair<detail::ValueImpl *, detail::ValueImpl *>> newValues;
  DenseMap<Block *, Block *> blocks;
  mutable DenseMap<const Operation *, Operation *> ops;
  mutable std::vector<std::pair<const Operation *, Operation *>> newOps;
};

} // namespace vorl

#endif // VORL_IR_IRMAPPING_H
