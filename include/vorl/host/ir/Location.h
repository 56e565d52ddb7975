//===- Location.h - Where IR came from -------------------------*- C++ -*-===//
//
// A Location is one 64-bit word: unknown (0), or a file, line and column.
// Small positions are packed into the word itself so that an operation's
// location costs no allocation; file names live in a process-wide table.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_LOCATION_H
#define VORL_IR_LOCATION_H

#include "vorl/host/support/StringRef.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vorl {

class raw_ostream;
class VORLContext;

class Location {
public:
  /// Unknown.
  Location() = default;
  static Location getUnknown() { return Location(); }
  static Location getFileLineCol(StringRef file, unsigned line, unsigned column);
  /// The same, for a file index from internFile(): no lookup of the name.
  static Location getFileLineCol(uint32_t fileIndex, unsigned line, unsigned column);
  /// The index of `file` in the process-wide table of file names.
  static uint32_t internFile(StringRef file);

  bool isUnknown() const { return bits == 0; }
  bool isFileLineCol() const { return bits != 0; }
  StringRef getFile() const;
  unsigned getLine() const;
  unsigned getColumn() const;

  bool operator==(Location other) const { return bits == other.bits; }
  bool operator!=(Location other) const { return bits != other.bits; }
  uint64_t getOpaqueValue() const { return bits; }

  /// `loc("file":line:col)` or `loc(unknown)`.
  void print(raw_ostream &os) const;
  /// `file:line:col`, or "<unknown>".
  std::string str() const;

private:
  explicit Location(uint64_t bits) : bits(bits) {}
  uint64_t bits = 0;
};

raw_ostream &operator<<(raw_ostream &os, Location loc);

} // namespace vorl

#endif // VORL_IR_LOCATION_H
