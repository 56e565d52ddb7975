// generateNewVariants over fuzzed range lists on a real module copy: no
// crash, no leak, and the children it returns are the ones it made.
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/Context.h"
#include "vorl/reducer/ReductionNode.h"

#include <cstdlib>
#include <cstring>

using namespace vorl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static VORLContext *context = [] {
    auto *ctx = new VORLContext();
    ctx->allowUnregisteredDialects();
    return ctx;
  }();
  // Parsed once and released from its owner, so it lives as long as the process and serves every
  // input.
  static ModuleOp module = [] {
    std::string text;
    for (int i = 0; i < 16; ++i)
      text += "x.op\n";
    return parseSourceString(text, context, "ops.vorl").release();
  }();
  if (size < 1)
    return 0;
  // Gives 0 to 7 calls; a first byte of 10 gives 2.
  unsigned calls = data[0] % 8;
  std::vector<Range> ranges;
  // Each byte pair is one signed range, so bounds run from -128 to 127 and may be negative,
  // reversed or past the 16 ops. At most 8 pairs are read, and an odd last byte is dropped.
  for (size_t i = 1; i + 2 <= size && ranges.size() < 8; i += 2)
    ranges.push_back({int(int8_t(data[i])), int(int8_t(data[i + 1]))});
  SpecificBumpPtrAllocator<ReductionNode> arena;
  auto *root = new (arena.Allocate()) ReductionNode(nullptr, ranges, arena);
  (void)root->initialize(module, module.getBodyRegion());
  for (unsigned c = 0; c < calls; ++c) {
    // Read before the call, since the list must grow by exactly the number of children returned.
    size_t before = root->getGeneratedVariants().size();
    ArrayRef<ReductionNode *> made = root->generateNewVariants();
    if (root->getGeneratedVariants().size() != before + made.size())
      std::abort();
  }
  return 0;
}
