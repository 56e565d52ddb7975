// vorl-bench-gen OPS [SEED]: prints a deterministic, valid module of about
// OPS operations (functions with nested ctl.if/ctl.loop regions, blocks with
// branches, long use chains, constants, calls) holding one marker op: a
// constant with the unit attribute `marker` (value 424242 in function f0).
// vorl-bench-gen --functions N [SEED]: the same with exactly N functions.
#include "ModuleGenerator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  bool functions = argc > 1 && std::strcmp(argv[1], "--functions") == 0;
  int first = functions ? 2 : 1;
  if (argc < first + 1 || argc > first + 2) {
    std::fprintf(stderr, "usage: vorl-bench-gen OPS [SEED]\n       vorl-bench-gen --functions N [SEED]\n");
    return 2;
  }
  unsigned n = unsigned(std::strtoul(argv[first], nullptr, 10));
  uint64_t seed = argc == first + 2 ? std::strtoull(argv[first + 1], nullptr, 10) : 1;
  std::string text = functions ? vorl::bench::generateFunctions(n, seed) : vorl::bench::generateModule(n, seed);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
