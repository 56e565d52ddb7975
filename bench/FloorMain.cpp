// vorl-bench-floor BYTES PROGRAM [REPS]: the least a test of a BYTES-byte
// file can cost: write that many bytes to a new temporary file, spawn
// PROGRAM on it and wait, remove the file. Prints the median and the mean
// of REPS runs (default 200) in milliseconds, and the mean of the spawn and
// wait alone.
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/Program.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/Twine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vorl;

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: vorl-bench-floor BYTES PROGRAM [REPS]\n");
    return 2;
  }
  std::string bytes(std::strtoull(argv[1], nullptr, 10), 'x');
  for (size_t i = 79; i < bytes.size(); i += 80)
    bytes[i] = '\n';
  StringRef program = argv[2];
  unsigned reps = argc == 4 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 200;
  std::vector<double> ms;
  double spawnTotal = 0;
  for (unsigned i = 0; i < std::max(reps, 1u); ++i) {
    auto start = std::chrono::steady_clock::now();
    int fd;
    SmallString<128> path;
    if (sys::fs::createTemporaryFile(Twine("vorl-reduce"), "vorl", fd, path)) {
      std::fprintf(stderr, "vorl-bench-floor: cannot create a temporary file\n");
      return 1;
    }
    if (sys::fs::writeAll(fd, bytes.data(), bytes.size())) {
      std::fprintf(stderr, "vorl-bench-floor: write failed\n");
      ::unlink(path.c_str());
      return 1;
    }
    ::close(fd);
    StringRef args[] = {program, path.str()};
    auto spawnStart = std::chrono::steady_clock::now();
    int rc = sys::ExecuteAndWait(program, args);
    spawnTotal += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawnStart).count();
    ::unlink(path.c_str());
    if (rc < 0) {
      std::fprintf(stderr, "vorl-bench-floor: cannot run %s\n", argv[2]);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  double mean = 0;
  for (double m : ms)
    mean += m;
  mean /= double(ms.size());
  std::nth_element(ms.begin(), ms.begin() + ptrdiff_t(ms.size() / 2), ms.end());
  std::printf("median %.3f ms, mean %.3f ms, spawn mean %.3f ms\n", ms[ms.size() / 2], mean,
              spawnTotal / double(ms.size()));
  return 0;
}
