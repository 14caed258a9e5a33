/*
 * Tests a tree of conditions against a passage or a whole document, and property values against
 * operands. Evaluate finds the best similarity among the wanted meanings, then walks the tree,
 * joining child scores at each group. IsDocumentMatch walks the same kind of tree without scores,
 * and both send document-only leaves to DocumentLeafTest. An index outside its list counts as no
 * match before negation is applied. IsPropertyMatch stands apart from the tree and shares only the
 * sign convention of Ordered and the number order of CompareNumbers.
 */
#include "core/kernel/domain/searchquery/match.h"

#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "core/kernel/domain/querydate/querydate.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::domain::searchquery {

namespace {

// A missing score is neutral, not zero: none with 0.6 gives 0.6. The result is none only when both
// sides are, so an And can start from empty scores.
std::optional<double> Smaller(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<double> Larger(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// Reads only the sign of order. Comparisons that need no ordering, such as kIn or kContains, fall
// to false, which is why a size or a modified time never matches them.
bool Ordered(Comparison c, int order) {
  switch (c) {
    case Comparison::kEqual: return order == 0;
    case Comparison::kLess: return order < 0;
    case Comparison::kLessOrEqual: return order <= 0;
    case Comparison::kGreater: return order > 0;
    case Comparison::kGreaterOrEqual: return order >= 0;
    default: return false;
  }
}

// Reads the first operand before the switch, so the caller must have ruled out an empty operand
// list; AttributeTest does. Text is compared byte for byte, so case matters.
bool TextTest(const std::string& have, const Leaf& leaf) {
  const std::vector<Value>& ops = leaf.Operands;
  const std::string& first = ops[0].Text;
  switch (leaf.Comparison) {
    case Comparison::kEqual: return have == first;
    case Comparison::kIn:
      return std::any_of(ops.begin(), ops.end(), [&](const Value& v) { return v.Text == have; });
    case Comparison::kStartsWith: return have.starts_with(first);
    case Comparison::kEndsWith: return have.ends_with(first);
    case Comparison::kContains: return have.find(first) != std::string::npos;
    default: return false;
  }
}

bool AttributeTest(const Leaf& leaf, const Document& doc) {
  if (leaf.Operands.empty()) return false;
  const Value& first = leaf.Operands[0];
  switch (leaf.Attribute) {
    case Attribute::kTitle: return TextTest(doc.Title, leaf);
    case Attribute::kNoteType: return TextTest(doc.NoteType, leaf);
    case Attribute::kModified: {
      // The three-way result is no integer, so it is turned into the -1, 0 or 1 that Ordered
      // expects.
      const auto order = doc.ModifiedAt <=> first.Time;
      return Ordered(leaf.Comparison, order < 0 ? -1 : order > 0 ? 1 : 0);
    }
    case Attribute::kSize:
      // A float operand is compared exactly rather than read as 0.
      return Ordered(leaf.Comparison, first.Kind == ValueKind::kDouble ? CompareNumbers(doc.Size, first.Double)
                                                                        : CompareNumbers(doc.Size, first.Int));
  }
  return false;
}

// A negative index or one past the end reads as false, so flags that were not filled in mean no
// match.
bool FlagAt(const std::vector<bool>& flags, int index) {
  return index >= 0 && static_cast<size_t>(index) < flags.size() && flags[static_cast<size_t>(index)];
}

// Gives the plain result of a leaf; both callers apply IsNegated afterwards. A negated set leaf
// with an index past the list therefore holds.
bool DocumentLeafTest(const Leaf& leaf, const Document& doc) {
  switch (leaf.Kind) {
    case LeafKind::kKinds:
      return std::find(leaf.Kinds.begin(), leaf.Kinds.end(), doc.Kind) != leaf.Kinds.end();
    case LeafKind::kPathPrefix: return shared::note::domain::HasPathPrefix(doc.Path, leaf.Prefix);
    case LeafKind::kAttribute: return AttributeTest(leaf, doc);
    case LeafKind::kSet: return FlagAt(doc.IsInSet, leaf.SetIndex);
    case LeafKind::kCall: return FlagAt(doc.MatchedCalls, leaf.CallIndex);
    default: return false;
  }
}

// Holds a span and a reference, not copies, so the scores and the document must outlive it.
// Evaluate uses it within a single expression.
struct Evaluator {
  std::span<const ConditionScore> scores;
  double floor;
  // None when no wanted meaning has a similarity; an excluded meaning at or above the floor then
  // always drops the passage.
  std::optional<double> best_positive;
  const Document& doc;

  const ConditionScore* ScoreAt(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= scores.size()) return nullptr;
    return &scores[static_cast<size_t>(index)];
  }

  // Recurses through the groups and reads negation only at the leaves, so a tree has to carry its
  // negations there.
  PassageMatch Run(const Node& node) const {
    switch (node.Operator) {
      case Operator::kLeaf: return RunLeaf(node);
      case Operator::kAnd: {
        // Starts as a match with no scores, so an And without children holds and leaves that carry
        // no score do not lower the result.
        PassageMatch out{true, {}, {}};
        for (const Node& child : node.Children) {
          const PassageMatch m = Run(child);
          // One miss fails the group, and returning a fresh value discards the scores gathered so
          // far.
          if (!m.IsMatch) return PassageMatch{};
          out.MeaningScore = Smaller(out.MeaningScore, m.MeaningScore);
          out.WordScore = Smaller(out.WordScore, m.WordScore);
        }
        return out;
      }
      case Operator::kOr: {
        PassageMatch out;
        for (const Node& child : node.Children) {
          const PassageMatch m = Run(child);
          // A missed child adds no score, but the loop goes on after a hit because a later child
          // may score higher. With scores 0.6 and 0.8, both at or above the floor, the result is
          // 0.8.
          if (!m.IsMatch) continue;
          out.IsMatch = true;
          out.MeaningScore = Larger(out.MeaningScore, m.MeaningScore);
          out.WordScore = Larger(out.WordScore, m.WordScore);
        }
        return out;
      }
      default: return PassageMatch{};
    }
  }

  PassageMatch RunLeaf(const Node& node) const {
    const Leaf& leaf = node.Leaf;
    if (leaf.Kind == LeafKind::kMeaning) {
      const ConditionScore* score = ScoreAt(leaf.ConditionIndex);
      const std::optional<double> s = score ? score->Similarity : std::nullopt;
      // The floor itself counts as above: 0.5 passes a floor of 0.5. A missing similarity never
      // does.
      const bool above = s.has_value() && *s >= floor;
      if (!node.IsNegated) return above ? PassageMatch{true, s, {}} : PassageMatch{};
      // An excluded meaning below the floor does not apply, so the leaf holds. From the floor up,
      // it holds only while a wanted meaning is at least as close: with a floor of 0.5 and a best
      // of 0.8, an excluded 0.7 or 0.8 is kept and 0.9 is dropped. No score is passed on, so
      // exclusions never change the ranking values.
      if (!above) return PassageMatch{true, {}, {}};
      // Closer to an excluded meaning than to every wanted one: dropped.
      return PassageMatch{best_positive.has_value() && *s <= *best_positive, {}, {}};
    }
    if (leaf.Kind == LeafKind::kWords) {
      const ConditionScore* score = ScoreAt(leaf.ConditionIndex);
      // The match flag decides, not the score, so a words match may come without a score. It also
      // guards the pointer read on the next line.
      const bool matched = score != nullptr && score->IsMatch;
      if (!node.IsNegated) return matched ? PassageMatch{true, {}, score->WordScore} : PassageMatch{};
      return PassageMatch{!matched, {}, {}};
    }
    // Comparing with != flips the result exactly when the leaf is negated.
    return PassageMatch{DocumentLeafTest(leaf, doc) != node.IsNegated, {}, {}};
  }
};

// The order of a property value against an operand; none when not comparable.
std::optional<int> PropertyOrder(const PropertyValue& value, const Value& operand, const Zone& zone) {
  // Integers and floats compare with each other, but text never compares with a number. Null, bool
  // and list values have no order at all.
  switch (value.Kind) {
    case PropertyKind::kText:
      if (operand.Kind == ValueKind::kText) {
        // Only the sign of compare is defined, so its result is brought to -1, 0 or 1.
        const int c = value.Text.compare(operand.Text);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
      }
      if (operand.Kind == ValueKind::kTime) {
        // Text that is no date gives none rather than some order, so it is neither before nor
        // after the operand.
        auto instant = querydate::ParseDate(value.Text, zone);
        if (!instant) return std::nullopt;
        return *instant < operand.Time ? -1 : *instant > operand.Time ? 1 : 0;
      }
      return std::nullopt;
    case PropertyKind::kInt:
      if (operand.Kind == ValueKind::kInt) return CompareNumbers(value.Int, operand.Int);
      if (operand.Kind == ValueKind::kDouble) return CompareNumbers(value.Int, operand.Double);
      return std::nullopt;
    case PropertyKind::kDouble:
      if (operand.Kind == ValueKind::kInt) return CompareNumbers(value.Double, operand.Int);
      if (operand.Kind == ValueKind::kDouble) return CompareNumbers(value.Double, operand.Double);
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Null and bool are settled here because PropertyOrder gives none for them. A list equals no
// operand, not even one that matches its single item.
bool PropertyEquals(const PropertyValue& value, const Value& operand, const Zone& zone) {
  switch (value.Kind) {
    case PropertyKind::kNull: return operand.Kind == ValueKind::kNull;
    case PropertyKind::kBool: return operand.Kind == ValueKind::kBool && operand.Bool == value.Bool;
    case PropertyKind::kInt:
    case PropertyKind::kDouble:
    case PropertyKind::kText: {
      const auto order = PropertyOrder(value, operand, zone);
      return order.has_value() && *order == 0;
    }
    default: return false;
  }
}

bool EqualsAny(const PropertyValue& value, std::span<const Value> operands, const Zone& zone) {
  return std::any_of(operands.begin(), operands.end(),
                     [&](const Value& op) { return PropertyEquals(value, op, zone); });
}

}  // namespace

PassageMatch Evaluate(std::span<const Condition> conditions, std::span<const ConditionScore> scores, double floor,
                      const Node& root, const Document& document) {
  std::optional<double> best;
  for (size_t i = 0; i < conditions.size() && i < scores.size(); ++i) {
    // The best is taken over the whole condition list, wherever the conditions stand in the tree,
    // and is not held to the floor. A best below the floor cannot rescue a passage, since it is
    // only compared with excluded similarities at or above the floor.
    if (conditions[i].IsMeaning && conditions[i].IsPositive) best = Larger(best, scores[i].Similarity);
  }
  return Evaluator{scores, floor, best, document}.Run(root);
}

bool IsDocumentMatch(const Node& node, const Document& document) {
  switch (node.Operator) {
    case Operator::kLeaf:
      // Without a passage, a plain meaning or words leaf fails and a negated one holds. An index
      // outside HasWords means the answer is unknown, and the negated words leaf then holds too.
      if (node.Leaf.IsChunkLevel()) {
        // A negated words condition holds for the whole document only when
        // its text does not match the words, where that is known.
        if (node.IsNegated && node.Leaf.Kind == LeafKind::kWords) {
          const int i = node.Leaf.ConditionIndex;
          return !(i >= 0 && static_cast<size_t>(i) < document.HasWords.size() &&
                   document.HasWords[static_cast<size_t>(i)]);
        }
        return node.IsNegated;
      }
      return DocumentLeafTest(node.Leaf, document) != node.IsNegated;
    // An empty And holds and an empty Or fails, as in Evaluator::Run.
    case Operator::kAnd:
      return std::all_of(node.Children.begin(), node.Children.end(),
                         [&](const Node& c) { return IsDocumentMatch(c, document); });
    case Operator::kOr:
      return std::any_of(node.Children.begin(), node.Children.end(),
                         [&](const Node& c) { return IsDocumentMatch(c, document); });
    default: return false;
  }
}

bool IsPropertyMatch(const PropertyValue& value, Comparison comparison, std::span<const Value> operands,
                     const Zone& zone) {
  // Comes before the operand check because presence needs no operand, and it holds even for a null
  // value.
  if (comparison == Comparison::kPresent) return true;
  if (operands.empty()) return false;
  switch (comparison) {
    case Comparison::kEqual: return PropertyEquals(value, operands[0], zone);
    case Comparison::kIn:
      // A list matches when at least one item equals at least one operand: a, b against b, c holds
      // through b.
      if (value.Kind == PropertyKind::kList) {
        return std::any_of(value.Items.begin(), value.Items.end(),
                           [&](const PropertyValue& item) { return EqualsAny(item, operands, zone); });
      }
      return EqualsAny(value, operands, zone);
    case Comparison::kHasItem:
      if (value.Kind == PropertyKind::kList) {
        return std::any_of(value.Items.begin(), value.Items.end(),
                           [&](const PropertyValue& item) { return PropertyEquals(item, operands[0], zone); });
      }
      // A scalar counts as a list of one item, but null counts as having none. Without this line,
      // null would equal a null operand and pass as an item.
      if (value.Kind == PropertyKind::kNull) return false;
      return PropertyEquals(value, operands[0], zone);
    case Comparison::kLess:
    case Comparison::kLessOrEqual:
    case Comparison::kGreater:
    case Comparison::kGreaterOrEqual: {
      // With no order, all four comparisons are false, so a failed kLess does not imply that
      // kGreaterOrEqual holds.
      const auto order = PropertyOrder(value, operands[0], zone);
      return order.has_value() && Ordered(comparison, *order);
    }
    default: return false;
  }
}

bool IsHeadingMatch(std::string_view heading, std::string_view asked) {
  return shared::note::domain::FoldName(base::TrimSpace(heading)) ==
         shared::note::domain::FoldName(base::TrimSpace(asked));
}

// The source kind wins over the content type, so a note stays a note whatever its type. Content
// types are matched case-sensitively, and one that is not recognised, or empty, becomes "file".
std::string GetKind(const SourceKind& source_kind, std::string_view content_type) {
  if (source_kind == "note") return "note";
  if (content_type == "application/pdf") return "pdf";
  if (content_type == "application/epub+zip") return "epub";
  if (content_type.starts_with("audio/")) return "audio";
  if (content_type.starts_with("video/")) return "video";
  if (content_type.starts_with("image/")) return "image";
  return "file";
}

std::string GetTitle(std::string_view path, std::string_view title) {
  if (!title.empty()) return std::string(title);
  std::string_view name;
  if (path.empty()) {
    name = ".";
  } else {
    // Trailing slashes go first so that the last slash found is the one before the name:
    // "dir/sub/" becomes "dir/sub", then "sub". A path of slashes alone ends up empty and is named
    // "/".
    std::string_view trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    if (trimmed.empty()) {
      name = "/";
    } else {
      const size_t slash = trimmed.rfind('/');
      name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    }
  }
  const size_t dot = name.rfind('.');
  // A dot in first place is part of the name, so ".hidden" and "." stay whole, while "a.tar.gz"
  // loses only ".gz".
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

int CompareNumbers(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int CompareNumbers(double a, double b) {
  const bool an = std::isnan(a);
  const bool bn = std::isnan(b);
  // Both < and > are false for NaN, so without this line NaN would come out equal to every number.
  if (an || bn) return an && bn ? 0 : an ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Converting a to double could round it, so b is split into a whole part, compared as an integer,
// and a fraction that breaks ties.
int CompareNumbers(int64_t a, double b) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(b)) return 1;
  // These bounds also catch the infinities and keep the cast below defined, since casting a double
  // outside the int64 range is undefined. The lower test is strict because -2^63 itself fits.
  if (b >= kTwo63) return -1;
  if (b < -kTwo63) return 1;
  const double whole = std::trunc(b);
  const int64_t w = static_cast<int64_t>(whole);
  if (a != w) return a < w ? -1 : 1;
  // Truncation goes toward zero, so the fraction keeps the sign of b. For 2 against 2.5 it is 0.5
  // and the integer is smaller; for -2 against -2.5 it is -0.5 and the integer is larger.
  const double fraction = b - whole;
  return fraction > 0 ? -1 : fraction < 0 ? 1 : 0;
}

// Swapping the arguments and flipping the sign is enough, since the other overload returns only
// -1, 0 or 1.
int CompareNumbers(double a, int64_t b) { return -CompareNumbers(b, a); }

}  // namespace quorl::core::kernel::domain::searchquery
