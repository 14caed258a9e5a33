// The codes and errors of the Connect protocol.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shared/protocol/connect/http.h"

namespace quorl::shared::protocol::connect {

// The codes are the errors' own: an error carries its code from where it
// was made, and an answer reads it (CodeOf).
using Code = base::ErrorCode;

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
  ConnectError(base::ErrorCode code, std::string message, base::Error cause = {}, Headers metadata = {})
      : code_(code), message_(std::move(message)), cause_(std::move(cause)), metadata_(std::move(metadata)) {}
  std::string Message() const override;
  std::vector<base::Error> Unwrap() const override;
  base::ErrorCode Code() const override { return code_; }
  base::ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  const Headers& metadata() const { return metadata_; }

 private:
  base::ErrorCode code_;
  std::string message_;
  base::Error cause_;
  Headers metadata_;
};

base::Error NewError(Code code, std::string message, Headers metadata = {});
// An error with the code whose message is the cause's text; Is still finds the cause.
base::Error WrapError(Code code, const base::Error& cause);
// A service's answer to a failure: the cause under the code it carries when
// that is one the call may answer, else under otherwise. The call names its
// codes, the errors say which one applies.
base::Error AnswerError(const base::Error& cause, std::initializer_list<Code> answered,
                        Code otherwise = Code::kInternal);

// The code of any error, the one place an answer takes it from: the code the
// error carries (canceled and deadline_exceeded for the errors of a context),
// else unknown.
Code CodeOf(const base::Error& err);
// The message a peer receives for err.
std::string MessageOf(const base::Error& err);
// The metadata that err carries, if any.
Headers MetadataOf(const base::Error& err);

// "quorl.v1.LogService.WriteLog is not implemented", code unimplemented.
base::Error UnimplementedError(std::string_view dotted_method);

}  // namespace quorl::shared::protocol::connect
