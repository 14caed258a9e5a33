// The codes and errors of the Connect protocol.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shared/protocol/connect/http.h"

namespace quorl::shared::protocol::connect {

enum class Code {
  kCanceled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

// Every code, in the order of their numbers.
inline constexpr Code kAllCodes[] = {
    Code::kCanceled,        Code::kUnknown,          Code::kInvalidArgument,  Code::kDeadlineExceeded,
    Code::kNotFound,        Code::kAlreadyExists,    Code::kPermissionDenied, Code::kResourceExhausted,
    Code::kFailedPrecondition, Code::kAborted,       Code::kOutOfRange,       Code::kUnimplemented,
    Code::kInternal,        Code::kUnavailable,      Code::kDataLoss,         Code::kUnauthenticated,
};

// The wire name ("invalid_argument").
std::string_view CodeName(Code code);
std::optional<Code> CodeFromName(std::string_view name);
// The HTTP status of a unary error with this code.
int HttpStatusOf(Code code);
// The code a client infers from an HTTP status when the body holds no error.
Code CodeFromHttpStatus(int status);

// An error with a Connect code. Its text is the message (the code's name when
// the message is empty); metadata travels as headers or end-stream metadata.
class ConnectError final : public base::ErrorNode {
 public:
  ConnectError(Code code, std::string message, base::Error cause = {}, Headers metadata = {})
      : code_(code), message_(std::move(message)), cause_(std::move(cause)), metadata_(std::move(metadata)) {}
  std::string Message() const override;
  std::vector<base::Error> Unwrap() const override;
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  const Headers& metadata() const { return metadata_; }

 private:
  Code code_;
  std::string message_;
  base::Error cause_;
  Headers metadata_;
};

base::Error NewError(Code code, std::string message, Headers metadata = {});
// An error with the code whose message is the cause's text; Is still finds the cause.
base::Error WrapError(Code code, const base::Error& cause);

// The code of any error: its ConnectError's, canceled and deadline_exceeded for
// the errors of a context, else unknown.
Code CodeOf(const base::Error& err);
// The message a peer receives for err.
std::string MessageOf(const base::Error& err);
// The metadata that err carries, if any.
Headers MetadataOf(const base::Error& err);

// "quorl.v1.LogService.WriteLog is not implemented", code unimplemented.
base::Error UnimplementedError(std::string_view dotted_method);

}  // namespace quorl::shared::protocol::connect
