/*
 * Checks the way of a frontmatter value out of the index, from the JSON type and value that SQLite
 * delivers to a typed PropertyValue, and the note queries that rest on it. The first tests call
 * the decoders directly with tables of inputs. The others save notes through Repository, read them
 * back and compare them with values made by the small builders at the top. Several keep a second
 * vault or near-miss notes beside the wanted ones, so that a query selecting too much is caught.
 * Two tests overwrite stored frontmatter with raw SQL, which has to come after the save.
 */
#include "core/kernel/adapter/index/note/properties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

#include "base/format.h"
#include "base/hash.h"
#include "base/json.h"
#include "core/kernel/adapter/index/note/query_reads.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/note/testing/notes.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "shared/note/yaml/literal_json.h"

namespace quorl::core::kernel::adapter::index::note {
namespace {

using domain::searchquery::HeadingEntry;
using domain::searchquery::PropertyEntry;
using domain::searchquery::PropertyKind;
using domain::searchquery::PropertyValue;
using shared::note::domain::Heading;
using shared::note::yaml::Value;
using testing::MakeNote;
using K = PropertyKind;

using index::testing::kV1;
using index::testing::kV2;
// No test saves into this vault, so a read of it must give the empty answer and not an error.
const VaultID kMissing("V9");

// Dereferences without a check, so pass only literals that Value::Number accepts.
Value NumberValue(const char* literal) { return *Value::Number(literal); }

// Sets the kind alone. That is the whole expectation for null and for an object, whose members are
// not expected to come back.
PropertyValue Of(K kind) {
  PropertyValue v;
  v.Kind = kind;
  return v;
}
PropertyValue IntOf(int64_t i) {
  PropertyValue v = Of(K::kInt);
  v.Int = i;
  return v;
}
PropertyValue DoubleOf(double d) {
  PropertyValue v = Of(K::kDouble);
  v.Double = d;
  return v;
}
PropertyValue TextOf(std::string s) {
  PropertyValue v = Of(K::kText);
  v.Text = std::move(s);
  return v;
}
PropertyValue BoolOf(bool b) {
  PropertyValue v = Of(K::kBool);
  v.Bool = b;
  return v;
}

// Each row falls to the first form that fits. 18446744073709551616 is 2^64, too large for 64 bits
// but exact as a double; 1e400 lies beyond the largest double, about 1.8e308, and stays text;
// 1e-400 is too small and becomes 0. "12.0" is a double although its value is whole, because the
// form of the literal decides.
TEST(ConvertNumberTest, IntegersThenDoublesThenTheLiteral) {
  const struct {
    const char* literal;
    PropertyValue want;
  } cases[] = {
      {"12", IntOf(12)},
      {"-9223372036854775808", IntOf(INT64_MIN)},
      {"12.0", DoubleOf(12.0)},
      {"1e3", DoubleOf(1000.0)},
      {"1E3", DoubleOf(1000.0)},
      {"18446744073709551616", DoubleOf(18446744073709551616.0)},
      {"1e400", TextOf("1e400")},
      {"-1e400", TextOf("-1e400")},
      {"1e-400", DoubleOf(0.0)},
      {"0.0000e-999", DoubleOf(0.0)},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::ConvertNumber(c.literal), c.want) << c.literal;
  // -0.0 compares equal to 0.0, so the table could not show a lost sign; signbit does.
  EXPECT_TRUE(std::signbit(internal::ConvertNumber("-1e-400").Double));
}

// Lists of plain texts, read the short way, decode as the reader of any JSON
// decodes them; lists it must read itself, too.
TEST(DecodePropertyValueTest, PlainTextListsDecodeAsAnyJson) {
  // Beside plain lists there are escapes, spaces around items, mixed and nested items, text after
  // the list, unfinished lists, a byte that is no UTF-8 and a raw tab. These are the places where
  // a shortcut for plain texts could part from the general reader.
  const std::string cases[] = {
      R"([])", R"(["a"])", R"(["t12","x"])", "[\"\xC3\xA9t\xC3\xA9\",\"\xE6\x9D\xB1\"]", R"([""])",
      R"(["a","b"] and more)", R"(["a" ,"b"])", R"([ "a"])", R"(["a\"b"])", R"(["a\nb"])", R"(["a",1])",
      R"([["a"]])", R"(["a",])", R"(["a")", R"(["a)", "[\"\xFF\"]", "[\"a\tb\"]", R"([)", R"(["a"}])",
  };
  for (const std::string& text : cases) {
    auto got = internal::DecodeJSON(text);
    auto value = shared::note::yaml::ReadFirstLiteralJson(text);
    // The general reader is the reference for failure as well as for the value: both must accept
    // the text or both refuse it.
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(value)) << text;
    if (value) {
      EXPECT_EQ(*got, internal::ConvertJSON(*value)) << text;
    }
  }
  // The loop only shows that two readers agree; this pins a known result, two items.
  EXPECT_EQ(internal::DecodeJSON(R"(["t12","x"])")->Items.size(), 2u);
}

// The type name picks the branch, and the value is read only as that branch needs it. An "integer"
// may arrive as int64 or as its literal in text when it exceeds 64 bits, and a "text" that arrives
// as a number gives an empty text.
TEST(DecodePropertyValueTest, ByTheTypeSQLiteNames) {
  using platform::sqlite::Blob;
  const struct {
    const char* type;
    platform::sqlite::Value value;
    PropertyValue want;
  } cases[] = {
      {"null", nullptr, Of(K::kNull)},
      {"true", int64_t{0}, BoolOf(true)},  // the value is not looked at
      {"false", int64_t{1}, BoolOf(false)},
      {"integer", int64_t{-4}, IntOf(-4)},
      {"integer", "18446744073709551616", DoubleOf(18446744073709551616.0)},
      {"real", 2.5, DoubleOf(2.5)},
      {"real", "1e400", TextOf("1e400")},
      {"text", "hi", TextOf("hi")},
      {"text", Blob{"raw"}, TextOf("raw")},
      {"text", int64_t{3}, TextOf("")},
      {"object", R"({"x":1})", Of(K::kObject)},
      {"array", Blob{"[1] and more"}, [] {
         // The builders cover single values, so the list is put together here; the words after
         // "[1]" must not turn into items or an error.
         PropertyValue v = Of(K::kList);
         v.Items = {IntOf(1)};
         return v;
       }()},
  };
  for (const auto& c : cases) {
    auto got = internal::DecodePropertyValue(c.type, c.value);
    ASSERT_TRUE(got) << c.type << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.type;
  }

  // A null message means that the decoding must fail but its wording is left open, as for the two
  // arrays that are not complete JSON.
  const struct {
    const char* type;
    platform::sqlite::Value value;
    const char* message;
  } failures[] = {
      {"integer", 2.5, "an integer arrived as float"},
      {"real", nullptr, "a number arrived as NULL"},
      {"array", "", nullptr},
      {"array", "[1,", nullptr},
  };
  for (const auto& f : failures) {
    auto got = internal::DecodePropertyValue(f.type, f.value);
    ASSERT_FALSE(got) << f.type;
    if (f.message != nullptr) {
      EXPECT_EQ(got.error().Message(), f.message);
    }
  }
}

class PropertiesTest : public index::testing::IndexTest {
 protected:
  // The ASSERT leaves this helper only, not the test that called it: after a failed save the test
  // runs on and its later checks fail too.
  void Save(const std::vector<NoteChunks>& notes, const VaultID& vault = kV1) {
    auto done = Repository(db_->write(), nullptr, db_->feed()).Save(ctx_, vault, notes);
    ASSERT_TRUE(done) << done.error().Message();
  }
  // Each call makes a new cache, so a read cannot be answered from what an earlier read in the
  // same test left behind.
  QueryReads reads() { return QueryReads(db_->read(), std::make_shared<Cache>()); }

  // A failed query is recorded as a test failure before the empty list is returned, so a test that
  // expects no rows cannot pass because of an error.
  std::vector<PropertyEntry> Values(std::string_view key, const VaultID& vault = kV1) {
    auto got = reads().ListPropertyValues(ctx_, vault, key);
    EXPECT_TRUE(got) << got.error().Message();
    return got.value_or(std::vector<PropertyEntry>());
  }
  // Handles a failed query as Values does: failure recorded, then an empty list.
  std::vector<HeadingEntry> Headings(std::string_view phrase, const VaultID& vault = kV1) {
    auto got = reads().FindHeadings(ctx_, vault, phrase);
    EXPECT_TRUE(got) << got.error().Message();
    return got.value_or(std::vector<HeadingEntry>());
  }
};

// The list holds one item of each kind. 2 and 2.5 must stay integer and double, and the map inside
// it shrinks to a bare object.
TEST_F(PropertiesTest, AListKeepsTheKindOfEachItem) {
  Save({MakeNote({.path = "n.md",
                  .frontmatter = {{"tags", Value::List({Value::String("a"), NumberValue("2"), NumberValue("2.5"),
                                                        Value::Bool(true), Value::Null(),
                                                        Value::Map({{"x", NumberValue("1")}})})}}})});
  auto got = Values("tags");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Path, "n.md");
  PropertyValue want = Of(K::kList);
  want.Items = {TextOf("a"), IntOf(2), DoubleOf(2.5), BoolOf(true), Of(K::kNull), Of(K::kObject)};
  EXPECT_EQ(got[0].Value, want);
}

TEST_F(PropertiesTest, TopLevelValuesOfEveryKindInPathOrder) {
  // The rows stand in ascending path order, because the answer is compared with them index by
  // index. "-0" comes back as the integer 0, while the string "12" stays text although it reads as
  // a number.
  const struct {
    const char* path;
    Value value;
    PropertyValue want;
  } cases[] = {
      {"01.md", Value::Bool(true), BoolOf(true)},
      {"02.md", Value::Bool(false), BoolOf(false)},
      {"03.md", NumberValue("12"), IntOf(12)},
      {"04.md", NumberValue("12.0"), DoubleOf(12.0)},
      {"05.md", NumberValue("18446744073709551616"), DoubleOf(18446744073709551616.0)},
      {"06.md", NumberValue("1e400"), TextOf("1e400")},
      {"07.md", NumberValue("-0"), IntOf(0)},
      {"08.md", Value::String("12"), TextOf("12")},
      {"09.md", Value::Null(), Of(K::kNull)},
      {"10.md", Value::Map({{"k", NumberValue("1")}}), Of(K::kObject)},
      {"11.md", Value::List({Value::List({NumberValue("1e400")})}), [] {
         PropertyValue inner = Of(K::kList);
         inner.Items = {TextOf("1e400")};
         PropertyValue v = Of(K::kList);
         v.Items = {inner};
         return v;
       }()},
  };
  std::vector<NoteChunks> notes;
  // Saved in reverse so that the answer's order is the statement's.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    // The second key makes sure that the value is picked by its key and not just taken from the
    // note.
    notes.push_back(MakeNote({.path = it->path, .frontmatter = {{"v", it->value}, {"other", NumberValue("1")}}}));
  }
  // Neither of these two notes has "v". Their paths sort before "01.md", so a row for either would
  // change the count and shift every index.
  notes.push_back(MakeNote({.path = "00-none.md", .frontmatter = {{"other", NumberValue("1")}}}));
  notes.push_back(MakeNote({.path = "00-empty.md"}));
  Save(notes);
  // Same path and key in another vault: a 99 in the answer would mean that the vaults are mixed.
  Save({MakeNote({.path = "01.md", .frontmatter = {{"v", NumberValue("99")}}})}, kV2);

  auto got = Values("v");
  // Must stop the test on a wrong count, since the loop indexes the table by the position in the
  // answer.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Path, cases[i].path);
    EXPECT_EQ(got[i].Value, cases[i].want) << cases[i].path;
  }
  EXPECT_TRUE(Values("v", kMissing).empty());
  EXPECT_TRUE(Values("absent").empty());
}

// The values kept for some texts hold every note whose value is one of them
// or lists one, each as the whole listing gives it, in path order.
TEST_F(PropertiesTest, ValuesAmongTextsHoldEveryNoteThatHasOne) {
  auto s = [](const char* text) { return Value::String(text); };
  // Near misses for "x": nested one list deeper, a map key, part of a longer text, inside quotes
  // and in upper case. The number 7 stands against the text "7" in the same way.
  const std::vector<std::pair<std::string, Value>> tags = {
      {"a-text.md", s("x")},
      {"b-list.md", Value::List({s("t1"), s("x")})},
      {"c-nested.md", Value::List({Value::List({s("x")})})},
      {"d-map.md", Value::Map({{"x", NumberValue("1")}})},
      {"e-space.md", Value::List({s("x y")})},
      {"f-accent.md", Value::List({s("\u00e9")})},
      {"g-quoted.md", Value::List({s("say \"x\"")})},
      {"h-slash.md", Value::List({s("x\\y"), s("x")})},
      {"i-empty.md", Value::List({s("")})},
      {"j-upper.md", s("X")},
      {"k-number.md", NumberValue("7")},
  };
  std::vector<NoteChunks> notes;
  for (const auto& [path, value] : tags) notes.push_back(MakeNote({.path = path, .frontmatter = {{"tags", value}}}));
  // "x" stands under another key here, and the next note lacks "tags" altogether, so it must not
  // appear in any answer.
  notes.push_back(MakeNote({.path = "l-elsewhere.md", .frontmatter = {{"other", s("x")}, {"tags", s("t2")}}}));
  notes.push_back(MakeNote({.path = "m-none.md", .frontmatter = {{"other", s("x")}}}));
  Save(notes);
  const auto all = Values("tags");
  // The reference for what counts as a match: the value itself or a direct item of a list,
  // compared whole and only as text. An "x" in an inner list does not count.
  auto holds = [](const PropertyValue& v, const std::string& text) {
    if (v.Kind == K::kText) return v.Text == text;
    if (v.Kind != K::kList) return false;
    return std::any_of(v.Items.begin(), v.Items.end(),
                       [&](const PropertyValue& item) { return item.Kind == K::kText && item.Text == text; });
  };
  for (const std::vector<std::string>& texts : std::vector<std::vector<std::string>>{
           {"x"}, {"\u00e9"}, {""}, {"say \"x\""}, {"X"}, {"x y"}, {"7"}, {"x", "\u00e9"}, {"none"},
           // Each place of the texts bound one by one, and more than those.
           {"none", "x"}, {"none", "n2", "\u00e9"}, {"none", "n2", "n3", "x"}, {"none", "n2", "n3", "n4", "x"}}) {
    const std::string what = base::JsonArray(texts);
    auto got = reads().ListPropertyValuesAmong(ctx_, kV1, "tags", texts);
    ASSERT_TRUE(got) << what << ": " << got.error().Message();
    std::vector<std::string> paths;
    for (const PropertyEntry& e : *got) {
      paths.push_back(e.Path);
      auto same = std::find_if(all.begin(), all.end(), [&](const PropertyEntry& a) { return a.Path == e.Path; });
      ASSERT_NE(same, all.end()) << what << " " << e.Path;  // only notes with the key
      // The value must come back whole, not cut down to the matching item: b-list.md found by "x"
      // still lists "t1" too.
      EXPECT_EQ(e.Value, same->Value) << what << " " << e.Path;
    }
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end())) << what;
    // Tests one direction only: a note that holds a text must be there, while further notes with
    // the key are accepted. For {"x"} the required ones are a-text.md, b-list.md and h-slash.md.
    for (const PropertyEntry& a : all) {
      const bool wanted =
          std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return holds(a.Value, t); });
      if (wanted) {
        EXPECT_NE(std::find(paths.begin(), paths.end(), a.Path), paths.end()) << what << " misses " << a.Path;
      }
    }
  }
}

// Values among texts that must also hold one of other texts keep every
// note holding one of each, and leave out the notes that hold only the
// first; up to four other texts are looked for, more leave none out.
TEST_F(PropertiesTest, ValuesAmongBothLeaveOutNotesWithoutTheOtherTexts) {
  auto s = [](const char* text) { return Value::String(text); };
  // Each note fails or passes for its own reason: escaped.md holds y followed by a quote,
  // other-key.md has "y" outside "tags", and second-only.md lacks "x" and so is in no expected
  // list.
  Save({MakeNote({.path = "both.md", .frontmatter = {{"tags", Value::List({s("x"), s("y")})}}}),
        MakeNote({.path = "escaped.md", .frontmatter = {{"tags", Value::List({s("x"), s("y\"")})}}}),
        MakeNote({.path = "first-only.md", .frontmatter = {{"tags", Value::List({s("x")})}}}),
        MakeNote({.path = "other-key.md", .frontmatter = {{"tags", s("x")}, {"more", s("y")}}}),
        MakeNote({.path = "second-only.md", .frontmatter = {{"tags", Value::List({s("y")})}}})});
  struct Case {
    std::vector<std::string> also;
    std::vector<std::string> want;
  };
  // With {"z"} just escaped.md remains, as its escape keeps it from being ruled out. The five
  // texts of the last row are over the limit of four and give the same answer as no texts at all.
  const Case cases[] = {
      // A text quoted elsewhere in the frontmatter, or an escape, still
      // lets its note through: the caller tests every value.
      {{"y"}, {"both.md", "escaped.md", "other-key.md"}},
      {{"z", "y"}, {"both.md", "escaped.md", "other-key.md"}},
      {{"z"}, {"escaped.md"}},
      {{}, {"both.md", "escaped.md", "first-only.md", "other-key.md"}},
      {{"z1", "z2", "z3", "z4", "z5"}, {"both.md", "escaped.md", "first-only.md", "other-key.md"}},
  };
  for (const Case& c : cases) {
    const std::string what = base::JsonArray(c.also);
    auto got = reads().ListPropertyValuesAmongBoth(ctx_, kV1, "tags", {"x"}, c.also);
    ASSERT_TRUE(got) << what << ": " << got.error().Message();
    std::vector<std::string> paths;
    for (const PropertyEntry& e : *got) paths.push_back(e.Path);
    // Compares exact lists, so a change that makes the narrowing stricter or looser shows here
    // even if callers would still get correct results.
    EXPECT_EQ(paths, c.want) << what;
  }
}

TEST_F(PropertiesTest, TheKeyIsComparedWholeAndOnlyObjectsAreRead) {
  // If "a.b" were taken as a path, nested.md would answer with 2; as a whole key it belongs to
  // dotted.md.
  Save({MakeNote({.path = "dotted.md", .frontmatter = {{"a.b", NumberValue("1")}}}),
        MakeNote({.path = "nested.md", .frontmatter = {{"a", Value::Map({{"b", NumberValue("2")}})}}}),
        MakeNote({.path = "quoted.md", .frontmatter = {{"say \"x\"", NumberValue("3")}}}),
        MakeNote({.path = "array.md", .frontmatter = {{"a.b", NumberValue("4")}}}),
        MakeNote({.path = "broken.md", .frontmatter = {{"a.b", NumberValue("5")}}})});
  // Plain SQL, because MakeNote takes keys with values and cannot give a top-level array or JSON
  // that is cut off. The path alone finds the row, since this test saves into one vault.
  Exec("UPDATE notes SET frontmatter = '[{\"a.b\":4}]' WHERE source_id = (SELECT id FROM sources WHERE path = "
       "'array.md')");
  Exec("UPDATE notes SET frontmatter = '{\"a.b\":' WHERE source_id = (SELECT id FROM sources WHERE path = "
       "'broken.md')");
  auto dotted = Values("a.b");
  // One row also shows that the broken note is passed over without failing the whole query.
  ASSERT_EQ(dotted.size(), 1u);
  EXPECT_EQ(dotted[0].Path, "dotted.md");
  EXPECT_EQ(dotted[0].Value, IntOf(1));
  auto quoted = Values("say \"x\"");
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0].Value, IntOf(3));
  // Text that looks like a JSON path is a key like any other, and no note has this one.
  EXPECT_TRUE(Values("$.a.b").empty());
}

// Reaching a key through a path to its label gives, for every key that can
// be written as one, the rows that walking every member gives.
TEST_F(PropertiesTest, AKeyReachedByItsLabelGivesWhatWalkingTheMembersGives) {
  // Keys that are awkward inside a quoted path label: quotes, backslashes, control characters,
  // path syntax and the empty key. The two spellings of café differ in bytes and must stay two
  // keys.
  const std::vector<std::string> keys = {"v", "a.b", "a", "", "with space", "caf\u00e9", "cafe\u0301", "back\\slash",
                                         "tab\tkey", "[0]", "$", "line\nbreak", "\x01", "\U0001F642", "a[1].b",
                                         "<a&b>", "\u2028", "bad\xff", "\x7f", "say \"x\""};
  const std::vector<Value> values = {
      Value::Bool(true),          Value::Bool(false),       NumberValue("12"),         NumberValue("12.50"),
      NumberValue("18446744073709551616"), NumberValue("1e400"),       NumberValue("-0"),          Value::String("12"),
      Value::String("x \"q\" \u00e9"), Value::Null(),         Value::Map({{"k", NumberValue("1")}}),
      Value::List({Value::String("x"), NumberValue("1e400"), Value::List({Value::Null()})})};
  std::vector<NoteChunks> notes;
  int n = 0;
  for (size_t k = 0; k < keys.size(); ++k) {
    // 20 keys with 12 values make 240 notes. A key comes first in 12 of them and second in 12
    // more, the last key being paired with the first, so a lookup should find 24 rows. Three
    // digits in the path keep text order equal to number order.
    for (size_t v = 0; v < values.size(); ++v) {
      // Each note holds one key of the table beside the next one, with a value of each kind in turn.
      notes.push_back(MakeNote({.path = base::Sprintf("%03d.md", n++),
                                .frontmatter = {{keys[k], values[(k + v) % values.size()]},
                                                {keys[(k + 1) % keys.size()], values[v]}}}));
    }
  }
  notes.push_back(MakeNote({.path = "array.md", .frontmatter = {{"v", NumberValue("4")}}}));
  notes.push_back(MakeNote({.path = "broken.md", .frontmatter = {{"v", NumberValue("5")}}}));
  notes.push_back(MakeNote({.path = "none.md"}));
  Save(notes);
  Exec("UPDATE notes SET frontmatter = '[{\"v\":4}]' WHERE source_id = (SELECT id FROM sources WHERE path = 'array.md')");
  Exec("UPDATE notes SET frontmatter = '{\"v\":' WHERE source_id = (SELECT id FROM sources WHERE path = 'broken.md')");

  // Runs one lookup by either route and decodes the rows, so that the routes are compared by what
  // a caller would receive. The vault is given by its row, 1, not by its VaultID.
  auto rows = [&](const std::string& key, bool by_label) {
    std::vector<std::tuple<std::string, std::string, PropertyValue>> out;
    auto got = internal::QueryPropertyValues(ctx_, db_->read(), 1, key, by_label);
    EXPECT_TRUE(got) << got.error().Message();
    if (!got) return out;
    auto each = platform::sqlite::ForEach(*got, [&]() -> base::Result<void> {
      std::string path;
      std::string type;
      platform::sqlite::Value value;
      // Scan fills by position: path, JSON type, value.
      QUORL_RETURN_IF_ERROR(got->Scan(path, type, value));
      QUORL_ASSIGN_OR_RETURN(PropertyValue decoded, internal::DecodePropertyValue(type, value));
      out.emplace_back(path, type, std::move(decoded));
      return base::Ok();
    });
    EXPECT_TRUE(each) << each.error().Message();
    return out;
  };
  for (const std::string& key : keys) {
    // The count is checked on this route first; otherwise the comparison below would also pass if
    // both routes found nothing. The array and broken notes add no rows for "v".
    const auto walked = rows(key, false);
    // A key that is no UTF-8 is stored mended, so no note holds it as asked.
    EXPECT_EQ(walked.size(), key == "bad\xff" ? 0 : 2 * values.size()) << base::HexEncode(key);
    EXPECT_EQ(rows(key, true), walked) << base::HexEncode(key);
  }
}

TEST_F(PropertiesTest, HeadingsByWordsOrAllOfThemForAPhraseWithoutWords) {
  // b.md is saved before a.md, so the path order of the answers cannot come from the order of
  // saving.
  NoteChunks b = MakeNote({.path = "b.md"});
  b.Headings = {Heading{1, "Method notes", 0, 0}, Heading{2, "Say \"hi\" now", 3, 20}};
  NoteChunks a = MakeNote({.path = "a.md"});
  a.Headings = {Heading{1, "Results", 0, 0}, Heading{2, "Other method", 5, 40}};
  Save({b, a});
  NoteChunks other = MakeNote({.path = "c.md"});
  other.Headings = {Heading{1, "Method elsewhere", 0, 0}};
  Save({other}, kV2);

  // The word matches in either case and at any place in the heading, and the vault's other
  // headings stay out, as does c.md of the second vault.
  EXPECT_EQ(Headings("method"),
            (std::vector<HeadingEntry>{{"a.md", "Other method"}, {"b.md", "Method notes"}}));
  // The quote left open in the phrase must be taken as typed text and not break the search.
  EXPECT_EQ(Headings("say \"hi"), (std::vector<HeadingEntry>{{"b.md", "Say \"hi\" now"}}));
  EXPECT_TRUE(Headings("absent").empty());

  // Punctuation alone leaves no word to search by, so all four headings of the vault are expected,
  // as for the empty phrase.
  auto all = Headings("?! \"");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].Path, "a.md");
  EXPECT_EQ(all[1].Path, "a.md");
  EXPECT_EQ(all[2].Path, "b.md");
  EXPECT_EQ(all[3].Path, "b.md");
  EXPECT_EQ(Headings("").size(), 4u);
  EXPECT_TRUE(Headings("method", kMissing).empty());
}

TEST_F(PropertiesTest, CountsUnreadableFrontmatterOfTheVaultOnly) {
  NoteChunks bad = MakeNote({.path = "bad.md"});
  bad.Note.FrontmatterErr = "yaml: line 2: did not find expected key";
  NoteChunks bad2 = MakeNote({.path = "bad2.md"});
  bad2.Note.FrontmatterErr = "yaml: oops";
  Save({bad, bad2, MakeNote({.path = "good.md"})});
  Save({bad}, kV2);
  // A failed count would give -1, which no expectation here equals, so an error cannot pass for a
  // count of 0.
  EXPECT_EQ(reads().CountUnreadableFrontmatter(ctx_, kV1).value_or(-1), 2);
  EXPECT_EQ(reads().CountUnreadableFrontmatter(ctx_, kV2).value_or(-1), 1);
  EXPECT_EQ(reads().CountUnreadableFrontmatter(ctx_, kMissing).value_or(-1), 0);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
