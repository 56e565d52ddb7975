//===- ModuleText.cpp - A module's printed text, kept by top-level op ------===//
//
// The cache holds one entry per top-level op in module order, each with its
// text and a 64-bit hash of it. A candidate marks the entries it replaces or
// drops, prints the changed and inserted ops into scratch strings, and lists
// the pieces in order: the cost is the printing of what changed plus one
// pass over an array of entries, not over the IR.
//
//===----------------------------------------------------------------------===//
#include "vorl/host/ir/ModuleText.h"
#include "vorl/host/ir/Operation.h"
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/raw_ostream.h"

#include <algorithm>
#define XXH_STATIC_LINKING_ONLY // XXH3_state_t on the stack
#include <xxhash.h>

using namespace vorl;

static uint64_t hashOf(StringRef s) { return XXH3_64bits(s.data(), s.size()); }

TextKey ModuleText::key() const {
  XXH128_hash_t h = XXH3_128bits(hashes.data(), hashes.size() * sizeof(uint64_t));
  return {h.low64, h.high64, bytes};
}

TextKey ModuleText::hashBytes() const {
  XXH3_state_t state;
  XXH3_128bits_reset(&state);
  for (StringRef piece : pieces)
    XXH3_128bits_update(&state, piece.data(), piece.size());
  XXH128_hash_t h = XXH3_128bits_digest(&state);
  return {h.low64, h.high64, bytes};
}

void ModuleText::print(raw_ostream &os) const {
  for (StringRef piece : pieces)
    os << piece;
}

std::string ModuleText::str() const {
  std::string out;
  out.reserve(bytes);
  for (StringRef piece : pieces)
    out.append(piece.data(), piece.size());
  return out;
}

std::error_code ModuleText::writeTo(int fd) const { return sys::fs::writeAll(fd, pieces); }

//===----------------------------------------------------------------------===//
// ModuleTextCache
//===----------------------------------------------------------------------===//

namespace {
enum Mark : uint32_t { Unmarked = 0, Removed = 1, Replaced = 2 };
} // namespace

void ModuleTextCache::reset(Operation *newModule) {
  module = newModule;
  entries.clear();
  position.clear();
  piecewise = printModuleFrame(module, header, footer, flags);
  if (piecewise) {
    for (Operation &op : module->getRegion(0).front()) {
      Entry entry{&op, std::string(), 0};
      raw_string_ostream os(entry.text);
      if (!printTopLevelOp(module, &op, os, flags)) {
        piecewise = false;
        break;
      }
      os.flush();
      entry.text.shrink_to_fit(); // kept for long: no room to grow
      entry.hash = hashOf(entry.text);
      entries.push_back(std::move(entry));
    }
  }
  if (!piecewise) {
    entries.clear();
    header.clear();
    footer.clear();
  }
  headerHash = hashOf(header);
  footerHash = hashOf(footer);
  position.reserve(entries.size());
  for (unsigned i = 0; i < entries.size(); ++i)
    position.insert(entries[i].op, i);
  mark.assign(entries.size(), Unmarked);
  replacement.assign(entries.size(), 0);
  markedEntries.clear();
  textIsCached = false;
}

Operation *ModuleTextCache::topLevelOf(Operation *op) const {
  while (op && op->getParentOp() != module)
    op = op->getParentOp();
  return op;
}

bool ModuleTextCache::isPresent(Operation *op) const {
  const unsigned *p = position.lookupPtr(op);
  return p && mark[*p] != Removed;
}

/// Prints `op` into the next scratch string; ~0u if it has no piece of its
/// own.
unsigned ModuleTextCache::printFresh(Operation *op) {
  if (freshUsed == fresh.size())
    fresh.emplace_back();
  std::string &out = fresh[freshUsed];
  out.clear();
  raw_string_ostream os(out);
  if (!printTopLevelOp(module, op, os, flags))
    return ~0u;
  os.flush();
  return freshUsed++;
}

void ModuleTextCache::printWhole() {
  if (fresh.empty())
    fresh.emplace_back();
  std::string &out = fresh[0];
  out.clear();
  raw_string_ostream os(out);
  module->print(os, flags);
  os.flush();
  textIsCached = false;
  text.pieces.assign(1, StringRef(out));
  text.hashes.assign(1, hashOf(out));
  text.bytes = out.size();
}

/// `text` as the cached state: its pieces in order.
void ModuleTextCache::restoreText() {
  if (textIsCached) {
    for (unsigned i : patched) {
      text.bytes += entries[i].text.size() - text.pieces[i + 1].size();
      text.pieces[i + 1] = entries[i].text;
      text.hashes[i + 1] = entries[i].hash;
    }
    patched.clear();
    return;
  }
  text.pieces.clear();
  text.hashes.clear();
  text.bytes = header.size() + footer.size();
  text.pieces.push_back(header);
  text.hashes.push_back(headerHash);
  for (const Entry &entry : entries) {
    text.pieces.push_back(entry.text);
    text.hashes.push_back(entry.hash);
    text.bytes += entry.text.size();
  }
  text.pieces.push_back(footer);
  text.hashes.push_back(footerHash);
  patched.clear();
  textIsCached = true;
}

const ModuleText &ModuleTextCache::candidate(TopLevelChanges changes) {
  if (!piecewise) {
    printWhole();
    return text;
  }
  freshUsed = 0;
  for (unsigned i : markedEntries)
    mark[i] = Unmarked;
  markedEntries.clear();
  for (Operation *op : changes.removed)
    if (const unsigned *p = position.lookupPtr(op)) {
      mark[*p] = Removed;
      markedEntries.push_back(*p);
    }
  // Changed ops that keep their place are printed in it; the others (new,
  // or moved) are found from the nearest cached op before them.
  std::vector<Operation *> anchors;
  bool hasStart = false;
  for (Operation *changed : changes.changed) {
    if (changed == module) { // its own text changed: no piece is known
      printWhole();
      return text;
    }
    Operation *op = topLevelOf(changed);
    if (!op)
      continue;
    if (const unsigned *p = position.lookupPtr(op); p && mark[*p] != Removed) {
      if (mark[*p] == Replaced)
        continue;
      unsigned f = printFresh(op);
      if (f == ~0u) {
        printWhole();
        return text;
      }
      mark[*p] = Replaced;
      replacement[*p] = f;
      markedEntries.push_back(*p);
      continue;
    }
    Operation *anchor = op->getPrevNode();
    while (anchor && !isPresent(anchor))
      anchor = anchor->getPrevNode();
    if (anchor)
      anchors.push_back(anchor);
    else
      hasStart = true;
  }
  // The ops after each anchor up to the next cached one, in order.
  struct Insertion {
    unsigned after; // entry index + 1; 0 before the first entry
    unsigned piece;
  };
  std::vector<Insertion> insertions;
  auto insertRun = [&](Operation *from, unsigned after) {
    for (Operation *op = from; op && !isPresent(op); op = op->getNextNode()) {
      unsigned f = printFresh(op);
      if (f == ~0u)
        return false;
      insertions.push_back({after, f});
    }
    return true;
  };
  Block &body = module->getRegion(0).front();
  if (hasStart && !insertRun(body.empty() ? nullptr : &body.front(), 0)) {
    printWhole();
    return text;
  }
  std::sort(anchors.begin(), anchors.end());
  anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
  for (Operation *anchor : anchors)
    if (!insertRun(anchor->getNextNode(), *position.lookupPtr(anchor) + 1)) {
      printWhole();
      return text;
    }
  // An op inserted where a removed one was (a copy swapped in for it)
  // takes its place: the list keeps its shape.
  std::vector<unsigned> &removedMarks = scratchIndices;
  removedMarks.clear();
  for (unsigned i : markedEntries)
    if (mark[i] == Removed)
      removedMarks.push_back(i);
  bool swapsOnly = removedMarks.size() == insertions.size();
  for (const Insertion &ins : insertions) {
    if (!swapsOnly)
      break;
    // The slot lies between entries after-1 and after; the earlier one
    // first, so that two ops inserted in one slot keep their order.
    if (ins.after > 0 && mark[ins.after - 1] == Removed) {
      mark[ins.after - 1] = Replaced;
      replacement[ins.after - 1] = ins.piece;
    } else if (ins.after < entries.size() && mark[ins.after] == Removed) {
      mark[ins.after] = Replaced;
      replacement[ins.after] = ins.piece;
    } else {
      swapsOnly = false;
    }
  }
  if (!swapsOnly) // undo the pairing: the list is rebuilt below
    for (unsigned i : removedMarks)
      mark[i] = Removed;
  if (swapsOnly) {
    // Only texts changed: the cached state's list with those pieces swapped.
    restoreText();
    for (unsigned i : markedEntries) {
      StringRef piece = fresh[replacement[i]];
      text.bytes += piece.size() - text.pieces[i + 1].size();
      text.pieces[i + 1] = piece;
      text.hashes[i + 1] = hashOf(piece);
    }
    patched = markedEntries;
    return text;
  }
  textIsCached = false;
  std::stable_sort(insertions.begin(), insertions.end(),
                   [](const Insertion &a, const Insertion &b) { return a.after < b.after; });

  text.pieces.clear();
  text.hashes.clear();
  text.bytes = 0;
  text.pieces.reserve(entries.size() + insertions.size() + 2);
  text.hashes.reserve(entries.size() + insertions.size() + 2);
  auto add = [&](StringRef piece, uint64_t hash) {
    text.pieces.push_back(piece);
    text.hashes.push_back(hash);
    text.bytes += piece.size();
  };
  size_t next = 0;
  auto addInsertions = [&](unsigned after) {
    for (; next < insertions.size() && insertions[next].after == after; ++next) {
      StringRef piece = fresh[insertions[next].piece];
      add(piece, hashOf(piece));
    }
  };
  add(header, headerHash);
  addInsertions(0);
  for (unsigned i = 0, e = unsigned(entries.size()); i < e; ++i) {
    if (mark[i] == Unmarked) {
      add(entries[i].text, entries[i].hash);
    } else if (mark[i] == Replaced) {
      StringRef piece = fresh[replacement[i]];
      add(piece, hashOf(piece));
    }
    addInsertions(i + 1);
  }
  add(footer, footerHash);
  return text;
}

void ModuleTextCache::commit(TopLevelChanges changes) {
  const ModuleText &now = candidate(changes);
  if (!piecewise || now.getPieces().size() == 1) {
    reset(module);
    return;
  }
  bool sameOps = changes.removed.empty() && now.getPieces().size() == entries.size() + 2;
  if (sameOps) {
    // Only texts changed: swap the fresh pieces in.
    for (unsigned i : markedEntries)
      if (mark[i] == Replaced) {
        entries[i].text.swap(fresh[replacement[i]]);
        entries[i].text.shrink_to_fit();
        entries[i].hash = hashOf(entries[i].text);
      }
  } else {
    // The op list changed: rebuild the entries in the module's order,
    // moving every text that is still right.
    std::vector<Entry> rebuilt;
    rebuilt.reserve(now.getPieces().size());
    DenseMap<Operation *, unsigned> old;
    old.swap(position);
    for (Operation &op : module->getRegion(0).front()) {
      const unsigned *p = old.lookupPtr(&op);
      if (p && mark[*p] == Unmarked) {
        rebuilt.push_back(std::move(entries[*p]));
        continue;
      }
      Entry entry{&op, std::string(), 0};
      raw_string_ostream os(entry.text);
      if (!printTopLevelOp(module, &op, os, flags)) {
        reset(module);
        return;
      }
      os.flush();
      entry.text.shrink_to_fit();
      entry.hash = hashOf(entry.text);
      rebuilt.push_back(std::move(entry));
    }
    entries.swap(rebuilt);
    position.reserve(entries.size());
    for (unsigned i = 0; i < entries.size(); ++i)
      position.insert(entries[i].op, i);
    mark.assign(entries.size(), Unmarked);
    replacement.assign(entries.size(), 0);
  }
  for (unsigned i : markedEntries)
    if (i < mark.size())
      mark[i] = Unmarked;
  markedEntries.clear();
  freshUsed = 0;
  textIsCached = false; // its pieces viewed the swapped strings
}
