//===- Wasm.h - What WebAssembly has of its own ----------------*- C++ -*-===//
//
// A module's linear memory, table, globals, data and element segments, and
// the instructions on them; plus the arithmetic that traps (division by
// zero, float to integer out of range), which num cannot express because
// its ops are pure. None of these ops is pure: each reads or writes state
// or may trap, so no pass drops or merges one. Memory addresses and sizes
// are i32; `offset` and `align` (a power-of-two exponent) are i64
// attributes; segments are named by their `segment` number in the input.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_DIALECTS_WASM_H
#define VORL_DIALECTS_WASM_H

#include "vorl/host/ir/Dialect.h"
#include "vorl/host/ir/OpDefinition.h"

namespace vorl::wasm {

class WasmDialect : public Dialect {
public:
  explicit WasmDialect(VORLContext *context);
  static StringRef getDialectNamespace() { return "wasm"; }
};

/// An op of this dialect whose verify() checks a fixed shape given by
/// Derived::signature: its operand kinds then, after "->", its result's
/// ("i" i32, "n" any number, "*" any operands).
template <typename Derived> class SimpleOp : public Op<Derived> {
public:
  using Op<Derived>::Op;
  LogicalResult verify();
};

#define VORL_WASM_SIMPLE_OP(Class, Name, Signature)                                                \
  class Class : public SimpleOp<Class> {                                                           \
  public:                                                                                          \
    using SimpleOp::SimpleOp;                                                                      \
    static StringRef getOperationName() { return Name; }                                          \
    static constexpr const char *signature = Signature;                                            \
  };
/// wasm.memory <min = N, max = M>: the linear memory, in 64 KiB pages.
VORL_WASM_SIMPLE_OP(MemoryOp, "wasm.memory", "")
/// wasm.table <min = N, max = M>: the table of functions call_indirect uses.
VORL_WASM_SIMPLE_OP(TableOp, "wasm.table", "")
/// wasm.data <segment = K, offset = N : i32, bytes = "...">: bytes copied to
/// memory at the start (no offset: a passive segment, for memory_init).
VORL_WASM_SIMPLE_OP(DataOp, "wasm.data", "")
VORL_WASM_SIMPLE_OP(MemorySizeOp, "wasm.memory_size", "->i")
VORL_WASM_SIMPLE_OP(MemoryGrowOp, "wasm.memory_grow", "i->i")
VORL_WASM_SIMPLE_OP(MemoryCopyOp, "wasm.memory_copy", "iii")
VORL_WASM_SIMPLE_OP(MemoryFillOp, "wasm.memory_fill", "iii")
VORL_WASM_SIMPLE_OP(MemoryInitOp, "wasm.memory_init", "iii")
VORL_WASM_SIMPLE_OP(DataDropOp, "wasm.data_drop", "")
VORL_WASM_SIMPLE_OP(TableInitOp, "wasm.table_init", "iii")
VORL_WASM_SIMPLE_OP(ElemDropOp, "wasm.elem_drop", "")
VORL_WASM_SIMPLE_OP(TableCopyOp, "wasm.table_copy", "iii")
/// wasm.load(%addr) <offset, align> -> T: T of 8 to 64 bits, read little-endian.
VORL_WASM_SIMPLE_OP(LoadOp, "wasm.load", "i->n")
/// wasm.store(%addr, %value) <offset, align>.
VORL_WASM_SIMPLE_OP(StoreOp, "wasm.store", "in")
#undef VORL_WASM_SIMPLE_OP

/// wasm.global <name = "g", type = i32, mutable, init = 0 : i32>: init is a
/// constant of the type or @another global; an imported global has none.
class GlobalOp : public Op<GlobalOp, OpTrait::Symbol> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "wasm.global"; }
  Type getType() const;
  bool isMutable() const { return state->hasAttr("mutable"); }
  LogicalResult verify();
  LogicalResult verifySymbolUses(function_ref<Operation *(StringRef)> lookup);
};

class GlobalGetOp : public Op<GlobalGetOp> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "wasm.global_get"; }
  LogicalResult verify();
  LogicalResult verifySymbolUses(function_ref<Operation *(StringRef)> lookup);
};

class GlobalSetOp : public Op<GlobalSetOp> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "wasm.global_set"; }
  LogicalResult verify();
  LogicalResult verifySymbolUses(function_ref<Operation *(StringRef)> lookup);
};

/// wasm.elem <segment = K, offset = N : i32, funcs = [@f, unit, ...]>: table
/// entries set at the start (unit: a null entry; no offset: passive).
class ElemOp : public Op<ElemOp> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "wasm.elem"; }
  LogicalResult verify();
  LogicalResult verifySymbolUses(function_ref<Operation *(StringRef)> lookup);
};

/// wasm.start <func = @f>: the function run when the module is instantiated.
class StartOp : public Op<StartOp> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "wasm.start"; }
  LogicalResult verify();
  LogicalResult verifySymbolUses(function_ref<Operation *(StringRef)> lookup);
};

/// wasm.call_indirect(%args..., %index) <type = (...) -> (...)>: calls the
/// function at %index of the table; traps if it is null or of another type.
class CallIndirectOp : public Op<CallIndirectOp> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "wasm.call_indirect"; }
  FunctionType getCalleeType() const;
  LogicalResult verify();
};

/// Integer division and remainder that trap on a zero divisor (and signed
/// division on the smallest value by -1). They fold only where they do not trap.
enum class TrapKind { DivS, DivU, RemS, RemU, TruncS, TruncU };

template <typename Derived> class TrappingOp : public Op<Derived> {
public:
  using Op<Derived>::Op;
  LogicalResult verify();
  LogicalResult fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult> &results);
};

#define VORL_WASM_TRAPPING_OP(Class, Name, Kind)                                                   \
  class Class : public TrappingOp<Class> {                                                         \
  public:                                                                                          \
    using TrappingOp::TrappingOp;                                                                  \
    static StringRef getOperationName() { return Name; }                                          \
    static constexpr TrapKind kind = TrapKind::Kind;                                               \
  };
VORL_WASM_TRAPPING_OP(DivSOp, "wasm.div_s", DivS)
VORL_WASM_TRAPPING_OP(DivUOp, "wasm.div_u", DivU)
VORL_WASM_TRAPPING_OP(RemSOp, "wasm.rem_s", RemS)
VORL_WASM_TRAPPING_OP(RemUOp, "wasm.rem_u", RemU)
/// Float to integer toward zero; traps on a NaN or a value out of range.
VORL_WASM_TRAPPING_OP(TruncSOp, "wasm.trunc_s", TruncS)
VORL_WASM_TRAPPING_OP(TruncUOp, "wasm.trunc_u", TruncU)
#undef VORL_WASM_TRAPPING_OP

} // namespace vorl::wasm

#endif // VORL_DIALECTS_WASM_H
