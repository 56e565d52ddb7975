// A child program for process tests. It writes its argument vector, one
// entry per line (argv[0] first), to the file named by $VORL_CHILD_OUT when
// that is set, then acts on its arguments after argv[0]:
//   exit N     exit with status N
//   signal N   kill itself with signal N
//   env NAME   also write "NAME=<value>" (or "NAME unset") to the file
//   sleep S    sleep S seconds, then exit 0
//   copy DEST  copy the file named by the last argument to DEST
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv) {
  FILE *out = nullptr;
  if (const char *path = std::getenv("VORL_CHILD_OUT"))
    out = std::fopen(path, "w");
  if (out)
    for (int i = 0; i < argc; ++i)
      std::fprintf(out, "%s\n", argv[i]);
  int status = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const char *verb = argv[i], *arg = argv[i + 1];
    if (!std::strcmp(verb, "exit")) {
      status = std::atoi(arg);
    } else if (!std::strcmp(verb, "signal")) {
      if (out)
        std::fclose(out);
      std::signal(std::atoi(arg), SIG_DFL);
      std::raise(std::atoi(arg));
    } else if (!std::strcmp(verb, "env") && out) {
      const char *value = std::getenv(arg);
      if (value)
        std::fprintf(out, "%s=%s\n", arg, value);
      else
        std::fprintf(out, "%s unset\n", arg);
    } else if (!std::strcmp(verb, "copy")) {
      FILE *in = std::fopen(argv[argc - 1], "rb"), *dest = std::fopen(arg, "wb");
      if (!in || !dest)
        return 99;
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
        std::fwrite(buffer, 1, n, dest);
      std::fclose(in);
      std::fclose(dest);
    } else if (!std::strcmp(verb, "sleep")) {
      sleep(unsigned(std::atoi(arg)));
    }
  }
  if (out)
    std::fclose(out);
  return status;
}
