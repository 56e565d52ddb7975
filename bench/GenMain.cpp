// vorl-bench-gen OPS [SEED]: prints a deterministic, valid module of about
// OPS operations (functions with nested ctl.if/ctl.loop regions, blocks with
// branches, long use chains, constants, calls) holding one marker op: a
// constant with the unit attribute `marker` (value 424242 in function f0).
#include "ModuleGenerator.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vorl-bench-gen OPS [SEED]\n");
    return 2;
  }
  unsigned ops = unsigned(std::strtoul(argv[1], nullptr, 10));
  uint64_t seed = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
  std::string text = vorl::bench::generateModule(ops, seed);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
