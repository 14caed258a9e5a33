#include "base/error.h"

#include <functional>

namespace quorl::base {
namespace {

class MessageNode final : public ErrorNode {
 public:
  MessageNode(std::string message, std::vector<Error> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}
  std::string Message() const override { return message_; }
  std::vector<Error> Unwrap() const override { return causes_; }

 private:
  std::string message_;
  std::vector<Error> causes_;
};

class JoinNode final : public ErrorNode {
 public:
  explicit JoinNode(std::vector<Error> errors) : errors_(std::move(errors)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < errors_.size(); ++i) {
      if (i) out += '\n';
      out += errors_[i].Message();
    }
    return out;
  }
  std::vector<Error> Unwrap() const override { return errors_; }

 private:
  std::vector<Error> errors_;
};

}  // namespace

std::vector<Error> ErrorNode::Unwrap() const { return {}; }

Error NewError(std::string message) {
  return Error(std::make_shared<const MessageNode>(std::move(message), std::vector<Error>{}));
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
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return Error();
  if (kept.size() == 1) return kept.front();
  return Error(std::make_shared<const JoinNode>(std::move(kept)));
}

bool Is(const Error& err, const Error& target) {
  if (!err || !target) return !err && !target;
  if (err == target) return true;
  for (const Error& cause : err.Unwrap()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

const Error& ErrNotExist() {
  static const Error& err = *new Error(NewError("file does not exist"));  // never destroyed: threads may outlive statics
  return err;
}

const Error& ErrExist() {
  static const Error& err = *new Error(NewError("file already exists"));  // never destroyed: threads may outlive statics
  return err;
}

const Error& ErrPermission() {
  static const Error& err = *new Error(NewError("permission denied"));  // never destroyed: threads may outlive statics
  return err;
}

}  // namespace quorl::base
