/*
 * Pins the exact output of the store helpers: the full player page, size texts, copy names and
 * segments. The helpers are pure functions, so the tests need no vault or store and compare
 * results directly, mostly through tables of input and expected value.
 */
#include "tools-media-importer/backend/usecase/link/store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::plugins::tools_media_importer::backend::usecase::link {
namespace {

TEST(PlayerPage, EmbedsTheVideoWithEveryValueEscaped) {
  EXPECT_EQ(RenderPlayerPage("https://example.com/a"), "");  // an article has no page
  // The extra parameter carries all five characters that need escaping. They must show up escaped
  // in both titles, while the iframe address holds just the video's identifier.
  const std::string page = RenderPlayerPage("https://www.youtube.com/watch?v=dQw4w9WgXcQ&x=<b>\"'");
  EXPECT_EQ(page,
            "<!doctype html>\n"
            "<html><head><meta charset=\"utf-8\"><title>https://www.youtube.com/watch?v=dQw4w9WgXcQ&amp;x=&lt;b&gt;&#34;&#39;"
            "</title>\n"
            "<style>html,body{margin:0;height:100%;background:#000}iframe{border:0;width:100%;height:100%}</style>\n"
            "</head><body>\n"
            "<iframe src=\"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ\" "
            "title=\"https://www.youtube.com/watch?v=dQw4w9WgXcQ&amp;x=&lt;b&gt;&#34;&#39;\" "
            "allow=\"fullscreen; picture-in-picture; encrypted-media\"\n"
            "  referrerpolicy=\"strict-origin-when-cross-origin\"\n"
            "  sandbox=\"allow-scripts allow-same-origin allow-popups allow-presentation\"></iframe>\n"
            "</body></html>\n");
}

TEST(GetSizeText, Table) {
  // The values sit on both sides of the unit change at 1048576, and 5767168, which is 5.5 MiB,
  // shows that the fraction is cut off rather than rounded.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 bytes"}, {1048575, "1048575 bytes"}, {1048576, "1 MB"}, {2097151, "1 MB"}, {5767168, "5 MB"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(GetSizeText(n), want) << n;
}

TEST(IsCopyOf, Table) {
  const std::string k(64, 'a');
  // Covers letter case in the extension, unfinished .part files, a missing kind or extension, a
  // key differing in its first character, and a folder in front of the right name.
  const std::vector<std::pair<std::string, bool>> cases = {
      {k + ".video.mp4", true},     {k + ".video.MP4", true},  {k + ".audio.m4a", true},
      {k + ".audio.webm", true},    {k + ".video.part", false}, {k + ".video.mp4.part", false},
      {k + ".other.mp4", false},    {k + ".video", false},      {k + ".mp4", false},
      {"b" + k.substr(1) + ".video.mp4", false}, {k + ".json", false}, {"x/" + k + ".video.mp4", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(IsCopyOf(name, k), want) << name;
}

TEST(GetSegments, CuesGetTimeSelectorsAndProseStaysWhole) {
  // The second cue ends at 2500 so that a fractional second shows up in its selector.
  domain::fetch::Text captions{.Producer = "captions", .Cues = {{"one", 0, 1000}, {"two", 1000, 2500}}};
  auto segments = GetSegments(captions);
  ASSERT_TRUE(segments.has_value());
  ASSERT_EQ(segments->size(), 2u);
  EXPECT_EQ((*segments)[0].Text, "one\n");
  EXPECT_EQ((*segments)[0].Selector, std::string_view(R"({"t":[0,1]})"));
  EXPECT_EQ((*segments)[1].Selector, std::string_view(R"({"t":[1,2.5]})"));
  EXPECT_TRUE((*segments)[1].Heading.empty());

  // Empty prose is included because it must still give one segment, with neither text nor
  // selector.
  for (std::string prose : {"An article.\n\nTwo parts", ""}) {
    auto one = GetSegments({.Producer = "article", .Prose = prose});
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].Text, prose);
    EXPECT_TRUE((*one)[0].Selector.empty());
  }
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
