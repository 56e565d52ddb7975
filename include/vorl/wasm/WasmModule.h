//===- WasmModule.h - A decoded WebAssembly module -------------*- C++ -*-===//
//
// The plain in-memory form of a module in the binary format: its sections as
// vectors, each function body a flat list of instructions with their
// immediates. decodeModule() accepts only modules that validate (every index
// in range, every function body well typed), so a consumer need not check.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_WASM_WASMMODULE_H
#define VORL_WASM_WASMMODULE_H

#include "vorl/host/support/StringRef.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorl::wasm {

enum class ValType : uint8_t { I32 = 0x7f, I64 = 0x7e, F32 = 0x7d, F64 = 0x7c };
StringRef getValTypeName(ValType type);

struct FuncType {
  std::vector<ValType> params, results;
};

struct Limits {
  uint32_t min = 0;
  std::optional<uint32_t> max;
};

/// Where an imported entity comes from; empty module and name if defined here.
struct ImportName {
  std::string module, name;
  bool isImported() const { return !module.empty() || !name.empty(); }
};

/// A constant expression: a number, a global's value or a function reference.
struct ConstExpr {
  enum Kind : uint8_t { I32, I64, F32, F64, GlobalGet, RefFunc, RefNull } kind = I32;
  uint64_t value = 0; ///< the bits of a number, or the global or function index
};

/// Opcodes: one-byte ones as they are, 0xFC-prefixed ones as 0x100 + index.
enum : uint16_t { PrefixFC = 0x100 };

/// One instruction. What `a`, `b` and `imm` hold depends on the opcode:
/// block types in `imm` (-64 empty, -1..-4 one value type as its code - 0x80,
/// else a type index); branch depths, function, local, global and segment
/// indices in `a`; call_indirect's type in `a` and table in `b`; a memory
/// access's alignment exponent in `a` and offset in `b`; a br_table's
/// targets as Module::brTargets[a, a + b) followed by the default; a
/// constant's bits in `imm`.
struct Instr {
  uint16_t op;
  uint32_t offset; ///< byte offset of the opcode in the input
  uint32_t a = 0, b = 0;
  int64_t imm = 0;
};

struct Function {
  uint32_t typeIndex = 0;
  ImportName import;
  /// Body only: the locals after the parameters, the instructions, and the
  /// byte offset of the body.
  std::vector<ValType> locals;
  std::vector<Instr> body;
  uint32_t offset = 0;
};

struct Table {
  Limits limits;
  ImportName import;
};

struct Memory {
  Limits limits;
  ImportName import;
};

struct Global {
  ValType type = ValType::I32;
  bool isMutable = false;
  ImportName import;
  ConstExpr init; ///< defined globals only
};

enum class ExternalKind : uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };

struct Export {
  std::string name;
  ExternalKind kind;
  uint32_t index;
};

struct ElemSegment {
  bool isActive = true; ///< else passive or declarative: no table, no offset
  bool isDeclarative = false;
  uint32_t table = 0;
  ConstExpr offset;
  std::vector<uint32_t> funcs; ///< a null reference is ~0u
};

struct DataSegment {
  bool isActive = true;
  uint32_t memory = 0;
  ConstExpr offset;
  std::string bytes;
};

struct Module {
  std::vector<FuncType> types;
  std::vector<Function> funcs; ///< imported ones first, as indexed
  std::vector<Table> tables;
  std::vector<Memory> memories;
  std::vector<Global> globals;
  std::vector<Export> exports;
  std::vector<ElemSegment> elems;
  std::vector<DataSegment> datas;
  std::optional<uint32_t> start;
  std::vector<uint32_t> brTargets;
  /// Function names from the "name" custom section, by index (may be short).
  std::vector<std::string> funcNames;
  unsigned numImportedFuncs = 0;

  const FuncType &getFuncType(uint32_t func) const { return types[funcs[func].typeIndex]; }
};

/// A failed decode: the byte offset where the input is wrong, and what is.
struct DecodeError {
  uint64_t offset = 0;
  std::string message;
};

/// Decodes and validates `bytes`. Returns false and fills `error` on input
/// that is malformed, invalid, or uses a feature outside MVP plus
/// sign-extension, saturating conversions, bulk memory and multi-value.
[[nodiscard]] bool decodeModule(StringRef bytes, Module &module, DecodeError &error);

/// The block type of a block, loop or if, resolved to parameters and results.
FuncType getBlockType(const Module &module, int64_t blockType);

} // namespace vorl::wasm

#endif // VORL_WASM_WASMMODULE_H
