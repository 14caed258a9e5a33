/*
 * Turns JSON text into a Value tree and back, with number literals kept digit for digit. Reading
 * runs base::ReadJson over a ValueBuilder, whose callbacks keep a stack of open containers and
 * hand each finished value to the container around it; the value that finds the stack empty is the
 * result. The whole-text and first-value readers both go through ReadLiteralJsonPrefix and differ
 * only in how they treat the rest of the text. Writing is a recursive walk that appends to the
 * caller's string and carries its depth along.
 */
#include "shared/note/yaml/literal_json.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "base/json.h"

namespace quorl::shared::note::yaml {

namespace {

// Builds the value of what the JSON reader meets; a number beyond the range
// of a double is no failure here.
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
    // The key waits in its object's entry until the value is complete: in {"a":{"b":1}}, "a" stays
    // in the outer entry while the inner object fills its own.
    open_.back().key = std::move(key);
    return base::Ok();
  }
  base::Result<void> EndObject() override { return Close(); }
  base::Result<void> BeginArray() override { return Open(Value::List()); }
  base::Result<void> EndArray() override { return Close(); }

  // Call only after a successful read: done_ is set when a value arrives with no container open,
  // and dereferencing it while empty is undefined.
  Value Take() { return std::move(*done_); }

 private:
  struct Open_ {
    Value container;
    std::string key;  // the key being read, in a map
    // Where each key already stands, so a repeated key replaces its value
    // without a walk over the members.
    std::unordered_map<std::string, size_t> index;
  };

  base::Result<void> Put(Value v) {
    Add(std::move(v));
    return base::Ok();
  }
  void Add(Value v) {
    if (open_.empty()) {
      done_ = std::move(v);
      return;
    }
    Open_& top = open_.back();
    if (!top.container.is_map()) {
      top.container.mutable_items().push_back(std::move(v));
      return;
    }
    Value::Members& members = top.container.mutable_members();
    // With {"a":1,"b":2,"a":3} the third call finds "a" at index 0, so members[0] becomes 3 and
    // "b" stays second. try_emplace copies the key, which leaves top.key intact for the move into
    // members.
    auto [at, fresh] = top.index.try_emplace(top.key, members.size());
    if (fresh) {
      members.emplace_back(std::move(top.key), std::move(v));
    } else {
      members[at->second].second = std::move(v);
    }
  }
  base::Result<void> Open(Value container) {
    open_.push_back(Open_{std::move(container), {}, {}});
    return base::Ok();
  }
  base::Result<void> Close() {
    // The container is moved out before the pop destroys its entry, and the pop comes before Add
    // so that open_.back() is the parent.
    Value v = std::move(open_.back().container);
    open_.pop_back();
    Add(std::move(v));
    return base::Ok();
  }

  std::vector<Open_> open_;  // the containers being read, outermost first
  std::optional<Value> done_;
};

// Whether text follows JSON's number grammar, so a literal read from JSON
// goes back out exactly as written.
bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero stands alone: for "012" the scan stops after "0" and the length check at the
  // end rejects the text.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// depth: how many lists and maps hold the value.
base::Result<void> Append(std::string& out, const Value& value, bool sort_keys, int depth) {
  // Only a value built in code nests deeper than a read one.
  if ((value.is_list() || value.is_map()) && depth >= base::kMaxJsonDepth) {
    // Depth starts at 0, so with a limit of 256 a container at depth 255 is written and one inside
    // it fails; a scalar there still passes.
    return base::Fail(base::Errorf("the value nests deeper than %d levels", base::kMaxJsonDepth));
  }
  switch (value.kind()) {
    case Value::Kind::kNull:
      out += "null";
      return base::Ok();
    case Value::Kind::kBool:
      out += value.bool_value() ? "true" : "false";
      return base::Ok();
    case Value::Kind::kInt:
    case Value::Kind::kFloat: {
      if (IsJsonNumber(value.literal())) {
        out += value.literal();
        return base::Ok();
      }
      // Reached by literals outside the grammar, such as "+5" or ".5".
      std::optional<std::string> number = value.JsonNumber();
      if (!number) return base::Fail(base::NewError("a number that JSON cannot hold"));
      out += *number;
      return base::Ok();
    }
    case Value::Kind::kString:
      base::AppendJsonString(out, value.string_value());
      return base::Ok();
    case Value::Kind::kList: {
      out += '[';
      bool first = true;
      for (const Value& item : value.items()) {
        if (!first) out += ',';
        first = false;
        QUORL_RETURN_IF_ERROR(Append(out, item, sort_keys, depth + 1));
      }
      out += ']';
      return base::Ok();
    }
    case Value::Kind::kMap: {
      // Sorting pointers changes the output order without copying members or touching the const
      // value.
      std::vector<const Value::Member*> members;
      members.reserve(value.members().size());
      for (const Value::Member& m : value.members()) members.push_back(&m);
      if (sort_keys) {
        std::stable_sort(members.begin(), members.end(),
                         [](const Value::Member* a, const Value::Member* b) { return a->first < b->first; });
      }
      out += '{';
      bool first = true;
      for (const Value::Member* m : members) {
        if (!first) out += ',';
        first = false;
        base::AppendJsonString(out, m->first);
        out += ':';
        QUORL_RETURN_IF_ERROR(Append(out, m->second, sort_keys, depth + 1));
      }
      out += '}';
      return base::Ok();
    }
  }
  return base::Ok();
}

}  // namespace

base::Result<Value> ReadLiteralJson(std::string_view text) {
  QUORL_ASSIGN_OR_RETURN(LiteralJsonPrefix first, ReadLiteralJsonPrefix(text));
  // The prefix ends right after the value, so trailing white space has to be skipped before the
  // end is compared.
  const size_t end = base::SkipJsonSpace(text, first.end);
  if (end != text.size()) return base::Fail(base::Errorf("unexpected text after the value at offset %d", end));
  return std::move(first.value);
}

base::Result<Value> ReadFirstLiteralJson(std::string_view text) {
  QUORL_ASSIGN_OR_RETURN(LiteralJsonPrefix first, ReadLiteralJsonPrefix(text));
  return std::move(first.value);
}

base::Result<LiteralJsonPrefix> ReadLiteralJsonPrefix(std::string_view text) {
  ValueBuilder builder;
  // A failed read returns here, before Take would reach an empty done_.
  QUORL_ASSIGN_OR_RETURN(size_t end, base::ReadJson(text, builder));
  return LiteralJsonPrefix{builder.Take(), end};
}

base::Result<void> AppendLiteralJson(std::string& out, const Value& value, bool sort_keys) {
  // Text already in out is kept, and a failure leaves the part written so far: a list whose second
  // item fails after a first item 1 leaves "[1,".
  return Append(out, value, sort_keys, 0);
}

}  // namespace quorl::shared::note::yaml
