/*
 * Translates error codes to and from their wire names and HTTP statuses, and builds and reads the
 * errors that carry them. Names and outgoing statuses come from one table, while incoming statuses
 * have a separate mapping. The wrapping functions keep the cause attached, so it can still be
 * found beneath the new code.
 */
#include "shared/protocol/connect/error.h"

namespace quorl::shared::protocol::connect {

namespace {

struct CodeEntry {
  Code code;
  std::string_view name;
  int status;
};

// Row 1 must stay kUnknown, because EntryOf falls back to it by position. A code without a row
// would go out as "unknown" with status 500.
constexpr CodeEntry kCodes[] = {
    {Code::kCanceled, "canceled", 499},
    {Code::kUnknown, "unknown", 500},
    {Code::kInvalidArgument, "invalid_argument", 400},
    {Code::kDeadlineExceeded, "deadline_exceeded", 504},
    {Code::kNotFound, "not_found", 404},
    {Code::kAlreadyExists, "already_exists", 409},
    {Code::kPermissionDenied, "permission_denied", 403},
    {Code::kResourceExhausted, "resource_exhausted", 429},
    {Code::kFailedPrecondition, "failed_precondition", 400},
    {Code::kAborted, "aborted", 409},
    {Code::kOutOfRange, "out_of_range", 400},
    {Code::kUnimplemented, "unimplemented", 501},
    {Code::kInternal, "internal", 500},
    {Code::kUnavailable, "unavailable", 503},
    {Code::kDataLoss, "data_loss", 500},
    {Code::kUnauthenticated, "unauthenticated", 401},
};

const CodeEntry& EntryOf(Code code) {
  for (const auto& e : kCodes) {
    if (e.code == code) return e;
  }
  return kCodes[1];
}

}  // namespace

std::string_view CodeName(Code code) { return EntryOf(code).name; }

// The match is exact, case included; the caller decides what an unfamiliar name means.
std::optional<Code> CodeFromName(std::string_view name) {
  for (const auto& e : kCodes) {
    if (e.name == name) return e.code;
  }
  return std::nullopt;
}

int HttpStatusOf(Code code) { return EntryOf(code).status; }

// Not the inverse of HttpStatusOf: not_found is sent as 404, but a bare 404 reads back as
// unimplemented, and 409 becomes unknown.
Code CodeFromHttpStatus(int status) {
  switch (status) {
    case 400: return Code::kInternal;
    case 401: return Code::kUnauthenticated;
    case 403: return Code::kPermissionDenied;
    case 404: return Code::kUnimplemented;
    case 429:
    case 502:
    case 503:
    case 504: return Code::kUnavailable;
    default: return Code::kUnknown;
  }
}

std::string ConnectError::Message() const {
  if (!message_.empty()) return message_;
  return std::string(CodeName(code_));
}

std::vector<base::Error> ConnectError::Unwrap() const {
  if (cause_) return {cause_};
  return {};
}

base::Error NewError(Code code, std::string message, Headers metadata) {
  return base::MakeError<ConnectError>(code, std::move(message), base::Error(), std::move(metadata));
}

// The cause's metadata is not copied to the wrapper.
base::Error WrapError(Code code, const base::Error& cause) {
  return base::MakeError<ConnectError>(code, cause.Message(), cause);
}

// A cause carrying not_found stays not_found if the list names it; with an empty list the result
// is always otherwise.
base::Error AnswerError(const base::Error& cause, std::initializer_list<Code> answered, Code otherwise) {
  const Code carried = cause.Code();
  for (Code code : answered) {
    if (code == carried) return WrapError(code, cause);
  }
  return WrapError(otherwise, cause);
}

Code CodeOf(const base::Error& err) { return err.Code(); }

std::string MessageOf(const base::Error& err) {
  // Only an outermost ConnectError gives its bare message, which may be empty. If one sits deeper,
  // the whole error's text is used, so the outer wording is kept.
  if (const auto* c = base::As<ConnectError>(err); c != nullptr && c == err.node()) return c->message();
  return err.Message();
}

Headers MetadataOf(const base::Error& err) {
  // Unlike MessageOf, this also accepts a ConnectError found beneath other errors.
  if (const auto* c = base::As<ConnectError>(err)) return c->metadata();
  return {};
}

base::Error UnimplementedError(std::string_view dotted_method) {
  return NewError(Code::kUnimplemented, std::string(dotted_method) + " is not implemented");
}

}  // namespace quorl::shared::protocol::connect
