//===- AsmPrinter.cpp - Writing IR as text ---------------------------------===//
//
// An op prints as
//   %0, %1 = name(%2, %3) [^bb1(%4), ^bb2] <attr = 1 : i32> -> (i32, i32) {
//   ^bb0(%5: i32):
//     ...
//   } loc("file":1:2)
// Values are numbered from 0 within each isolated-from-above op, blocks
// from 0 within each region, both in print order; a first pass assigns the
// numbers so that uses before definitions print correctly.
//
//===----------------------------------------------------------------------===//
#include "host/ir/AsmPrinter.h"
#include "host/ir/Operation.h"
#include "host/support/DenseMap.h"
#include "host/support/raw_ostream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace vorl;
using namespace vorl::detail;

//===----------------------------------------------------------------------===//
// Types and attributes
//===----------------------------------------------------------------------===//

namespace {
bool isBareIdentifier(StringRef s) {
  if (s.empty() || !(std::isalpha((unsigned char)s[0]) || s[0] == '_'))
    return false;
  for (char c : s)
    if (!(std::isalnum((unsigned char)c) || c == '_' || c == '$' || c == '.'))
      return false;
  return true;
}

void printEscapedString(raw_ostream &os, StringRef s) {
  os << '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      os << '\\' << char(c);
    } else if (c == '\n') {
      os << "\\n";
    } else if (c == '\t') {
      os << "\\t";
    } else if (c >= 0x20 && c < 0x7f) {
      os << char(c);
    } else {
      os << '\\' << "0123456789ABCDEF"[c >> 4] << "0123456789ABCDEF"[c & 15];
    }
  }
  os << '"';
}

void printInt128(raw_ostream &os, int128_t v) {
  uint128_t magnitude = v < 0 ? uint128_t(0) - uint128_t(v) : uint128_t(v);
  char digits[48];
  char *end = digits + sizeof(digits), *p = end;
  do {
    *--p = char('0' + unsigned(magnitude % 10));
    magnitude /= 10;
  } while (magnitude);
  if (v < 0)
    *--p = '-';
  os.write(p, end - p);
}

/// The bits of `value` in the format of `kind`, for non-finite values.
uint64_t floatBits(double value, FloatKind kind) {
  if (kind == FloatKind::F64) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return bits;
  }
  if (kind == FloatKind::F32) {
    float f = float(value);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
  }
  // Half: infinities and a quiet NaN.
  if (std::isnan(value))
    return 0x7e00;
  return value < 0 ? 0xfc00 : 0x7c00;
}
} // namespace

static void printFloat(raw_ostream &os, double value, FloatKind kind) {
  if (!std::isfinite(value)) {
    os << "0x";
    char hex[24];
    std::snprintf(hex, sizeof(hex), "%llX", (unsigned long long)floatBits(value, kind));
    os << hex;
    return;
  }
  // The shortest decimal that reads back as the same value of this type.
  char text[40];
  int maxDigits = kind == FloatKind::F64 ? 17 : kind == FloatKind::F32 ? 9 : 5;
  for (int digits = 1; digits <= maxDigits; ++digits) {
    std::snprintf(text, sizeof(text), "%.*g", digits, value);
    if (roundToFloatKind(std::strtod(text, nullptr), kind) == value)
      break;
  }
  StringRef t(text);
  os << t;
  if (!t.contains('.') && !t.contains('e') && !t.contains('n') && !t.contains('i'))
    os << ".0";
}

void Type::print(raw_ostream &os) const {
  switch (getKind()) {
  case TypeKind::Integer:
    os << 'i' << IntegerType(*this).getWidth();
    return;
  case TypeKind::Float:
    os << 'f' << FloatType(*this).getWidth();
    return;
  case TypeKind::Index:
    os << "index";
    return;
  case TypeKind::Function: {
    FunctionType fn(*this);
    os << '(';
    for (size_t i = 0; i < fn.getInputs().size(); ++i)
      os << (i ? ", " : "") << fn.getInputs()[i];
    os << ") -> ";
    ArrayRef<Type> results = fn.getResults();
    if (results.size() == 1 && !isa<FunctionType>(results[0])) {
      os << results[0];
      return;
    }
    os << '(';
    for (size_t i = 0; i < results.size(); ++i)
      os << (i ? ", " : "") << results[i];
    os << ')';
    return;
  }
  case TypeKind::Opaque: {
    OpaqueType t(*this);
    os << '!' << t.getDialect() << '.' << t.getName();
    if (!t.getBody().empty())
      os << '<' << t.getBody() << '>';
    return;
  }
  }
}

void Attribute::print(raw_ostream &os) const {
  switch (getKind()) {
  case AttrKind::Integer: {
    IntegerAttr a(*this);
    Type type = a.getType();
    if (type.isInteger(1))
      os << (a.getValue() ? '1' : '0');
    else
      printInt128(os, a.getValue());
    os << " : " << type;
    return;
  }
  case AttrKind::Float: {
    FloatAttr a(*this);
    printFloat(os, a.getValue(), FloatType(a.getType()).getFloatKind());
    os << " : " << a.getType();
    return;
  }
  case AttrKind::String:
    printEscapedString(os, StringAttr(*this).getValue());
    return;
  case AttrKind::Bool:
    os << (BoolAttr(*this).getValue() ? "true" : "false");
    return;
  case AttrKind::Unit:
    os << "unit";
    return;
  case AttrKind::Array: {
    os << '[';
    ArrayRef<Attribute> elements = ArrayAttr(*this).getValue();
    for (size_t i = 0; i < elements.size(); ++i)
      os << (i ? ", " : "") << elements[i];
    os << ']';
    return;
  }
  case AttrKind::Dictionary: {
    os << '{';
    bool first = true;
    for (const NamedAttribute &a : DictionaryAttr(*this).getValue()) {
      os << (first ? "" : ", ");
      first = false;
      if (isBareIdentifier(a.getNameStr()))
        os << a.getNameStr();
      else
        printEscapedString(os, a.getNameStr());
      if (!isa<UnitAttr>(a.value))
        os << " = " << a.value;
    }
    os << '}';
    return;
  }
  case AttrKind::Type:
    os << TypeAttr(*this).getValue();
    return;
  case AttrKind::SymbolRef: {
    StringRef name = SymbolRefAttr(*this).getValue();
    os << '@';
    if (isBareIdentifier(name))
      os << name;
    else
      printEscapedString(os, name);
    return;
  }
  case AttrKind::Opaque: {
    OpaqueAttr a(*this);
    os << '#' << a.getDialect() << '.' << a.getName();
    if (!a.getBody().empty())
      os << '<' << a.getBody() << '>';
    return;
  }
  }
}

//===----------------------------------------------------------------------===//
// Operations
//===----------------------------------------------------------------------===//

namespace {
class OpPrinter {
public:
  OpPrinter(raw_ostream &os, const OpPrintingFlags &flags) : os(os), flags(flags) {}

  void print(const Operation *root) {
    unsigned counter = 0;
    numberOp(root, counter);
    printOp(root, 0);
    if (!root->getBlock())
      os << '\n';
  }

private:
  /// Gives numbers to the results of `op` and everything nested, in print order.
  void numberOp(const Operation *op, unsigned &counter) {
    for (unsigned i = 0, e = op->getNumResults(); i < e; ++i)
      valueIds.insert(op->resultImpl(i), counter++);
    if (!op->getNumRegions())
      return;
    unsigned isolatedCounter = 0;
    unsigned &inner = op->hasTrait(OpTrait::IsolatedFromAbove) ? isolatedCounter : counter;
    for (Region &region : op->getRegions()) {
      unsigned blockId = 0;
      for (Block &block : region) {
        blockIds.insert(&block, blockId++);
        for (Value arg : block.getArguments())
          valueIds.insert(arg.getImpl(), inner++);
        for (Operation &nested : block)
          numberOp(&nested, inner);
      }
    }
  }

  void printValue(Value v) {
    if (!v) {
      os << "<<null value>>";
      return;
    }
    const unsigned *id = valueIds.lookupPtr(v.getImpl());
    if (id)
      os << '%' << *id;
    else
      os << "<<value out of scope>>";
  }

  void printBlockName(Block *b) {
    const unsigned *id = b ? blockIds.lookupPtr(b) : nullptr;
    if (id)
      os << "^bb" << *id;
    else
      os << (b ? "<<block out of scope>>" : "<<null block>>");
  }

  void printValueList(ValueRange values) {
    for (size_t i = 0, e = values.size(); i < e; ++i) {
      if (i)
        os << ", ";
      printValue(values[i]);
    }
  }

  void printOp(const Operation *op, unsigned indent) {
    os.indent(indent);
    if (unsigned n = op->getNumResults()) {
      for (unsigned i = 0; i < n; ++i) {
        if (i)
          os << ", ";
        printValue(op->getResult(i));
      }
      os << " = ";
    }
    os << op->getName().getStringRef();
    unsigned numPlain = op->getNumNonSuccessorOperands();
    if (numPlain) {
      os << '(';
      printValueList(op->getOperands().take_front(numPlain));
      os << ')';
    }
    if (unsigned n = op->getNumSuccessors()) {
      os << " [";
      for (unsigned i = 0; i < n; ++i) {
        if (i)
          os << ", ";
        printBlockName(op->getSuccessor(i));
        ValueRange args = op->getSuccessorOperands(i);
        if (!args.empty()) {
          os << '(';
          printValueList(args);
          os << ')';
        }
      }
      os << ']';
    }
    ArrayRef<NamedAttribute> attrs = op->getAttrs();
    if (!attrs.empty()) {
      os << " <";
      for (size_t i = 0; i < attrs.size(); ++i) {
        if (i)
          os << ", ";
        StringRef name = attrs[i].getNameStr();
        if (isBareIdentifier(name))
          os << name;
        else
          printEscapedString(os, name);
        if (!isa<UnitAttr>(attrs[i].value))
          os << " = " << attrs[i].value;
      }
      os << '>';
    }
    if (unsigned n = op->getNumResults()) {
      os << " -> ";
      Type first = op->getResult(0).getType();
      if (n == 1 && first) {
        os << first;
      } else {
        os << '(';
        for (unsigned i = 0; i < n; ++i) {
          if (i)
            os << ", ";
          Type t = op->getResult(i).getType();
          if (t)
            os << t;
          else
            os << "<<null type>>";
        }
        os << ')';
      }
    }
    for (Region &region : op->getRegions()) {
      os << " {\n";
      bool singleBlock = op->hasTrait(OpTrait::SingleBlock);
      for (Block &block : region)
        printBlock(block, indent, singleBlock);
      os.indent(indent) << '}';
    }
    if (flags.shouldPrintDebugInfo())
      os << ' ' << op->getLoc();
  }

  void printBlock(Block &block, unsigned indent, bool singleBlockOp) {
    bool printLabel = !block.isEntryBlock() || block.getNumArguments() || !block.hasNoPredecessors() ||
                      (block.empty() && !singleBlockOp);
    if (printLabel) {
      os.indent(indent);
      printBlockName(&block);
      if (unsigned n = block.getNumArguments()) {
        os << '(';
        for (unsigned i = 0; i < n; ++i) {
          if (i)
            os << ", ";
          BlockArgument arg = block.getArgument(i);
          printValue(arg);
          os << ": " << arg.getType();
          if (flags.shouldPrintDebugInfo())
            os << ' ' << arg.getLoc();
        }
        os << ')';
      }
      os << ":\n";
    }
    for (Operation &op : block) {
      printOp(&op, indent + 2);
      os << '\n';
    }
  }

  raw_ostream &os;
  const OpPrintingFlags &flags;
  DenseMap<ValueImpl *, unsigned> valueIds;
  DenseMap<Block *, unsigned> blockIds;
};
} // namespace

void Operation::print(raw_ostream &os, const OpPrintingFlags &flags) const {
  OpPrinter(os, flags).print(this);
}

void Operation::print(raw_ostream &os) const { print(os, OpPrintingFlags()); }
