/*
 * Checks the JSON that Encode writes, what Decode accepts and refuses, and the file names and
 * addresses. Full supplies a record with each of its fields set, which the encoding, round-trip
 * and refusal tests share. The refusal cases are made by altering its encoded text, so each
 * differs from a good record in one respect.
 */
#include "tools-saved-search/backend/domain/resultcache/resultcache.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorl::plugins::tools_saved_search::backend::resultcache {
namespace {

base::Time At(int64_t unix_seconds) { return base::Time::FromUnixNanos(unix_seconds * 1'000'000'000); }

// The first result carries a place, a text and a score and the second none of them, so both the
// written and the omitted forms are covered. A new field of Record belongs here too, or the round
// trip would compare only its default.
Record Full() {
  Record r;
  r.Path = "Lists/a.md";
  r.QueryHash = HashText("q");
  r.Floor = 0.25;
  r.ComputedAt = At(1'700'000'000);
  r.StaleSince = At(1'700'000'060);
  r.FailedAt = At(1'700'000'120);
  r.Failure = "boom";
  r.Order = std::string(kReranked);
  r.Reranker = "ranker";
  r.IndexGeneration = "g7";
  r.Results = {Result{.Path = "b.md",
                      .Title = "B",
                      .Kind = "note",
                      .Place = Place{.Page = 2, .PositionSeconds = 1.5, .EndSeconds = 3, .CFI = "/6", .Chapter = "One"},
                      .Text = "hit",
                      .Start = 4,
                      .Length = 3,
                      .Line = 2,
                      .URI = FormatAddress("b.md", 4, 3),
                      .Score = 0.5,
                      .IsWholeFile = false},
               Result{.Path = "c.md", .Title = "C", .Kind = "note", .Line = 1, .URI = "quorl:c.md", .IsWholeFile = true}};
  r.Warnings = {"w"};
  r.Errors = {Problem{.Line = 1, .Column = 2, .EndLine = 1, .EndColumn = 5, .Message = "m"}};
  return r;
}

TEST(ResultCacheTest, EncodesKeysInOrderAndLeavesOutTheEmptyOnes) {
  Record empty;
  empty.Path = "a.md";
  empty.Order = std::string(kFused);
  EXPECT_EQ(Encode(empty),
            R"({"path":"a.md","queryHash":"","floor":0,"computedAt":"0001-01-01T00:00:00Z","order":"fused",)"
            R"("results":[],"warnings":[],"errors":[]})");
  const std::string full = Encode(Full());
  EXPECT_EQ(full.find('\n'), std::string::npos);
  // An ordered_json keeps the keys as they stand in the text; the plain json type sorts them and
  // would hide a wrong order.
  const auto j = nlohmann::ordered_json::parse(full);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "queryHash", "floor", "computedAt", "staleSince", "failedAt",
                                            "failure", "order", "reranker", "indexGeneration", "results", "warnings",
                                            "errors"}));
  EXPECT_EQ(j["computedAt"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(j["results"][0].dump(),
            R"({"path":"b.md","title":"B","kind":"note","place":{"page":2,"positionSeconds":1.5,"endSeconds":3,"cfi":"/6","chapter":"One"},"text":"hit","start":4,"length":3,"line":2,"uri":"quorl:b.md?start=4&length=3","score":0.5})");
  EXPECT_EQ(j["results"][1].dump(),
            R"({"path":"c.md","title":"C","kind":"note","start":0,"length":0,"line":1,"uri":"quorl:c.md","isWholeFile":true})");
  EXPECT_EQ(j["errors"][0].dump(), R"({"line":1,"column":2,"endLine":1,"endColumn":5,"message":"m"})");
}

TEST(ResultCacheTest, DecodeReadsBackWhatEncodeWrote) {
  const Record full = Full();
  auto [back, ok] = Decode(Encode(full));
  ASSERT_TRUE(ok);
  // The defaulted comparison covers every field, nested places included, so a field lost on either
  // side fails here.
  EXPECT_EQ(back, full);
  Record zero;
  auto [z, zok] = Decode(Encode(zero));
  ASSERT_TRUE(zok);
  EXPECT_TRUE(z.ComputedAt.IsZero());
}

TEST(ResultCacheTest, DecodeRefusesWhatIsNoRecord) {
  const std::string good = Encode(Full());
  struct Case {
    std::string name;
    std::string bytes;
    bool ok;
  };
  std::string extra = good;
  // Position 1 is just behind the opening brace, which gives {"surprise":1,"path": and so on,
  // still valid JSON.
  extra.insert(1, R"("surprise":1,)");
  std::string nested = good;
  // The replaced key sits in the place of the first result, so the refusal has to travel from
  // ReadPlace through ReadResult and the list up to Decode.
  nested.replace(nested.find(R"("cfi")"), 5, R"("xyz")");
  const std::vector<Case> cases = {
      {"extra key", extra, false},
      {"extra key in a place", nested, false},
      {"array", "[" + good + "]", false},
      {"empty", "", false},
      {"blanks only", " \n\t", false},
      {"not json", "{nope", false},
      {"wrong type", R"({"path":3})", false},
      {"bad time", R"({"computedAt":"yesterday"})", false},
      {"blanks before", " \r\n\t" + good, true},
      {"only the first object", good + "garbage{", true},
      {"two objects", good + R"({"surprise":1})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [r, ok] = Decode(c.bytes);
    EXPECT_EQ(ok, c.ok);
    if (!ok) {
      // By the time the nested key is refused some fields may have been read; the caller must
      // still get an empty record.
      EXPECT_EQ(r, Record{});
    } else {
      EXPECT_EQ(r, Full());
    }
  }
}

TEST(ResultCacheTest, FileNames) {
  EXPECT_EQ(GetFileName("01JH2X9ZQ3M4N5P6R7S8T9V0WX", "a.md"), "01JH2X9ZQ3M4N5P6R7S8T9V0WX.json");
  const std::string by_path = GetFileName("", "Lists/a.md");
  EXPECT_EQ(by_path, "path-" + HashText("Lists/a.md").substr(0, 16) + ".json");
  // "path-" has 5 characters, the cut hash 16 and ".json" 5.
  EXPECT_EQ(by_path.size(), 5u + 16u + 5u);
  EXPECT_NE(GetFileName("", "Lists/b.md"), by_path);
  for (const char* id : {".hidden", "a:b", "a/b", "a\\b"}) {
    EXPECT_EQ(GetFileName(id, "Lists/a.md"), by_path) << id;
  }
  // The length is given because a plain literal would end at the NUL and pass "a", which is a
  // valid file name.
  EXPECT_EQ(GetFileName(std::string_view("a\0b", 3), "Lists/a.md"), by_path);
  EXPECT_EQ(HashText("").size(), 64u);
  EXPECT_EQ(HashText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ResultCacheTest, Addresses) {
  EXPECT_EQ(FormatAddress("Reading/Notes on A+B.md", 10, 4), "quorl:Reading%2FNotes%20on%20A+B.md?start=10&length=4");
  EXPECT_EQ(FormatNoteAddress("notes/a b.md"), "quorl:notes%2Fa%20b.md");
  EXPECT_EQ(FormatNoteAddress("Reading list.md"), "quorl:Reading%20list.md");
  // Escaping works on bytes: the é is two bytes in UTF-8, C3 and A9, and each gets its own escape.
  EXPECT_EQ(EscapeSegment("é?#%"), "%C3%A9%3F%23%25");
  EXPECT_EQ(EscapeSegment("-_.~$&+:=@"), "-_.~$&+:=@");
}

}  // namespace
}  // namespace quorl::plugins::tools_saved_search::backend::resultcache
