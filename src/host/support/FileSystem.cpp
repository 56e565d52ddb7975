//===- FileSystem.cpp - Temporary files and owned output files -------------===//
#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/Signals.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/Twine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <ctime>
#include <string>
#include <sys/uio.h>
#include <unistd.h>

using namespace vorl;

void sys::fs::system_temp_directory(SmallVectorImpl<char> &result) {
  result.clear();
  const char *dir = std::getenv("TMPDIR");
  StringRef path = dir && *dir ? StringRef(dir) : StringRef("/tmp");
  result.append(path.begin(), path.end());
}

/// 64 bits from the kernel's generator, or from a seeded engine if it fails.
static uint64_t randomBits() {
  uint64_t value;
  if (::getrandom(&value, sizeof(value), GRND_NONBLOCK) == sizeof(value))
    return value;
  static std::mt19937_64 engine(std::random_device{}() ^ uint64_t(::getpid()) << 32);
  return engine();
}

/// Tries `<directory>/<prefix>-<unique>[.<suffix>]` names with `make` (which
/// returns 0 or an errno) until one is new: up to 128 tries. A clash means
/// the random part collided or an attacker guessed it; exclusive creation
/// makes either harmless, and another name is picked.
static std::error_code makeUniqueIn(StringRef directory, const Twine &prefix, StringRef suffix,
                                    SmallVectorImpl<char> &resultPath, function_ref<int(const char *)> make) {
  SmallString<128> prefixStorage;
  StringRef prefixText = prefix.toStringRef(prefixStorage);
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 128; ++attempt) {
    resultPath.clear();
    if (!directory.empty()) {
      resultPath.append(directory.begin(), directory.end());
      if (directory.back() != '/')
        resultPath.push_back('/');
    }
    resultPath.append(prefixText.begin(), prefixText.end());
    resultPath.push_back('-');
    uint64_t bits = randomBits();
    for (int i = 0; i < 12; ++i, bits /= 36)
      resultPath.push_back(digits[bits % 36]);
    if (!suffix.empty()) {
      resultPath.push_back('.');
      resultPath.append(suffix.begin(), suffix.end());
    }
    resultPath.push_back('\0');
    int err = make(resultPath.data());
    resultPath.pop_back();
    if (err == 0)
      return std::error_code();
    if (err != EEXIST)
      return std::error_code(err, std::generic_category());
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code sys::fs::createUniqueFileIn(StringRef directory, const Twine &prefix,
                                            StringRef suffix, int &resultFD,
                                            SmallVectorImpl<char> &resultPath) {
  return makeUniqueIn(directory, prefix, suffix, resultPath, [&](const char *path) {
    int fd;
    do {
      fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
      return errno;
    resultFD = fd;
    return 0;
  });
}

std::error_code sys::fs::createUniqueDirectoryIn(StringRef directory, const Twine &prefix,
                                                 SmallVectorImpl<char> &resultPath) {
  return makeUniqueIn(directory, prefix, "", resultPath,
                      [](const char *path) { return ::mkdir(path, 0700) == 0 ? 0 : errno; });
}

namespace {
/// Empties the folder open as `dir` (which it closes), `depth` levels deep
/// at most. Only system calls: safe in a signal handler.
void emptyFolder(int dir, int depth) {
  alignas(8) char buffer[2048];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
    if (n <= 0)
      break;
    for (long offset = 0; offset < n;) {
      struct Entry {
        uint64_t inode;
        int64_t next;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const Entry *entry = reinterpret_cast<const Entry *>(buffer + offset);
      offset += entry->length;
      const char *name = entry->name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
        continue;
      if (::unlinkat(dir, name, 0) == 0 || (errno != EISDIR && errno != EPERM) || depth == 0)
        continue;
      int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 && errno == EACCES && ::fchmodat(dir, name, 0700, 0) == 0)
        sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0)
        continue;
      ::fchmod(sub, 0700); // so that its entries can go
      emptyFolder(sub, depth - 1);
      ::unlinkat(dir, name, AT_REMOVEDIR);
    }
  }
  ::close(dir);
}
} // namespace

bool sys::fs::removeTree(const char *path) {
  if (::unlink(path) == 0 || errno == ENOENT)
    return true;
  if (errno != EISDIR && errno != EPERM)
    return false;
  // A folder that changes while it is read may need another pass.
  for (int pass = 0; pass < 3; ++pass) {
    int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder made unreadable (a test's chmod 000 .) is opened as its
    // subfolders are: made ours to read and empty first.
    if (dir < 0 && errno == EACCES && ::chmod(path, 0700) == 0)
      dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
      return errno == ENOENT;
    ::fchmod(dir, 0700); // so that its entries can go
    emptyFolder(dir, 32);
    if (::rmdir(path) == 0 || errno == ENOENT)
      return true;
    if (errno != ENOTEMPTY && errno != EEXIST)
      return false;
  }
  return false;
}

std::error_code sys::fs::createTemporaryFile(const Twine &prefix, StringRef suffix, int &resultFD,
                                             SmallVectorImpl<char> &resultPath, OpenFlags) {
  SmallString<128> dir;
  system_temp_directory(dir);
  return createUniqueFileIn(dir.str(), prefix, suffix, resultFD, resultPath);
}

std::error_code sys::fs::remove(const Twine &path, bool ignoreNonExisting) {
  SmallString<256> storage;
  StringRef p = path.toNullTerminatedStringRef(storage);
  if (::unlink(p.data()) == 0)
    return std::error_code();
  if (errno == ENOENT && ignoreNonExisting)
    return std::error_code();
  return std::error_code(errno, std::generic_category());
}

std::error_code sys::fs::rename(const Twine &from, const Twine &to) {
  SmallString<256> fromStorage, toStorage;
  StringRef f = from.toNullTerminatedStringRef(fromStorage);
  StringRef t = to.toNullTerminatedStringRef(toStorage);
  if (::rename(f.data(), t.data()) == 0)
    return std::error_code();
  return std::error_code(errno, std::generic_category());
}

bool sys::fs::exists(const Twine &path) {
  SmallString<256> storage;
  StringRef p = path.toNullTerminatedStringRef(storage);
  struct stat st;
  return ::lstat(p.data(), &st) == 0;
}

bool sys::fs::is_directory(const Twine &path) {
  SmallString<256> storage;
  StringRef p = path.toNullTerminatedStringRef(storage);
  struct stat st;
  return ::stat(p.data(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::error_code sys::fs::writeAll(int fd, const char *data, size_t size) {
  while (size) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return std::error_code(errno, std::generic_category());
    }
    data += n;
    size -= size_t(n);
  }
  return std::error_code();
}

std::error_code sys::fs::writeAll(int fd, ArrayRef<StringRef> pieces) {
  constexpr size_t batch = 512;
  struct iovec iov[batch];
  for (size_t i = 0; i < pieces.size();) {
    size_t count = 0;
    for (; i < pieces.size() && count < batch; ++i)
      if (!pieces[i].empty())
        iov[count++] = {const_cast<char *>(pieces[i].data()), pieces[i].size()};
    struct iovec *cur = iov;
    while (count) {
      ssize_t n = ::writev(fd, cur, int(count));
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN)
          continue;
        return std::error_code(errno, std::generic_category());
      }
      // Skip what was written; a piece written in part goes on from there.
      size_t done = size_t(n);
      while (count && done >= cur->iov_len) {
        done -= cur->iov_len;
        ++cur, --count;
      }
      if (count) {
        cur->iov_base = static_cast<char *>(cur->iov_base) + done;
        cur->iov_len -= done;
      }
    }
  }
  return std::error_code();
}

static std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

/// Follows `path` while it names a symbolic link, to what the last link
/// names (which need not exist).
static std::error_code followLinks(std::string &path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
      return errno == ENOENT ? std::error_code() : lastError();
    if (!S_ISLNK(st.st_mode))
      return std::error_code();
    char link[4096];
    ssize_t n = ::readlink(path.c_str(), link, sizeof(link));
    if (n < 0)
      return lastError();
    if (size_t(n) == sizeof(link))
      return std::make_error_code(std::errc::filename_too_long);
    std::string next(link, size_t(n));
    if (next.empty())
      return std::make_error_code(std::errc::no_such_file_or_directory);
    size_t slash = path.rfind('/');
    if (next.front() != '/' && slash != std::string::npos)
      next = path.substr(0, slash + 1) + next;
    path = std::move(next);
  }
  return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

/// The number N in `path` if it is "/dev/fd/N" or "/proc/self/fd/N" (or
/// this process's id for "self"), else -1.
static int descriptorInPath(StringRef path) {
  std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (StringRef prefix : {StringRef("/dev/fd/"), StringRef("/proc/self/fd/"), StringRef(self)}) {
    if (!path.starts_with(prefix))
      continue;
    StringRef digits = path.substr(prefix.size());
    unsigned long long fd = 0;
    if (digits.empty() || digits.size() > 6 || digits.getAsInteger(10, fd))
      return -1;
    return int(fd);
  }
  return -1;
}

int sys::fs::descriptorNamedBy(StringRef path) {
  std::string hop = path.str();
  if (hop == "/dev/stdout")
    return STDOUT_FILENO;
  if (hop == "/dev/stderr")
    return STDERR_FILENO;
  for (int hops = 0; hops < 40; ++hops) {
    if (int fd = descriptorInPath(hop); fd >= 0)
      return ::fcntl(fd, F_GETFD) < 0 ? -1 : fd;
    struct stat st;
    if (::lstat(hop.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return -1;
    char link[4096];
    ssize_t n = ::readlink(hop.c_str(), link, sizeof(link));
    if (n <= 0 || size_t(n) == sizeof(link))
      return -1;
    std::string next(link, size_t(n));
    size_t slash = hop.rfind('/');
    if (next.front() != '/' && slash != std::string::npos)
      next = hop.substr(0, slash + 1) + next;
    hop = std::move(next);
  }
  return -1;
}

bool sys::fs::isWrittenInPlace(StringRef path) {
  if (descriptorNamedBy(path) >= 0)
    return true;
  struct stat st;
  return ::stat(path.str().c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

/// Opens a device, a FIFO or a socket for writing. A FIFO that nobody reads
/// gets a few seconds for a reader to come, then fails with ENXIO instead of
/// waiting for ever.
static int openInPlace(const std::string &path, const struct stat &st) {
  if (S_ISFIFO(st.st_mode)) {
    for (int tries = 0;; ++tries) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
      }
      if ((errno != ENXIO && errno != EINTR) || tries >= 500)
        return -1;
      struct timespec pause = {0, 10000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  if (!S_ISSOCK(st.st_mode)) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

std::error_code sys::fs::writeFileAtomically(StringRef path, function_ref<void(raw_ostream &)> write) {
  // A descriptor of ours (-o /dev/stdout): written where it stands. Renaming
  // over the file behind it would leave the descriptor on the old one.
  if (int fd = descriptorNamedBy(path); fd >= 0) {
    raw_fd_ostream os(fd, /*shouldClose=*/false);
    write(os);
    os.flush();
    return os.has_error() ? os.error() : std::error_code();
  }
  std::string target = path.str();
  struct stat st;
  mode_t mode;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode)) {
      // A device, FIFO or socket cannot be replaced: it is written in place.
      int fd = openInPlace(target, st);
      if (fd < 0)
        return lastError();
      raw_fd_ostream os(fd, /*shouldClose=*/true);
      write(os);
      os.close();
      return os.has_error() ? os.error() : std::error_code();
    }
    mode = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  } else {
    return lastError();
  }
  // A symbolic link stays; the file it leads to is replaced (or made).
  if (std::error_code ec = followLinks(target))
    return ec;
  StringRef resolved(target);
  size_t slash = resolved.rfind('/');
  StringRef dir = slash == StringRef::npos ? StringRef(".") : (slash == 0 ? StringRef("/") : resolved.substr(0, slash));
  StringRef base = slash == StringRef::npos ? resolved : resolved.substr(slash + 1);
  int fd;
  SmallString<256> tempPath;
  if (std::error_code ec = createUniqueFileIn(dir, Twine(".") + base, "tmp", fd, tempPath))
    return ec;
  ToolOutputFile out(tempPath.str(), fd);
  write(out.os());
  ::fchmod(fd, mode);
  out.os().close();
  if (out.os().has_error())
    return out.os().error();
  if (std::error_code ec = rename(tempPath.str(), target))
    return ec;
  out.keep();
  return std::error_code();
}

//===----------------------------------------------------------------------===//
// ToolOutputFile
//===----------------------------------------------------------------------===//

ToolOutputFile::CleanupInstaller::CleanupInstaller(StringRef path) : filename(path.str()) {
  // Standard output is never removed.
  if (filename != "-")
    sys::RemoveFileOnSignal(filename);
}

void ToolOutputFile::CleanupInstaller::release() {
  if (filename != "-" && !released)
    sys::DontRemoveFileOnSignal(filename);
  released = true;
}

ToolOutputFile::CleanupInstaller::~CleanupInstaller() {
  if (filename == "-" || released)
    return;
  if (!keep)
    (void)sys::fs::remove(filename);
  sys::DontRemoveFileOnSignal(filename);
}

ToolOutputFile::ToolOutputFile(StringRef path, int fd) : cleanup(path), stream(fd, true) {}

ToolOutputFile::ToolOutputFile(StringRef path, std::error_code &ec, sys::fs::OpenFlags)
    : cleanup(path), stream(path, ec) {
  struct stat st;
  if (ec)
    cleanup.keep = true; // nothing of ours to remove
  else if (path != "-" && (::fstat(stream.getFD(), &st) != 0 || !S_ISREG(st.st_mode)))
    cleanup.release(); // a device, FIFO or socket is never removed
}
