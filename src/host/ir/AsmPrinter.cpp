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
#include "vorl/host/ir/AsmPrinter.h"
#include "vorl/host/ir/ModuleText.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/support/DenseMap.h"
#include "vorl/host/support/raw_ostream.h"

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
/// 1: may start a bare identifier; 2: may follow in one.
static constexpr struct IdentifierChars {
  unsigned char kind[256] = {};
  constexpr IdentifierChars() {
    for (int c = 0; c < 256; ++c) {
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool digit = c >= '0' && c <= '9';
      kind[c] = (alpha || c == '_' ? 1 : 0) | (alpha || digit || c == '_' || c == '$' || c == '.' ? 2 : 0);
    }
  }
} identifierChars;

bool isBareIdentifier(StringRef s) {
  if (s.empty() || !(identifierChars.kind[(unsigned char)s[0]] & 1))
    return false;
  for (char c : s)
    if (!(identifierChars.kind[(unsigned char)c] & 2))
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
} // namespace

static void printFloat(raw_ostream &os, FloatAttr attr) {
  double value = attr.getValue();
  FloatKind kind = FloatType(attr.getType()).getFloatKind();
  if (!std::isfinite(value)) {
    // Infinities and NaNs as their bits, which keep a NaN's sign and payload.
    os << "0x";
    char hex[24];
    std::snprintf(hex, sizeof(hex), "%llX", (unsigned long long)attr.getBits());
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
  if (impl->printed.empty()) {
    raw_string_ostream cache(impl->printed);
    printUncached(cache);
  }
  os << impl->printed;
}

void Type::printUncached(raw_ostream &os) const {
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
  if (impl->printed.empty()) {
    raw_string_ostream cache(impl->printed);
    printUncached(cache);
  }
  os << impl->printed;
}

void Attribute::printUncached(raw_ostream &os) const {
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
    printFloat(os, a);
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
/// Numbers values within one isolated-from-above op (or the printed root).
/// Keeping one small table per such op, dropped when the op is printed,
/// keeps lookups in cache however large the module is.
struct NameScope {
  DenseMap<ValueImpl *, unsigned> values;
  DenseMap<Block *, unsigned> blocks;
  unsigned nextValue = 0;
};

class OpPrinter {
public:
  OpPrinter(raw_ostream &os, const OpPrintingFlags &flags)
      : os(os), flags(flags),
        fastTails(!flags.shouldUseGeneralPathOnly() && !flags.shouldPrintDebugInfo()) {}

  void print(const Operation *op) {
    root = op;
    // An op without a parent is a whole tree: every value it uses is inside
    // it (in valid IR), so numbers go in the values' scratch fields. A nested
    // op may use values from outside, which must print as out of scope.
    useScratch = !op->getBlock();
    fastHeads = useScratch && !flags.shouldUseGeneralPathOnly();
    scopes.emplace_back();
    NameScope &scope = scopes.back();
    for (unsigned i = 0, e = op->getNumResults(); i < e; ++i)
      numberValue(op->resultImpl(i), scope);
    numberRegions(op, scope);
    printOp(op, 0);
    if (!op->getBlock())
      os << '\n';
  }

  /// The text before and after the body of `op`, a whole tree whose body
  /// prints as a plain list of ops.
  void printFrame(const Operation *op, std::string &header, std::string &footer) {
    std::string text;
    raw_string_ostream out(text);
    OpPrinter frame(out, flags);
    frame.skipRootBody = true;
    frame.print(op);
    out.flush();
    header = text.substr(0, frame.bodyPos);
    footer = text.substr(frame.bodyPos);
  }

  /// `op`, a top-level op of `module` that prints in terms of nothing
  /// outside it, as printing `module` writes it.
  void printTopLevel(const Operation *module, const Operation *op) {
    root = module;
    useScratch = true;
    fastHeads = !flags.shouldUseGeneralPathOnly();
    scopes.emplace_back();
    printOp(op, 2);
    os << '\n';
  }

private:
  /// Numbers the results of `op` and, unless it is isolated from above (it
  /// then numbers its own regions when printed), everything nested in it,
  /// in print order.
  void numberValue(const ValueImpl *v, NameScope &scope) {
    if (useScratch)
      v->printId = ++scope.nextValue;
    else
      scope.values.insert(const_cast<ValueImpl *>(v), scope.nextValue++);
  }

  void numberOp(const Operation *op, NameScope &scope) {
    for (unsigned i = 0, e = op->getNumResults(); i < e; ++i)
      numberValue(op->resultImpl(i), scope);
    if (op->getNumRegions() && !op->hasTrait(OpTrait::IsolatedFromAbove))
      numberRegions(op, scope);
  }

  void numberRegions(const Operation *op, NameScope &scope) {
    for (Region &region : op->getRegions()) {
      unsigned blockId = 0;
      for (Block &block : region) {
        if (useScratch)
          block.printId = ++blockId;
        else
          scope.blocks.insert(&block, blockId++);
        for (Value arg : block.getArguments())
          numberValue(arg.getImpl(), scope);
        for (Operation &nested : block)
          numberOp(&nested, scope);
      }
    }
  }

  void printValue(Value v) {
    if (!v) {
      os << "<<null value>>";
      return;
    }
    if (useScratch) {
      if (unsigned id = v.getImpl()->printId)
        os << '%' << (id - 1);
      else
        os << "<<value out of scope>>";
      return;
    }
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
      if (const unsigned *id = it->values.lookupPtr(v.getImpl())) {
        os << '%' << *id;
        return;
      }
    os << "<<value out of scope>>";
  }

  void printBlockName(Block *b) {
    if (b && useScratch && b->printId) {
      os << "^bb" << (b->printId - 1);
      return;
    }
    if (b && !useScratch)
      for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        if (const unsigned *id = it->blocks.lookupPtr(b)) {
          os << "^bb" << *id;
          return;
        }
    os << (b ? "<<block out of scope>>" : "<<null block>>");
  }

  /// Types and attributes keep their printed text: copy it here once made.
  template <typename TypeOrAttr> void printCached(TypeOrAttr value) {
    const std::string &text = value.getImpl()->printed;
    if (!text.empty())
      os << StringRef(text);
    else
      os << value;
  }
  void printType(Type t) {
    if (t)
      printCached(t);
    else
      os << "<<null type>>";
  }
  void printAttribute(Attribute a) { printCached(a); }

  void printValueList(ValueRange values) {
    for (size_t i = 0, e = values.size(); i < e; ++i) {
      if (i)
        os << ", ";
      printValue(values[i]);
    }
  }

  /// The common head of a line (indent, results, name, operands) written
  /// straight into the stream's buffer; false, with nothing written, when
  /// the op needs the general path (successors, values without a number,
  /// no room).
  bool printHeadFast(const Operation *op, unsigned indent) {
    if (!fastHeads || op->getNumSuccessors())
      return false;
    unsigned numResults = op->getNumResults(), numOperands = op->getNumOperands();
    StringRef name = op->getName().getStringRef();
    char *p = os.reserve(indent + 8 + name.size() + 2 + 13 * size_t(numResults + numOperands));
    if (!p)
      return false;
    // Eight spaces at a time: what lands past the indent is overwritten next.
    for (unsigned i = 0; i < indent; i += 8)
      std::memcpy(p + i, "        ", 8);
    p += indent;
    for (unsigned i = 0; i < numResults; ++i) {
      unsigned id = op->resultImpl(i)->printId;
      if (!id)
        return false;
      if (i) {
        p[0] = ',', p[1] = ' ';
        p += 2;
      }
      *p++ = '%';
      p = raw_ostream::writeDecimal(p, id - 1);
    }
    if (numResults) {
      p[0] = ' ', p[1] = '=', p[2] = ' ';
      p += 3;
    }
    p = raw_ostream::copyShort(p, name.data(), name.size());
    if (numOperands) {
      *p++ = '(';
      const OpOperand *operands = op->getOpOperands().data();
      for (unsigned i = 0; i < numOperands; ++i) {
        const detail::ValueImpl *v = operands[i].get().getImpl();
        if (!v || !v->printId)
          return false;
        if (i) {
          p[0] = ',', p[1] = ' ';
          p += 2;
        }
        *p++ = '%';
        p = raw_ostream::writeDecimal(p, v->printId - 1);
      }
      *p++ = ')';
    }
    os.commit(p);
    return true;
  }

  void printOp(const Operation *op, unsigned indent) {
    if (!printHeadFast(op, indent))
      printHead(op, indent);
    if (!printTailFast(op))
      printTail(op, indent);
  }

  /// The tail of most ops, " -> type" (one result, no attributes, no
  /// regions), straight into the buffer; false, with nothing written, for
  /// anything else.
  bool printTailFast(const Operation *op) {
    if (!fastTails || op->getNumResults() != 1 || op->getNumRegions() || !op->getAttrs().empty())
      return false;
    Type type = op->getResult(0).getType();
    if (!type)
      return false;
    const std::string &text = type.getImpl()->printed;
    char *p = text.empty() ? nullptr : os.reserve(4 + text.size());
    if (!p)
      return false;
    std::memcpy(p, " -> ", 4);
    os.commit(raw_ostream::copyShort(p + 4, text.data(), text.size()));
    return true;
  }

  /// Indent, results, name, operands and successors.
  void printHead(const Operation *op, unsigned indent) {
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
    unsigned numSucc = op->getNumSuccessors();
    unsigned numPlain = numSucc ? op->getNumNonSuccessorOperands() : op->getNumOperands();
    if (numPlain) {
      os << '(';
      MutableArrayRef<OpOperand> operands = op->getOpOperands();
      for (unsigned i = 0; i < numPlain; ++i) {
        if (i)
          os << ", ";
        printValue(operands[i].get());
      }
      os << ')';
    }
    if (numSucc) {
      os << " [";
      for (unsigned i = 0; i < numSucc; ++i) {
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
  }

  /// Attributes, result types, regions and the location.
  void printTail(const Operation *op, unsigned indent) {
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
        if (!isa<UnitAttr>(attrs[i].value)) {
          os << " = ";
          printAttribute(attrs[i].value);
        }
      }
      os << '>';
    }
    if (unsigned n = op->getNumResults()) {
      os << " -> ";
      Type first = op->getResult(0).getType();
      if (n == 1 && first) {
        printType(first);
      } else {
        os << '(';
        for (unsigned i = 0; i < n; ++i) {
          if (i)
            os << ", ";
          Type t = op->getResult(i).getType();
          if (t)
            printType(t);
          else
            os << "<<null type>>";
        }
        os << ')';
      }
    }
    if (op->getNumRegions()) {
      bool opensScope = op != root && op->hasTrait(OpTrait::IsolatedFromAbove);
      if (opensScope) {
        scopes.emplace_back();
        numberRegions(op, scopes.back());
      }
      bool singleBlock = op->hasTrait(OpTrait::SingleBlock);
      for (Region &region : op->getRegions()) {
        os << " {\n";
        for (Block &block : region)
          printBlock(block, indent, singleBlock);
        os.indent(indent) << '}';
      }
      if (opensScope)
        scopes.pop_back();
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
          os << ": ";
          printType(arg.getType());
          if (flags.shouldPrintDebugInfo())
            os << ' ' << arg.getLoc();
        }
        os << ')';
      }
      os << ":\n";
    }
    if (skipRootBody && block.getParentOp() == root) {
      bodyPos = size_t(os.tell());
      return;
    }
    bool ordered = verifier && verifier->enterBlock(&block);
    for (Operation &op : block) {
      if (Operation *next = op.getNextNode())
        next->prefetch();
      if (verifier && failed(verifier->visit(&op, ordered)))
        verifyFailed = true;
      if (verifyFailed)
        return;
      printOp(&op, indent + 2);
      os << '\n';
    }
  }

public:
  /// print() with every op checked as it is reached (see verifyAndPrint).
  LogicalResult printVerified(Operation *op) {
    IncrementalVerifier check;
    if (failed(check.begin(op)))
      return failure();
    verifier = &check;
    print(op);
    verifier = nullptr;
    return failure(verifyFailed);
  }

private:
  raw_ostream &os;
  const OpPrintingFlags &flags;
  std::vector<NameScope> scopes;
  const Operation *root = nullptr;
  bool fastTails;         // printTailFast may be taken
  bool fastHeads = false; // printHeadFast may be taken: numbers in the scratch fields
  bool useScratch = false;
  IncrementalVerifier *verifier = nullptr;
  bool verifyFailed = false;
  bool skipRootBody = false; // print the root without its body's ops
  size_t bodyPos = 0;        // where they would go
};
} // namespace

/// Whether `op` prints in terms of nothing outside it: no values or blocks
/// of the enclosing scope appear in its text.
static bool printsAlone(const Operation *op) {
  return !op->getNumResults() && !op->getNumOperands() && !op->getNumSuccessors() &&
         (!op->getNumRegions() || op->hasTrait(OpTrait::IsolatedFromAbove));
}

bool vorl::printModuleFrame(Operation *module, std::string &header, std::string &footer,
                            const OpPrintingFlags &flags) {
  if (module->getBlock() || module->getNumRegions() != 1 || !module->getRegion(0).hasOneBlock() ||
      module->getRegion(0).front().getNumArguments() || !module->hasTrait(OpTrait::SingleBlock))
    return false;
  std::string unused;
  raw_string_ostream os(unused);
  OpPrinter(os, flags).printFrame(module, header, footer);
  return true;
}

bool vorl::printTopLevelOp(Operation *module, Operation *op, raw_ostream &os, const OpPrintingFlags &flags) {
  if (module->getBlock() || op->getParentOp() != module || !printsAlone(op))
    return false;
  OpPrinter(os, flags).printTopLevel(module, op);
  return true;
}

bool vorl::printsByTopLevelOp(Operation *module) {
  std::string header, footer;
  if (!printModuleFrame(module, header, footer))
    return false;
  for (Operation &op : module->getRegion(0).front())
    if (!printsAlone(&op))
      return false;
  return true;
}

LogicalResult vorl::verifyAndPrint(Operation *op, raw_ostream &os, const OpPrintingFlags &flags) {
  return OpPrinter(os, flags).printVerified(op);
}

void Operation::print(raw_ostream &os, const OpPrintingFlags &flags) const {
  OpPrinter(os, flags).print(this);
}

void Operation::print(raw_ostream &os) const { print(os, OpPrintingFlags()); }
