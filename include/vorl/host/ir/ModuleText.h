//===- ModuleText.h - A module's printed text, kept by top-level op -*- C++ -*-===//
//
// A ModuleTextCache keeps the printed text of a module (an op without a
// parent, such as builtin.module) as pieces: its opening, one piece per
// top-level op, its closing. Joined, they are byte for byte what
// Operation::print writes. A candidate made by editing a few top-level ops
// costs the printing of those ops: the caller says which ones its edit
// touched (it knows its edit; nothing is found out behind its back), and
// every other piece is reused.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_MODULETEXT_H
#define VORL_IR_MODULETEXT_H

#include "vorl/host/ir/AsmPrinter.h"
#include "vorl/host/ir/TopLevelChanges.h"
#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/DenseMap.h"
#include "vorl/host/support/StringRef.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace vorl {

class Operation;
class raw_ostream;

/// A 128-bit key of a text, with its size.
struct TextKey {
  uint64_t low = 0, high = 0;
  size_t size = 0;
  bool operator==(const TextKey &) const = default;
};

/// The text of a module as pieces that view a ModuleTextCache. Valid until
/// the cache's next candidate(), commit() or reset().
class ModuleText {
public:
  ArrayRef<StringRef> getPieces() const { return pieces; }
  size_t size() const { return bytes; }
  /// A key of the text computed from the pieces' own hashes (cached for
  /// unchanged pieces): equal texts from the same kind of module give equal
  /// keys. It is not a hash of the joined bytes (see hashBytes()).
  TextKey key() const;
  /// XXH3-128 of the joined bytes, read piece by piece.
  TextKey hashBytes() const;
  void print(raw_ostream &os) const;
  std::string str() const;
  /// Writes the whole text to `fd` with as few calls as the pieces allow.
  std::error_code writeTo(int fd) const;

private:
  friend class ModuleTextCache;
  std::vector<StringRef> pieces;
  std::vector<uint64_t> hashes; // one 64-bit hash per piece
  size_t bytes = 0;
};

class ModuleTextCache {
public:
  explicit ModuleTextCache(const OpPrintingFlags &flags = OpPrintingFlags()) : flags(flags) {}
  ModuleTextCache(const ModuleTextCache &) = delete;
  ModuleTextCache &operator=(const ModuleTextCache &) = delete;

  /// Forgets everything and prints `module` (an op without a parent) as the
  /// cached state. Costs one print of the module.
  void reset(Operation *module);

  /// The text of the module as it is now, where only the top-level ops in
  /// `changes` may differ from the cached state. Those are printed anew;
  /// the cached state is left as it was (for an edit that is undone).
  const ModuleText &candidate(TopLevelChanges changes);

  /// The module as it is now becomes the cached state, where only the ops
  /// in `changes` differ from it (after a candidate is kept).
  void commit(TopLevelChanges changes);

  /// The cached state's text, as candidate() with no changes gives it.
  const ModuleText &current() { return candidate({}); }

  /// Whether top-level ops have pieces of their own; false when one of
  /// them prints in terms of the others (values or blocks of the module's
  /// scope), in which case every call prints the whole module.
  bool hasPieces() const { return piecewise; }

private:
  struct Entry {
    Operation *op;
    std::string text;
    uint64_t hash;
  };
  Operation *topLevelOf(Operation *op) const;
  bool isPresent(Operation *op) const;
  unsigned printFresh(Operation *op);
  void printWhole();
  void restoreText();

  OpPrintingFlags flags;
  Operation *module = nullptr;
  bool piecewise = false;
  std::string header, footer;
  uint64_t headerHash = 0, footerHash = 0;
  std::vector<Entry> entries; // in module order
  DenseMap<Operation *, unsigned> position;
  // Scratch of candidate(): fresh pieces, and marks by entry.
  std::vector<std::string> fresh;
  unsigned freshUsed = 0;
  std::vector<uint32_t> mark; // 1 removed, 2 replaced; index into `replacement`
  std::vector<unsigned> replacement;
  std::vector<unsigned> markedEntries;
  std::vector<unsigned> scratchIndices;
  ModuleText text;
  bool textIsCached = false;     // `text` is the cached state's list but for `patched`
  std::vector<unsigned> patched; // entries whose piece in `text` is a fresh one
};

/// Prints `op`, an op of the body of `module` (an op without a parent with
/// one block in one region), as it appears in the print of `module`: its
/// lines with their indent and the final newline. False, with nothing
/// written, when that text depends on the other ops of the module: `op` has
/// results, operands or successors, or regions without being isolated from
/// above.
bool printTopLevelOp(Operation *module, Operation *op, raw_ostream &os,
                     const OpPrintingFlags &flags = OpPrintingFlags());

/// Whether `module` prints as its frame and one piece per top-level op (as
/// ModuleTextCache::hasPieces() would say after reset()), found without
/// printing its ops.
bool printsByTopLevelOp(Operation *module);

/// The text `module` prints before and after its body's ops; false when the
/// body does not print as a plain list of ops (more than one block, block
/// arguments, a region that is not single-block).
bool printModuleFrame(Operation *module, std::string &header, std::string &footer,
                      const OpPrintingFlags &flags = OpPrintingFlags());

} // namespace vorl

#endif // VORL_IR_MODULETEXT_H
