//===- AsmPrinter.h - Writing IR as text -----------------------*- C++ -*-===//
//
// Every op prints in one generic form. The default form is compact and has
// no locations: the printed size is what the reducer minimises. Printing is
// deterministic, and printing what was parsed from printed text gives the
// same bytes; values and blocks are renumbered in print order.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_ASMPRINTER_H
#define VORL_IR_ASMPRINTER_H

#include "vorl/host/support/LogicalResult.h"

namespace vorl {

class OpPrintingFlags {
public:
  OpPrintingFlags() = default;
  /// Also print each op's location.
  OpPrintingFlags &enableDebugInfo(bool enable = true) {
    printLocations = enable;
    return *this;
  }
  bool shouldPrintDebugInfo() const { return printLocations; }
  /// Print every op through the general code, without the shortcuts for
  /// the most common shapes. The text is the same; tests compare the two.
  OpPrintingFlags &useGeneralPathOnly(bool enable = true) {
    generalOnly = enable;
    return *this;
  }
  bool shouldUseGeneralPathOnly() const { return generalOnly; }

private:
  bool printLocations = false;
  bool generalOnly = false;
};

class Operation;
class raw_ostream;

/// Prints `op` as Operation::print does while checking it as verify(op) does,
/// in one walk over the IR (the reducer's tester does both for every
/// candidate). On failure the first problem is reported as verify() reports
/// it and the text written so far is incomplete: print into memory and
/// drop it.
LogicalResult verifyAndPrint(Operation *op, raw_ostream &os, const OpPrintingFlags &flags = OpPrintingFlags());

} // namespace vorl

#endif // VORL_IR_ASMPRINTER_H
