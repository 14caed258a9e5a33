/*
 * Feeds hand-built raw trees to the normalizer and compares either the resulting query or the
 * whole list of problems. Small builders place leaves, arguments and stages at chosen columns, so
 * the position in a problem tells which of them caused it. One table holds the inputs that must
 * fail; the other tests look mostly at successful results, such as the shape of the tree, shared
 * entries and converted stages. Limits are default constructed, so numbers in the expected
 * messages, such as 16 conditions or 8192 bytes, follow its defaults.
 */
#include "core/kernel/domain/searchquery/normalize.h"

#include <gtest/gtest.h>

#include "core/kernel/domain/searchquery/problems.h"

namespace quorl::core::kernel::domain::searchquery {
namespace {

// Builders of raw trees; each leaf sits at line 1 and the column given.
RawNode Passage(LeafKind kind, std::string text, int col = 1) {
  // The leaf builders leave Operator at its default, which has to be kLeaf for ConvertNode to look
  // at Leaf at all.
  RawNode n;
  n.Leaf.Kind = kind;
  n.Leaf.Text = std::move(text);
  n.Leaf.Position = {1, col};
  return n;
}
RawNode Words(std::string text, int col = 1) { return Passage(LeafKind::kWords, std::move(text), col); }
RawNode Meaning(std::string text, int col = 1) { return Passage(LeafKind::kMeaning, std::move(text), col); }
RawNode Kinds(std::vector<std::string> kinds, int col = 1) {
  RawNode n;
  n.Leaf.Kind = LeafKind::kKinds;
  n.Leaf.Kinds = std::move(kinds);
  n.Leaf.Position = {1, col};
  return n;
}
RawNode Prefix(std::string prefix, int col = 1) {
  RawNode n;
  n.Leaf.Kind = LeafKind::kPathPrefix;
  n.Leaf.Prefix = std::move(prefix);
  n.Leaf.Position = {1, col};
  return n;
}
Value Int(int64_t v) {
  Value out;
  out.Kind = ValueKind::kInt;
  out.Int = v;
  return out;
}
Value Text(std::string v) {
  Value out;
  out.Kind = ValueKind::kText;
  out.Text = std::move(v);
  return out;
}
// The column belongs to the operand, because an unreadable date is reported there and not at its
// leaf.
Value DateText(std::string v, int col) {
  Value out;
  out.Kind = ValueKind::kDate;
  out.Text = std::move(v);
  out.Position = {1, col};
  return out;
}
RawNode Size(Comparison c, int64_t v, int col = 1) {
  RawNode n;
  n.Leaf.Kind = LeafKind::kAttribute;
  n.Leaf.Attribute = Attribute::kSize;
  n.Leaf.Comparison = c;
  n.Leaf.Operands = {Int(v)};
  n.Leaf.Position = {1, col};
  return n;
}
// The argument key goes to Text for hasHeading and to Key for the other functions, which is where
// AddSet looks for it. Without operands the comparison is a test for presence.
RawNode Set(std::string function, std::string key, std::vector<Value> operands = {}, int col = 1) {
  RawNode n;
  n.Leaf.Kind = LeafKind::kSet;
  n.Leaf.Function = std::move(function);
  if (n.Leaf.Function == "hasHeading") {
    n.Leaf.Text = std::move(key);
  } else {
    n.Leaf.Key = std::move(key);
  }
  n.Leaf.Comparison = operands.empty() ? Comparison::kPresent : Comparison::kEqual;
  n.Leaf.Operands = std::move(operands);
  n.Leaf.Position = {1, col};
  return n;
}
RawNode Group(Operator op, std::vector<RawNode> children) {
  RawNode n;
  n.Operator = op;
  n.Children = std::move(children);
  return n;
}
RawNode And(std::vector<RawNode> c) { return Group(Operator::kAnd, std::move(c)); }
RawNode Or(std::vector<RawNode> c) { return Group(Operator::kOr, std::move(c)); }
RawNode Not(RawNode c) { return Group(Operator::kNot, {std::move(c)}); }

// Arguments sit at column 20 and stages at column 10 unless a test says otherwise, so an expected
// problem at 1:10 points at the stage itself.
RawArg A(std::string text, int col = 20) { return RawArg{std::move(text), 0, false, {1, col}}; }
// The integer form: N(5) is the number 5, while A("5") is a text that top refuses.
RawArg N(int64_t n, int col = 20) { return RawArg{"", n, true, {1, col}}; }
// Stages are attached to the root because Run reads them from there and not from nested nodes.
RawNode WithStages(RawNode root, std::vector<RawStage> stages) {
  root.Stages = std::move(stages);
  return root;
}
RawStage S(std::string name, std::vector<RawArg> args = {}, int col = 10) {
  return RawStage{std::move(name), std::move(args), {1, col}};
}

// Returns an empty list both for a success and for an error of another type, so the table test
// rules out those two cases with checks of their own.
std::vector<Problem> ProblemsOf(const base::Result<Query>& r) {
  if (r) return {};
  const auto* e = base::As<ParseError>(r.error());
  return e ? e->Problems : std::vector<Problem>{};
}

// The elements differ in their text or their operand, so none of them are shared and a list really
// grows by n. Columns run from 1 to n, which puts the first element past a limit of 16 at column
// 17.
std::vector<RawNode> Many(int n, bool words) {
  std::vector<RawNode> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(words ? Words("w" + std::to_string(i), i + 1)
                        : Set("property", "k", {Int(i)}, i + 1));
  }
  return out;
}

TEST(Normalize, Problems) {
  const std::string kinds = "The kind is one of \"note\", \"pdf\", \"epub\", \"audio\", \"video\", \"image\", \"file\"";
  const std::string sort_usage = "sortBy takes \"score\", \"path\", \"title\", \"modified\" or \"size\"";
  const std::string rerank_usage =
      "rerank takes a query, an instruction and a window: rerank(), rerank(\"query\"), rerank(\"query\", 60), "
      "rerank(\"query\", \"instruction\") or rerank(\"query\", \"instruction\", 60)";
  const std::string date_message =
      "a date is written as YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] with an optional Z or \xC2\xB1HH:MM";
  std::vector<RawNode> nine_stages_q = {Words("a")};
  std::vector<RawStage> nine_stages;
  // Columns run from 10 to 18, so the ninth stage, the first one past the limit of 8, is at 18.
  for (int i = 0; i < 9; ++i) nine_stages.push_back(S("top", {N(1)}, 10 + i));
  // Seventeen sets and sixteen words make 33 conditions, yet one problem is expected. The two
  // lists are counted separately, and the words just fill theirs.
  RawNode seventeen_sets_and_words = And(Many(17, false));
  for (auto& w : Many(16, true)) seventeen_sets_and_words.Children.push_back(w);
  RawNode nine_prefixes = And({Words("x")});
  // The prefixes p0/ to p8/ take columns 30 to 38, so the ninth distinct one is reported at 38.
  for (int i = 0; i < 9; ++i) nine_prefixes.Children.push_back(Prefix("p" + std::to_string(i) + "/", 30 + i));
  nine_prefixes.Children.push_back(Prefix("p0/", 50));  // a repeat counts once

  // The field want lists the complete set of problems in the order found, each as start, end,
  // message and suggestion. The end stays empty, since the normalizer knows only where a problem
  // starts.
  struct Row {
    std::string name;
    RawNode raw;
    std::vector<Problem> want;
    bool exceeds_limit = false;  // the error wraps ErrExceedsLimit
  } rows[] = {
      {"negated words only", Not(Words("a", 3)), {{{1, 1}, {}, "A query needs a condition that is not negated", ""}}},
      {"negated conjunction", Not(And({Kinds({"pdf"}), Words("a")})),
       {{{1, 1}, {}, "A query needs a condition that is not negated", ""}}},
      {"blank meaning", Meaning("   ", 4), {{{1, 4}, {}, "meaning needs a text of 1 to 8192 bytes", ""}}},
      {"long words", Words(std::string(8193, 'a'), 2), {{{1, 2}, {}, "words needs a text of 1 to 8192 bytes", ""}}, true},
      {"seventeenth words", And(Many(17, true)),
       {{{1, 17}, {}, "A query has at most 16 distinct meaning and words conditions", ""}}, true},
      {"seventeenth set, beside sixteen words", seventeen_sets_and_words,
       {{{1, 17}, {}, "a query has at most 16 distinct property, hasProperty, hasHeading and link conditions", ""}},
       true},
      {"blank key", And({Words("a"), Set("hasProperty", "  ", {}, 6)}),
       {{{1, 6}, {}, "the key of hasProperty is empty", ""}}},
      {"blank heading", And({Words("a"), Set("hasHeading", " ", {}, 7)}),
       {{{1, 7}, {}, "the heading of hasHeading is empty", ""}}},
      {"kind PDF", Kinds({"PDF"}, 5), {{{1, 5}, {}, kinds, ""}}},
      {"one kind problem per leaf", Kinds({"pdf", "x", "y"}, 5), {{{1, 5}, {}, kinds, ""}}},
      {"ninth prefix", nine_prefixes, {{{1, 38}, {}, "A query has at most 8 distinct path prefixes", ""}}, true},
      {"ninth stage", WithStages(Words("a"), nine_stages), {{{1, 18}, {}, "a query has at most 8 stages", ""}}, true},
      {"unknown stage", WithStages(Words("a"), {S("limit", {N(3)})}), {{{1, 10}, {}, "unknown stage limit", ""}}},
      {"top 0", WithStages(Words("a"), {S("top", {N(0, 14)})}), {{{1, 14}, {}, "top takes a number from 1 to 100", ""}}},
      {"top 101", WithStages(Words("a"), {S("top", {N(101, 14)})}),
       {{{1, 14}, {}, "top takes a number from 1 to 100", ""}}},
      {"top text", WithStages(Words("a"), {S("top", {A("5", 14)})}),
       {{{1, 14}, {}, "top takes a number from 1 to 100", ""}}},
      {"top bare", WithStages(Words("a"), {S("top")}), {{{1, 10}, {}, "top takes a number from 1 to 100", ""}}},
      {"sortBy misspelt", WithStages(Words("a"), {S("sortBy", {A("modifed", 17)})}),
       {{{1, 17}, {}, sort_usage, "modified"}}},
      {"sortBy bare", WithStages(Words("a"), {S("sortBy")}), {{{1, 10}, {}, sort_usage, ""}}},
      {"sortBy three", WithStages(Words("a"), {S("sortBy", {A("size"), A("asc"), A("x")})}),
       {{{1, 10}, {}, sort_usage, ""}}},
      {"sortBy down", WithStages(Words("a"), {S("sortBy", {A("title"), A("down", 25)})}),
       {{{1, 25}, {}, "the direction of sortBy is \"asc\" or \"desc\"", ""}}},
      {"rerank without query", WithStages(And({Kinds({"pdf"}), Set("property", "k", {Int(1)})}), {S("rerank")}),
       {{{1, 10}, {}, "rerank needs a query: name one or add a meaning or words condition", ""}}},
      {"rerank without positive", WithStages(And({Kinds({"pdf"}), Not(Words("a"))}), {S("rerank")}),
       {{{1, 10}, {}, "rerank needs a query: name one or add a meaning or words condition", ""}}},
      {"rerank window 501", WithStages(Words("a"), {S("rerank", {A("q"), N(501, 30)})}),
       {{{1, 30}, {}, "the window of rerank is a number from 1 to 500", ""}}},
      {"rerank window 0", WithStages(Words("a"), {S("rerank", {N(0, 18)})}),
       {{{1, 18}, {}, "the window of rerank is a number from 1 to 500", ""}}},
      {"rerank three texts", WithStages(Words("a"), {S("rerank", {A("a"), A("b"), A("c")})}),
       {{{1, 10}, {}, rerank_usage, ""}}},
      {"rerank two integers", WithStages(Words("a"), {S("rerank", {N(5, 17), N(6, 20)})}),
       {{{1, 17}, {}, rerank_usage, ""}}},
      {"30 February", And({Words("a"), Set("property", "due", {Text("x"), DateText("2026-02-30", 40)})}),
       {{{1, 40}, {}, date_message, ""}}},
      // Leaves depth first, then stages; the negation check is skipped once
      // something was found.
      {"order",
       WithStages(Not(And({Meaning(" ", 2), Kinds({"x"}, 9)})), {S("nope", {}, 30), S("top", {N(0, 40)})}),
       {{{1, 2}, {}, "meaning needs a text of 1 to 8192 bytes", ""},
        {{1, 9}, {}, kinds, ""},
        {{1, 30}, {}, "unknown stage nope", ""},
        {{1, 40}, {}, "top takes a number from 1 to 100", ""}}},
  };
  for (const Row& row : rows) {
    auto got = Normalize(row.raw, Limits{}, Zone());
    ASSERT_FALSE(got.has_value()) << row.name;
    // Compares the whole list, so a row also fails when a mistake draws an additional follow-up
    // problem.
    EXPECT_EQ(ProblemsOf(got), row.want) << row.name << ": " << got.error().Message();
    // The sentinel is found through ParseError::Unwrap. Rows without the flag check that an
    // ordinary mistake is not taken for a passed limit.
    EXPECT_EQ(base::Is(got.error(), ErrExceedsLimit()), row.exceeds_limit) << row.name;
    EXPECT_NE(base::As<ParseError>(got.error()), nullptr) << row.name;
  }
}

TEST(Normalize, CheckQueryText) {
  // Exactly the limit passes, and one byte more fails.
  EXPECT_TRUE(CheckQueryText(std::string(16384, 'a'), 16384).has_value());
  auto r = CheckQueryText(std::string(16385, 'a'), 16384);
  ASSERT_FALSE(r.has_value());
  // The fixed start of a ParseError message, then line and column, then the text of the problem.
  EXPECT_EQ(r.error().Message(), "the query is not valid: 1:1: A query has at most 16384 bytes");
  EXPECT_TRUE(base::Is(r.error(), ErrExceedsLimit()));
}

TEST(Normalize, PushesNegationDownAndFlattens) {
  // words("w") && !(kind == "pdf" || size > 5)
  auto q = Normalize(And({Words("w"), Not(Or({Kinds({"pdf"}), Size(Comparison::kGreater, 5)}))}), Limits{}, Zone());
  ASSERT_TRUE(q.has_value()) << q.error().Message();
  // The not turns the inner or into an and of two negated leaves. The outer and then takes them
  // in, giving three children in place of a nested group.
  ASSERT_EQ(q->Root.Operator, Operator::kAnd);
  ASSERT_EQ(q->Root.Children.size(), 3u);
  EXPECT_FALSE(q->Root.Children[0].IsNegated);
  EXPECT_EQ(q->Root.Children[1].Leaf.Kind, LeafKind::kKinds);
  EXPECT_TRUE(q->Root.Children[1].IsNegated);
  EXPECT_EQ(q->Root.Children[2].Leaf.Kind, LeafKind::kAttribute);
  EXPECT_TRUE(q->Root.Children[2].IsNegated);
  // The operand is unchanged: negation is kept in IsNegated and not by turning the comparison
  // round.
  EXPECT_EQ(q->Root.Children[2].Leaf.Operands[0].Int, 5);
  EXPECT_TRUE(q->IsSearchResults);
}

TEST(Normalize, CollectsConditionsOnce) {
  auto twice = Normalize(Or({Words("a"), Words("a")}), Limits{}, Zone());
  ASSERT_TRUE(twice.has_value());
  // The fields are IsMeaning, Text and IsPositive.
  EXPECT_EQ(twice->Conditions, (std::vector<Condition>{{false, "a", true}}));

  // The first use is negated, so the entry starts as not positive and the second use raises the
  // flag. The meaning condition has the same text but is an entry of its own, hence index 1 below.
  auto plain_and_negated = Normalize(And({Not(Words("a")), Words("a"), Meaning("a")}), Limits{}, Zone());
  ASSERT_TRUE(plain_and_negated.has_value());
  EXPECT_EQ(plain_and_negated->Conditions, (std::vector<Condition>{{false, "a", true}, {true, "a", true}}));
  EXPECT_EQ(plain_and_negated->Root.Children[2].Leaf.ConditionIndex, 1);

  // Trimming is done for the blank check alone, so a leading space makes another condition.
  auto untrimmed = Normalize(Or({Words(" a"), Words("a")}), Limits{}, Zone());
  ASSERT_TRUE(untrimmed.has_value());
  EXPECT_EQ(untrimmed->Conditions.size(), 2u);

  // Only negated uses: the condition stays not positive.
  auto negated = Normalize(And({Words("b"), Not(Meaning("c"))}), Limits{}, Zone());
  ASSERT_TRUE(negated.has_value());
  EXPECT_FALSE(negated->Conditions[1].IsPositive);
  // The text "c" is left out because its condition has no positive use.
  EXPECT_EQ(GetDefaultRerankQuery(*negated), "b");
}

TEST(Normalize, SetsAndCallsAreSharedByValue) {
  RawNode call;
  call.Leaf.Kind = LeafKind::kCall;
  // The last field is IsPositive. AddCall sets it from how the call is used in the tree, so the
  // false given here does not carry over.
  call.Leaf.Call = Call{"cards", "due", {Argument{"n", ValueType::kInt, "", 3, false}}, {1, 9}, false};
  // One o'clock at an offset of one hour is midnight in UTC, which is the time that date_b writes
  // directly.
  RawNode date_a = Set("property", "due", {DateText("2026-01-01T01:00+01:00", 5)});
  RawNode date_b = Set("property", "due", {DateText("2026-01-01T00:00Z", 9)});
  auto q = Normalize(And({Words("x"), date_a, Not(date_b), call, Not(call)}), Limits{}, Zone());
  ASSERT_TRUE(q.has_value()) << q.error().Message();
  ASSERT_EQ(q->Sets.size(), 1u);  // the same instant written at two offsets
  // The second use is negated, and a negated use does not take back what a positive one has set.
  EXPECT_TRUE(q->Sets[0].IsPositive);
  // This is the column of the set leaf, which defaults to 1, and not column 5 or 9 of the date
  // operands.
  EXPECT_EQ(q->Sets[0].Position, (Position{1, 1}));
  ASSERT_EQ(q->Sets[0].Operands.size(), 1u);
  EXPECT_EQ(q->Sets[0].Operands[0].Kind, ValueKind::kTime);
  EXPECT_EQ(q->Sets[0].Operands[0].Text, "");
  EXPECT_EQ(q->Sets[0].Operands[0].Position, Position{});
  ASSERT_EQ(q->Calls.size(), 1u);
  EXPECT_TRUE(q->Calls[0].IsPositive);
  // The children are x, the two dates, the call and the negated call, so the last one refers to
  // the same entry as the one before it.
  EXPECT_EQ(q->Root.Children[4].Leaf.CallIndex, 0);

  // NaN operands are never the same, so each stays its own set.
  Value nan;
  nan.Kind = ValueKind::kDouble;
  nan.Double = std::numeric_limits<double>::quiet_NaN();
  auto nans = Normalize(And({Words("x"), Set("property", "k", {nan}), Set("property", "k", {nan})}), Limits{}, Zone());
  ASSERT_TRUE(nans.has_value());
  EXPECT_EQ(nans->Sets.size(), 2u);

  // A link function keeps only its target and type.
  RawNode link = Set("hasLinkTo", "ignored", {Int(1)});
  link.Leaf.Target = "Entropy";
  link.Leaf.LinkType = "cites";
  auto linked = Normalize(link, Limits{}, Zone());
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->Sets[0].Key, "");
  EXPECT_TRUE(linked->Sets[0].Operands.empty());
  EXPECT_EQ(linked->Sets[0].Target, "Entropy");
  EXPECT_EQ(linked->Sets[0].LinkType, "cites");
  // The link leaf is the whole tree, and it is not a passage leaf as words and meaning are.
  EXPECT_FALSE(linked->IsSearchResults);
}

TEST(Normalize, Stages) {
  auto sorts = Normalize(WithStages(Words("a"), {S("sortBy", {A("size")}), S("sortBy", {A("title")}),
                                                 S("sortBy", {A("title"), A("desc")}), S("top", {N(100)})}),
                         Limits{}, Zone());
  ASSERT_TRUE(sorts.has_value()) << sorts.error().Message();
  ASSERT_EQ(sorts->Stages.size(), 4u);
  // No direction was given for the first two stages, so their flags are the defaults of the keys:
  // size descends and title ascends.
  EXPECT_EQ(sorts->Stages[0].Sort, (SortStage{SortKey::kSize, true}));
  EXPECT_EQ(sorts->Stages[1].Sort, (SortStage{SortKey::kTitle, false}));
  // The explicit direction wins over the ascending default of title.
  EXPECT_EQ(sorts->Stages[2].Sort, (SortStage{SortKey::kTitle, true}));
  // The largest count accepted under the default limits; the table above has 101 failing.
  EXPECT_EQ(sorts->Stages[3].Count, 100);
  // The position of the stage, not that of its argument at column 20.
  EXPECT_EQ(sorts->Stages[3].Position, (Position{1, 10}));
  EXPECT_TRUE(sorts->HasStage(StageKind::kTop));
  EXPECT_FALSE(sorts->HasStage(StageKind::kRerank));

  auto reranks = Normalize(WithStages(And({Meaning("heat"), Words("tide")}),
                                      {S("rerank"), S("rerank", {A("q"), N(60)}), S("rerank", {A("q"), A("i")}),
                                       S("rerank", {A(""), A("i"), N(7)})}),
                           Limits{}, Zone());
  ASSERT_TRUE(reranks.has_value()) << reranks.error().Message();
  ASSERT_EQ(reranks->Stages.size(), 4u);
  // Without arguments the query is built from both positive conditions in the order of their
  // leaves. The fields are query, instruction and window, and a window of 0 means that none was
  // given.
  EXPECT_EQ(reranks->Stages[0].Rerank, (RerankStage{"heat\ntide", "", 0}));
  EXPECT_EQ(reranks->Stages[1].Rerank, (RerankStage{"q", "", 60}));
  EXPECT_EQ(reranks->Stages[2].Rerank, (RerankStage{"q", "i", 0}));
  // The empty first text is replaced by the default query, while the instruction and the window
  // are kept.
  EXPECT_EQ(reranks->Stages[3].Rerank, (RerankStage{"heat\ntide", "i", 7}));
}

TEST(Normalize, UnknownRawNodeMatchesEverything) {
  // A not with two children cannot be pushed down, so ConvertNode puts an and without children in
  // its place. Under the or used here that node stays visible; a parent and would have absorbed
  // it. The words leaf "c" supplies the positive condition that the query needs.
  RawNode odd = Group(Operator::kNot, {Words("a"), Words("b")});
  auto q = Normalize(Or({Words("c"), odd}), Limits{}, Zone());
  ASSERT_TRUE(q.has_value());
  ASSERT_EQ(q->Root.Children.size(), 2u);
  EXPECT_EQ(q->Root.Children[1], (Node{Operator::kAnd, {}, {}, false}));
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchquery
