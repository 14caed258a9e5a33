/*
 * Turns a parsed CEL expression into a sq::RawNode tree, with problems added to a list instead of
 * stopping at the first one. ConvertQuery peels the stage calls off the outside of the expression,
 * then Convert walks what is left: logical operators become inner nodes, and comparisons, methods
 * and function calls become leaves. A part that has no place in a query goes through Reject, which
 * records a message with its position and returns an empty node, so its siblings are still
 * converted. The tree is therefore meaningful only when the conversion added no problem.
 */
#include <optional>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/adapter/celquery/steps.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "shared/cel/operators.h"

namespace quorl::core::kernel::adapter::celquery {

namespace cel = ::quorl::shared::cel;

namespace {

using cel::Expr;
using cel::ExprKind;

// These messages are shown to whoever wrote the query, so the examples in them must stay forms
// that the converter below accepts.
constexpr std::string_view kConditionMessage =
    "A query is a condition over meaning, words, the document functions and the link functions";
constexpr std::string_view kPropertyMessage =
    "property takes a key in quotes and is compared with a value: property(\"status\") == \"done\", "
    "property(\"rating\") >= 4 or \"x\" in property(\"tags\")";
constexpr std::string_view kDateMessage = "date takes a date in quotes: date(\"2026-01-01\")";
constexpr std::string_view kStageMessage =
    "a stage comes after the whole query: rerank, top and sortBy are called on it last";
constexpr std::string_view kStageArgMessage = "the arguments of a stage are string or number literals";

// Picks advice by identifier name; a name without an entry gets the general condition message, so
// the result is never empty.
std::string_view Hint(std::string_view name) {
  if (name == "kind") return "Compare kind with a text in quotes: kind == \"pdf\", kind != \"pdf\" or kind in [\"pdf\", \"epub\"]";
  if (name == "path") return "Use path as path.startsWith(\"folder/\")";
  if (name == "size") return "Compare size with a whole number: size > 1000";
  if (name == "title")
    return "Compare title with a text in quotes: title == \"x\", title in [\"x\", \"y\"], title.startsWith(\"x\"), "
           "title.endsWith(\"x\") or title.contains(\"x\")";
  if (name == "modified") return "Compare modified with date(\u2026): modified >= date(\"2026-01-01\")";
  if (name == "noteType")
    return "Compare noteType with a text in quotes: noteType == \"book\", noteType != \"book\" or noteType in "
           "[\"book\", \"article\"]";
  return kConditionMessage;
}

// Only a bare identifier has its own advice. For kind.contains("x") the receiver is kind, so the
// kind hint is given; a receiver that is itself a call gets the general message.
std::string_view HintOf(const Expr& e) { return e.kind == ExprKind::kIdent ? Hint(e.name) : kConditionMessage; }

// True for literals only: date("2026-01-01") is a call and title an identifier, so neither counts
// as text. Callers rely on this before they read constant.text.
bool IsText(const Expr& e) { return e.kind == ExprKind::kConst && e.constant.kind == cel::ConstKind::kString; }
bool IsInt(const Expr& e) { return e.kind == ExprKind::kConst && e.constant.kind == cel::ConstKind::kInt; }
// The missing target tells date("x") from x.date("x"), which is a member call and does not match.
bool IsGlobal(const Expr& e, std::string_view name) {
  return e.kind == ExprKind::kCall && !e.target && e.name == name;
}
bool IsIdent(const Expr& e, std::string_view name) { return e.kind == ExprKind::kIdent && e.name == name; }
// Goes by name and receiver alone; the arguments are checked later, in ConvertArg.
bool IsStageCall(const Expr& e) {
  return e.kind == ExprKind::kCall && e.target && (e.name == "rerank" || e.name == "top" || e.name == "sortBy");
}

sq::RawNode LeafNode(sq::RawLeaf leaf) {
  sq::RawNode n;
  n.Operator = sq::Operator::kLeaf;
  n.Leaf = std::move(leaf);
  return n;
}

// Gives the comparison that holds once the two sides are exchanged: 1000 < size becomes size >
// 1000. Equality reads the same both ways and is returned as it is.
sq::Comparison Mirror(sq::Comparison c) {
  switch (c) {
    case sq::Comparison::kLess: return sq::Comparison::kGreater;
    case sq::Comparison::kGreater: return sq::Comparison::kLess;
    case sq::Comparison::kLessOrEqual: return sq::Comparison::kGreaterOrEqual;
    case sq::Comparison::kGreaterOrEqual: return sq::Comparison::kLessOrEqual;
    default: return c;
  }
}

// Holds the state of one conversion. The methods call each other recursively along the expression
// and share the problem list, which only grows.
class Converter {
 public:
  Converter(const sq::Catalog& catalog, const QueryText& text, std::vector<sq::Problem>& problems)
      : catalog_(catalog), text_(text), problems_(problems) {}

  // In a.rerank().top(5) the root is top, its target is rerank and the target of that is a. The
  // loop walks inwards from the root until it meets something that is not a stage call.
  sq::RawNode ConvertQuery(const Expr& root) {
    std::vector<sq::RawStage> stages;
    const Expr* e = &root;
    while (IsStageCall(*e)) {
      sq::RawStage stage;
      stage.Name = e->name;
      stage.Position = text_.PositionOf(*e);
      for (const auto& a : e->args) stage.Args.push_back(ConvertArg(*a));
      // The walk meets the last stage first, so inserting at the front restores the written order:
      // rerank, then top.
      stages.insert(stages.begin(), std::move(stage));
      e = e->target.get();
    }
    // Only the expression below the stages is converted here. A stage call found deeper down is no
    // longer at the end of the query and is refused in ConvertOther.
    sq::RawNode node = Convert(*e);
    node.Stages = std::move(stages);
    return node;
  }

 private:
  // Returns an And node without children as a placeholder, so that callers can put it into the
  // tree and go on. In kind && path both names are refused, and both problems are reported in one
  // pass.
  sq::RawNode Reject(const Expr& at, std::string_view message) {
    problems_.push_back(sq::Problem{text_.PositionOf(at), {}, std::string(message), ""});
    sq::RawNode n;
    n.Operator = sq::Operator::kAnd;
    return n;
  }
  // For places that report a problem but carry on building their own result, so the placeholder is
  // dropped.
  void Record(const Expr& at, std::string_view message) { (void)Reject(at, message); }

  // An argument that is neither a whole number nor a text is recorded as a problem, yet an entry
  // with just its position is still returned, so the arguments keep their count and order.
  sq::RawArg ConvertArg(const Expr& a) {
    sq::RawArg arg;
    arg.Position = text_.PositionOf(a);
    if (IsInt(a)) {
      arg.Number = a.constant.int_value;
      arg.IsInt = true;
    } else if (IsText(a)) {
      arg.Text = a.constant.text;
    } else {
      Record(a, kStageArgMessage);
    }
    return arg;
  }

  // Only calls can be conditions, operators being calls too. A bare identifier gets the hint for
  // its name; anything else, such as a lone literal or a list, gets the general message.
  sq::RawNode Convert(const Expr& e) {
    if (e.kind == ExprKind::kCall) return ConvertCall(e);
    if (e.kind == ExprKind::kIdent) return Reject(e, Hint(e.name));
    return Reject(e, kConditionMessage);
  }

  // Converts each operand in order, even after one was refused, so that the problems of all
  // operands are collected.
  sq::RawNode Group(sq::Operator op, const Expr& e) {
    sq::RawNode n;
    n.Operator = op;
    for (const auto& a : e.args) n.Children.push_back(Convert(*a));
    return n;
  }
  static sq::RawNode Not(sq::RawNode child) {
    sq::RawNode n;
    n.Operator = sq::Operator::kNot;
    n.Children.push_back(std::move(child));
    return n;
  }

  // Dispatches on the function name alone. The operator branches read their operands without
  // counting them, so the expression must have the operands its operator needs.
  sq::RawNode ConvertCall(const Expr& e) {
    const std::string& f = e.name;
    if (f == cel::op::kLogicalNot) return Not(Convert(*e.args[0]));
    if (f == cel::op::kLogicalAnd) return Group(sq::Operator::kAnd, e);
    if (f == cel::op::kLogicalOr) return Group(sq::Operator::kOr, e);
    // There is no unequal comparison in the tree: kind != "pdf" becomes Not over the leaf for kind
    // == "pdf". Comparison therefore sees kEqual here and applies the same checks as for ==.
    if (f == cel::op::kNotEquals) return Not(Comparison(e, sq::Comparison::kEqual));
    if (f == cel::op::kIn) return ConvertIn(e);
    if (f == "words" || f == "meaning") {
      // Only a literal is accepted, because its text is copied into the leaf at once and nothing
      // is evaluated.
      if (e.args.empty() || !IsText(*e.args[0])) return Reject(e, base::Sprintf("%s takes a text in quotes", f));
      sq::RawLeaf leaf;
      leaf.Kind = f == "words" ? sq::LeafKind::kWords : sq::LeafKind::kMeaning;
      leaf.Text = e.args[0]->constant.text;
      leaf.Position = text_.PositionOf(e);
      return LeafNode(std::move(leaf));
    }
    if (f == "startsWith" || f == "endsWith" || f == "contains") return ConvertMethod(e);
    if (f == "hasProperty" || f == "hasHeading") return ConvertPresence(e);
    if (f == cel::op::kEquals) return Comparison(e, sq::Comparison::kEqual);
    if (f == cel::op::kLess) return Comparison(e, sq::Comparison::kLess);
    if (f == cel::op::kLessEquals) return Comparison(e, sq::Comparison::kLessOrEqual);
    if (f == cel::op::kGreater) return Comparison(e, sq::Comparison::kGreater);
    if (f == cel::op::kGreaterEquals) return Comparison(e, sq::Comparison::kGreaterOrEqual);
    // Link functions are looked up by name in a table outside this class, after the fixed names
    // above, so a fixed name wins over an equal one there.
    if (sq::FindLinkFunction(f)) return ConvertLink(e);
    return ConvertOther(e);
  }

  // Tells the value side of a comparison from the side that names something. An identifier or a
  // property call is not a value.
  static bool IsValueExpr(const Expr& e) { return e.kind == ExprKind::kConst || IsGlobal(e, "date"); }

  // Returns nothing for an expression that is not a value. A date call always yields a date value,
  // even when its argument was refused, so a caller that cares must also see whether a problem was
  // added. The date text is copied with its position and not parsed here.
  std::optional<sq::Value> GetValue(const Expr& e) {
    sq::Value v;
    if (IsGlobal(e, "date")) {
      v.Kind = sq::ValueKind::kDate;
      if (!e.args.empty() && IsText(*e.args[0])) {
        v.Text = e.args[0]->constant.text;
        v.Position = text_.PositionOf(*e.args[0]);
      } else if (!e.args.empty()) {
        Record(*e.args[0], kDateMessage);
      }
      return v;
    }
    if (e.kind != ExprKind::kConst) return std::nullopt;
    switch (e.constant.kind) {
      case cel::ConstKind::kString: v.Kind = sq::ValueKind::kText; v.Text = e.constant.text; return v;
      case cel::ConstKind::kInt: v.Kind = sq::ValueKind::kInt; v.Int = e.constant.int_value; return v;
      case cel::ConstKind::kDouble: v.Kind = sq::ValueKind::kDouble; v.Double = e.constant.double_value; return v;
      case cel::ConstKind::kBool: v.Kind = sq::ValueKind::kBool; v.Bool = e.constant.bool_value; return v;
      case cel::ConstKind::kNull: v.Kind = sq::ValueKind::kNull; return v;
      default: return std::nullopt;
    }
  }

  // Brings both written orders to one form, with the named side left and the value right, then
  // chooses the leaf by what the left side is.
  sq::RawNode Comparison(const Expr& e, sq::Comparison c) {
    const Expr* l = e.args[0].get();
    const Expr* r = e.args[1].get();
    // Swaps the local pointers only; the expression is untouched. With two values, as in 1 == 2,
    // nothing is swapped and the last line refuses the comparison.
    if (IsValueExpr(*l) && !IsValueExpr(*r)) {
      std::swap(l, r);
      c = Mirror(c);
    }
    if (IsIdent(*l, "kind")) {
      // Kinds have no order, so kind < "pdf" is refused. The leaf holds a list, here of one item,
      // which lets ConvertIn build the same sort of leaf for several.
      if (!IsText(*r) || c != sq::Comparison::kEqual) return Reject(e, Hint("kind"));
      sq::RawLeaf leaf;
      leaf.Kind = sq::LeafKind::kKinds;
      leaf.Kinds.push_back(r->constant.text);
      leaf.Position = text_.PositionOf(e);
      return LeafNode(std::move(leaf));
    }
    // Comparing a path is refused with advice to use startsWith, the form ConvertMethod accepts.
    if (IsIdent(*l, "path")) return Reject(e, Hint("path"));
    if (l->kind == ExprKind::kIdent) return ConvertAttribute(e, *l, *r, c);
    if (IsGlobal(*l, "property")) {
      std::vector<const Expr*> operands{r};
      return ConvertProperty(e, *l, c, operands);
    }
    return Reject(e, kConditionMessage);
  }

  // Expects the attribute in l and the value in r, with c already mirrored if the sides were
  // exchanged.
  sq::RawNode ConvertAttribute(const Expr& e, const Expr& l, const Expr& r, sq::Comparison c) {
    sq::Attribute attr;
    if (l.name == "title") attr = sq::Attribute::kTitle;
    else if (l.name == "noteType") attr = sq::Attribute::kNoteType;
    else if (l.name == "modified") attr = sq::Attribute::kModified;
    else if (l.name == "size") attr = sq::Attribute::kSize;
    else return Reject(e, kConditionMessage);
    // GetValue may record a problem of its own, as for modified > date(5). The count before the
    // call reveals that, and the broader hint for the attribute is then left out.
    const size_t before = problems_.size();
    const std::optional<sq::Value> v = GetValue(r);
    if (problems_.size() != before) {  // the date message stands alone
      sq::RawNode n;
      n.Operator = sq::Operator::kAnd;
      return n;
    }
    bool ok = v.has_value();
    if (ok) {
      // Texts allow equality only, so title < "x" is refused. Dates and sizes allow each
      // comparison that reaches this point, but size > 10.5 fails because the literal is a double,
      // and modified == "2026-01-01" fails because a plain text is not a date.
      switch (attr) {
        case sq::Attribute::kTitle:
        case sq::Attribute::kNoteType: ok = v->Kind == sq::ValueKind::kText && c == sq::Comparison::kEqual; break;
        case sq::Attribute::kModified: ok = v->Kind == sq::ValueKind::kDate; break;
        case sq::Attribute::kSize: ok = v->Kind == sq::ValueKind::kInt; break;
      }
    }
    if (!ok) return Reject(e, Hint(l.name));
    sq::RawLeaf leaf;
    leaf.Kind = sq::LeafKind::kAttribute;
    leaf.Attribute = attr;
    leaf.Comparison = c;
    leaf.Operands.push_back(*v);
    leaf.Position = text_.PositionOf(e);
    return LeafNode(std::move(leaf));
  }

  // Serves comparisons, "x" in property("tags") and property("status") in ["a", "b"]; they differ
  // only in c and the number of operands. The call must have at least one argument, since the key
  // is read from the first.
  sq::RawNode ConvertProperty(const Expr& e, const Expr& call, sq::Comparison c,
                              const std::vector<const Expr*>& operands) {
    sq::RawLeaf leaf;
    leaf.Kind = sq::LeafKind::kSet;
    leaf.Function = "property";
    leaf.Comparison = c;
    const Expr& key = *call.args[0];
    if (IsText(key)) {
      leaf.Key = key.constant.text;
    } else {
      Record(key, kPropertyMessage);
    }
    for (const Expr* o : operands) {
      std::optional<sq::Value> v = GetValue(*o);
      if (!v) return Reject(e, kPropertyMessage);
      leaf.Operands.push_back(std::move(*v));
    }
    // The position is that of the key, not of the whole comparison as for attributes.
    leaf.Position = text_.PositionOf(key);
    return LeafNode(std::move(leaf));
  }

  // The two directions of in mean different things: with a property on the right, the property
  // must hold the item; with a list on the right, the left side must be one of the listed values.
  sq::RawNode ConvertIn(const Expr& e) {
    const Expr& l = *e.args[0];
    const Expr& r = *e.args[1];
    // Must come before the list test, which would refuse a property call on the right.
    if (IsGlobal(r, "property")) return ConvertProperty(e, r, sq::Comparison::kHasItem, {&l});
    if (r.kind != ExprKind::kList) return Reject(e, HintOf(l));
    if (IsGlobal(l, "property")) {
      std::vector<const Expr*> operands;
      for (const auto& a : r.args) operands.push_back(a.get());
      return ConvertProperty(e, l, sq::Comparison::kIn, operands);
    }
    const bool kind = IsIdent(l, "kind");
    const bool text_attr = IsIdent(l, "title") || IsIdent(l, "noteType");
    if (!kind && !text_attr) return Reject(e, HintOf(l));
    // All items are checked before the leaf is built, so constant.text can be read below without
    // another test. An empty list passes and gives a leaf without values.
    for (const auto& a : r.args) {
      if (!IsText(*a)) return Reject(e, Hint(l.name));
    }
    sq::RawLeaf leaf;
    leaf.Position = text_.PositionOf(e);
    if (kind) {
      leaf.Kind = sq::LeafKind::kKinds;
      for (const auto& a : r.args) leaf.Kinds.push_back(a->constant.text);
    } else {
      leaf.Kind = sq::LeafKind::kAttribute;
      leaf.Attribute = l.name == "title" ? sq::Attribute::kTitle : sq::Attribute::kNoteType;
      leaf.Comparison = sq::Comparison::kIn;
      for (const auto& a : r.args) {
        sq::Value v;
        v.Kind = sq::ValueKind::kText;
        v.Text = a->constant.text;
        leaf.Operands.push_back(std::move(v));
      }
    }
    return LeafNode(std::move(leaf));
  }

  // Expects a member call, as the receiver decides the result: path takes startsWith only, title
  // takes all three methods, and any other receiver is refused.
  sq::RawNode ConvertMethod(const Expr& e) {
    const Expr& t = *e.target;
    const bool has_text = !e.args.empty() && IsText(*e.args[0]);
    if (IsIdent(t, "path") && e.name == "startsWith") {
      if (!has_text) return Reject(e, Hint("path"));
      sq::RawLeaf leaf;
      leaf.Kind = sq::LeafKind::kPathPrefix;
      leaf.Prefix = e.args[0]->constant.text;
      leaf.Position = text_.PositionOf(e);
      return LeafNode(std::move(leaf));
    }
    if (IsIdent(t, "title")) {
      if (!has_text) return Reject(e, Hint("title"));
      sq::RawLeaf leaf;
      leaf.Kind = sq::LeafKind::kAttribute;
      leaf.Attribute = sq::Attribute::kTitle;
      // The dispatcher lets just three names in, so what is neither startsWith nor endsWith is
      // contains.
      leaf.Comparison = e.name == "startsWith" ? sq::Comparison::kStartsWith
                        : e.name == "endsWith" ? sq::Comparison::kEndsWith
                                               : sq::Comparison::kContains;
      sq::Value v;
      v.Kind = sq::ValueKind::kText;
      v.Text = e.args[0]->constant.text;
      leaf.Operands.push_back(std::move(v));
      leaf.Position = text_.PositionOf(e);
      return LeafNode(std::move(leaf));
    }
    if (IsGlobal(t, "property")) return Reject(e, kPropertyMessage);
    // Also reached by path.endsWith("x") and path.contains("x"), which then get the hint for path.
    return Reject(e, HintOf(t));
  }

  sq::RawNode ConvertPresence(const Expr& e) {
    if (e.args.empty() || !IsText(*e.args[0])) {
      // Points at the faulty argument if there is one, otherwise at the call itself.
      return Reject(e.args.empty() ? e : *e.args[0], "hasProperty and hasHeading take a string literal");
    }
    sq::RawLeaf leaf;
    leaf.Kind = sq::LeafKind::kSet;
    leaf.Function = e.name;
    leaf.Comparison = sq::Comparison::kPresent;
    // The two functions share a leaf kind but keep their argument in different fields: a property
    // name in Key, a heading in Text.
    if (e.name == "hasProperty") {
      leaf.Key = e.args[0]->constant.text;
    } else {
      leaf.Text = e.args[0]->constant.text;
    }
    leaf.Position = text_.PositionOf(*e.args[0]);
    return LeafNode(std::move(leaf));
  }

  // Checks that every argument is a text first; the reads of constant.text further down depend on
  // it.
  sq::RawNode ConvertLink(const Expr& e) {
    for (const auto& a : e.args) {
      if (!IsText(*a)) return Reject(*a, base::Sprintf("%s takes a text in quotes", e.name));
    }
    // Trimming serves only this test: a target of blanks alone is refused, while any other is
    // stored as written, outer spaces included.
    if (e.args.empty() || base::TrimSpace(e.args[0]->constant.text).empty()) {
      return Reject(e.args.empty() ? e : *e.args[0], base::Sprintf("The target of %s is empty", e.name));
    }
    sq::RawLeaf leaf;
    leaf.Kind = sq::LeafKind::kSet;
    leaf.Function = e.name;
    leaf.Target = e.args[0]->constant.text;
    if (e.args.size() > 1) leaf.LinkType = e.args[1]->constant.text;
    leaf.Position = text_.PositionOf(e);
    return LeafNode(std::move(leaf));
  }

  // The last resort of the dispatcher: a plug-in function, a misplaced stage or something unknown.
  sq::RawNode ConvertOther(const Expr& e) {
    const auto f = catalog_.FindFunction(e.name);
    // Only functions with a plug-in ID are called this way, and only without a receiver, so a
    // member call such as x.f() is never taken for a plug-in call.
    if (f && !f->PluginID.empty() && !e.target) return ConvertFunction(e, *f);
    // Reached when a stage is inside a larger condition, as in words("a").top(5) && words("b"),
    // where the root is && and ConvertQuery had nothing to peel off.
    if (IsStageCall(e)) return Reject(e, kStageMessage);
    return Reject(e, kConditionMessage);
  }

  // Matches the arguments by position against the declared types. Too many arguments are refused,
  // while fewer are passed on as they are.
  sq::RawNode ConvertFunction(const Expr& e, const sq::Function& f) {
    sq::Call call;
    call.PluginID = f.PluginID;
    call.Function = f.Name;
    call.Position = text_.PositionOf(e);
    const std::string refusal = base::Sprintf("Write the arguments of %s as texts in quotes or numbers", f.Name);
    for (size_t i = 0; i < e.args.size(); ++i) {
      if (i >= f.Args.size()) return Reject(e, refusal);
      const Expr& a = *e.args[i];
      sq::Argument arg;
      // The names may be a shorter list than the types; an argument beyond them gets an empty
      // name.
      arg.Name = i < f.ArgNames.size() ? f.ArgNames[i] : "";
      arg.Type = f.Args[i];
      // The literal must fit the declared type exactly, with no conversion: 5 is refused where a
      // string is declared. A declared type other than string, int or bool is refused whatever the
      // argument.
      if (f.Args[i] == sq::ValueType::kString && IsText(a)) {
        arg.String = a.constant.text;
      } else if (f.Args[i] == sq::ValueType::kInt && IsInt(a)) {
        arg.Int = a.constant.int_value;
      } else if (f.Args[i] == sq::ValueType::kBool && a.kind == ExprKind::kConst &&
                 a.constant.kind == cel::ConstKind::kBool) {
        arg.Bool = a.constant.bool_value;
      } else {
        return Reject(e, refusal);
      }
      call.Arguments.push_back(std::move(arg));
    }
    sq::RawLeaf leaf;
    leaf.Kind = sq::LeafKind::kCall;
    // Read before the call is moved into the leaf on the next line.
    leaf.Position = call.Position;
    leaf.Call = std::move(call);
    return LeafNode(std::move(leaf));
  }

  // References only, so the catalog, the text and the list must outlive the converter.
  const sq::Catalog& catalog_;
  const QueryText& text_;
  std::vector<sq::Problem>& problems_;
};

}  // namespace

// Problems are appended to those already in the list, and a tree is returned in any case, so the
// caller has to look at the list before using the tree.
sq::RawNode ConvertQuery(const Expr& root, const sq::Catalog& catalog, const QueryText& text,
                         std::vector<sq::Problem>& problems) {
  return Converter(catalog, text, problems).ConvertQuery(root);
}

}  // namespace quorl::core::kernel::adapter::celquery
