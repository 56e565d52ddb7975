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

private:
  bool printLocations = false;
};

} // namespace vorl

#endif // VORL_IR_ASMPRINTER_H
