//===- Import.h - WebAssembly modules as vorl IR ---------------*- C++ -*-===//
//
// Each function becomes an fn.def (an import a declaration, a function
// nobody exports private); structured control flow becomes blocks with
// arguments: a block or an if gets a continuation block taking its results
// and the locals, a loop a header block taking its parameters and the
// locals; an argument that every predecessor passes the same value, or that
// nothing reads, is pruned. Locals are SSA values; code after an
// unconditional exit is skipped. The result verifies.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_WASM_IMPORT_H
#define VORL_WASM_IMPORT_H

#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/ir/OpDefinition.h"
#include "vorl/wasm/WasmModule.h"

namespace vorl::wasm {

/// The IR of a decoded (and so valid) module; null, with `error` at the
/// function's body, for a function whose nested blocks would carry too many
/// locals. The context must have the fn, num, ctl and wasm dialects.
OwningOpRef<ModuleOp> translateModule(const Module &module, VORLContext *context, DecodeError &error);

/// Decodes `bytes` and translates them; on malformed or refused input emits
/// an error naming `bufferName` and the byte offset, and returns null.
OwningOpRef<ModuleOp> importModule(StringRef bytes, StringRef bufferName, VORLContext *context);

} // namespace vorl::wasm

#endif // VORL_WASM_IMPORT_H
