/*
 * Builds immutable error trees and searches them by node identity. NewError and the wrapping
 * functions make one kind of node, Join another; these settle their code in the constructor, so
 * asking for it later only reads a field. A wrapped error's text is composed up front, while a
 * joined node puts its lines together on each call. Is descends through Unwrap, so it also passes
 * through typed nodes that override it.
 */
#include "base/error.h"

#include <functional>

namespace quorl::base {
namespace {

// The first code that errors carry, depth first; kUnknown when none does.
ErrorCode FirstCode(const std::vector<Error>& errors) {
  for (const Error& e : errors) {
    // Code() on a member answers for its causes too, which makes this flat loop a depth-first
    // search. Members coded {kUnknown, kNotFound} give kNotFound.
    if (ErrorCode code = e.Code(); code != ErrorCode::kUnknown) return code;
  }
  return ErrorCode::kUnknown;
}

// The code is settled when the node is made: nodes never change, and a
// deep tree is then not walked again each time an answer asks for it.
class MessageNode final : public ErrorNode {
 public:
  MessageNode(std::string message, std::vector<Error> causes)
      : message_(std::move(message)), causes_(std::move(causes)), code_(FirstCode(causes_)) {}
  MessageNode(ErrorCode code, std::string message, std::vector<Error> causes)
      : message_(std::move(message)), causes_(std::move(causes)), code_(code) {}
  std::string Message() const override { return message_; }
  std::vector<Error> Unwrap() const override { return causes_; }
  ErrorCode Code() const override { return code_; }

 private:
  std::string message_;
  std::vector<Error> causes_;
  // Must stay declared after causes_: members are initialised in declaration order, and
  // FirstCode(causes_) needs the vector already moved in.
  ErrorCode code_;
};

class JoinNode final : public ErrorNode {
 public:
  explicit JoinNode(std::vector<Error> errors) : errors_(std::move(errors)), code_(FirstCode(errors_)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < errors_.size(); ++i) {
      if (i) out += '\n';
      out += errors_[i].Message();
    }
    return out;
  }
  std::vector<Error> Unwrap() const override { return errors_; }
  ErrorCode Code() const override { return code_; }

 private:
  std::vector<Error> errors_;
  // Declared after errors_ because FirstCode reads it during construction.
  ErrorCode code_;
};

}  // namespace

std::vector<Error> ErrorNode::Unwrap() const { return {}; }

// Unwrap is virtual, so a typed node that overrides only Unwrap still reports its causes' code.
// The search runs again on each call.
ErrorCode ErrorNode::Code() const { return FirstCode(Unwrap()); }

Error NewError(std::string message) {
  return Error(std::make_shared<const MessageNode>(std::move(message), std::vector<Error>{}));
}

Error NewError(ErrorCode code, std::string message) {
  return Error(std::make_shared<const MessageNode>(code, std::move(message), std::vector<Error>{}));
}

Error WrapWithMessage(std::string message, std::vector<Error> causes) {
  return Error(std::make_shared<const MessageNode>(std::move(message), std::move(causes)));
}

Error Wrap(const Error& cause, std::string_view context) {
  std::string message(context);
  message += ": ";
  message += cause.Message();
  return WrapWithMessage(std::move(message), {cause});
}

Error Join(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (auto& e : errors) {
    // A null member kept here would add an empty line to the joined text.
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return Error();
  // Handing back the lone member keeps its identity, with no extra node around it.
  if (kept.size() == 1) return kept.front();
  return Error(std::make_shared<const JoinNode>(std::move(kept)));
}

bool Is(const Error& err, const Error& target) {
  // Two null errors match; a null and a real error do not.
  if (!err || !target) return !err && !target;
  if (err == target) return true;
  for (const Error& cause : err.Unwrap()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

const Error& ErrNotExist() {
  static const Error& err = *new Error(NewError(ErrorCode::kNotFound, "file does not exist"));  // never destroyed: threads may outlive statics
  return err;
}

const Error& ErrExist() {
  static const Error& err = *new Error(NewError(ErrorCode::kAlreadyExists, "file already exists"));  // never destroyed: threads may outlive statics
  return err;
}

const Error& ErrPermission() {
  static const Error& err = *new Error(NewError(ErrorCode::kPermissionDenied, "permission denied"));  // never destroyed: threads may outlive statics
  return err;
}

}  // namespace quorl::base
