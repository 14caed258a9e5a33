/*
 * Checks a raw query tree against the limits and rewrites it into a flat query. A depth-first walk
 * converts the nodes, and the leaves it meets fill shared lists of conditions, sets and calls, to
 * which the converted leaves refer by index. A mistake does not stop the walk: it is added to one
 * list of problems, and a query is returned only if that list is empty at the end. Stages are
 * converted last, because a rerank stage without a query of its own borrows the texts of the
 * positive conditions found by the walk.
 */
#include "core/kernel/domain/searchquery/normalize.h"

#include <array>
#include <cstdint>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/problems.h"

namespace quorl::core::kernel::domain::searchquery {

namespace {

// Counts stages as written, so a stage that fails its own check still uses up one of the eight.
constexpr int kMaxStages = 8;
constexpr int kMaxRerankWindow = 500;
// Matched byte for byte, so "PDF" is not a kind. KindMessage lists the names in this order.
constexpr std::array<std::string_view, 7> kKinds = {"note", "pdf", "epub", "audio", "video", "image", "file"};

// The index of a name is cast to SortKey in SortBy, so this order has to match the enum. A name
// moved or inserted here alone would make a query sort by another key.
const std::vector<std::string>& SortKeyNames() {
  static const std::vector<std::string> names = {"score", "path", "title", "modified", "size"};
  return names;
}

constexpr std::string_view kSortByUsage = "sortBy takes \"score\", \"path\", \"title\", \"modified\" or \"size\"";
constexpr std::string_view kRerankUsage =
    "rerank takes a query, an instruction and a window: rerank(), rerank(\"query\"), rerank(\"query\", 60), "
    "rerank(\"query\", \"instruction\") or rerank(\"query\", \"instruction\", 60)";

bool IsBlank(std::string_view s) { return base::TrimSpace(s).empty(); }

// Good for one Run, which moves the collected lists out of the object. The limits and the zone are
// held by reference and must outlive it; Normalize meets both rules with a temporary used in a
// single expression.
class Normalizer {
 public:
  Normalizer(const Limits& limits, const Zone& zone) : limits_(limits), zone_(zone) {}

  base::Result<Query> Run(const RawNode& raw) {
    Node root = ConvertNode(raw, false);
    // Negation already sits on the leaves here, so a doubly negated leaf counts as positive. A
    // leaf of any kind will do, not just meaning or words. The check is skipped after an earlier
    // problem, so one mistake does not draw a second message.
    if (problems_.empty() && !HasPositiveLeaf(root)) Add({1, 1}, "A query needs a condition that is not negated");
    Query query;
    query.IsSearchResults = HasPassageLeaf(root);
    query.Root = std::move(root);
    query.Conditions = std::move(conditions_);
    query.Sets = std::move(sets_);
    query.Calls = std::move(calls_);
    // The conditions must already be in query, since the default text is built from
    // query.Conditions and conditions_ has been moved from.
    query.Stages = ConvertStages(raw.Stages, GetDefaultRerankQuery(query));
    // Failed leaves have left filler indexes of 0 and unread dates in the tree. Failing here keeps
    // them from reaching the caller.
    if (!problems_.empty()) return base::Fail(NewParseError(std::move(problems_), exceeds_limit_));
    return query;
  }

 private:
  void Add(Position at, std::string message, std::string suggestion = "") {
    problems_.push_back(Problem{at, Position{}, std::move(message), std::move(suggestion)});
  }
  // A problem of a limit the query passes.
  void AddLimit(Position at, std::string message) {
    Add(at, std::move(message));
    exceeds_limit_ = true;
  }

  static bool HasPositiveLeaf(const Node& node) {
    if (node.Operator == Operator::kLeaf) return !node.IsNegated;
    for (const Node& child : node.Children) {
      if (HasPositiveLeaf(child)) return true;
    }
    return false;
  }

  // IsNegated is not looked at, so a negated words leaf also marks the query as search results.
  static bool HasPassageLeaf(const Node& node) {
    if (node.Operator == Operator::kLeaf) return node.Leaf.IsChunkLevel();
    for (const Node& child : node.Children) {
      if (HasPassageLeaf(child)) return true;
    }
    return false;
  }

  // The flag negated tells whether an odd number of nots lies above this node. Nots leave no node
  // behind: each flips the flag for its child, and the leaf that is finally reached stores it.
  Node ConvertNode(const RawNode& raw, bool negated) {
    switch (raw.Operator) {
      case Operator::kLeaf:
        return ConvertLeaf(raw.Leaf, negated);
      case Operator::kAnd:
      case Operator::kOr: {
        Node group;
        Operator op = raw.Operator;
        // De Morgan: not (a and b) becomes (not a) or (not b). The operator flips here, and the
        // unchanged flag negates the children.
        if (negated) op = op == Operator::kAnd ? Operator::kOr : Operator::kAnd;
        group.Operator = op;
        for (const RawNode& child : raw.Children) {
          Node converted = ConvertNode(child, negated);
          // The child is already flat, so lifting one level is enough: in a and (b and (c and d))
          // the inner group arrives as b, c, d and the result has four children. The test uses the
          // converted operator, so a negated or inside an and is merged too.
          if (converted.Operator == op) {
            for (Node& grandchild : converted.Children) group.Children.push_back(std::move(grandchild));
          } else {
            group.Children.push_back(std::move(converted));
          }
        }
        return group;
      }
      case Operator::kNot:
        if (raw.Children.size() == 1) return ConvertNode(raw.Children[0], !negated);
        break;
    }
    // A not without exactly one child ends here as an and without children. The flattening above
    // dissolves it in a parent and, while a parent or keeps it as a child.
    return Node{Operator::kAnd, {}, {}, false};
  }

  Node ConvertLeaf(const RawLeaf& raw, bool negated) {
    Node node;
    node.Operator = Operator::kLeaf;
    node.IsNegated = negated;
    Leaf& leaf = node.Leaf;
    leaf.Kind = raw.Kind;
    leaf.Kinds = raw.Kinds;
    leaf.Prefix = raw.Prefix;
    leaf.Attribute = raw.Attribute;
    leaf.Comparison = raw.Comparison;
    leaf.Position = raw.Position;
    switch (raw.Kind) {
      case LeafKind::kMeaning:
      case LeafKind::kWords:
        leaf.ConditionIndex = AddCondition(raw.Kind == LeafKind::kMeaning, raw.Text, !negated, raw.Position);
        break;
      case LeafKind::kKinds:
        for (const std::string& kind : raw.Kinds) {
          if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end()) {
            Add(raw.Position, KindMessage());
            // Leaves the loop over the kinds, not the switch, so a leaf with several unknown kinds
            // gives one problem.
            break;
          }
        }
        break;
      case LeafKind::kPathPrefix:
        CountPrefix(raw.Prefix, raw.Position);
        break;
      case LeafKind::kAttribute:
        leaf.Operands = ParseOperands(raw.Operands);
        break;
      case LeafKind::kSet:
        leaf.SetIndex = AddSet(raw, !negated);
        break;
      case LeafKind::kCall:
        leaf.CallIndex = AddCall(raw.Call, !negated);
        break;
    }
    return node;
  }

  static std::string KindMessage() {
    std::string list;
    for (size_t i = 0; i < kKinds.size(); ++i) {
      if (i > 0) list += ", ";
      list += "\"" + std::string(kKinds[i]) + "\"";
    }
    return base::Sprintf("The kind is one of %s", list);
  }

  // Only counts: the leaf keeps its own copy of the prefix and gets no index. Negated uses count
  // as well.
  void CountPrefix(const std::string& prefix, Position at) {
    if (std::find(prefixes_.begin(), prefixes_.end(), prefix) != prefixes_.end()) return;
    if (static_cast<int>(prefixes_.size()) >= limits_.MaxPathPrefixes) {
      AddLimit(at, base::Sprintf("A query has at most %d distinct path prefixes", limits_.MaxPathPrefixes));
      return;
    }
    prefixes_.push_back(prefix);
  }

  // Returns the index of an entry with the same kind and the same bytes, or of a new one; words
  // "a" and meaning "a" are two entries. The text is stored untrimmed, so " a" and "a" differ as
  // well. After a problem the returned 0 is a filler.
  int AddCondition(bool is_meaning, const std::string& text, bool positive, Position at) {
    if (IsBlank(text) || static_cast<int64_t>(text.size()) > limits_.MaxConditionBytes) {
      // A blank text is not a limit problem, even when it is longer than the limit.
      if (!IsBlank(text)) exceeds_limit_ = true;
      Add(at, base::Sprintf("%s needs a text of 1 to %d bytes", is_meaning ? "meaning" : "words",
                            limits_.MaxConditionBytes));
      return 0;
    }
    for (size_t i = 0; i < conditions_.size(); ++i) {
      if (conditions_[i].IsMeaning == is_meaning && conditions_[i].Text == text) {
        // The flag is only ever raised, so the order of uses does not matter: a condition used
        // once plainly and once negated ends up positive either way.
        if (positive) conditions_[i].IsPositive = true;
        return static_cast<int>(i);
      }
    }
    // Comes after the search, so repeats are still accepted when the list is full. With a limit of
    // 16, only a seventeenth distinct text is refused.
    if (static_cast<int>(conditions_.size()) >= limits_.MaxConditions) {
      AddLimit(at, base::Sprintf("A query has at most %d distinct meaning and words conditions", limits_.MaxConditions));
      return 0;
    }
    conditions_.push_back(Condition{is_meaning, text, positive});
    return static_cast<int>(conditions_.size() - 1);
  }

  std::vector<Value> ParseOperands(const std::vector<Value>& raw) {
    std::vector<Value> out;
    out.reserve(raw.size());
    for (const Value& operand : raw) {
      Value v = operand;
      v.Position = Position{};
      if (operand.Kind == ValueKind::kDate) {
        auto instant = querydate::ParseDate(operand.Text, zone_);
        if (instant) {
          // Starting from an empty Value drops the written text, so two spellings of one instant
          // can compare as equal in SameOperands.
          v = Value{};
          v.Kind = ValueKind::kTime;
          v.Time = *instant;
        } else {
          Add(operand.Position, std::string(querydate::kDateMessage));
        }
      }
      out.push_back(std::move(v));
    }
    return out;
  }

  static bool SameOperands(const std::vector<Value>& a, const std::vector<Value>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!IsSameValue(a[i], b[i])) return false;
    }
    return true;
  }

  // Copies just the fields that the function uses, so leftovers in the raw leaf cannot keep two
  // equal sets apart. As in AddCondition, a returned 0 after a problem is a filler.
  int AddSet(const RawLeaf& raw, bool positive) {
    SetCondition set;
    set.Function = raw.Function;
    if (FindLinkFunction(raw.Function)) {
      set.Target = raw.Target;
      set.LinkType = raw.LinkType;
    } else if (raw.Function == "hasHeading" && IsBlank(raw.Text)) {
      Add(raw.Position, "the heading of hasHeading is empty");
      return 0;
    } else if (raw.Function == "hasHeading" || !IsBlank(raw.Key)) {
      set.Key = raw.Key;
      set.Text = raw.Text;
      set.Comparison = raw.Comparison;
      set.Operands = ParseOperands(raw.Operands);
    } else {
      Add(raw.Position, base::Sprintf("the key of %s is empty", raw.Function));
      return 0;
    }
    // Position and IsPositive are not compared and are filled in further down, so a shared entry
    // keeps the position of its first use.
    for (size_t i = 0; i < sets_.size(); ++i) {
      const SetCondition& have = sets_[i];
      if (have.Function == set.Function && have.Key == set.Key && have.Text == set.Text &&
          have.Comparison == set.Comparison && have.Target == set.Target && have.LinkType == set.LinkType &&
          SameOperands(have.Operands, set.Operands)) {
        if (positive) sets_[i].IsPositive = true;
        return static_cast<int>(i);
      }
    }
    // The same limit is applied to this list and to conditions_ separately, so a query can reach
    // it in both.
    if (static_cast<int>(sets_.size()) >= limits_.MaxConditions) {
      AddLimit(raw.Position,
               base::Sprintf("a query has at most %d distinct property, hasProperty, hasHeading and link conditions",
                        limits_.MaxConditions));
      return 0;
    }
    set.IsPositive = positive;
    set.Position = raw.Position;
    sets_.push_back(std::move(set));
    return static_cast<int>(sets_.size() - 1);
  }

  int AddCall(const Call& call, bool positive) {
    for (size_t i = 0; i < calls_.size(); ++i) {
      if (calls_[i].PluginID == call.PluginID && calls_[i].Function == call.Function &&
          calls_[i].Arguments == call.Arguments) {
        if (positive) calls_[i].IsPositive = true;
        return static_cast<int>(i);
      }
    }
    calls_.push_back(Call{call.PluginID, call.Function, call.Arguments, call.Position, positive});
    return static_cast<int>(calls_.size() - 1);
  }

  std::vector<Stage> ConvertStages(const std::vector<RawStage>& raw, const std::string& default_query) {
    std::vector<Stage> out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (i >= kMaxStages) {
        AddLimit(raw[i].Position, base::Sprintf("a query has at most %d stages", kMaxStages));
        // One problem stands for all the excess: the stages from here on are not examined.
        break;
      }
      std::optional<Stage> stage;
      if (raw[i].Name == "top") {
        stage = Top(raw[i]);
      } else if (raw[i].Name == "sortBy") {
        stage = SortBy(raw[i]);
      } else if (raw[i].Name == "rerank") {
        stage = Rerank(raw[i], default_query);
      } else {
        Add(raw[i].Position, "unknown stage " + raw[i].Name);
      }
      if (stage) {
        stage->Position = raw[i].Position;
        out.push_back(std::move(*stage));
      }
    }
    return out;
  }

  std::optional<Stage> Top(const RawStage& raw) {
    if (raw.Args.size() == 1 && raw.Args[0].IsInt && raw.Args[0].Number >= 1 &&
        raw.Args[0].Number <= limits_.MaxLimit) {
      Stage stage;
      stage.Kind = StageKind::kTop;
      stage.Count = static_cast<int>(raw.Args[0].Number);
      return stage;
    }
    Add(raw.Args.size() == 1 ? raw.Args[0].Position : raw.Position,
        base::Sprintf("top takes a number from 1 to %d", limits_.MaxLimit));
    return std::nullopt;
  }

  // A bad key does not end the check. The direction is still read, so a stage with both wrong
  // reports two problems.
  std::optional<Stage> SortBy(const RawStage& raw) {
    if (raw.Args.empty() || raw.Args.size() > 2) {
      Add(raw.Position, std::string(kSortByUsage));
      return std::nullopt;
    }
    bool ok = true;
    Stage stage;
    stage.Kind = StageKind::kSortBy;
    const RawArg& key = raw.Args[0];
    const auto& names = SortKeyNames();
    const auto found = key.IsInt ? names.end() : std::find(names.begin(), names.end(), key.Text);
    if (found == names.end()) {
      Add(key.Position, std::string(kSortByUsage), SuggestFrom(key.Text, names).value_or(""));
      ok = false;
    } else {
      stage.Sort.Key = static_cast<SortKey>(found - names.begin());
      // Set before the direction is read, so that an explicit "asc" or "desc" overrides the
      // default of the key.
      stage.Sort.IsDescending = IsDescendingByDefault(stage.Sort.Key);
    }
    if (raw.Args.size() == 2) {
      const RawArg& direction = raw.Args[1];
      if (!direction.IsInt && direction.Text == "asc") {
        stage.Sort.IsDescending = false;
      } else if (!direction.IsInt && direction.Text == "desc") {
        stage.Sort.IsDescending = true;
      } else {
        Add(direction.Position, "the direction of sortBy is \"asc\" or \"desc\"");
        ok = false;
      }
    }
    if (!ok) return std::nullopt;
    return stage;
  }

  // A trailing integer is taken off as the window, and what remains must be at most two texts. For
  // rerank(5, 6) the 6 becomes the window and the 5 is reported.
  std::optional<Stage> Rerank(const RawStage& raw, const std::string& default_query) {
    std::vector<RawArg> args = raw.Args;
    Stage stage;
    stage.Kind = StageKind::kRerank;
    if (!args.empty() && args.back().IsInt) {
      const RawArg& window = args.back();
      if (window.Number < 1 || window.Number > kMaxRerankWindow) {
        Add(window.Position, base::Sprintf("the window of rerank is a number from 1 to %d", kMaxRerankWindow));
        return std::nullopt;
      }
      // The reference window points into args, so it has to be read before pop_back removes the
      // element.
      stage.Rerank.Window = static_cast<int>(window.Number);
      args.pop_back();
    }
    bool ok = true;
    if (args.size() > 2) {
      Add(raw.Position, std::string(kRerankUsage));
      ok = false;
    }
    for (const RawArg& arg : args) {
      if (arg.IsInt) {
        Add(arg.Position, std::string(kRerankUsage));
        ok = false;
        break;
      }
    }
    if (!ok) return std::nullopt;
    // An empty first text also falls back to the default, so rerank("", "instruction") gives an
    // instruction without naming a query.
    stage.Rerank.Query = !args.empty() && !args[0].Text.empty() ? args[0].Text : default_query;
    if (args.size() > 1) stage.Rerank.Instruction = args[1].Text;
    if (stage.Rerank.Query.empty()) {
      Add(raw.Position, "rerank needs a query: name one or add a meaning or words condition");
      return std::nullopt;
    }
    return stage;
  }

  const Limits& limits_;
  const Zone& zone_;
  std::vector<SetCondition> sets_;
  std::vector<Condition> conditions_;
  std::vector<Call> calls_;
  std::vector<std::string> prefixes_;
  std::vector<Problem> problems_;
  // Stays set once raised, so an error that mixes limit problems with others still counts as
  // exceeding a limit.
  bool exceeds_limit_ = false;
};

}  // namespace

// The limit is inclusive. Normalize does not run this check, since it sees the tree and not the
// text.
base::Result<void> CheckQueryText(std::string_view text, int max_bytes) {
  if (static_cast<int64_t>(text.size()) <= max_bytes) return base::Ok();
  return base::Fail(
      NewParseError({Problem{{1, 1}, {}, base::Sprintf("A query has at most %d bytes", max_bytes), ""}}, true));
}

base::Result<Query> Normalize(const RawNode& raw, const Limits& limits, const Zone& zone) {
  return Normalizer(limits, zone).Run(raw);
}

// Empty when no condition is positive, which Rerank reports as a problem if the stage names no
// query either.
std::string GetDefaultRerankQuery(const Query& query) {
  std::string out;
  bool first = true;
  for (const Condition& c : query.Conditions) {
    if (!c.IsPositive) continue;
    if (!first) out.push_back('\n');
    out += c.Text;
    first = false;
  }
  return out;
}

}  // namespace quorl::core::kernel::domain::searchquery
