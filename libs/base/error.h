// Errors as values.
//
// An Error is a cheap, immutable handle to an error node. Nodes form a tree:
// a wrapping node keeps its own text and the causes it wraps ("read a.md: "
// followed by the cause), a joined node keeps several errors side by side.
// Identity is the node: a sentinel made once with NewError stays itself through
// every wrapping and joining, and Is finds it anywhere in the tree. Typed errors
// derive from ErrorNode and are found with As<T>.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::base {

class Error;

// The node behind an Error. Derive from it for typed errors.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  // The whole text of the error, causes included.
  virtual std::string Message() const = 0;
  // The errors this one wraps, in order; empty for a leaf.
  virtual std::vector<Error> Unwrap() const;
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

  // Identity, never text: two errors with one message are different errors.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A new error with the message. Each call makes a distinct identity, so a
// sentinel is made once: `const Error& ErrNotFound() { static ... }` or a
// namespace-scope `inline const Error kErrX = NewError("...")`.
Error NewError(std::string message);

// Wraps causes under a message that already holds their text.
// Used by Errorf for %w; rarely needed directly.
Error WrapWithMessage(std::string message, std::vector<Error> causes);

// "context: cause": the common wrapping ("read %s: %w").
Error Wrap(const Error& cause, std::string_view context);

// One error of several: the texts one per line, each member still testable.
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
// "file does not exist"
const Error& ErrNotExist();
// "file already exists"
const Error& ErrExist();
// "permission denied"
const Error& ErrPermission();

// Makes an Error of a typed node: MakeError<OverlapError>(args...).
template <typename T, typename... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

}  // namespace quorl::base
