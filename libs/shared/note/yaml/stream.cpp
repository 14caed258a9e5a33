// From libyaml's events straight to values, with no node tree between.
//
// Reading a text through Parse and DecodeNode holds every node (its tag,
// texts, places and comments) beside the values made from it; a frontmatter
// of a million keys then takes dozens of times its size. This reader keeps
// only the values and the collections still open, and answers exactly as
// that pair does: the same values, and the same error, since every error
// the tree reader finds (libyaml's own, a second document, nesting too
// deep, an unknown anchor) still wins over an error of decoding, and among
// those the first in the text wins.
//
// A long text is read twice: once to count the entries of every collection
// and once to fill them, so that no list grows by doubling and copying.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "shared/note/yaml/events.h"
#include "shared/note/yaml/stream.h"
#include "shared/note/yaml/yaml.h"

namespace quorl::shared::note::yaml::internal {
namespace {

// Texts at least this long are counted first.
constexpr size_t kCountFrom = 64 * 1024;

// Hashes texts and views alike, so that lookups by view copy nothing.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct Weight {
  size_t count = 0;
  size_t bytes = 0;
};

// A node with an anchor, as aliases after it see it.
struct Anchored {
  Kind kind = Kind::kScalar;
  std::string text;                    // a scalar's text, for an alias used as a key
  std::shared_ptr<const Value> value;  // null while the collection is being read
  Weight weight;
  int depth = 0;
};

// The keys of one mapping, found by hash over the mapping's own members, so
// that a key costs no copy of its text.
class KeyIndex {
 public:
  // The line of an earlier member named key, or nothing.
  std::optional<int> Find(const Value::Members& members, std::string_view key) const {
    if (slots_.empty()) {
      for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == key) return lines_[i];
      }
      return std::nullopt;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t at = Hash(key) & mask; slots_[at] != 0; at = (at + 1) & mask) {
      if (members[slots_[at] - 1].first == key) return lines_[slots_[at] - 1];
    }
    return std::nullopt;
  }

  void Reserve(size_t n) {
    lines_.reserve(n);
    if (n > kLinear) slots_.assign(SlotsFor(n), 0);
  }

  // Takes in the member just added, whose key was read at line.
  void Add(const Value::Members& members, int line) {
    lines_.push_back(line);
    const size_t n = members.size();
    if (n <= kLinear) return;
    if (n * 2 > slots_.size()) {
      slots_.assign(SlotsFor(n), 0);
      for (size_t i = 0; i < n; ++i) Put(members, i);
    } else {
      Put(members, n - 1);
    }
  }

 private:
  // Small mappings are searched from end to end.
  static constexpr size_t kLinear = 8;

  static size_t Hash(std::string_view key) { return std::hash<std::string_view>()(key); }

  // Slots for n keys, at most half of them taken.
  static size_t SlotsFor(size_t n) {
    size_t size = 64;
    while (size < n * 2) size *= 2;
    return size;
  }

  void Put(const Value::Members& members, size_t i) {
    const size_t mask = slots_.size() - 1;
    size_t at = Hash(members[i].first) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<uint32_t>(i + 1);
  }

  std::vector<uint32_t> slots_;  // member index plus one; 0 for a free slot
  std::vector<int> lines_;       // of each member's key
};

struct Frame {
  bool mapping = false;
  std::string anchor;
  int line = 0;
  Value value;
  Weight weight{1, 0};
  int depth = 1;  // of the value built so far
  bool has_key = false;
  std::string key;
  int key_line = 0;
  KeyIndex keys;
};

base::Error TagError(int line, std::string_view value, std::string_view tag) {
  return base::Errorf("yaml: line %d: %q is not a valid %s", line, value, tag);
}

// The tag a node keeps: the written one shortened, or the fallback when
// none or "!" is written.
std::string TagOf(const yaml_char_t* written, std::string_view fallback) {
  const std::string_view t = AsView(written);
  if (t.empty() || t == "!") return std::string(fallback);
  return ShortTag(t);
}

// The entries of every collection of a text, in the order they start: a
// mapping counts its keys and values. Empty when the text cannot be read to
// its end; the reading that follows finds why.
std::vector<uint32_t> CountEntries(std::string_view text) {
  std::vector<uint32_t> counts;
  std::vector<size_t> open;
  Parser parser(text);
  Event event;
  for (;;) {
    if (!yaml_parser_parse(parser.get(), event.Reset())) {
      event.Clear();
      return {};
    }
    switch (event->type) {
      case YAML_SCALAR_EVENT:
      case YAML_ALIAS_EVENT:
        if (!open.empty()) ++counts[open.back()];
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (open.size() >= static_cast<size_t>(kMaxDepth)) return {};
        if (!open.empty()) ++counts[open.back()];
        open.push_back(counts.size());
        counts.push_back(0);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (!open.empty()) open.pop_back();
        break;
      case YAML_STREAM_END_EVENT:
        return counts;
      default:
        break;
    }
  }
}

class Reader {
 public:
  Reader(std::string_view text, bool mapping) : text_(text), mapping_(mapping) {}

  base::Result<Value> Run() {
    if (text_.find_first_not_of(" \t\r\n") == std::string_view::npos) return Empty();
    if (text_.size() >= kCountFrom) counts_ = CountEntries(text_);
    Parser parser(text_);
    Event event;
    bool seen_document = false;
    for (bool done = false; !done;) {
      if (!yaml_parser_parse(parser.get(), event.Reset())) {
        event.Clear();
        return base::Fail(ParserError(*parser.get()));
      }
      const int line = static_cast<int>(event->start_mark.line) + 1;
      switch (event->type) {
        case YAML_DOCUMENT_START_EVENT:
          if (seen_document) {
            return base::Fail(base::Errorf("yaml: line %d: the text holds more than one document", line));
          }
          seen_document = true;
          defined_.clear();
          break;
        case YAML_SCALAR_EVENT:
          if (event->data.scalar.anchor) defined_.insert(std::string(AsView(event->data.scalar.anchor)));
          Scalar(*event, line);
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (open_ >= kMaxDepth) {
            return base::Fail(base::Errorf("yaml: line %d: the text nests deeper than %d levels", line, kMaxDepth));
          }
          ++open_;
          const bool seq = event->type == YAML_SEQUENCE_START_EVENT;
          const yaml_char_t* anchor = seq ? event->data.sequence_start.anchor : event->data.mapping_start.anchor;
          const yaml_char_t* tag = seq ? event->data.sequence_start.tag : event->data.mapping_start.tag;
          if (anchor) defined_.insert(std::string(AsView(anchor)));
          Open(seq, AsView(anchor), TagOf(tag, seq ? kSeqTag : kMapTag), line);
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          --open_;
          Close();
          break;
        case YAML_ALIAS_EVENT: {
          const std::string_view name = AsView(event->data.alias.anchor);
          if (!defined_.contains(name)) {
            return base::Fail(base::Errorf("yaml: line %d: unknown anchor %q referenced", line, name));
          }
          Alias(name, line);
          break;
        }
        case YAML_STREAM_END_EVENT:
          done = true;
          break;
        default:
          break;
      }
    }
    if (error_) return base::Fail(*error_);
    if (!has_result_) return Empty();
    return std::move(result_);
  }

 private:
  Value Empty() const { return mapping_ ? Value::Map() : Value::Null(); }

  // Nothing more is built once an error is known; the text is still read
  // to its end, for a reading error later in it wins.
  bool Reading() const { return !error_ && !has_result_; }

  void Fail(base::Error error) {
    error_ = std::move(error);
    stack_.clear();
  }

  // The top node, for a reader of one mapping: a null gives the empty
  // mapping and anything else but a mapping is an error.
  bool TopRefused(Kind kind, std::string_view tag, int line) {
    if (!mapping_ || !stack_.empty() || seen_top_) return false;
    seen_top_ = true;
    if (kind == Kind::kScalar && tag == kNullTag) {
      result_ = Value::Map();
      has_result_ = true;
      return true;
    }
    if (kind == Kind::kMapping) return false;
    const std::string_view what = kind == Kind::kSequence ? "a list" : "a scalar";
    Fail(base::Errorf("yaml: line %d: the text is %s, not a mapping", line, what));
    return true;
  }

  // Whether the next node of the open mapping is a key.
  bool AtKey() const { return !stack_.empty() && stack_.back().mapping && !stack_.back().has_key; }

  void Scalar(const yaml_event_t& e, int line) {
    if (!Reading()) return;
    const auto& s = e.data.scalar;
    std::string value(reinterpret_cast<const char*>(s.value), s.length);
    const bool quoted_or_block = s.style == YAML_SINGLE_QUOTED_SCALAR_STYLE || s.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE ||
                                 s.style == YAML_LITERAL_SCALAR_STYLE || s.style == YAML_FOLDED_SCALAR_STYLE;
    const bool plain = !quoted_or_block && AsView(s.tag) != "!";  // "! 12" is a text
    std::string tag = TagOf(s.tag, plain ? ResolveTag(value) : kStrTag);
    if (TopRefused(Kind::kScalar, tag, line)) return;
    const std::string_view anchor = AsView(s.anchor);
    if (AtKey()) {
      // Keys are texts, but a tagged key must still be what its tag says.
      auto checked = ScalarValue(line, value, tag);
      if (!checked) return Fail(checked.error());
      if (!anchor.empty()) {
        anchors_[std::string(anchor)] = Anchored{Kind::kScalar, value, std::make_shared<const Value>(std::move(*checked)),
                                                 Weight{1, value.size()}, 0};
      }
      Key(std::move(value), line);
      return;
    }
    const size_t size = value.size();
    std::string text = anchor.empty() ? std::string() : value;
    auto v = ScalarValue(line, std::move(value), tag);
    if (!v) return Fail(v.error());
    if (!anchor.empty()) {
      anchors_[std::string(anchor)] =
          Anchored{Kind::kScalar, std::move(text), std::make_shared<const Value>(*v), Weight{1, size}, 0};
    }
    Add(std::move(*v), Weight{1, size}, 0);
  }

  void Alias(std::string_view name, int line) {
    if (!Reading()) return;
    if (TopRefused(Kind::kAlias, {}, line)) return;
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      return Fail(base::Errorf("yaml: line %d: unknown anchor %q referenced", line, name));
    }
    const Anchored& a = it->second;
    if (AtKey()) {
      if (a.kind != Kind::kScalar) {
        return Fail(base::Errorf("yaml: line %d: a mapping key must be a scalar, not a %s", line,
                                 a.kind == Kind::kSequence ? "list" : "mapping"));
      }
      // A key named by an alias is a copy of its text too.
      if (!Expand(a.weight, line)) return;
      Key(a.text, line);
      return;
    }
    if (!a.value) {
      return Fail(base::Errorf("yaml: line %d: anchor %q is used inside its own value", line, name));
    }
    if (!Expand(a.weight, line)) return;
    if (stack_.size() + static_cast<size_t>(a.depth) > static_cast<size_t>(kMaxDepth)) {
      return Fail(base::Errorf("yaml: line %d: the text nests deeper than %d levels", line, kMaxDepth));
    }
    Add(Value(*a.value), a.weight, a.depth);
  }

  // Every alias copies what it names: bound the copies in values and in
  // bytes, so that a short text cannot grow into a huge value. False once
  // the bound is passed (the reading has failed).
  bool Expand(const Weight& weight, int line) {
    expanded_.count += weight.count;
    expanded_.bytes += weight.bytes;
    if (expanded_.count > kMaxAliasNodes) {
      Fail(base::Errorf("yaml: line %d: aliases expand to more than %d values", line, kMaxAliasNodes));
      return false;
    }
    if (expanded_.bytes > kMaxAliasBytes) {
      Fail(base::Errorf("yaml: line %d: aliases expand to more than %d bytes", line, kMaxAliasBytes));
      return false;
    }
    return true;
  }

  void Open(bool seq, std::string_view anchor, std::string_view tag, int line) {
    const size_t index = next_collection_++;
    if (!Reading()) return;
    if (TopRefused(seq ? Kind::kSequence : Kind::kMapping, tag, line)) return;
    if (AtKey()) {
      return Fail(base::Errorf("yaml: line %d: a mapping key must be a scalar, not a %s", line,
                               seq ? "list" : "mapping"));
    }
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      return Fail(base::Errorf("yaml: line %d: the text nests deeper than %d levels", line, kMaxDepth));
    }
    Frame& f = stack_.emplace_back();
    f.mapping = !seq;
    f.anchor = std::string(anchor);
    f.line = line;
    const size_t count = index < counts_.size() ? counts_[index] : 0;
    if (seq) {
      f.value = Value::List();
      f.value.mutable_items().reserve(count);
    } else {
      f.value = Value::Map();
      f.value.mutable_members().reserve(count / 2);
      f.keys.Reserve(count / 2);
    }
    if (!f.anchor.empty()) anchors_[f.anchor] = Anchored{seq ? Kind::kSequence : Kind::kMapping, {}, nullptr, {}, 0};
  }

  void Close() {
    if (!Reading() || stack_.empty()) return;
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    if (!done.anchor.empty()) {
      anchors_[done.anchor] = Anchored{done.mapping ? Kind::kMapping : Kind::kSequence, {},
                                       std::make_shared<const Value>(done.value), done.weight, done.depth};
    }
    Add(std::move(done.value), done.weight, done.depth);
  }

  void Key(std::string key, int line) {
    Frame& f = stack_.back();
    if (auto first = f.keys.Find(f.value.members(), key)) {
      return Fail(base::Errorf("yaml: line %d: mapping key %q already defined at line %d", line, key, *first));
    }
    f.weight.bytes += key.size();
    f.key = std::move(key);
    f.key_line = line;
    f.has_key = true;
  }

  void Add(Value v, Weight weight, int depth) {
    if (stack_.empty()) {
      result_ = std::move(v);
      has_result_ = true;
      return;
    }
    Frame& f = stack_.back();
    f.weight.count += weight.count;
    f.weight.bytes += weight.bytes;
    f.depth = std::max(f.depth, depth + 1);
    if (!f.mapping) {
      f.value.mutable_items().push_back(std::move(v));
      return;
    }
    Value::Members& members = f.value.mutable_members();
    members.emplace_back(std::move(f.key), std::move(v));
    f.key.clear();
    f.has_key = false;
    f.keys.Add(members, f.key_line);
  }

  std::string_view text_;
  bool mapping_;
  std::vector<uint32_t> counts_;
  size_t next_collection_ = 0;
  int open_ = 0;
  std::unordered_set<std::string, TextHash, std::equal_to<>> defined_;
  std::unordered_map<std::string, Anchored, TextHash, std::equal_to<>> anchors_;
  std::vector<Frame> stack_;
  Weight expanded_;
  bool seen_top_ = false;
  std::optional<base::Error> error_;
  bool has_result_ = false;
  Value result_;
};

}  // namespace

base::Result<Value> ScalarValue(int line, std::string value, std::string_view tag) {
  if (tag == kNullTag) return Value::Null();
  if (tag == kBoolTag) {
    if (auto b = ParseBool(value)) return Value::Bool(*b);
    return base::Fail(TagError(line, value, tag));
  }
  if (tag == kIntTag) {
    if (IsCoreInt(value)) return *Value::Number(value);
    return base::Fail(TagError(line, value, tag));
  }
  if (tag == kFloatTag) {
    if (IsCoreFloat(value)) return *Value::Number(value);
    if (IsCoreInt(value)) return Value::Float(*ParseFloat(value));
    return base::Fail(TagError(line, value, tag));
  }
  if (tag == kTimestampTag) {
    // Timestamps stay the text they were written as.
    if (IsTimestamp(value)) return Value::String(std::move(value));
    return base::Fail(TagError(line, value, tag));
  }
  return Value::String(std::move(value));
}

base::Result<Value> ReadValue(std::string_view text, bool mapping) { return Reader(text, mapping).Run(); }

}  // namespace quorl::shared::note::yaml::internal
