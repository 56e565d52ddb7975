//===- Location.cpp - Where IR came from -----------------------------------===//
//
// Word layout: 0 is unknown. Bit 0 set: packed, with the file index in bits
// 1-15, the column in bits 16-35 and the line in bits 36-63. Bit 0 clear and
// bit 1 set: bits 2-63 index a table of positions too large to pack.
//
//===----------------------------------------------------------------------===//
#include "vorl/host/ir/Location.h"
#include "vorl/host/support/raw_ostream.h"

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

using namespace vorl;

namespace {
// Turns a file name, line and column into one 64-bit word and back. File names are interned as
// indexes; a position whose three parts are small enough lives entirely in the word, and others go
// to a side table. Both tables are shared by the whole process behind one mutex, and nothing is
// removed from them, so a word can be decoded at any later time.
struct LargePosition {
  uint32_t file, line, column;
};
struct LocationTables {
  std::mutex mutex;
  std::deque<std::string> files; // stable addresses: StringRefs into it stay valid
  std::unordered_map<std::string, uint32_t> fileIndex;
  std::vector<LargePosition> large;
};
LocationTables &tables() {
  static auto *t = new LocationTables(); // lives until the process ends
  return *t;
}

constexpr uint64_t maxPackedFile = (1u << 15) - 1, maxPackedColumn = (1u << 20) - 1,
                   maxPackedLine = (1u << 28) - 1;
} // namespace

uint32_t Location::internFile(StringRef file) {
  LocationTables &t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  // The candidate index is the current number of files, so it is right only if the name is new; a
  // known name keeps its old index. The lock must cover both steps to keep map and deque in
  // agreement.
  auto [it, inserted] = t.fileIndex.emplace(file.str(), uint32_t(t.files.size()));
  if (inserted)
    t.files.push_back(file.str());
  return it->second;
}

Location Location::getFileLineCol(uint32_t fileIdx, unsigned line, unsigned column) {
  if (fileIdx <= maxPackedFile && column <= maxPackedColumn && line <= maxPackedLine)
    return Location(1 | uint64_t(fileIdx) << 1 | uint64_t(column) << 16 | uint64_t(line) << 36);
  LocationTables &t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.large.push_back({fileIdx, line, column});
  // Entry 0 gives the word 2 and entry 1 gives 6, so neither can be mistaken for unknown or
  // packed.
  return Location(2 | uint64_t(t.large.size() - 1) << 2);
}

// internFile() releases the mutex before the other overload may take it; std::mutex must not be
// locked twice by one thread.
Location Location::getFileLineCol(StringRef file, unsigned line, unsigned column) {
  return getFileLineCol(internFile(file), line, column);
}

StringRef Location::getFile() const {
  if (isUnknown())
    return StringRef();
  LocationTables &t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  uint64_t idx = (bits & 1) ? (bits >> 1) & maxPackedFile : t.large[bits >> 2].file;
  // The reference outlives the lock because adding to the end of a deque does not move its
  // strings.
  return t.files[idx];
}

unsigned Location::getLine() const {
  if (isUnknown())
    return 0;
  if (bits & 1)
    return unsigned(bits >> 36);
  // Another thread may be growing the vector, which can move its entries, so even reading needs
  // the lock.
  LocationTables &t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.large[bits >> 2].line;
}

unsigned Location::getColumn() const {
  if (isUnknown())
    return 0;
  if (bits & 1)
    return unsigned((bits >> 16) & maxPackedColumn);
  LocationTables &t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.large[bits >> 2].column;
}

std::string Location::str() const {
  if (isUnknown())
    return "<unknown>";
  return getFile().str() + ":" + std::to_string(getLine()) + ":" + std::to_string(getColumn());
}

void Location::print(raw_ostream &os) const {
  if (isUnknown()) {
    os << "loc(unknown)";
    return;
  }
  os << "loc(\"";
  for (char c : getFile()) {
    // Escaped so that a quote in the file name does not end the quoted text early.
    if (c == '"' || c == '\\')
      os << '\\';
    os << c;
  }
  os << "\":" << getLine() << ':' << getColumn() << ')';
}

raw_ostream &vorl::operator<<(raw_ostream &os, Location loc) {
  loc.print(os);
  return os;
}
