//===- Verifier.h - Checking the IR's invariants ---------------*- C++ -*-===//
//
// verify() checks, for the op and (when recursive) everything nested:
//  - structure: every operand has a value; every successor names a block of
//    the op's own region, which is not the entry block, with as many
//    arguments of the same types as the operands passed to it;
//  - terminators: in the regions of a registered op without NoTerminator,
//    every block is non-empty and ends with a terminator, and a registered
//    terminator is never followed by another op;
//  - SSA: every use is dominated by its definition: an earlier op of the
//    same block, a dominating block of the same region, or an enclosing
//    region, never across an op that is isolated from above;
//  - symbols: names are unique in a symbol table;
//  - each registered op's own verify hook.
// Regions of unregistered ops are not checked for dominance, since their
// meaning is unknown. The walk is iterative, so deep nesting cannot
// overflow the stack. The first failure is reported and ends verification.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_VERIFIER_H
#define VORL_IR_VERIFIER_H

#include "vorl/host/ir/TopLevelChanges.h"
#include "vorl/host/support/DenseMap.h"
#include "vorl/host/support/LogicalResult.h"
#include "vorl/host/support/StringRef.h"

#include <memory>
#include <vector>

namespace vorl {

class Block;
class Operation;

LogicalResult verify(Operation *op, bool verifyRecursively = true);

/// A debug check of the links between values and their uses, for `root` and
/// everything nested: each value defined there has exactly the uses that
/// operands naming it make, its use list holds only operands of ops in the
/// IR, and (while the context tracks erased operations) no op in a block was
/// erased. The first mismatch is reported as an error on the op concerned
/// that names `after`, the pass that ran before, when it is not empty.
/// Nothing it inspects is read before it is known to be alive.
LogicalResult verifyUseLists(Operation *root, StringRef after = StringRef());

/// The checks of a recursive verify(), driven by another walk: call begin()
/// on the root, then, in pre-order and program order, enterBlock() for each
/// block and visit() for each op of it with what enterBlock() returned.
/// Passing every nested op this way checks exactly what verify() checks, in
/// the same order, so the first failure is the same one. The printer uses it
/// to verify and print in one walk.
class IncrementalVerifier {
public:
  IncrementalVerifier();
  ~IncrementalVerifier();
  IncrementalVerifier(const IncrementalVerifier &) = delete;
  IncrementalVerifier &operator=(const IncrementalVerifier &) = delete;

  LogicalResult begin(Operation *root);
  /// Whether the ops of `block` must come after the values they use.
  bool enterBlock(Block *block);
  LogicalResult visit(Operation *op, bool blockIsOrdered);

private:
  class Impl;
  std::unique_ptr<Impl> impl;
};

/// Verification of a module (an op without a parent whose one block holds
/// its top-level ops) edited a few top-level ops at a time. It keeps who
/// defines and who refers to each symbol of the module in its cached state,
/// which must verify. verifyCandidate() checks the module's own hook, the
/// ops an edit touched (recursively, as verify() does), their place in the
/// block, the uniqueness of the names they define, and the symbol uses in
/// untouched ops that refer to a name the edit defined, changed or removed.
/// Which ops use a name is read from the symbol references (SymbolRefAttr,
/// also inside arrays and dictionaries) in their attributes: a symbol-use
/// hook looks up only names it holds that way. It may look at what it finds
/// through its op name, attributes and number and emptiness of regions:
/// uses of an op whose name and those are unchanged are not checked again.
/// Its verdict is verify()'s on the whole module. Where a top-level op has
/// results, operands, successors or regions that are not isolated from
/// above (its validity depends on its neighbours), it verifies the whole
/// module.
class ModuleVerifier {
public:
  ModuleVerifier() = default;
  ModuleVerifier(const ModuleVerifier &) = delete;
  ModuleVerifier &operator=(const ModuleVerifier &) = delete;

  /// Takes `module` as it is now as the cached state: one walk over it.
  void reset(Operation *module);
  /// verify(module) for the module as it is now, where only the top-level
  /// ops in `changes` differ from the cached state.
  LogicalResult verifyCandidate(TopLevelChanges changes);
  /// The module as it is now becomes the cached state (a kept candidate).
  void commit(TopLevelChanges changes);

private:
  /// What a symbol-use hook may look at in the op it finds.
  struct Interface {
    const void *opName = nullptr, *attrs = nullptr;
    uint64_t regions = 0; // 2 bits a region: none, an empty block, ops
    unsigned numRegions = 0;
    static Interface of(Operation *op);
    /// Equal, and so sure to look the same to every hook.
    bool same(const Interface &other) const {
      return opName == other.opName && attrs == other.attrs && regions == other.regions &&
             numRegions == other.numRegions && numRegions <= 32;
    }
  };
  struct Symbols {
    StringRef name;               // the symbol the op defines, or empty
    std::vector<StringRef> refs; // the symbols referred to inside it, once each
    bool alone = true;           // its validity depends on no other top-level op
    Interface face;              // what symbol uses of it may look at
  };
  Symbols collect(Operation *op) const;
  void add(Operation *op);
  void drop(Operation *op);
  Operation *topLevelOf(Operation *op) const;
  bool standsAlone(Operation *op) const;

  Operation *module = nullptr;
  bool usable = false;
  unsigned notAlone = 0; // top-level ops whose validity depends on others
  DenseMap<Operation *, Symbols> symbolsOf;
  DenseMap<StringRef, Operation *> definitions;
  DenseMap<StringRef, std::vector<Operation *>> users;
};

} // namespace vorl

#endif // VORL_IR_VERIFIER_H
