//===- FileSystem.h - Temporary files and owned output files ---*- C++ -*-===//
//
// Temporary files are created exclusively (O_CREAT|O_EXCL, mode 0600) so that
// no other process's file is ever opened or truncated. A ToolOutputFile
// removes its file on every path unless keep() was called: when it ends, on
// report_fatal_error, and on SIGINT, SIGTERM or SIGHUP.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_FILESYSTEM_H
#define VORL_SUPPORT_FILESYSTEM_H

#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/STLFunctionalExtras.h"
#include "vorl/host/support/SmallVector.h"
#include "vorl/host/support/StringRef.h"
#include "vorl/host/support/raw_ostream.h"

#include <string>
#include <system_error>

namespace vorl {
class Twine;

namespace sys::fs {

enum OpenFlags : unsigned {
  OF_None = 0,
  /// Text mode; changes nothing on Linux.
  OF_Text = 1,
};

/// The directory for temporary files: $TMPDIR when set and not empty, else /tmp.
void system_temp_directory(SmallVectorImpl<char> &result);

/// Creates `<tmpdir>/<prefix>-<unique>.<suffix>` (no dot for an empty suffix),
/// opened for reading and writing, close-on-exec, mode 0600. Retries with a
/// new unique part when the name exists. On success `resultFD` is open and
/// `resultPath` holds the path.
std::error_code createTemporaryFile(const Twine &prefix, StringRef suffix, int &resultFD,
                                    SmallVectorImpl<char> &resultPath, OpenFlags flags = OF_None);
/// As createTemporaryFile, in `directory` ("" means the current directory).
std::error_code createUniqueFileIn(StringRef directory, const Twine &prefix, StringRef suffix,
                                   int &resultFD, SmallVectorImpl<char> &resultPath);

/// Creates `<directory>/<prefix>-<unique>` as a new folder, mode 0700
/// (exclusively: never one that existed).
std::error_code createUniqueDirectoryIn(StringRef directory, const Twine &prefix, SmallVectorImpl<char> &resultPath);

/// Removes `path` and, if it is a folder, everything in it (without
/// following symbolic links, making folders writable where need be). True
/// if nothing is left. Async-signal-safe.
bool removeTree(const char *path);

/// Removes a file; a missing file is not an error when `ignoreNonExisting`.
std::error_code remove(const Twine &path, bool ignoreNonExisting = true);
/// Renames atomically within one file system.
std::error_code rename(const Twine &from, const Twine &to);
bool exists(const Twine &path);
bool is_directory(const Twine &path);

/// The open descriptor of this process that `path` names ("/dev/stdout",
/// "/dev/fd/N", "/proc/self/fd/N", or a link leading to one), or -1.
int descriptorNamedBy(StringRef path);
/// Whether writeFileAtomically writes `path` in place (a descriptor, device,
/// FIFO or socket) instead of replacing it.
bool isWrittenInPlace(StringRef path);

/// Writes `path` by what it is:
///  - a descriptor of this process (descriptorNamedBy): written to it as it
///    stands, not reopened.
///  - a regular file, or nothing: a temporary file is written in the same
///    folder and renamed over it, so that readers see the old content or
///    all of the new, never part of it. The file keeps its mode (a new one
///    gets the usual mode). On failure nothing is left behind and `path` is
///    untouched.
///  - a symbolic link: the same for the file it leads to (made if missing);
///    the link stays a link.
///  - a device, FIFO or socket: opened (a socket connected to) and written
///    in place, since it cannot be replaced. A FIFO without a reader gets a
///    few seconds for one to come, then fails (ENXIO).
///  - a directory: refused with is_a_directory.
std::error_code writeFileAtomically(StringRef path, function_ref<void(raw_ostream &)> write);

/// Writes all `size` bytes to `fd`, retrying short writes and interrupted or
/// would-block calls; the first other failure ends it. Only calls write(), so
/// it may be used from a signal handler.
std::error_code writeAll(int fd, const char *data, size_t size);

/// writeAll() of the pieces one after the other, many per call (writev).
std::error_code writeAll(int fd, ArrayRef<StringRef> pieces);

} // namespace sys::fs

/// An output file that is removed unless keep() is called. While it lives,
/// its path is registered for removal on fatal errors and signals.
class ToolOutputFile {
public:
  /// Takes ownership of the open descriptor `fd` of the file at `path`.
  ToolOutputFile(StringRef path, int fd);
  /// Opens (creating or truncating) `path`; errors go to `ec`. What is not a
  /// regular file (a device, FIFO or socket) is written but never removed.
  ToolOutputFile(StringRef path, std::error_code &ec, sys::fs::OpenFlags flags = sys::fs::OF_None);
  ~ToolOutputFile() = default;
  ToolOutputFile(const ToolOutputFile &) = delete;
  ToolOutputFile &operator=(const ToolOutputFile &) = delete;

  raw_fd_ostream &os() { return stream; }
  StringRef getFilename() const { return cleanup.filename; }
  /// Leaves the file in place when this object ends.
  void keep() { cleanup.keep = true; }

private:
  // Declared before the stream so that the stream is closed first.
  struct CleanupInstaller {
    explicit CleanupInstaller(StringRef path);
    ~CleanupInstaller();
    /// Neither removes the file nor keeps it registered for removal.
    void release();
    std::string filename;
    bool keep = false, released = false;
  } cleanup;
  raw_fd_ostream stream;
};

} // namespace vorl

#endif // VORL_SUPPORT_FILESYSTEM_H
