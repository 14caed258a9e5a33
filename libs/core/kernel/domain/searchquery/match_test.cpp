/*
 * Checks the matching rules with tables of named rows, each giving an input and the expected
 * result, run in one loop per table. Small builders make tree nodes, operands and property values
 * so that a row fits on a line. The mixed integer and float order is checked differently, against
 * a second computation in long double over edge cases and seeded random numbers. Nothing is shared
 * between tests but the builders.
 */
#include "core/kernel/domain/searchquery/match.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>

namespace quorl::core::kernel::domain::searchquery {
namespace {

// The index points into both the conditions and the scores of a row, so it must agree with their
// order there.
Node MeaningLeaf(int index, bool negated = false) {
  Node n;
  n.Operator = Operator::kLeaf;
  n.Leaf.Kind = LeafKind::kMeaning;
  n.Leaf.ConditionIndex = index;
  n.IsNegated = negated;
  return n;
}
// Reuses the meaning leaf and changes only its kind, as both kinds find their score through
// ConditionIndex.
Node WordsLeaf(int index, bool negated = false) {
  Node n = MeaningLeaf(index, negated);
  n.Leaf.Kind = LeafKind::kWords;
  return n;
}
Node KindLeaf(std::string kind, bool negated = false) {
  Node n;
  n.Operator = Operator::kLeaf;
  n.Leaf.Kind = LeafKind::kKinds;
  n.Leaf.Kinds = {std::move(kind)};
  n.IsNegated = negated;
  return n;
}
// Fills Node by position: operator, children, an empty leaf, not negated. A change in the field
// order of Node would break this.
Node Group(Operator op, std::vector<Node> children) { return Node{op, std::move(children), {}, false}; }
// The positions are similarity, word score and match flag. A meaning leaf reads only the first, so
// the flag stays false even in rows that expect a match.
ConditionScore Sim(double s) { return ConditionScore{s, std::nullopt, false}; }
// Differs from an absent entry: the score exists but holds no similarity. Both must count as a
// miss, and the table has a row for each.
ConditionScore NoScore() { return ConditionScore{}; }

TEST(Evaluate, MeaningAndWords) {
  // Each condition gives whether it is a meaning, its text, and whether it is wanted. Here A is
  // wanted and B is excluded.
  const std::vector<Condition> ab = {{true, "A", true}, {true, "B", false}};
  const std::vector<Condition> ac = {{true, "A", true}, {true, "C", true}};
  const std::vector<Condition> only_b = {{true, "B", false}};
  const std::vector<Condition> words = {{false, "w", true}};
  Document pdf;
  pdf.Kind = "pdf";
  // The second leaf is negated to go with the excluded condition at index 1. The tree and the
  // condition list state the exclusion separately, and a row has to keep them in step.
  const Node a_not_b = Group(Operator::kAnd, {MeaningLeaf(0), MeaningLeaf(1, true)});
  const Node a_and_c = Group(Operator::kAnd, {MeaningLeaf(0), MeaningLeaf(1)});
  const Node a_or_c = Group(Operator::kOr, {MeaningLeaf(0), MeaningLeaf(1)});
  // With no wanted meaning to compare with, the excluded one is judged by the floor alone: 0.9
  // drops the passage and 0.2 keeps it through the kind leaf.
  const Node not_b_and_pdf = Group(Operator::kAnd, {MeaningLeaf(0, true), KindLeaf("pdf")});
  // An expected value of {} is a default PassageMatch: no match and no scores.
  struct Row {
    std::string name;
    std::vector<Condition> conditions;
    std::vector<ConditionScore> scores;
    Node root;
    PassageMatch want;
  } rows[] = {
      {"at the floor", {{true, "A", true}}, {Sim(0.5)}, MeaningLeaf(0), {true, 0.5, {}}},
      {"below the floor", {{true, "A", true}}, {Sim(0.49)}, MeaningLeaf(0), {}},
      {"no similarity", {{true, "A", true}}, {NoScore()}, MeaningLeaf(0), {}},
      {"beyond the scores", {{true, "A", true}}, {}, MeaningLeaf(0), {}},
      {"closer to the excluded", ab, {Sim(0.7), Sim(0.8)}, a_not_b, {}},
      {"closer to the wanted", ab, {Sim(0.8), Sim(0.7)}, a_not_b, {true, 0.8, {}}},
      {"excluded below the floor", ab, {Sim(0.6), Sim(0.1)}, a_not_b, {true, 0.6, {}}},
      {"excluded without a wanted meaning", only_b, {Sim(0.9)}, not_b_and_pdf, {}},
      {"excluded below floor, no wanted", only_b, {Sim(0.2)}, not_b_and_pdf, {true, {}, {}}},
      {"conjunction takes the smaller", ac, {Sim(0.8), Sim(0.6)}, a_and_c, {true, 0.6, {}}},
      {"disjunction takes the larger", ac, {Sim(0.8), Sim(0.6)}, a_or_c, {true, 0.8, {}}},
      {"disjunction ignores a miss", ac, {Sim(0.8), Sim(0.3)}, a_or_c, {true, 0.8, {}}},
      {"words match", words, {ConditionScore{{}, 2.5, true}}, WordsLeaf(0), {true, {}, 2.5}},
      {"words match without score", words, {ConditionScore{{}, {}, true}}, WordsLeaf(0), {true, {}, {}}},
      {"words miss", words, {ConditionScore{{}, 2.5, false}}, WordsLeaf(0), {}},
      {"negated words miss", words, {ConditionScore{{}, {}, false}}, WordsLeaf(0, true), {true, {}, {}}},
      {"negated words match", words, {ConditionScore{{}, 1, true}}, WordsLeaf(0, true), {}},
      {"document leaf", {}, {}, KindLeaf("pdf"), {true, {}, {}}},
      {"negated document leaf", {}, {}, KindLeaf("pdf", true), {}},
      {"empty and", {}, {}, Group(Operator::kAnd, {}), {true, {}, {}}},
      {"empty or", {}, {}, Group(Operator::kOr, {}), {}},
  };
  for (const Row& row : rows) {
    // The floor is 0.5 for all rows, which is why 0.5 matches and 0.49 does not. Scores are passed
    // through without arithmetic, so comparing them exactly is sound.
    EXPECT_EQ(Evaluate(row.conditions, row.scores, 0.5, row.root, pdf), row.want) << row.name;
  }
}

// Only the fields the rows need are filled in. HasWords is left alone, so the negated words row
// covers the case where it is not known whether the text has the words.
TEST(IsDocumentMatch, DocumentConditionsAlone) {
  Document pdf;
  pdf.Kind = "pdf";
  pdf.Path = "books/a.pdf";
  // Set 1 is the flag that is on; index 5 lies past the end and must read as false instead of
  // failing.
  pdf.IsInSet = {false, true};
  Node set1;
  set1.Operator = Operator::kLeaf;
  set1.Leaf.Kind = LeafKind::kSet;
  set1.Leaf.SetIndex = 1;
  Node set5 = set1;
  set5.Leaf.SetIndex = 5;
  // MatchedCalls is not filled in, so this index has no flag to find.
  Node call3;
  call3.Operator = Operator::kLeaf;
  call3.Leaf.Kind = LeafKind::kCall;
  call3.Leaf.CallIndex = 3;
  Node prefix;
  prefix.Operator = Operator::kLeaf;
  prefix.Leaf.Kind = LeafKind::kPathPrefix;
  // Ends in the middle of the folder name "books", which shows that a prefix need not stop at a
  // slash.
  prefix.Leaf.Prefix = "book";
  struct Row {
    std::string name;
    Node node;
    bool want;
  } rows[] = {
      {"words or kind", Group(Operator::kOr, {WordsLeaf(0), KindLeaf("pdf")}), true},
      {"words or other kind", Group(Operator::kOr, {WordsLeaf(0), KindLeaf("epub")}), false},
      {"negated words", WordsLeaf(0, true), true},
      {"words", WordsLeaf(0), false},
      {"set in the list", set1, true},
      {"set beyond the list", set5, false},
      {"call beyond the list", call3, false},
      {"prefix without folder boundary", prefix, true},
      {"empty and", Group(Operator::kAnd, {}), true},
      {"empty or", Group(Operator::kOr, {}), false},
  };
  for (const Row& row : rows) EXPECT_EQ(IsDocumentMatch(row.node, pdf), row.want) << row.name;
}

// The operands may be empty, which one row uses to check that an attribute test without operands
// fails.
Node Attr(Attribute a, Comparison c, std::vector<Value> operands) {
  Node n;
  n.Operator = Operator::kLeaf;
  n.Leaf.Kind = LeafKind::kAttribute;
  n.Leaf.Attribute = a;
  n.Leaf.Comparison = c;
  n.Leaf.Operands = std::move(operands);
  return n;
}
// This builder and the ones below set the kind together with the one field that goes with it. The
// code under test picks the field by kind, so setting only one of the two would test the wrong
// value.
Value T(std::string s) {
  Value v;
  v.Kind = ValueKind::kText;
  v.Text = std::move(s);
  return v;
}
Value I(int64_t i) {
  Value v;
  v.Kind = ValueKind::kInt;
  v.Int = i;
  return v;
}
Value D(double d) {
  Value v;
  v.Kind = ValueKind::kDouble;
  v.Double = d;
  return v;
}
// Takes seconds and multiplies them to nanoseconds, so the rows can use short numbers.
Value At(int64_t unix_seconds) {
  Value v;
  v.Kind = ValueKind::kTime;
  v.Time = base::Time::FromUnixNanos(unix_seconds * 1'000'000'000);
  return v;
}
Value Null() {
  Value v;
  v.Kind = ValueKind::kNull;
  return v;
}
Value B(bool b) {
  Value v;
  v.Kind = ValueKind::kBool;
  v.Bool = b;
  return v;
}

// The operands sit on or right beside the document values: 1000 and 1001 seconds against a time of
// 1000, and 2047, 2048 and 2048.5 against a size of 2048. An error of one or a rounded float would
// turn a row.
TEST(IsDocumentMatch, Attributes) {
  Document doc;
  doc.Title = "lecture notes";
  doc.NoteType = "book";
  doc.ModifiedAt = base::Time::FromUnixNanos(1000LL * 1'000'000'000);
  doc.Size = 2048;
  struct Row {
    std::string name;
    Node node;
    bool want;
  } rows[] = {
      {"title prefix is case-sensitive", Attr(Attribute::kTitle, Comparison::kStartsWith, {T("Lecture")}), false},
      {"title prefix", Attr(Attribute::kTitle, Comparison::kStartsWith, {T("lect")}), true},
      {"title suffix", Attr(Attribute::kTitle, Comparison::kEndsWith, {T("notes")}), true},
      {"title contains", Attr(Attribute::kTitle, Comparison::kContains, {T("ure n")}), true},
      {"title equal", Attr(Attribute::kTitle, Comparison::kEqual, {T("lecture notes")}), true},
      {"title less is no text test", Attr(Attribute::kTitle, Comparison::kLess, {T("z")}), false},
      {"note type in", Attr(Attribute::kNoteType, Comparison::kIn, {T("paper"), T("book")}), true},
      {"no operands", Attr(Attribute::kNoteType, Comparison::kEqual, {}), false},
      {"modified equal", Attr(Attribute::kModified, Comparison::kEqual, {At(1000)}), true},
      {"modified before", Attr(Attribute::kModified, Comparison::kLess, {At(1001)}), true},
      {"modified after", Attr(Attribute::kModified, Comparison::kGreaterOrEqual, {At(1001)}), false},
      {"modified contains", Attr(Attribute::kModified, Comparison::kContains, {At(1000)}), false},
      {"size greater", Attr(Attribute::kSize, Comparison::kGreater, {I(2047)}), true},
      {"size less or equal", Attr(Attribute::kSize, Comparison::kLessOrEqual, {I(2048)}), true},
      {"size in", Attr(Attribute::kSize, Comparison::kIn, {I(2048)}), false},
      {"size against a float", Attr(Attribute::kSize, Comparison::kLess, {D(2048.5)}), true},
  };
  for (const Row& row : rows) EXPECT_EQ(IsDocumentMatch(row.node, doc), row.want) << row.name;
}

// These builders fill PropertyValue by position: kind, bool, integer, float, text, items. The
// unused places get neutral values.
PropertyValue PText(std::string s) { return PropertyValue{PropertyKind::kText, false, 0, 0, std::move(s), {}}; }
PropertyValue PInt(int64_t i) { return PropertyValue{PropertyKind::kInt, false, i, 0, "", {}}; }
PropertyValue PDouble(double d) { return PropertyValue{PropertyKind::kDouble, false, 0, d, "", {}}; }
// Relies on a default PropertyValue being null, which the null rows would show if it changed.
PropertyValue PNull() { return PropertyValue{}; }
PropertyValue PBool(bool b) { return PropertyValue{PropertyKind::kBool, b, 0, 0, "", {}}; }
PropertyValue PList(std::vector<PropertyValue> items) {
  return PropertyValue{PropertyKind::kList, false, 0, 0, "", std::move(items)};
}

TEST(IsPropertyMatch, Table) {
  auto berlin = Zone::Named("Europe/Berlin");
  // An assert rather than an expect, because the loop below dereferences the zone and must not run
  // without it.
  ASSERT_TRUE(berlin.has_value());
  // Berlin is one hour ahead of UTC in January, so this is 23:00 UTC on the day before. The
  // equality row passes only if the text date is read in the given zone.
  const Value jan_first_berlin = At(1767222000);  // 2026-01-01T00:00 in Berlin
  // From 2^53 on, doubles no longer hold every integer: 2^53 + 1 would round to 2^53. The two rows
  // using it fail if the integer is converted to a float before comparing.
  const int64_t two53 = int64_t{1} << 53;
  struct Row {
    std::string name;
    PropertyValue value;
    Comparison comparison;
    std::vector<Value> operands;
    bool want;
  } rows[] = {
      {"present whatever the value", PNull(), Comparison::kPresent, {}, true},
      {"no operands", PInt(1), Comparison::kEqual, {}, false},
      {"4.5 >= 4", PDouble(4.5), Comparison::kGreaterOrEqual, {I(4)}, true},
      {"4.5 < 5", PDouble(4.5), Comparison::kLess, {I(5)}, true},
      {"4 == 4.0", PInt(4), Comparison::kEqual, {D(4.0)}, true},
      {"2^53+1 > 2^53 as float", PInt(two53 + 1), Comparison::kGreater, {D(static_cast<double>(two53))}, true},
      {"2^53+1 == 2^53 as float", PInt(two53 + 1), Comparison::kEqual, {D(static_cast<double>(two53))}, false},
      {"date text after the date", PText("2026-03-01"), Comparison::kGreater, {jan_first_berlin}, true},
      {"same instant in the zone", PText("2026-01-01"), Comparison::kEqual, {jan_first_berlin}, true},
      {"not a date, less", PText("soon"), Comparison::kLess, {jan_first_berlin}, false},
      {"not a date, greater", PText("soon"), Comparison::kGreater, {jan_first_berlin}, false},
      {"text order", PText("b"), Comparison::kGreater, {T("a")}, true},
      {"text against a number", PText("4"), Comparison::kEqual, {I(4)}, false},
      {"number against a text", PInt(4), Comparison::kEqual, {T("4")}, false},
      {"bool equal", PBool(true), Comparison::kEqual, {B(true)}, true},
      {"bool is not ordered", PBool(true), Comparison::kGreater, {B(false)}, false},
      {"list has item", PList({PText("a"), PText("b")}), Comparison::kHasItem, {T("a")}, true},
      {"list in", PList({PText("a"), PText("b")}), Comparison::kIn, {T("b"), T("c")}, true},
      {"list not in", PList({PText("a"), PText("b")}), Comparison::kIn, {T("c")}, false},
      {"list equals nothing", PList({PText("a")}), Comparison::kEqual, {T("a")}, false},
      {"scalar has item", PText("a"), Comparison::kHasItem, {T("a")}, true},
      {"scalar in", PInt(3), Comparison::kIn, {I(1), I(3)}, true},
      {"null equals null", PNull(), Comparison::kEqual, {Null()}, true},
      {"null is not a text", PNull(), Comparison::kEqual, {T("")}, false},
      {"null has no item", PNull(), Comparison::kHasItem, {Null()}, false},
      {"starts with is no property test", PText("abc"), Comparison::kStartsWith, {T("a")}, false},
      {"NaN equals NaN", PDouble(std::nan("")), Comparison::kEqual, {D(std::nan(""))}, true},
  };
  for (const Row& row : rows) {
    // The row name is printed on failure, and the loop goes on so that one run shows all failing
    // rows.
    EXPECT_EQ(IsPropertyMatch(row.value, row.comparison, row.operands, *berlin), row.want) << row.name;
  }
}

TEST(Match, HeadingsKindsTitles) {
  EXPECT_TRUE(IsHeadingMatch("  Summary ", "summary"));
  EXPECT_TRUE(IsHeadingMatch("SUMMARY", "summary"));
  EXPECT_FALSE(IsHeadingMatch("Summary of", "summary"));
  // The literal is split because a hex escape takes in all hex digits that follow, and the letter
  // e is one. The row needs folding that turns one letter into two, which plain lowercasing does
  // not do.
  EXPECT_TRUE(IsHeadingMatch("Stra\xC3\x9F" "e", "STRASSE"));

  // The content type says pdf, so this passes only if the source kind is looked at first.
  EXPECT_EQ(GetKind(SourceKind("note"), "application/pdf"), "note");
  EXPECT_EQ(GetKind(SourceKind("file"), "application/pdf"), "pdf");
  // Content types are not folded, so the capital letters make this a plain file.
  EXPECT_EQ(GetKind(SourceKind("file"), "application/PDF"), "file");
  EXPECT_EQ(GetKind(SourceKind("file"), "application/epub+zip"), "epub");
  EXPECT_EQ(GetKind(SourceKind("file"), "image/png"), "image");
  EXPECT_EQ(GetKind(SourceKind("file"), "audio/ogg"), "audio");
  EXPECT_EQ(GetKind(SourceKind("file"), "video/mp4"), "video");
  EXPECT_EQ(GetKind(SourceKind("file"), ""), "file");

  // Each pair is a path and its expected title. They cover a leading dot, two extensions, an empty
  // path, slashes alone, a trailing slash and no extension.
  const std::pair<std::string, std::string> titles[] = {
      {"books/rivers.pdf", "rivers"}, {"notes/.hidden", ".hidden"}, {"a.tar.gz", "a.tar"}, {"", "."},
      {"///", "/"},                   {"dir/sub/", "sub"},          {"noext", "noext"},
  };
  // The empty title forces the name to come from the path; the check after the loop shows that a
  // given title is returned as it is.
  for (const auto& [path, want] : titles) EXPECT_EQ(GetTitle(path, ""), want) << path;
  EXPECT_EQ(GetTitle("books/rivers.pdf", "Rivers"), "Rivers");
}

// The same order computed in long double, which holds every int64 and every
// double exactly when its mantissa has 64 bits.
int Oracle(int64_t i, double d) {
  // Stops the build where long double is too narrow, since the oracle would then round and could
  // agree with a wrong result.
  static_assert(LDBL_MANT_DIG >= 64, "long double must hold every int64 exactly");
  // Every integer is above NaN. The comparisons below would both be false for NaN and report
  // equality.
  if (std::isnan(d)) return 1;
  const long double a = static_cast<long double>(i);
  const long double b = static_cast<long double>(d);
  return a < b ? -1 : a > b ? 1 : 0;
}

// Pairs every integer with every double and checks both argument orders. The values gather where a
// mistake is likely: the ends of the int64 range, the limit of exact integers in a double, and
// fractions around zero.
TEST(CompareNumbers, MatchesLongDoubleOracle) {
  const double two63 = 9223372036854775808.0;
  const double two53 = 9007199254740992.0;
  // Covers both ends of the range and both sides of 2^53, positive and negative, where
  // neighbouring integers start to share one double.
  const std::vector<int64_t> ints = {
      std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 1, -(int64_t{1} << 53) - 1,
      -(int64_t{1} << 53), -(int64_t{1} << 53) + 1, -1, 0, 1, (int64_t{1} << 53) - 1, int64_t{1} << 53,
      (int64_t{1} << 53) + 1, std::numeric_limits<int64_t>::max() - 1, std::numeric_limits<int64_t>::max()};
  // The nextafter values are the doubles right beside 2^63 and -2^63, on either side of the range
  // checks. The smallest subnormals have a whole part of 0, so only their fraction tells them from
  // the integer 0.
  std::vector<double> doubles = {two63, -two63, std::nextafter(two63, 0.0), std::nextafter(-two63, 0.0),
                                 std::nextafter(-two63, -1e300), two53, two53 - 1, two53 + 2, -two53, 0.0, -0.0,
                                 0.5, -0.5, 1.0, -1.0, 1.5, -1.5,
                                 std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min()};
  std::vector<int64_t> all_ints = ints;
  // A fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 rng(20);
  for (int n = 0; n < 600; ++n) {
    const int64_t r = static_cast<int64_t>(rng());
    // Shifting by 0 to 63 bits spreads the sizes; unshifted random values would nearly all be
    // huge. The shift keeps the sign, so small negative numbers occur too.
    all_ints.push_back(r >> (rng() % 64));
    double d;
    const uint64_t bits = rng();
    // Copies random bits into a double, which reaches all exponents as well as NaN and the
    // infinities. Going through memcpy avoids reading the integer through a pointer of another
    // type.
    std::memcpy(&d, &bits, sizeof d);
    doubles.push_back(d);
    // Places a double within half a unit of the newest integer: the remainder 0 to 4 becomes -2 to
    // 2, then -0.5 to 0.5 in quarters. For large integers the offset is lost in rounding, leaving
    // a near or exact tie.
    doubles.push_back(static_cast<double>(all_ints.back()) + (static_cast<int>(rng() % 5) - 2) * 0.25);
  }
  // Adds the whole part of each double as an integer, so that many pairs agree there and the
  // fraction has to decide. NaN and values outside the range add 0, because casting them would be
  // undefined.
  for (double d : std::vector<double>(doubles)) all_ints.push_back(std::isfinite(d) && std::fabs(d) < two63
                                                                        ? static_cast<int64_t>(d)
                                                                        : 0);
  for (int64_t i : all_ints) {
    for (double d : doubles) {
      // An assert ends the test at the first mismatch; with over two million pairs, a single
      // mistake could otherwise flood the output.
      ASSERT_EQ(CompareNumbers(i, d), Oracle(i, d)) << i << " vs " << d;
      // The oracle takes the integer first, so its sign is flipped for the swapped arguments.
      ASSERT_EQ(CompareNumbers(d, i), -Oracle(i, d)) << d << " vs " << i;
    }
  }
  // The last checks use the overload for two doubles, which the loop does not reach: NaN equals
  // itself, lies below negative infinity, and the two zeros are equal.
  EXPECT_EQ(CompareNumbers(std::nan(""), std::nan("")), 0);
  EXPECT_EQ(CompareNumbers(std::nan(""), -std::numeric_limits<double>::infinity()), -1);
  EXPECT_EQ(CompareNumbers(0.0, -0.0), 0);
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchquery
