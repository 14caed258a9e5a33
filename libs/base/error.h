// Errors as values.
//
// An Error is a cheap, immutable handle to an error node. Nodes form a tree:
// a wrapping node keeps its own text and the causes it wraps ("read a.md: "
// followed by the cause), a joined node keeps several errors side by side.
// Identity is the node: a sentinel made once with NewError stays itself through
// every wrapping and joining, and Is finds it anywhere in the tree. Typed errors
// derive from ErrorNode and are found with As<T>.
//
// Every error also has a code, one of the sixteen that RPC answers carry. It
// is given where the error is made (a sentinel is made with its code) and a
// wrapping or joining node takes the code of its first cause that has one, so
// the code reaches the edge of the program without anyone mapping it again.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::base {

class Error;

// Its own namespace keeps NewError(code, text) in a namespace that has a
// NewError of its own (the Connect layer's) from meeting base's by
// argument-dependent lookup.
namespace error_code {

// What kind of failure an error is, as RPC answers name it; numbered as the
// wire numbers them. kUnknown is also the code of an error made without one.
enum class ErrorCode {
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

}  // namespace error_code

using error_code::ErrorCode;

// The node behind an Error. Derive from it for typed errors.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  // The whole text of the error, causes included.
  virtual std::string Message() const = 0;
  // The errors this one wraps, in order; empty for a leaf.
  virtual std::vector<Error> Unwrap() const;
  // The node's own code, else the first code its causes carry (depth first),
  // else kUnknown. A typed error with a code of its own overrides it.
  virtual ErrorCode Code() const;
};

class Error {
 public:
  // A null error: no failure. Most code never sees one; Result carries errors.
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  std::string Message() const { return node_ ? node_->Message() : std::string(); }
  const ErrorNode* node() const { return node_.get(); }
  std::vector<Error> Unwrap() const { return node_ ? node_->Unwrap() : std::vector<Error>{}; }
  // kUnknown for a null error too: only a failure has a kind.
  ErrorCode Code() const { return node_ ? node_->Code() : ErrorCode::kUnknown; }

  // Identity, never text: two errors with one message are different errors.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A new error with the message. Each call makes a distinct identity, so a
// sentinel is made once (QUORL_DEFINE_ERROR below).
Error NewError(std::string message);
// A new error of the code: `NewError(ErrorCode::kNotFound, "no such vault")`.
Error NewError(ErrorCode code, std::string message);

// Defines `const Error& name()`, a sentinel made once with its code and text:
// `QUORL_DEFINE_ERROR(ErrNoSuchTheme, kNotFound, "no such theme")` at
// namespace scope in the .cpp; the header declares `const Error& ErrNoSuchTheme();`.
#define QUORL_DEFINE_ERROR(name, code, text)                                                               \
  const ::quorl::base::Error& name() {                                                                     \
    static const ::quorl::base::Error err = ::quorl::base::NewError(::quorl::base::ErrorCode::code, text); \
    return err;                                                                                            \
  }

// Wraps causes under a message that already holds their text; the code is
// the first one the causes carry.
// Used by Errorf for %w; rarely needed directly.
Error WrapWithMessage(std::string message, std::vector<Error> causes);

// "context: cause": the common wrapping ("read %s: %w").
Error Wrap(const Error& cause, std::string_view context);

// One error of several: the texts one per line, each member still testable,
// the code that of the first member that has one.
// Null members are dropped; none left gives a null error; one left gives it back.
Error Join(std::vector<Error> errors);

// True when target is err or lies anywhere in err's tree of causes.
bool Is(const Error& err, const Error& target);

// The first node of type T in err's tree (depth first, err itself first).
template <typename T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (auto* typed = dynamic_cast<const T*>(err.node())) return typed;
  for (const Error& cause : err.Unwrap()) {
    if (auto* found = As<T>(cause)) return found;
  }
  return nullptr;
}

// The conditions of files that code on every layer tests for. The platform's
// system-call errors unwrap to them (platform/syserror.h), so code that only
// tests for them needs no platform header.
// "file does not exist", not found
const Error& ErrNotExist();
// "file already exists", already exists
const Error& ErrExist();
// "permission denied", permission denied
const Error& ErrPermission();

// Makes an Error of a typed node: MakeError<OverlapError>(args...).
template <typename T, typename... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

}  // namespace quorl::base
