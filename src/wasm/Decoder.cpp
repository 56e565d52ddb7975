//===- Decoder.cpp - The WebAssembly binary format, decoded and validated -===//
//
// One pass over the bytes: sections in their order, then each function body
// is decoded and type-checked on the spot (an operand stack of value types
// and a stack of control frames), so the instruction list it leaves is
// known to be well typed. Every failure is a DecodeError at the offset of
// the byte that is wrong; no count read from the input is trusted for an
// allocation before the bytes it needs are known to be there.
//
//===----------------------------------------------------------------------===//
#include "vorl/wasm/WasmModule.h"

#include <cstring>
#include <unordered_set>

using namespace vorl;
using namespace vorl::wasm;

// Turns the bytes of a WebAssembly binary into a Module, or into one error with its offset.
// decodeModule runs a Decoder, which gives each section a Reader of its own and hands it to the
// method for that section. Sections fill the Module's index spaces in a fixed order, so later ones
// can check indices against what is already there. For each function, body() decodes instructions
// while a BodyChecker keeps the operand and control stacks. Problems are thrown as Failure and
// caught in decodeModule, except inside the name section, where they are dropped.
StringRef vorl::wasm::getValTypeName(ValType type) {
  switch (type) {
  case ValType::I32: return "i32";
  case ValType::I64: return "i64";
  case ValType::F32: return "f32";
  case ValType::F64: return "f64";
  }
  return "?";
}

// Expands a block type immediate: -64 (the byte 0x40) means no parameters and no results, another
// negative number names one result type, and the rest index the type section. For example -1 +
// 0x80 is 0x7f, which is i32. The index is not checked here; body() does that before it calls.
FuncType vorl::wasm::getBlockType(const Module &module, int64_t blockType) {
  if (blockType == -64)
    return {};
  if (blockType < 0)
    return {{}, {ValType(uint8_t(blockType + 0x80))}};
  return module.types[size_t(blockType)];
}

namespace {
// Carries an error out of nested readers in one step, so the decoding methods need no error
// returns.
struct Failure {
  uint64_t offset;
  std::string message;
};

std::string hex(uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  // Digits come out lowest first, so each goes in front of the last. The do-while gives zero its
  // one digit, "0x0".
  do {
    s.insert(s.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return "0x" + s;
}

/// Reads the bytes of [begin, end); offsets are from the start of the input.
class Reader {
public:
  // A reader for a section or a body keeps the same base and narrows only pos and end, so errors
  // deep inside a function still report offsets in the whole input.
  Reader(const uint8_t *base, size_t begin, size_t end) : base(base), pos(begin), end(end) {}

  [[noreturn]] void fail(const std::string &message) const { throw Failure{pos, message}; }
  [[noreturn]] void failAt(size_t at, const std::string &message) const { throw Failure{at, message}; }

  size_t offset() const { return pos; }

  /// A u32 index, failing unless it is below `limit`.
  uint32_t index(size_t limit, const char *what) {
    // u32() moves pos past the index, so the start is kept for the error.
    size_t at = pos;
    uint32_t i = u32();
    if (i >= limit)
      failAt(at, std::string(what) + " index " + std::to_string(i) + " out of range");
    return i;
  }
  size_t remaining() const { return end - pos; }
  bool atEnd() const { return pos == end; }

  uint8_t byte() {
    if (pos >= end)
      fail("unexpected end of input");
    return base[pos++];
  }
  void bytes(void *out, size_t n) {
    // Compared with what is left rather than as pos + n > end, so a huge n cannot wrap around and
    // pass.
    if (remaining() < n)
      fail("unexpected end of input");
    std::memcpy(out, base + pos, n);
    pos += n;
  }

  /// An unsigned LEB128 of at most `bits` bits.
  uint64_t varU(unsigned bits) {
    size_t start = pos;
    // Rounded up to whole groups of seven bits: 32 bits allow 5 bytes and 64 bits allow 10.
    unsigned maxBytes = (bits + 6) / 7;
    uint64_t result = 0;
    for (unsigned i = 0, shift = 0;; ++i, shift += 7) {
      uint8_t b = byte();
      // In the last permitted byte only some of the seven bits fit. For 32 bits that is the fifth
      // byte, at shift 28 with 4 bits left, so 0x0f is accepted and 0x1f is rejected.
      if (i + 1 == maxBytes && (b & 0x7f) >> (bits - shift))
        failAt(start, "integer too large (more than " + std::to_string(bits) + " bits)");
      result |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80))
        return result;
      // Tested after the return above, so only a last byte that still asks for more fails. Padded
      // forms such as 0x80 0x00 for zero are accepted while they stay within maxBytes.
      if (i + 1 == maxBytes)
        failAt(start, "integer representation too long");
    }
  }
  /// A signed LEB128 of at most `bits` bits, sign-extended to 64.
  int64_t varS(unsigned bits) {
    size_t start = pos;
    unsigned maxBytes = (bits + 6) / 7;
    uint64_t result = 0;
    unsigned shift = 0;
    uint8_t b;
    for (unsigned i = 0;; ++i) {
      b = byte();
      result |= uint64_t(b & 0x7f) << shift;
      shift += 7;
      if (!(b & 0x80))
        break;
      if (i + 1 == maxBytes)
        failAt(start, "integer representation too long");
    }
    if (shift > bits) {
      // The bits of the last byte beyond `bits` must all copy its sign bit.
      unsigned used = bits - (shift - 7);
      int value = int8_t(uint8_t(b << 1)) >> 1; // the byte's 7 bits, sign-extended
      int above = value >> (used - 1);
      if (above != 0 && above != -1)
        failAt(start, "integer too large (more than " + std::to_string(bits) + " bits)");
    }
    // Bit 6 of the last byte is the sign. A single 0x7f leaves shift at 7, and setting the bits
    // from 7 up makes the result -1. After ten bytes shift is 70, and shifting a 64-bit value that
    // far would be undefined, hence the first test.
    if (shift < 64 && (b & 0x40))
      result |= ~uint64_t(0) << shift;
    return int64_t(result);
  }
  uint32_t u32() { return uint32_t(varU(32)); }

  /// A count of items each at least `minBytes` long, checked against what is left.
  uint32_t count(size_t minBytes = 1) {
    size_t start = pos;
    uint32_t n = u32();
    // Multiplied in 64 bits so the product cannot wrap. With minBytes 3 and 10 bytes left, a count
    // of 3 passes and 4 fails. Callers may reserve space for the result because it is bounded by
    // the size of the input.
    if (uint64_t(n) * minBytes > remaining())
      failAt(start, "count " + std::to_string(n) + " is larger than the rest of the input allows");
    return n;
  }
  std::string name() {
    // count() has already shown that n bytes are left, so the copy and the move of pos need no
    // test of their own.
    uint32_t n = count();
    std::string s(reinterpret_cast<const char *>(base + pos), n);
    pos += n;
    // Names are UTF-8; only the structure of the encoding is checked.
    for (size_t i = 0; i < s.size();) {
      unsigned char c = s[i];
      // The lead byte gives the length of the sequence: 0xe2 >> 4 is 14, so it needs two more
      // bytes. A continuation byte in lead position, such as 0x80, matches no pattern and gives 0.
      unsigned len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      // pos is already past the name, so pos - n + i is the input offset of the sequence being
      // checked.
      if (!len || i + len > s.size())
        failAt(pos - n + i, "malformed UTF-8 in a name");
      for (unsigned k = 1; k < len; ++k)
        if ((uint8_t(s[i + k]) & 0xc0) != 0x80)
          failAt(pos - n + i, "malformed UTF-8 in a name");
      i += len;
    }
    return s;
  }

  const uint8_t *base;
  size_t pos, end;
};

// For input that is recognised but not handled, worded apart from malformed input. It throws, so
// the switch cases that call it need no break.
[[noreturn]] void refuse(Reader &r, size_t at, const std::string &feature) {
  r.failAt(at, feature + " is not supported");
}

ValType valType(Reader &r) {
  size_t at = r.offset();
  uint8_t b = r.byte();
  // The enumerators have the values of the encoding bytes, so a cast is enough. body() depends on
  // this when it keeps types as plain bytes on the operand stack.
  switch (b) {
  case 0x7f: case 0x7e: case 0x7d: case 0x7c: return ValType(b);
  case 0x7b: refuse(r, at, "SIMD (v128)");
  case 0x70: case 0x6f: case 0x64: case 0x63: refuse(r, at, "reference types (a reference value type)");
  default: r.failAt(at, "invalid value type " + hex(b));
  }
}

Limits limits(Reader &r, bool memory) {
  size_t at = r.offset();
  uint8_t flags = r.byte();
  // The feature bits are tested before the general range, so flags such as 2 or 4 name the feature
  // they ask for. What passes is 0, a minimum alone, or 1, a minimum and a maximum.
  if (flags & 0x02)
    refuse(r, at, "threads (shared memory)");
  if (flags & 0x04)
    refuse(r, at, memory ? "memory64" : "table64");
  if (flags > 1)
    r.failAt(at, "invalid limits flags " + hex(flags));
  Limits l;
  size_t minAt = r.offset();
  l.min = r.u32();
  if (flags & 1) {
    size_t maxAt = r.offset();
    l.max = r.u32();
    if (*l.max < l.min)
      r.failAt(maxAt, "maximum is smaller than the minimum");
    // 65536 pages of 64 KiB are the 4 GiB that a 32-bit address can reach. Tables get no such cap
    // here.
    if (memory && *l.max > 65536)
      r.failAt(maxAt, "memory size must be at most 65536 pages");
  }
  if (memory && l.min > 65536)
    r.failAt(minAt, "memory size must be at most 65536 pages");
  return l;
}

void tableType(Reader &r, Table &t) {
  size_t at = r.offset();
  uint8_t elem = r.byte();
  if (elem == 0x6f)
    refuse(r, at, "reference types (an externref table)");
  if (elem != 0x70)
    r.failAt(at, "invalid table element type " + hex(elem));
  t.limits = limits(r, false);
}

// An operand that may have any type, as popped in unreachable code. Zero is free for it because
// the value type codes run from 0x7c to 0x7f.
enum : uint8_t { Unknown = 0 };

/// Decodes one module; throws Failure.
class Decoder {
public:
  Decoder(StringRef input, Module &m)
      : base(reinterpret_cast<const uint8_t *>(input.data())), size(input.size()), m(m) {}

  void run();

private:
  void typeSection(Reader &r);
  void importSection(Reader &r);
  void functionSection(Reader &r);
  void tableSection(Reader &r);
  void memorySection(Reader &r);
  void globalSection(Reader &r);
  void exportSection(Reader &r);
  void startSection(Reader &r);
  void elementSection(Reader &r);
  void codeSection(Reader &r);
  void dataSection(Reader &r);
  void customSection(Reader &r);
  ConstExpr constExpr(Reader &r, ValType expected);
  uint32_t funcIndex(Reader &r);
  void body(Reader &r, Function &f);

  const uint8_t *base;
  size_t size;
  Module &m;
  // Empty when the module has no data count section, which body() treats differently from a count
  // of zero.
  std::optional<uint32_t> dataCount;
  // Counts only functions declared in this module, not imports, so it can be compared directly
  // with the number of bodies.
  uint32_t numDeclaredFuncs = 0;
  bool sawCode = false;
};

uint32_t Decoder::funcIndex(Reader &r) { return r.index(m.funcs.size(), "function"); }

void Decoder::run() {
  Reader r(base, 0, size);
  uint8_t header[8];
  // The size is tested first so that a shorter input is not read past its end.
  if (size < 4 || std::memcmp(base, "\0asm", 4) != 0)
    r.fail("not a WebAssembly module (no \\0asm magic)");
  r.bytes(header, 4);
  if (r.remaining() < 4)
    r.fail("unexpected end of input in the version");
  r.bytes(header + 4, 4);
  if (header[4] != 1 || header[5] || header[6] || header[7])
    r.failAt(4, header[4] == 0x0d || header[6] == 1 ? "the component model is not supported"
                                                      : "unsupported version (only version 1)");
  // The order sections must come in; the data count goes before the code.
  static const int rank[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 11, 6};
  // `rank` is indexed by section id, and the ranks seen must strictly rise, which rejects repeats
  // as well. Id 12, the data count, has rank 11, between elements (10) and code (12), so the ids
  // 9, 12, 10, 11 are in order.
  int lastRank = 0;
  while (!r.atEnd()) {
    size_t at = r.offset();
    uint8_t id = r.byte();
    uint32_t len = r.u32();
    if (len > r.remaining())
      r.failAt(at, "section " + std::to_string(id) + " of " + std::to_string(len) + " bytes runs past the end");
    // The section's reader ends where its size field says, so its contents cannot run on into the
    // next section. The outer reader moves past it before it is decoded.
    Reader s(base, r.offset(), r.offset() + len);
    r.pos += len;
    // Must come before rank[id] is read, as that table covers ids 0 to 13 only.
    if (id > 13)
      s.failAt(at, "unknown section id " + std::to_string(id));
    if (id == 13)
      refuse(s, at, "exception handling (tag section)");
    // Custom sections may stand anywhere and repeat, so they neither check nor change the rank.
    if (id != 0) {
      if (rank[id] <= lastRank)
        s.failAt(at, "section " + std::to_string(id) + " is out of order or repeated");
      lastRank = rank[id];
    }
    switch (id) {
    // Continues instead of breaking, to skip the test for bytes left over: the contents of a
    // custom section may stay unread.
    case 0: customSection(s); continue;
    case 1: typeSection(s); break;
    case 2: importSection(s); break;
    case 3: functionSection(s); break;
    case 4: tableSection(s); break;
    case 5: memorySection(s); break;
    case 6: globalSection(s); break;
    case 7: exportSection(s); break;
    case 8: startSection(s); break;
    case 9: elementSection(s); break;
    case 10: codeSection(s); break;
    case 11: dataSection(s); break;
    case 12: dataCount = s.u32(); break;
    }
    if (!s.atEnd())
      s.fail("section " + std::to_string(id) + " has " + std::to_string(s.remaining()) + " bytes left over");
  }
  // Waits until all sections are read, since a missing code section shows only at the end. When
  // there is one, codeSection compares the counts itself, and a module that declares no functions
  // may leave it out.
  if (numDeclaredFuncs && !sawCode)
    r.fail("the function section declares " + std::to_string(numDeclaredFuncs) + " functions but there is no code section");
  // Bodies are checked against the announced count before any segment is read, so this comparison
  // is what makes those indices valid in m.datas.
  if (dataCount && *dataCount != m.datas.size())
    r.fail("the data count section says " + std::to_string(*dataCount) + " segments but there are " +
           std::to_string(m.datas.size()));
}

void Decoder::typeSection(Reader &r) {
  uint32_t n = r.count();
  m.types.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = r.offset();
    uint8_t form = r.byte();
    if (form == 0x5e || form == 0x5f || form == 0x50 || form == 0x4e)
      refuse(r, at, "garbage collection (a non-function type)");
    if (form != 0x60)
      r.failAt(at, "invalid type form " + hex(form));
    FuncType t;
    uint32_t np = r.count();
    for (uint32_t k = 0; k < np; ++k)
      t.params.push_back(valType(r));
    uint32_t nr = r.count();
    for (uint32_t k = 0; k < nr; ++k)
      t.results.push_back(valType(r));
    m.types.push_back(std::move(t));
  }
}

void Decoder::importSection(Reader &r) {
  // Three bytes is a lower bound for an import: two name lengths and the kind.
  uint32_t n = r.count(3);
  for (uint32_t i = 0; i < n; ++i) {
    ImportName name;
    name.module = r.name();
    name.name = r.name();
    size_t at = r.offset();
    uint8_t kind = r.byte();
    switch (kind) {
    case 0: {
      Function f;
      f.typeIndex = r.index(m.types.size(), "type");
      f.import = std::move(name);
      // Imports are decoded before the function section, so they take the lowest function indices,
      // and numImportedFuncs ends up as the index of the first function with a body.
      m.funcs.push_back(std::move(f));
      ++m.numImportedFuncs;
      break;
    }
    case 1: {
      Table t;
      tableType(r, t);
      t.import = std::move(name);
      // An imported table counts towards the limit of one; tableSection makes the same test before
      // it adds its own.
      if (!m.tables.empty())
        refuse(r, at, "reference types (more than one table)");
      m.tables.push_back(std::move(t));
      break;
    }
    case 2: {
      Memory mem;
      mem.limits = limits(r, true);
      mem.import = std::move(name);
      if (!m.memories.empty())
        refuse(r, at, "multiple memories");
      m.memories.push_back(std::move(mem));
      break;
    }
    case 3: {
      Global g;
      g.type = valType(r);
      size_t mutAt = r.offset();
      uint8_t mut = r.byte();
      if (mut > 1)
        r.failAt(mutAt, "invalid mutability " + hex(mut));
      g.isMutable = mut;
      g.import = std::move(name);
      m.globals.push_back(std::move(g));
      break;
    }
    case 4: refuse(r, at, "exception handling (an imported tag)");
    default: r.failAt(at, "invalid import kind " + hex(kind));
    }
  }
}

void Decoder::functionSection(Reader &r) {
  uint32_t n = r.count();
  // Only the types are known here. Locals and instructions arrive with the code section, which
  // matches bodies to these entries by position.
  numDeclaredFuncs = n;
  m.funcs.reserve(m.funcs.size() + n);
  for (uint32_t i = 0; i < n; ++i) {
    Function f;
    f.typeIndex = r.index(m.types.size(), "type");
    m.funcs.push_back(std::move(f));
  }
}

void Decoder::tableSection(Reader &r) {
  uint32_t n = r.count();
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = r.offset();
    if (!m.tables.empty())
      refuse(r, at, "reference types (more than one table)");
    Table t;
    tableType(r, t);
    m.tables.push_back(std::move(t));
  }
}

void Decoder::memorySection(Reader &r) {
  uint32_t n = r.count();
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = r.offset();
    // Tested for each entry, so an imported memory counts too and the error points at the entry
    // that is one too many.
    if (!m.memories.empty())
      refuse(r, at, "multiple memories");
    Memory mem;
    mem.limits = limits(r, true);
    m.memories.push_back(std::move(mem));
  }
}

// Reads one constant instruction and the end byte 0x0b after it, and fails unless its type is
// `expected`. Used for global initialisers and for the offsets of active segments.
ConstExpr Decoder::constExpr(Reader &r, ValType expected) {
  size_t at = r.offset();
  uint8_t op = r.byte();
  ConstExpr e;
  ValType type = ValType::I32;
  switch (op) {
  // Kept as raw bits without sign extension: an i32 of -1 is stored as 0xffffffff, not as 64 one
  // bits.
  case 0x41: e.kind = ConstExpr::I32; e.value = uint32_t(r.varS(32)); type = ValType::I32; break;
  case 0x42: e.kind = ConstExpr::I64; e.value = uint64_t(r.varS(64)); type = ValType::I64; break;
  case 0x43: {
    uint32_t bits;
    r.bytes(&bits, 4);
    e.kind = ConstExpr::F32; e.value = bits; type = ValType::F32;
    break;
  }
  case 0x44: r.bytes(&e.value, 8); e.kind = ConstExpr::F64; type = ValType::F64; break;
  case 0x23: {
    size_t idxAt = r.offset();
    uint32_t g = r.index(m.globals.size(), "global");
    // The range check alone would also let through globals declared earlier in this module.
    // Allowing only immutable imports means that no initialiser depends on another one here.
    if (!m.globals[g].import.isImported() || m.globals[g].isMutable)
      r.failAt(idxAt, "a constant expression may only read an immutable imported global");
    e.kind = ConstExpr::GlobalGet; e.value = g; type = m.globals[g].type;
    break;
  }
  case 0xd2: refuse(r, at, "reference types (ref.func outside an element segment)");
  case 0xd0: refuse(r, at, "reference types (ref.null outside an element segment)");
  default: r.failAt(at, "invalid opcode " + hex(op) + " in a constant expression");
  }
  if (type != expected)
    r.failAt(at, "constant expression has type " + getValTypeName(type).str() + ", expected " +
                     getValTypeName(expected).str());
  size_t endAt = r.offset();
  if (r.byte() != 0x0b)
    r.failAt(endAt, "constant expression must end after one instruction");
  return e;
}

void Decoder::globalSection(Reader &r) {
  uint32_t n = r.count(3);
  for (uint32_t i = 0; i < n; ++i) {
    Global g;
    g.type = valType(r);
    size_t mutAt = r.offset();
    uint8_t mut = r.byte();
    if (mut > 1)
      r.failAt(mutAt, "invalid mutability " + hex(mut));
    g.isMutable = mut;
    // Decoded before the global is added, so the new global's own index is still out of range for
    // its initialiser.
    g.init = constExpr(r, g.type);
    m.globals.push_back(std::move(g));
  }
}

void Decoder::exportSection(Reader &r) {
  uint32_t n = r.count(3);
  std::unordered_set<std::string> names;
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = r.offset();
    Export e;
    e.name = r.name();
    // Export names must differ across all kinds, so one set serves functions, tables, memories and
    // globals alike.
    if (!names.insert(e.name).second)
      r.failAt(at, "duplicate export name '" + e.name + "'");
    size_t kindAt = r.offset();
    uint8_t kind = r.byte();
    size_t idxAt = r.offset();
    e.index = r.u32();
    // The kind selects the index space to check against. All four are complete by now, because
    // their sections rank before the exports.
    size_t limit = 0;
    switch (kind) {
    case 0: limit = m.funcs.size(); break;
    case 1: limit = m.tables.size(); break;
    case 2: limit = m.memories.size(); break;
    case 3: limit = m.globals.size(); break;
    case 4: refuse(r, kindAt, "exception handling (an exported tag)");
    default: r.failAt(kindAt, "invalid export kind " + hex(kind));
    }
    if (e.index >= limit)
      r.failAt(idxAt, "export index " + std::to_string(e.index) + " out of range");
    // The kinds 0 to 3 are the only ones left here, as the switch above throws for the others.
    e.kind = ExternalKind(kind);
    m.exports.push_back(std::move(e));
  }
}

void Decoder::startSection(Reader &r) {
  size_t at = r.offset();
  uint32_t f = funcIndex(r);
  const FuncType &t = m.getFuncType(f);
  if (!t.params.empty() || !t.results.empty())
    r.failAt(at, "the start function must take and return nothing");
  m.start = f;
}

void Decoder::elementSection(Reader &r) {
  uint32_t n = r.count();
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = r.offset();
    uint32_t flags = r.u32();
    if (flags > 7)
      r.failAt(at, "invalid element segment flags " + std::to_string(flags));
    ElemSegment seg;
    // Bit 0 clear means active. With bit 0 set, bit 1 tells declarative (3 and 7) from passive (1
    // and 5); with it clear, bit 1 says that a table index follows (2 and 6). Bit 2 selects
    // expressions instead of plain function indices.
    seg.isActive = !(flags & 1);
    seg.isDeclarative = (flags & 3) == 3;
    if (seg.isActive) {
      if (flags & 2) {
        size_t tAt = r.offset();
        seg.table = r.u32();
        if (seg.table != 0)
          refuse(r, tAt, "reference types (a table index other than 0)");
      }
      if (m.tables.empty())
        r.failAt(at, "an active element segment needs a table");
      seg.offset = constExpr(r, ValType::I32);
    }
    bool exprs = flags & 4;
    // Flags 0 and 4 are the short forms and carry no kind byte. Elsewhere it is the reference type
    // 0x70 when the entries are expressions, and 0x00 when they are function indices.
    if (flags & 3) {
      size_t kAt = r.offset();
      uint8_t kind = r.byte();
      if (exprs ? kind != 0x70 : kind != 0x00)
        r.failAt(kAt, kind == 0x6f ? "reference types (externref elements) is not supported"
                                   : "invalid element kind " + hex(kind));
    }
    uint32_t count = r.count();
    seg.funcs.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
      if (!exprs) {
        seg.funcs.push_back(funcIndex(r));
      } else {
        size_t eAt = r.offset();
        uint8_t op = r.byte();
        if (op == 0xd2) {
          seg.funcs.push_back(funcIndex(r));
        } else if (op == 0xd0) {
          size_t tAt = r.offset();
          if (r.byte() != 0x70)
            r.failAt(tAt, "reference types (a null of a type other than funcref) is not supported");
          // A null entry is kept as all ones, so seg.funcs still has one element per table slot.
          // Code that uses these indices must test for this value first.
          seg.funcs.push_back(~0u);
        } else {
          r.failAt(eAt, "invalid element expression opcode " + hex(op));
        }
        size_t endAt = r.offset();
        if (r.byte() != 0x0b)
          r.failAt(endAt, "element expression must end after one instruction");
      }
    }
    m.elems.push_back(std::move(seg));
  }
}

void Decoder::dataSection(Reader &r) {
  uint32_t n = r.count();
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = r.offset();
    uint32_t flags = r.u32();
    if (flags > 2)
      r.failAt(at, "invalid data segment flags " + std::to_string(flags));
    DataSegment seg;
    // Flags 0 is active in memory 0, 1 is passive, and 2 is active with the memory index written
    // out, which still has to be 0.
    seg.isActive = flags != 1;
    if (flags == 2) {
      size_t mAt = r.offset();
      if (r.u32() != 0)
        refuse(r, mAt, "multiple memories");
    }
    if (seg.isActive) {
      if (m.memories.empty())
        r.failAt(at, "an active data segment needs a memory");
      seg.offset = constExpr(r, ValType::I32);
    }
    // Counting single bytes doubles as the bounds check for the copy below, which reads through
    // `base` directly.
    uint32_t len = r.count();
    seg.bytes.assign(reinterpret_cast<const char *>(base + r.pos), len);
    r.pos += len;
    m.datas.push_back(std::move(seg));
  }
}

void Decoder::customSection(Reader &r) {
  // Read outside the try block, so a malformed name for the custom section itself still rejects
  // the module; only the contents of the name section are forgiven.
  std::string name = r.name();
  if (name != "name")
    return;
  // Debug names are optional: a malformed name section is ignored.
  try {
    // Names stored before a failure stay in m.funcNames; nothing is rolled back.
    while (!r.atEnd()) {
      uint8_t id = r.byte();
      uint32_t len = r.u32();
      if (len > r.remaining())
        return;
      // With its own reader, a subsection with another id can be skipped whole, and one with id 1,
      // the function names, cannot read past its end.
      Reader sub(base, r.pos, r.pos + len);
      r.pos += len;
      if (id != 1)
        continue;
      uint32_t n = sub.count(2);
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t f = sub.u32();
        std::string fname = sub.name();
        // Names for functions not decoded so far are dropped. This also bounds the resize below,
        // which would otherwise follow whatever index the input gives.
        if (f >= m.funcs.size())
          continue;
        // The list grows on demand and may be shorter than m.funcs, with empty strings for the
        // gaps: naming only function 3 leaves four entries.
        if (m.funcNames.size() <= f)
          m.funcNames.resize(f + 1);
        m.funcNames[f] = std::move(fname);
      }
    }
  } catch (const Failure &) {
  }
}

void Decoder::codeSection(Reader &r) {
  // Set even for a section with no bodies, since run() asks only whether the section was there.
  sawCode = true;
  size_t at = r.offset();
  uint32_t n = r.count();
  if (n != numDeclaredFuncs)
    r.failAt(at, "the code section has " + std::to_string(n) + " bodies but the function section declares " +
                     std::to_string(numDeclaredFuncs));
  for (uint32_t i = 0; i < n; ++i) {
    size_t bodyAt = r.offset();
    uint32_t len = r.u32();
    if (len > r.remaining())
      r.failAt(bodyAt, "function body of " + std::to_string(len) + " bytes runs past the end");
    Reader b(base, r.pos, r.pos + len);
    r.pos += len;
    // Bodies are matched by position after the imports: with two imported functions, body 0
    // belongs to function 2. The count check above keeps this index within m.funcs.
    Function &f = m.funcs[m.numImportedFuncs + i];
    // The offset of the body's size field, not of its first instruction.
    f.offset = uint32_t(bodyAt);
    body(b, f);
  }
}

//===----------------------------------------------------------------------===//
// Function bodies
//===----------------------------------------------------------------------===//

/// The operand types of the plain numeric instructions, 0x45 to 0xc4 (and
/// the saturating conversions): up to two inputs and one result.
struct NumericSig {
  // None in in1 marks an instruction with one operand; in0 and out are set for every opcode that
  // numericSig knows.
  uint8_t in0, in1, out;
};

// Equal to the encoding bytes of the value types, so a ValType converts to and from these codes
// with a cast.
constexpr uint8_t I32 = 0x7f, I64 = 0x7e, F32 = 0x7d, F64 = 0x7c, None = 0;

bool numericSig(uint16_t op, NumericSig &s) {
  auto set = [&](uint8_t a, uint8_t b, uint8_t o) {
    s = {a, b, o};
    return true;
  };
  // Tests and comparisons give an i32 whatever they compare, so 0x51 to 0x5a take two i64 values
  // and still push an i32.
  if (op == 0x45) return set(I32, None, I32);
  if (op >= 0x46 && op <= 0x4f) return set(I32, I32, I32);
  if (op == 0x50) return set(I64, None, I32);
  if (op >= 0x51 && op <= 0x5a) return set(I64, I64, I32);
  if (op >= 0x5b && op <= 0x60) return set(F32, F32, I32);
  if (op >= 0x61 && op <= 0x66) return set(F64, F64, I32);
  if (op >= 0x67 && op <= 0x69) return set(I32, None, I32);
  if (op >= 0x6a && op <= 0x78) return set(I32, I32, I32);
  if (op >= 0x79 && op <= 0x7b) return set(I64, None, I64);
  if (op >= 0x7c && op <= 0x8a) return set(I64, I64, I64);
  if (op >= 0x8b && op <= 0x91) return set(F32, None, F32);
  if (op >= 0x92 && op <= 0x98) return set(F32, F32, F32);
  if (op >= 0x99 && op <= 0x9f) return set(F64, None, F64);
  if (op >= 0xa0 && op <= 0xa6) return set(F64, F64, F64);
  switch (op) {
  // Conversions between types take one operand. 0xa7, for example, wraps an i64 to an i32.
  case 0xa7: return set(I64, None, I32);
  case 0xa8: case 0xa9: return set(F32, None, I32);
  case 0xaa: case 0xab: return set(F64, None, I32);
  case 0xac: case 0xad: return set(I32, None, I64);
  case 0xae: case 0xaf: return set(F32, None, I64);
  case 0xb0: case 0xb1: return set(F64, None, I64);
  case 0xb2: case 0xb3: return set(I32, None, F32);
  case 0xb4: case 0xb5: return set(I64, None, F32);
  case 0xb6: return set(F64, None, F32);
  case 0xb7: case 0xb8: return set(I32, None, F64);
  case 0xb9: case 0xba: return set(I64, None, F64);
  case 0xbb: return set(F32, None, F64);
  // Reinterpretations keep the bits and change the type, so operand and result have the same
  // width.
  case 0xbc: return set(F32, None, I32);
  case 0xbd: return set(F64, None, I64);
  case 0xbe: return set(I32, None, F32);
  case 0xbf: return set(I64, None, F64);
  // Sign extension from a narrower part of the value, which leaves the type as it was.
  case 0xc0: case 0xc1: return set(I32, None, I32);
  case 0xc2: case 0xc3: case 0xc4: return set(I64, None, I64);
  case PrefixFC + 0: case PrefixFC + 1: return set(F32, None, I32);
  case PrefixFC + 2: case PrefixFC + 3: return set(F64, None, I32);
  case PrefixFC + 4: case PrefixFC + 5: return set(F32, None, I64);
  case PrefixFC + 6: case PrefixFC + 7: return set(F64, None, I64);
  }
  // For an opcode without a signature `s` is left unset, and body() goes on to report an unknown
  // opcode.
  return false;
}

/// A load or store: its value type and the access's size as a power of two.
bool memorySig(uint16_t op, uint8_t &type, unsigned &log2Size, bool &isStore) {
  // Indexed by the distance from the first opcode of the group, so types and sizes must stay in
  // step. Opcode 0x34 is entry 12: an i64 result loaded from 4 bytes (size 2).
  static const uint8_t loadTypes[] = {I32, I64, F32, F64, I32, I32, I32, I32, I64, I64, I64, I64, I64, I64};
  static const uint8_t loadSizes[] = {2, 3, 2, 3, 0, 0, 1, 1, 0, 0, 1, 1, 2, 2};
  static const uint8_t storeTypes[] = {I32, I64, F32, F64, I32, I32, I64, I64, I64};
  static const uint8_t storeSizes[] = {2, 3, 2, 3, 0, 1, 0, 1, 2};
  if (op >= 0x28 && op <= 0x35) {
    type = loadTypes[op - 0x28], log2Size = loadSizes[op - 0x28], isStore = false;
    return true;
  }
  if (op >= 0x36 && op <= 0x3e) {
    type = storeTypes[op - 0x36], log2Size = storeSizes[op - 0x36], isStore = true;
    return true;
  }
  return false;
}

// One open block. `op` is the opcode that opened it, or 0 for the function itself, and `height` is
// the size of the operand stack beneath it, a floor that pops inside the block do not pass.
struct Frame {
  uint16_t op;
  std::vector<uint8_t> params, results;
  size_t height;
  // Set once control cannot reach the rest of the block. Pops at the floor then give Unknown
  // instead of failing.
  bool unreachable = false;
  // A branch to a loop goes back to its start and so carries the loop's parameters. A branch to
  // another kind of block leaves it and carries its results.
  const std::vector<uint8_t> &labelTypes() const { return op == 0x03 ? params : results; }
};

std::string typeName(uint8_t t) { return t == Unknown ? "any" : getValTypeName(ValType(t)).str(); }

class BodyChecker {
public:
  BodyChecker(Reader &r, Module &m, size_t instrAt) : r(r), m(m), at(instrAt) {}

  void push(uint8_t t) { vals.push_back(t); }
  uint8_t pop() {
    Frame &f = ctrl.back();
    // Values under the floor belong to enclosing blocks, so the stack counts as empty here even if
    // `vals` is not.
    if (vals.size() == f.height) {
      if (f.unreachable)
        return Unknown;
      r.failAt(at, "type mismatch: the operand stack is empty");
    }
    uint8_t t = vals.back();
    vals.pop_back();
    return t;
  }
  uint8_t pop(uint8_t expected) {
    uint8_t t = pop();
    // Unknown on either side matches. The return value is then the expected type, so an operand
    // from unreachable code takes on the type its user asked for.
    if (t != expected && t != Unknown && expected != Unknown)
      r.failAt(at, "type mismatch: expected " + typeName(expected) + " on the stack, found " + typeName(t));
    return t == Unknown ? expected : t;
  }
  void popAll(const std::vector<uint8_t> &types) {
    // The last type lies on top of the stack, so the list is walked backwards. Testing before the
    // decrement keeps the unsigned counter from wrapping.
    for (size_t i = types.size(); i-- > 0;)
      pop(types[i]);
  }
  /// Checks the top of the stack against `types` without popping.
  void peekAll(const std::vector<uint8_t> &types) {
    const Frame &f = ctrl.back();
    for (size_t k = 0; k < types.size(); ++k) {
      // For the types {i32, i64}, k = 0 gives depth 1 and k = 1 gives depth 0, the top of the
      // stack.
      size_t depth = types.size() - 1 - k; // from the top
      if (vals.size() - f.height <= depth) {
        // A missing operand passes in unreachable code, but the values that are present are still
        // compared with their types.
        if (f.unreachable)
          continue;
        r.failAt(at, "type mismatch: the operand stack is empty");
      }
      uint8_t t = vals[vals.size() - 1 - depth];
      if (t != types[k] && t != Unknown)
        r.failAt(at, "type mismatch: expected " + typeName(types[k]) + " on the stack, found " + typeName(t));
    }
  }
  void pushAll(const std::vector<uint8_t> &types) { vals.insert(vals.end(), types.begin(), types.end()); }
  void pushCtrl(uint16_t op, std::vector<uint8_t> params, std::vector<uint8_t> results) {
    // The height is taken before the parameters go on, so they lie above the new floor and the
    // block may use them. Callers must have popped them from the outer block first.
    Frame f{op, std::move(params), std::move(results), vals.size()};
    ctrl.push_back(std::move(f));
    pushAll(ctrl.back().params);
  }
  Frame popCtrl() {
    Frame &f = ctrl.back();
    // Popping the results finds missing or wrong values, and the height test after it finds extra
    // ones.
    popAll(f.results);
    if (vals.size() != f.height)
      r.failAt(at, "type mismatch: " + std::to_string(vals.size() - f.height) + " values left on the stack at the end of a block");
    // Moved out before pop_back() destroys the frame, because 'else' and 'end' still need its
    // opcode and types.
    Frame done = std::move(f);
    ctrl.pop_back();
    return done;
  }
  void setUnreachable() {
    // Drops what the block has pushed so far, since code after this point no longer sees those
    // operands.
    vals.resize(ctrl.back().height);
    ctrl.back().unreachable = true;
  }
  const Frame &label(uint32_t depth) {
    // Depth 0 is the innermost block and the greatest depth is the function's own frame, so a
    // branch there acts as a return. The reference points into `ctrl` and is good only until a
    // frame is pushed or popped.
    if (depth >= ctrl.size())
      r.failAt(at, "branch depth " + std::to_string(depth) + " out of range");
    return ctrl[ctrl.size() - 1 - depth];
  }

  Reader &r;
  Module &m;
  // Offset of the current instruction. body() updates it before each opcode, so type errors point
  // at the instruction and not at the bytes after it.
  size_t at;
  std::vector<uint8_t> vals;
  std::vector<Frame> ctrl;
};

std::vector<uint8_t> codes(const std::vector<ValType> &types) {
  std::vector<uint8_t> out;
  out.reserve(types.size());
  for (ValType t : types)
    out.push_back(uint8_t(t));
  return out;
}

void Decoder::body(Reader &r, Function &f) {
  const FuncType &type = m.types[f.typeIndex];
  // Each group of locals takes at least two bytes, a count and a type.
  uint32_t numGroups = r.count(2);
  uint64_t total = type.params.size();
  for (uint32_t i = 0; i < numGroups; ++i) {
    size_t at = r.offset();
    uint32_t n = r.u32();
    total += n;
    // Summed in 64 bits and tested before the insert, since a few bytes of input can announce
    // billions of locals. Parameters count towards the limit.
    if (total > 50000)
      r.failAt(at, "too many locals (more than 50000)");
    ValType t = valType(r);
    f.locals.insert(f.locals.end(), n, t);
  }
  // Parameters take the first local indices: with two parameters and one declared local, the local
  // has index 2.
  std::vector<uint8_t> localTypes = codes(type.params);
  for (ValType t : f.locals)
    localTypes.push_back(uint8_t(t));

  BodyChecker c(r, m, r.offset());
  // The function is the outermost frame. Its parameter list is empty because arguments are read as
  // locals and do not start on the operand stack; its results are checked by the last 'end'.
  c.pushCtrl(0, {}, codes(type.results));
  // Only a starting capacity. One-byte instructions can make the list longer, and spare room is
  // given back at the end.
  f.body.reserve(r.remaining() / 2);
  auto blockType = [&](Instr &in) {
    size_t at = r.offset();
    // With 33 signed bits the whole u32 range of type indices stays non-negative, while the
    // one-byte forms come out negative. The value is checked here because getBlockType uses it as
    // an index without looking.
    int64_t bt = r.varS(33);
    if (bt < 0) {
      if (bt != -64 && !(bt >= -4 && bt <= -1)) {
        uint8_t code = uint8_t(bt + 0x80);
        if (code == 0x7b)
          refuse(r, at, "SIMD (v128)");
        if (code == 0x70 || code == 0x6f)
          refuse(r, at, "reference types (a reference block type)");
        r.failAt(at, "invalid block type");
      }
    } else if (uint64_t(bt) >= m.types.size()) {
      r.failAt(at, "type index " + std::to_string(bt) + " out of range");
    }
    in.imm = bt;
    return getBlockType(m, bt);
  };
  auto localIndex = [&]() { return r.index(localTypes.size(), "local"); };
  auto globalIndex = [&]() { return r.index(m.globals.size(), "global"); };
  auto needMemory = [&](size_t at) {
    if (m.memories.empty())
      r.failAt(at, "memory instruction without a memory");
  };
  auto zeroByte = [&](const char *what) {
    size_t at = r.offset();
    if (r.byte() != 0)
      refuse(r, at, what);
  };
  auto dataIndex = [&]() {
    // The data section comes after the code, so m.datas is still empty and the announced count is
    // the only bound to check against.
    if (!dataCount)
      r.fail("data segment instruction without a data count section");
    return r.index(*dataCount, "data segment");
  };
  auto elemIndex = [&]() { return r.index(m.elems.size(), "element segment"); };
  auto tableZero = [&](size_t at) {
    if (m.tables.empty())
      r.failAt(at, "table instruction without a table");
    size_t tAt = r.offset();
    if (r.u32() != 0)
      refuse(r, tAt, "reference types (a table index other than 0)");
  };

  while (true) {
    size_t at = r.offset();
    c.at = at;
    if (c.ctrl.empty())
      r.fail("instructions after the end of the function body");
    Instr in;
    in.offset = uint32_t(at);
    uint16_t op = r.byte();
    // Opcodes with the 0xfc prefix carry a LEB128 sub-opcode, which is folded into one 16-bit
    // number: 0xfc 0x0a becomes PrefixFC + 10.
    if (op == 0xfc) {
      uint32_t sub = r.u32();
      if (sub > 0xff)
        r.failAt(at, "unknown opcode 0xfc " + std::to_string(sub));
      op = uint16_t(PrefixFC + sub);
    }
    in.op = op;
    NumericSig sig;
    uint8_t memType;
    unsigned log2Size;
    bool isStore;
    switch (op) {
    case 0x00: c.setUnreachable(); break;
    case 0x01: break;
    case 0x02: case 0x03: {
      FuncType bt = blockType(in);
      std::vector<uint8_t> params = codes(bt.params);
      c.popAll(params);
      c.pushCtrl(op, std::move(params), codes(bt.results));
      break;
    }
    case 0x04: {
      FuncType bt = blockType(in);
      // The condition lies above the block's parameters, so it has to be popped first.
      c.pop(I32);
      std::vector<uint8_t> params = codes(bt.params);
      c.popAll(params);
      c.pushCtrl(op, std::move(params), codes(bt.results));
      break;
    }
    case 0x05: {
      if (c.ctrl.back().op != 0x04)
        r.failAt(at, "'else' without a matching 'if'");
      // popCtrl() checks the results of the 'then' part. The new frame has the same types but the
      // opcode 0x05, so a second 'else' is rejected and the rule for an 'if' without 'else' no
      // longer applies at the end.
      Frame f = c.popCtrl();
      c.pushCtrl(0x05, std::move(f.params), std::move(f.results));
      break;
    }
    case 0x0b: {
      Frame f = c.popCtrl();
      // Without an 'else' the false path hands the parameters straight on. An 'if' from i32 to i32
      // is therefore accepted, while one with no parameters and an i32 result is not.
      if (f.op == 0x04 && f.params != f.results)
        r.failAt(at, "type mismatch: an 'if' without 'else' must return its parameters");
      // The results now belong to the enclosing block. After the function's own 'end' no frame is
      // left, which is what ends the loop below.
      c.pushAll(f.results);
      break;
    }
    case 0x0c: {
      in.a = r.u32();
      c.popAll(c.label(in.a).labelTypes());
      c.setUnreachable();
      break;
    }
    case 0x0d: {
      in.a = r.u32();
      c.pop(I32);
      // The operands stay for the path that does not branch, so they are popped as a check and
      // pushed again. In unreachable code this also gives missing operands the types of the label.
      const std::vector<uint8_t> types = c.label(in.a).labelTypes();
      c.popAll(types);
      c.pushAll(types);
      break;
    }
    case 0x0e: {
      uint32_t n = r.count();
      // An op has at most 65535 successors: the targets and the default.
      if (n >= 65535)
        refuse(r, at, "a br_table of " + std::to_string(n) + " targets (at most 65534)");
      // The targets of all functions share one list, and the instruction keeps its start and
      // count. With n = 2 and a start of 10, entries 10 and 11 are the targets and entry 12 is the
      // default.
      in.a = uint32_t(m.brTargets.size());
      in.b = n;
      for (uint32_t i = 0; i <= n; ++i)
        m.brTargets.push_back(r.u32());
      c.pop(I32);
      uint32_t defaultDepth = m.brTargets.back();
      size_t arity = c.label(defaultDepth).labelTypes().size();
      for (uint32_t i = 0; i <= n; ++i) {
        const std::vector<uint8_t> &types = c.label(m.brTargets[in.a + i]).labelTypes();
        if (types.size() != arity)
          r.failAt(at, "type mismatch: br_table targets take different numbers of values");
        // Each target has to accept the same operands, so they are only looked at here and popped
        // once after the loop.
        c.peekAll(types);
      }
      c.popAll(c.label(defaultDepth).labelTypes());
      c.setUnreachable();
      break;
    }
    case 0x0f:
      // The front frame is the function's, however deeply the return is nested.
      c.popAll(c.ctrl.front().results);
      c.setUnreachable();
      break;
    case 0x10: {
      in.a = funcIndex(r);
      const FuncType &t = m.getFuncType(in.a);
      c.popAll(codes(t.params));
      c.pushAll(codes(t.results));
      break;
    }
    case 0x11: {
      in.a = r.index(m.types.size(), "type");
      size_t tableAt = r.offset();
      in.b = r.u32();
      if (in.b != 0)
        refuse(r, tableAt, "reference types (a table index other than 0)");
      if (m.tables.empty())
        r.failAt(at, "call_indirect without a table");
      // The number of the table slot is pushed after the arguments, so it comes off before them.
      c.pop(I32);
      const FuncType &t = m.types[in.a];
      c.popAll(codes(t.params));
      c.pushAll(codes(t.results));
      break;
    }
    case 0x12: case 0x13: refuse(r, at, "tail calls");
    case 0x14: case 0x15: refuse(r, at, "function references");
    case 0x06: case 0x07: case 0x08: case 0x09: case 0x18: case 0x19: case 0x0a: case 0x1f:
      refuse(r, at, "exception handling");
    case 0x1a: c.pop(); break;
    case 0x1b: case 0x1c: {
      if (op == 0x1c) {
        size_t nAt = r.offset();
        if (r.u32() != 1)
          r.failAt(nAt, "typed select takes one type");
        in.imm = uint8_t(valType(r));
      }
      c.pop(I32);
      if (op == 0x1c) {
        uint8_t t = uint8_t(in.imm);
        c.pop(t), c.pop(t), c.push(t);
        break;
      }
      // t1 is the top of the stack and so the second choice. If one of them is Unknown the result
      // takes the other's type, and if both are it stays Unknown.
      uint8_t t1 = c.pop(), t2 = c.pop();
      if (t1 != t2 && t1 != Unknown && t2 != Unknown)
        r.failAt(at, "type mismatch: select's choices have types " + typeName(t2) + " and " + typeName(t1));
      c.push(t1 == Unknown ? t2 : t1);
      break;
    }
    case 0x20: in.a = localIndex(); c.push(localTypes[in.a]); break;
    case 0x21: in.a = localIndex(); c.pop(localTypes[in.a]); break;
    case 0x22: in.a = localIndex(); c.pop(localTypes[in.a]); c.push(localTypes[in.a]); break;
    case 0x23: in.a = globalIndex(); c.push(uint8_t(m.globals[in.a].type)); break;
    case 0x24:
      in.a = globalIndex();
      if (!m.globals[in.a].isMutable)
        r.failAt(at, "global.set of an immutable global");
      c.pop(uint8_t(m.globals[in.a].type));
      break;
    case 0x25: case 0x26: refuse(r, at, "reference types (table.get/table.set)");
    case 0x3f: case 0x40:
      needMemory(at);
      zeroByte("multiple memories");
      // memory.grow takes the number of pages to add, while memory.size takes nothing; both push
      // an i32.
      if (op == 0x40)
        c.pop(I32);
      c.push(I32);
      break;
    // Held as 32 raw bits in the 64-bit immediate, the same form that constExpr uses for an i32.
    case 0x41: in.imm = int64_t(uint32_t(r.varS(32))); c.push(I32); break;
    case 0x42: in.imm = r.varS(64); c.push(I64); break;
    case 0x43: {
      uint32_t bits;
      r.bytes(&bits, 4);
      in.imm = bits;
      c.push(F32);
      break;
    }
    case 0x44: r.bytes(&in.imm, 8); c.push(F64); break;
    case 0xd0: case 0xd1: case 0xd2: refuse(r, at, "reference types (ref.null/ref.is_null/ref.func)");
    case 0xfd: refuse(r, at, "SIMD");
    case 0xfe: refuse(r, at, "threads (atomic operations)");
    case PrefixFC + 8: case PrefixFC + 9: {
      in.a = dataIndex();
      // memory.init also names a memory and takes three operands. data.drop ends after the segment
      // index, so it needs no memory.
      if (op == PrefixFC + 8) {
        needMemory(at);
        zeroByte("multiple memories");
        c.pop(I32), c.pop(I32), c.pop(I32);
      }
      break;
    }
    case PrefixFC + 10: case PrefixFC + 11:
      needMemory(at);
      zeroByte("multiple memories");
      // memory.copy encodes two memory indices, destination and source, where memory.fill encodes
      // one.
      if (op == PrefixFC + 10)
        zeroByte("multiple memories");
      c.pop(I32), c.pop(I32), c.pop(I32);
      break;
    case PrefixFC + 12:
      // In the encoding the segment index comes before the table index, so the two reads must stay
      // in this order.
      in.a = elemIndex();
      tableZero(at);
      c.pop(I32), c.pop(I32), c.pop(I32);
      break;
    case PrefixFC + 13: in.a = elemIndex(); break;
    case PrefixFC + 14:
      // table.copy names two tables, and both have to be table 0.
      tableZero(at);
      tableZero(at);
      c.pop(I32), c.pop(I32), c.pop(I32);
      break;
    case PrefixFC + 15: case PrefixFC + 16: case PrefixFC + 17:
      refuse(r, at, "reference types (table.grow/table.size/table.fill)");
    default:
      if (memorySig(op, memType, log2Size, isStore)) {
        needMemory(at);
        size_t alignAt = r.offset();
        in.a = r.u32();
        // Bit 6 of the alignment field announces a memory index. It is tested first, as the
        // comparison below would report it as an alignment that is too large.
        if (in.a & 0x40)
          refuse(r, alignAt, "multiple memories");
        // The field is an exponent: a 16-bit load has log2Size 1, so 0 and 1 pass and 2 fails.
        if (in.a > log2Size)
          r.failAt(alignAt, "alignment must not be larger than natural");
        in.b = r.u32();
        if (isStore) {
          // The value to store lies above its address, so the two pops cannot be swapped.
          c.pop(memType);
          c.pop(I32);
        } else {
          c.pop(I32);
          c.push(memType);
        }
        break;
      }
      if (numericSig(op, sig)) {
        // With two operands the second one is on top, so it is popped first; None skips this pop.
        if (sig.in1)
          c.pop(sig.in1);
        c.pop(sig.in0);
        c.push(sig.out);
        break;
      }
      if (op >= PrefixFC)
        r.failAt(at, "unknown opcode 0xfc " + std::to_string(op - PrefixFC));
      r.failAt(at, "unknown opcode " + hex(op));
    }
    f.body.push_back(in);
    // The 'end' just handled closed the function's frame, so the body must finish exactly where
    // its size field says.
    if (c.ctrl.empty()) {
      if (!r.atEnd())
        r.fail("function body has " + std::to_string(r.remaining()) + " bytes after its end");
      f.body.shrink_to_fit();
      return;
    }
    // Some block is still open here, so running out of bytes means an 'end' is missing.
    if (r.atEnd())
      r.fail("function body ends before its last 'end'");
  }
}
} // namespace

bool vorl::wasm::decodeModule(StringRef bytes, Module &module, DecodeError &error) {
  // Starts from an empty module and empties it again on failure, so the caller does not see one
  // that is half decoded. `error` is written only when the result is false.
  module = Module();
  try {
    Decoder(bytes, module).run();
    return true;
  } catch (const Failure &f) {
    error.offset = f.offset;
    error.message = f.message;
    module = Module();
    return false;
  }
}
