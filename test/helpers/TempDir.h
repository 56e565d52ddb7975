// A private temporary folder for one test, removed with everything in it.
#ifndef VORL_TEST_TEMPDIR_H
#define VORL_TEST_TEMPDIR_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vorl::testing {

class TempDir {
public:
  TempDir() {
    std::string model = (std::filesystem::temp_directory_path() / "vorl-test-XXXXXX").string();
    if (!mkdtemp(model.data()))
      std::abort();
    dir = model;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  const std::string &path() const { return dir; }
  std::string file(const std::string &name) const { return dir + "/" + name; }

  /// Writes `content` to `name`, with the given mode.
  std::string write(const std::string &name, const std::string &content, mode_t mode = 0644) const {
    std::string p = file(name);
    std::ofstream(p, std::ios::binary) << content;
    chmod(p.c_str(), mode);
    return p;
  }
  /// The names of the entries in the folder.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    return names;
  }

private:
  std::string dir;
};

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Sets an environment variable for one scope, then restores it.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const std::string &value) : name(name) {
    if (const char *old = std::getenv(name))
      previous = old, hadValue = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (hadValue)
      setenv(name, previous.c_str(), 1);
    else
      unsetenv(name);
  }

private:
  const char *name;
  std::string previous;
  bool hadValue = false;
};

} // namespace vorl::testing

#endif // VORL_TEST_TEMPDIR_H
