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

#include "vorl/host/support/LogicalResult.h"
#include "vorl/host/support/StringRef.h"

#include <memory>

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

} // namespace vorl

#endif // VORL_IR_VERIFIER_H
