/*
 * Runs both parsers and their two helpers on small JSON texts modelled on yt-dlp's output. Good
 * input is compared as whole structs or lists, so an unexpected field or cue fails as well. Bad
 * input is checked by the beginning of its message, which shows the step that refused it. The
 * nesting cases pin the exact offset at which reading stops.
 */
#include "tools-media-importer/backend/domain/ytdlp/ytdlp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::plugins::tools_media_importer::backend::domain::ytdlp {
namespace {

// The shape yt-dlp's --dump-single-json gives for a page without a known
// language or size: nulls where it knows nothing, nested formats it lists.
constexpr std::string_view kInfo = R"({
  "id": "dQw4w9WgXcQ", "title": "  Never \u00a0Gonna\n ", "language": null,
  "duration": 212.3456, "filesize": null, "filesize_approx": 1000,
  "formats": [{"format_id": "18", "filesize": 9, "http_headers": {"Accept": "*/*"}}],
  "subtitles": {"en": [{"ext": "json3", "url": "http://127.0.0.1/en"}], "de": []},
  "automatic_captions": null, "view_count": 1.5e9, "tags": ["a", {"b": [null, true]}]
})";

TEST(ParseInfo, ReadsTheFieldsItUses) {
  auto info = ParseInfo(kInfo);
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  // 212.3456 seconds are 212345.6 milliseconds, cut to 212345. The title loses its outer white
  // space but keeps the inner blank and U+00A0. Bytes comes from filesize_approx; the 9 inside
  // formats does not count, as only outer members are read.
  EXPECT_EQ(*info, (VideoInfo{.Title = "Never \u00a0Gonna",
                              .Language = "",
                              .Length = 212345,
                              .Bytes = 1000,
                              .Captions = {"de", "en"},
                              .AutomaticCaptions = {}}));
}

// A case names only the fields it sets, so comparing whole structs also shows that the others keep
// their defaults.
TEST(ParseInfo, FieldCases) {
  struct Case {
    std::string json;
    VideoInfo want;
  };
  const std::vector<Case> cases = {
      {R"({})", {}},
      {R"({"duration": null, "title": null})", {}},
      {R"({"duration": 12.3456})", {.Length = 12345}},
      {R"({"duration": 3})", {.Length = 3000}},
      {R"({"filesize": 2000, "filesize_approx": 1000})", {.Bytes = 2000}},
      {R"({"title": " \n\t "})", {}},
      {R"({"language": "en-US", "automatic_captions": {"fr": [], "en": [], "ab-CD": []}})",
       {.Language = "en-US", .AutomaticCaptions = {"ab-CD", "en", "fr"}}},
  };
  for (const Case& c : cases) {
    auto got = ParseInfo(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(ParseInfo, RefusesWhatIsNotInfo) {
  struct Case {
    std::string json;
    std::string starts;  // the error's beginning
  };
  // The offsets follow from the limit of 256 levels. With bare brackets, offsets 0 to 255 open 256
  // levels and the next one, at 256, fails. Behind {"x": the object is level 1 and the first
  // bracket stands at offset 6, so 255 brackets reach offset 260 and the one at 261 fails. The
  // million brackets are never closed, yet the depth error comes first.
  const std::vector<Case> cases = {
      {R"({"title": 5})", "read title: "},
      {R"({"filesize": 1.5})", "read filesize: "},
      {R"({"filesize": "big"})", "read filesize: "},
      {R"({"subtitles": ["en"]})", "read subtitles: "},
      {R"({"duration": "long"})", "read duration: "},
      {R"([1, 2])", "invalid JSON"},
      {R"(not json)", "invalid JSON"},
      {R"({"title": "a"} trailing)", "more after"},
      {std::string(600, '[') + std::string(600, ']'), "invalid JSON at offset 256: nests deeper than 256 levels"},
      {R"({"x": )" + std::string(256, '[') + std::string(256, ']') + "}",
       "invalid JSON at offset 261: nests deeper than 256 levels"},
      {R"({"x": )" + std::string(1'000'000, '[') + "}",
       "invalid JSON at offset 261: nests deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    auto got = ParseInfo(c.json);
    // Only the first 60 characters are printed, as one case is a million brackets long.
    ASSERT_FALSE(got.has_value()) << c.json.substr(0, 60);
    EXPECT_TRUE(got.error().Message().starts_with(c.starts)) << c.json.substr(0, 60) << " → " << got.error().Message();
  }
}

TEST(ParseCues, MakesCaptionLines) {
  // As yt-dlp writes json3: a window event without segments, appending
  // events that carry only the line break, segments split mid-word.
  constexpr std::string_view kJson3 = R"({
    "wireMagic": "pb3", "pens": [{}], "wsWinStyles": [{}, {"mhModeHint": 2}],
    "events": [
      {"tStartMs": 0, "dDurationMs": 9000, "id": 1, "wpWinPosId": 1, "wsWinStyleId": 1},
      {"tStartMs": 3000, "dDurationMs": 1500, "wWinId": 1, "segs": [{"utf8": "later"}]},
      {"tStartMs": 1000, "dDurationMs": 2000, "wWinId": 1,
       "segs": [{"utf8": "  never\n gonna", "acAsrConf": 0}, {"utf8": "  give\u00a0you", "tOffsetMs": 480}, {"utf8": " up  "}]},
      {"tStartMs": 2500, "dDurationMs": 10, "aAppend": 1, "segs": [{"utf8": "\n"}]},
      {"tStartMs": 2600, "aAppend": 1, "segs": [{"utf8": "appended words"}]},
      {"tStartMs": 5000, "dDurationMs": 1000, "segs": [{"utf8": "\n"}]},
      {"tStartMs": 6000, "dDurationMs": -5, "segs": [{"utf8": "backwards"}]},
      {"tStartMs": 7000, "dDurationMs": 3000, "segs": [{"utf8": "same start a"}]},
      {"tStartMs": 7000, "dDurationMs": 1000, "segs": [{"utf8": "same start b"}]},
      {"tStartMs": null, "dDurationMs": 1, "segs": null},
      null
    ]
  })";
  auto cues = ParseCues(kJson3);
  ASSERT_TRUE(cues.has_value()) << cues.error().Message();
  // The events are out of order and come back sorted by start. "later" runs from 3000 for 1500 to
  // 4500, "backwards" has a duration of -5 and ends at its own start, and "same start a" is cut to
  // no length because its neighbour also starts at 7000. The appending events, the lone line
  // break, the event without segments and the null leave no cue.
  EXPECT_EQ(*cues, (std::vector<Cue>{
                       {"never gonna give you up", 1000, 3000},
                       {"later", 3000, 4500},
                       {"backwards", 6000, 6000},
                       {"same start a", 7000, 7000},
                       {"same start b", 7000, 8000},
                   }));
}

// Absent, null and empty events, and a document with appending events only, are valid and give an
// empty list. A wrong kind at a known place or a document cut short is an error.
TEST(ParseCues, EmptyDocumentsGiveNoCuesAndBrokenOnesFail) {
  for (std::string_view json : {R"({})", R"({"events": []})", R"({"events": null})",
                                R"({"events": [{"aAppend": 1, "segs": [{"utf8": "x"}]}]})"}) {
    auto got = ParseCues(json);
    ASSERT_TRUE(got.has_value()) << json;
    EXPECT_TRUE(got->empty()) << json;
  }
  for (std::string_view json :
       {R"({"events": {}})", R"({"events": [1]})", R"({"events": [{"tStartMs": "1"}]})",
        R"({"events": [{"tStartMs": 1.5}]})", R"({"events": [{"segs": [{"utf8": 3}]}]})",
        R"({"events": [{"segs": {}}]})", R"([])", R"({"events": [)"}) {
    auto got = ParseCues(json);
    ASSERT_FALSE(got.has_value()) << json;
    EXPECT_TRUE(got.error().Message().starts_with("read captions: ")) << got.error().Message();
  }
  // The key x is unknown and its value is skipped, but the nesting limit holds inside skipped
  // values too.
  std::string deep = R"({"x": )" + std::string(600, '[') + std::string(600, ']') + "}";
  auto got = ParseCues(deep);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "read captions: invalid JSON at offset 261: nests deeper than 256 levels");
}

// "a" is cut from 4000 to 2000, where "b1" starts. "b1" shrinks to no length because "b2" starts
// with it, while "b2" ends at 2100, before "c", and stays whole.
TEST(TrimOverlaps, SortsStablyAndCuts) {
  std::vector<Cue> cues = {{"c", 3000, 5000}, {"a", 1000, 4000}, {"b1", 2000, 2500}, {"b2", 2000, 2100}};
  TrimOverlaps(cues);
  EXPECT_EQ(cues, (std::vector<Cue>{{"a", 1000, 2000}, {"b1", 2000, 2000}, {"b2", 2000, 2100}, {"c", 3000, 5000}}));
  // Trimming again changes nothing.
  auto again = cues;
  // The cut cues no longer overlap and are in order, so a second pass finds nothing to move or
  // shorten.
  TrimOverlaps(again);
  EXPECT_EQ(again, cues);
}

TEST(CollapseSpace, UsesUnicodeWhiteSpace) {
  // The leading U+3000 and trailing U+202F vanish, and each inner run, even one mixing \r\n with
  // U+00A0, becomes one blank.
  EXPECT_EQ(CollapseSpace("\u3000a\u2003\u2003b\r\n\u00a0c\u202f"), "a b c");
  EXPECT_EQ(CollapseSpace("\xff x"), "\xff x");  // a broken byte is no space and stays
  EXPECT_EQ(CollapseSpace(" \n "), "");
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::domain::ytdlp
