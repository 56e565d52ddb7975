// Runs one of the built tools the way the tool tests do.
#ifndef VORL_TEST_TOOLRUN_H
#define VORL_TEST_TOOLRUN_H

#include "vorl/host/support/Program.h"
#include "vorl/host/support/StringRef.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vorl::testing {

/// Runs `VORL_TOOLS_DIR/tool` with `args` (its name goes first), standard
/// output to `outPath` and standard error to `errPath`, with the tools
/// first on PATH and TMPDIR set to `tmpDir`; the exit status.
inline int runTool(const std::string &toolsDir, const std::string &tool, std::vector<std::string> args,
                   const std::string &tmpDir, StringRef outPath, StringRef errPath, unsigned timeout = 120) {
  args.insert(args.begin(), tool);
  std::vector<StringRef> refs(args.begin(), args.end());
  std::optional<StringRef> redirects[] = {StringRef(""), outPath, errPath};
  std::string path = "PATH=" + toolsDir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string tmpEnv = "TMPDIR=" + tmpDir;
  StringRef env[] = {path, tmpEnv};
  return sys::ExecuteAndWait(toolsDir + "/" + tool, refs, ArrayRef<StringRef>(env), redirects, timeout);
}

} // namespace vorl::testing

#endif // VORL_TEST_TOOLRUN_H
