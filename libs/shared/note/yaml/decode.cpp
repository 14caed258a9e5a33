// From a node tree to values. The walk keeps its own stack, so the depth of
// what is read never reaches the call stack, and it counts what aliases add.
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.h"
#include "shared/note/yaml/stream.h"
#include "shared/note/yaml/yaml.h"

namespace quorl::shared::note::yaml {
namespace {

// What a value weighs: the values it holds, itself included, and the bytes
// of its texts, keys and number literals.
struct Weight {
  size_t count = 0;
  size_t bytes = 0;
};

struct Anchored {
  const Node* node = nullptr;
  std::shared_ptr<const Value> value;  // null while the node is being read
  Weight weight;
  int depth = 0;                       // collections nested in it, itself included
};

struct Frame {
  const Node* node;
  size_t next = 0;
  Value value;
  Weight weight{1, 0};
  int depth = 1;  // of the value built so far
  std::string key;
  std::unordered_map<std::string, int> seen;  // key text -> its line
};

class Decoder {
 public:
  base::Result<Value> Run(const Node& root) {
    const Node* top = &root;
    if (root.kind == Kind::kDocument) {
      if (root.children.empty()) return Value::Null();
      top = &root.children[0];
    }
    Value result;
    Weight weight;
    int depth = 0;
    QUORL_RETURN_IF_ERROR(Start(*top, result, weight, depth));
    if (stack_.empty()) return result;

    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const Node& n = *f.node;
      if (f.next < n.children.size()) {
        size_t index = f.next++;
        const Node& child = n.children[index];
        if (n.kind == Kind::kMapping && index % 2 == 0) {
          QUORL_RETURN_IF_ERROR(ReadKey(f, child));
          if (index + 1 == n.children.size()) {
            // A key without its value node (a tree made in code): null.
            QUORL_RETURN_IF_ERROR(Add(f, Value::Null(), Weight{1, 0}, 0));
          }
          continue;
        }
        Value v;
        Weight w;
        int d = 0;
        QUORL_RETURN_IF_ERROR(Start(child, v, w, d));
        if (w.count) QUORL_RETURN_IF_ERROR(Add(stack_.back(), std::move(v), w, d));
        continue;
      }
      // The collection is complete.
      Frame done = std::move(stack_.back());
      stack_.pop_back();
      Remember(*done.node, done.value, done.weight, done.depth);
      if (stack_.empty()) return std::move(done.value);
      QUORL_RETURN_IF_ERROR(Add(stack_.back(), std::move(done.value), done.weight, done.depth));
    }
    return result;
  }

 private:
  // Reads a scalar or an alias into v (weight.count > 0), or opens a frame
  // for a collection (weight.count stays 0).
  base::Result<void> Start(const Node& n, Value& v, Weight& weight, int& depth) {
    switch (n.kind) {
      case Kind::kScalar: {
        QUORL_ASSIGN_OR_RETURN(v, internal::ScalarValue(n.line, n.value, n.tag));
        weight = Weight{1, n.value.size()};
        depth = 0;
        Remember(n, v, weight, depth);
        return base::Ok();
      }
      case Kind::kAlias:
        return Expand(n, v, weight, depth);
      case Kind::kSequence:
      case Kind::kMapping: {
        if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
          return base::Fail(base::Errorf("yaml: line %d: the text nests deeper than %d levels", n.line, kMaxDepth));
        }
        Frame f{&n};
        f.value = n.kind == Kind::kSequence ? Value::List() : Value::Map();
        if (!n.anchor.empty()) anchors_[n.anchor] = Anchored{&n, nullptr, {}, 0};
        stack_.push_back(std::move(f));
        weight = Weight{};
        return base::Ok();
      }
      case Kind::kDocument:
        break;
    }
    return base::Fail(base::Errorf("yaml: line %d: a document inside a document", n.line));
  }

  void Remember(const Node& n, const Value& v, Weight weight, int depth) {
    if (n.anchor.empty()) return;
    anchors_[n.anchor] = Anchored{&n, std::make_shared<const Value>(v), weight, depth};
  }

  base::Result<void> Expand(const Node& alias, Value& v, Weight& weight, int& depth) {
    auto it = anchors_.find(alias.value);
    if (it == anchors_.end()) {
      return base::Fail(base::Errorf("yaml: line %d: unknown anchor %q referenced", alias.line, alias.value));
    }
    const Anchored& a = it->second;
    if (!a.value) {
      return base::Fail(base::Errorf("yaml: line %d: anchor %q is used inside its own value", alias.line, alias.value));
    }
    QUORL_RETURN_IF_ERROR(Expand(a.weight, alias.line));
    if (stack_.size() + static_cast<size_t>(a.depth) > static_cast<size_t>(kMaxDepth)) {
      return base::Fail(base::Errorf("yaml: line %d: the text nests deeper than %d levels", alias.line, kMaxDepth));
    }
    v = *a.value;
    weight = a.weight;
    depth = a.depth;
    return base::Ok();
  }

  // Every alias copies what it names: bound the copies in values and in
  // bytes, so that a short text cannot grow into a huge value.
  base::Result<void> Expand(const Weight& weight, int line) {
    expanded_.count += weight.count;
    expanded_.bytes += weight.bytes;
    if (expanded_.count > kMaxAliasNodes) {
      return base::Fail(base::Errorf("yaml: line %d: aliases expand to more than %d values", line, kMaxAliasNodes));
    }
    if (expanded_.bytes > kMaxAliasBytes) {
      return base::Fail(base::Errorf("yaml: line %d: aliases expand to more than %d bytes", line, kMaxAliasBytes));
    }
    return base::Ok();
  }

  base::Result<void> ReadKey(Frame& f, const Node& key) {
    const Node* k = &key;
    if (k->kind == Kind::kAlias) {
      auto it = anchors_.find(k->value);
      if (it == anchors_.end()) {
        return base::Fail(base::Errorf("yaml: line %d: unknown anchor %q referenced", k->line, k->value));
      }
      k = it->second.node;
      // A key named by an alias is a copy of its text too.
      if (k->kind == Kind::kScalar) QUORL_RETURN_IF_ERROR(Expand(Weight{1, k->value.size()}, key.line));
    }
    if (k->kind != Kind::kScalar) {
      return base::Fail(base::Errorf("yaml: line %d: a mapping key must be a scalar, not a %s", key.line,
                                     k->kind == Kind::kSequence ? "list" : "mapping"));
    }
    if (key.kind == Kind::kScalar) {
      // Keys are texts, but a tagged key must still be what its tag says.
      QUORL_ASSIGN_OR_RETURN(Value checked, internal::ScalarValue(key.line, key.value, key.tag));
      Remember(key, checked, Weight{1, key.value.size()}, 0);
    }
    auto [it, added] = f.seen.emplace(k->value, key.line);
    if (!added) {
      return base::Fail(base::Errorf("yaml: line %d: mapping key %q already defined at line %d", key.line,
                                     k->value, it->second));
    }
    f.key = k->value;
    f.weight.bytes += f.key.size();
    return base::Ok();
  }

  base::Result<void> Add(Frame& f, Value v, Weight weight, int depth) {
    f.weight.count += weight.count;
    f.weight.bytes += weight.bytes;
    f.depth = std::max(f.depth, depth + 1);
    if (f.node->kind == Kind::kSequence) {
      f.value.mutable_items().push_back(std::move(v));
    } else {
      f.value.mutable_members().emplace_back(std::move(f.key), std::move(v));
      f.key.clear();
    }
    return base::Ok();
  }

  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  Weight expanded_;
};

}  // namespace

base::Result<Value> DecodeNode(const Node& node) { return Decoder().Run(node); }

base::Result<Value> Decode(std::string_view text) { return internal::ReadValue(text, false); }

base::Result<Value> DecodeMapping(std::string_view text) { return internal::ReadValue(text, true); }

namespace internal {

base::Result<Value> DecodeThroughTree(std::string_view text, bool mapping) {
  QUORL_ASSIGN_OR_RETURN(Node doc, Parse(text));
  if (!mapping) return DecodeNode(doc);
  if (doc.children.empty()) return Value::Map();
  const Node& top = doc.children[0];
  if (top.kind == Kind::kScalar && top.tag == kNullTag) return Value::Map();
  if (top.kind != Kind::kMapping) {
    std::string_view what = top.kind == Kind::kSequence ? "a list" : "a scalar";
    return base::Fail(base::Errorf("yaml: line %d: the text is %s, not a mapping", top.line, what));
  }
  return DecodeNode(doc);
}

}  // namespace internal

}  // namespace quorl::shared::note::yaml
