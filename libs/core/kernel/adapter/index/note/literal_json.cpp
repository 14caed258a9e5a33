/*
 * Turns JSON text into frontmatter values by handing base's JSON reader a builder that it calls
 * for what it meets. The builder keeps a stack of open containers and adds each finished value to
 * the innermost one, or makes it the result when none is open. The two entry points differ in what
 * follows the value: one fails on more text, the other ignores it.
 */
#include "core/kernel/adapter/index/note/literal_json.h"

#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/json.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using shared::note::yaml::Value;

// Builds the frontmatter value of what the JSON reader meets; a number
// beyond the range of a double is no failure here.
class ValueBuilder final : public base::JsonHandler {
 public:
  base::Result<void> Null() override { return Put(Value::Null()); }
  base::Result<void> Bool(bool value) override { return Put(Value::Bool(value)); }
  base::Result<void> Number(std::string_view literal) override {
    auto number = Value::Number(std::string(literal));
    if (!number) return base::Fail(base::Errorf("a number that cannot be read: %s", literal));
    return Put(std::move(*number));
  }
  base::Result<void> String(std::string value) override { return Put(Value::String(std::move(value))); }
  base::Result<void> BeginObject() override { return Open(Value::Map()); }
  base::Result<void> Key(std::string key) override {
    // Needs an open object. The key waits in that object's slot until Add moves it out together
    // with its value.
    keys_.back() = std::move(key);
    return base::Ok();
  }
  base::Result<void> EndObject() override { return Close(); }
  base::Result<void> BeginArray() override { return Open(Value::List()); }
  base::Result<void> EndArray() override { return Close(); }

  // Call it after a successful read only: done_ is empty until the outermost value is complete.
  Value Take() { return std::move(*done_); }

 private:
  static constexpr size_t kMaxDepth = 512;

  base::Result<void> CheckDepth() const {
    // Checked before a value is added or a container opened: with 512 open one more may still
    // open, but nothing can then be put into it.
    if (open_.size() > kMaxDepth) return base::Fail(base::NewError("values nested too deep"));
    return base::Ok();
  }
  base::Result<void> Put(Value v) {
    QUORL_RETURN_IF_ERROR(CheckDepth());
    Add(std::move(v));
    return base::Ok();
  }
  void Add(Value v) {
    if (open_.empty()) {
      done_ = std::move(v);
    } else if (open_.back().is_map()) {
      open_.back().mutable_members().emplace_back(std::move(keys_.back()), std::move(v));
    } else {
      open_.back().mutable_items().push_back(std::move(v));
    }
  }
  base::Result<void> Open(Value container) {
    QUORL_RETURN_IF_ERROR(CheckDepth());
    open_.push_back(std::move(container));
    // Lists get a slot too, though they never use it, so both stacks keep the same height and
    // their backs belong to the same container.
    keys_.emplace_back();
    return base::Ok();
  }
  base::Result<void> Close() {
    // The container must leave both stacks before Add runs, because Add puts the value into
    // whatever is then innermost.
    Value v = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    Add(std::move(v));
    return base::Ok();
  }

  std::vector<Value> open_;        // the containers being read, outermost first
  std::vector<std::string> keys_;  // the key being read in each
  std::optional<Value> done_;
};

}  // namespace

base::Result<Value> ReadLiteralJson(std::string_view text) {
  ValueBuilder builder;
  QUORL_ASSIGN_OR_RETURN(size_t end, base::ReadJson(text, builder));
  end = base::SkipJsonSpace(text, end);
  // For "[1] x" the space is skipped and the error names offset 4.
  if (end != text.size()) return base::Fail(base::Errorf("unexpected text after the value at offset %d", end));
  return builder.Take();
}

base::Result<Value> ReadFirstLiteralJson(std::string_view text) {
  ValueBuilder builder;
  QUORL_RETURN_IF_ERROR(base::ReadJson(text, builder));
  return builder.Take();
}

}  // namespace quorl::core::kernel::adapter::index::note
