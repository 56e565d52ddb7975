//===- LogicalResult.h - Success or failure --------------------*- C++ -*-===//
//
// LogicalResult is the result of a call that can fail without further detail;
// the detail, if any, has already been reported (as a diagnostic, say).
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_LOGICALRESULT_H
#define VORL_SUPPORT_LOGICALRESULT_H

namespace vorl {

class [[nodiscard]] LogicalResult {
public:
  static LogicalResult success(bool isSuccess = true) { return LogicalResult(isSuccess); }
  static LogicalResult failure(bool isFailure = true) { return LogicalResult(!isFailure); }
  bool succeeded() const { return ok; }
  bool failed() const { return !ok; }
  bool operator==(const LogicalResult &other) const = default;

private:
  explicit LogicalResult(bool ok) : ok(ok) {}
  bool ok;
};

inline LogicalResult success(bool isSuccess = true) { return LogicalResult::success(isSuccess); }
inline LogicalResult failure(bool isFailure = true) { return LogicalResult::failure(isFailure); }
inline bool succeeded(LogicalResult result) { return result.succeeded(); }
inline bool failed(LogicalResult result) { return result.failed(); }

} // namespace vorl

#endif // VORL_SUPPORT_LOGICALRESULT_H
