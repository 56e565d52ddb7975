//===- StructuralReduction.h - Reductions tried as one candidate -*- C++ -*-===//
//
// A structural reduction changes the shape of the IR around one op (drops a
// function argument, inlines a region, shortens a constant...). Dialects
// offer theirs through DialectStructuralReductionInterface; the reducer adds
// generic ones (block arguments, block merges, attributes of unregistered
// ops). Each is tested as one candidate and kept only if it is interesting
// and prints smaller (or, where it says so, no larger).
//
//===----------------------------------------------------------------------===//
#ifndef VORL_REDUCER_STRUCTURALREDUCTION_H
#define VORL_REDUCER_STRUCTURALREDUCTION_H

#include "vorl/host/ir/Dialect.h"
#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/host/support/DenseMap.h"
#include "vorl/host/support/SmallVector.h"

#include <string>
#include <vector>

namespace vorl {

class DialectStructuralReductionInterface;

/// The symbols defined at the top of a symbol table and the ops anywhere
/// under it that refer to each, found in one walk.
class SymbolUseIndex {
public:
  explicit SymbolUseIndex(Operation *table);
  /// The ops with an attribute referring to `name` (or holding such a
  /// reference in an array or dictionary), each once, in walk order.
  ArrayRef<Operation *> getUsers(StringRef name) const;
  /// Whether a symbol of that name is defined in the table.
  bool isDefined(StringRef name) const;
  /// The op defining `name` at the top of the table, or null.
  Operation *lookup(StringRef name) const;
  /// The symbols whose "type" attribute is `type`, in order.
  ArrayRef<Operation *> getDefinitionsOfType(Attribute type) const;

private:
  DenseMap<const void *, std::vector<Operation *>> users;
  DenseMap<const void *, Operation *> defined;
  DenseMap<const void *, std::vector<Operation *>> byType;
  VORLContext *context;
};

/// Whether an op under `table` refers to `name` (as SymbolUseIndex finds
/// references); stops at the first.
bool isSymbolReferenced(Operation *table, StringRef name);

/// `attr` with each reference to `from` in it (in arrays and dictionaries
/// too) made `to`.
Attribute replaceSymbolRefs(Attribute attr, StringRef from, SymbolRefAttr to);

/// One reduction of one op: `kind` and `index`/`sub` are the owner's codes
/// (which argument, which region...). A null owner is a generic reduction.
struct StructuralAlternative {
  const DialectStructuralReductionInterface *owner = nullptr;
  unsigned kind = 0, index = 0, sub = 0;
  /// Kept at an equal size too (a constant made smaller in value).
  bool allowSameSize = false;
  /// At an equal size, still a smaller module for the minimality check (a
  /// constant smaller in value is; an operand moved nearer is not, it only
  /// opens other steps).
  bool sameSizeIsSmaller = true;
};

class DialectStructuralReductionInterface : public DialectInterface {
public:
  static TypeID getInterfaceID() {
    static const TypeID id =
        FallbackTypeIDResolver::registerImplicitTypeID("vorl::DialectStructuralReductionInterface");
    return id;
  }
  static StringRef getInterfaceName() { return "vorl::DialectStructuralReductionInterface"; }

  ~DialectStructuralReductionInterface() override;

  /// Appends the reductions of `op` (one of this dialect's) that can apply;
  /// none that is known to make invalid IR. `symbols` indexes the module.
  virtual void collect(Operation *op, const SymbolUseIndex &symbols,
                       SmallVectorImpl<StructuralAlternative> &alternatives) const = 0;
  /// Applies `alternative` to `op`, which is in a copy of the module.
  virtual LogicalResult apply(Operation *op, const StructuralAlternative &alternative) const = 0;
  /// What `alternative` does to `op`, for reports ("drop argument 1 of @f").
  virtual std::string describe(Operation *op, const StructuralAlternative &alternative) const = 0;

protected:
  explicit DialectStructuralReductionInterface(Dialect *dialect) : DialectInterface(dialect, getInterfaceID()) {}
};

/// Every structural reduction that can apply inside `module` (the module
/// op itself excluded), op by op in pre-order, generic ones included.
std::vector<std::pair<Operation *, StructuralAlternative>> collectStructuralReductions(ModuleOp module);

/// Applies a reduction collected from `op` (or from its copy's original).
LogicalResult applyStructuralReduction(Operation *op, const StructuralAlternative &alternative);

/// A short description of a reduction, with the op's location when known.
std::string describeStructuralReduction(Operation *op, const StructuralAlternative &alternative);

/// Replaces `op` by a copy without the operands and results listed (in
/// increasing order; the results must be unused) and returns the copy. A
/// dropped successor operand shortens its successor's list; regions move.
Operation *rebuildWithout(Operation *op, ArrayRef<unsigned> droppedOperands, ArrayRef<unsigned> droppedResults);

/// Replaces `op` by a copy without successor `s` and the operands it passed
/// there; returns the copy.
Operation *rebuildWithoutSuccessor(Operation *op, unsigned s);

/// The values `op` may use, nearest first: results of the ops before it in
/// its block, that block's arguments, those of its region's entry block (if
/// another), then the same around each enclosing op up to and including the
/// first op isolated from above (its entry block's arguments). Values of
/// other dominating blocks are not included.
std::vector<Value> valuesInScope(Operation *op);

/// The first of valuesInScope(op) that `predicate` accepts, or null; stops
/// there.
Value findInScope(Operation *op, function_ref<bool(Value)> predicate);

/// Puts the ops of `block` in place of the terminator of its region's entry
/// block (not empty), its arguments taking the nearest values of their types
/// there, and erases it; returns the entry, or null if an argument has none.
Block *mergeIntoEntry(Block *block);

/// Block number `number` of `region` (0 is the entry), or null.
Block *blockAt(Region &region, unsigned number);

/// The blocks of `region` that no path of successors from its entry reaches,
/// in order.
std::vector<Block *> unreachableBlocks(Region &region);

/// Erases the blocks of `region` that no path from its entry reaches (cycles
/// among them too); whether there were any.
bool eraseUnreachableBlocks(Region &region);

/// Whether a candidate of `candidateSize` bytes made by `alternative` may
/// replace a module of `currentSize` bytes.
inline bool isAcceptableSize(size_t candidateSize, size_t currentSize, const StructuralAlternative &alternative) {
  return candidateSize < currentSize || (alternative.allowSameSize && candidateSize == currentSize);
}

} // namespace vorl

#endif // VORL_REDUCER_STRUCTURALREDUCTION_H
