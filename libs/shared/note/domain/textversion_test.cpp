/*
 * Checks the validity of version chains, the choice of the live version and the offset lookups of
 * a joined text. Three builders make versions that come from a file, from another version or from
 * a property, and short labels such as "H1" and "T1" stand in for hashes, since the code under
 * test only compares them for equality. The layout tests share one sample whose empty segment
 * makes two segments begin at the same offset.
 */
#include "shared/note/domain/textversion.h"

#include <gtest/gtest.h>

#include <map>

namespace quorl::shared::note::domain {
namespace {

// Source and SourceProperty stay empty, which is what makes IsFromFile() true. The other two
// builders start from this one and then set one of those fields.
TextVersion FromFile(const char* plugin, const char* key, const char* input, const char* text_hash, int64_t t) {
  TextVersion v;
  v.Path = "book.pdf";
  v.PluginID = plugin;
  v.Key = key;
  v.InputHash = input;
  v.TextHash = text_hash;
  v.CreateTime = base::Time::FromUnixNanos(t);
  return v;
}

TextVersion FromVersion(const char* plugin, const char* key, const char* source, const char* input,
                        const char* text_hash, int64_t t) {
  TextVersion v = FromFile(plugin, key, input, text_hash, t);
  v.Source = TextVersionID(source);
  return v;
}

TextVersion FromProperty(const char* plugin, const char* key, const char* prop, const char* value, int64_t t) {
  TextVersion v = FromFile(plugin, key, "", "", t);
  v.SourceProperty = {prop, value};
  return v;
}

// Frontmatter where values given as text are texts and the rest are not.
Frontmatter Fm(const std::map<std::string, std::optional<std::string>>& values) {
  Frontmatter out;
  // A nullopt becomes the number 0, so a test can have a key that is present but holds no text.
  for (const auto& [key, text] : values) out.insert({key, text ? yaml::Value::String(*text) : yaml::Value::Int(0)});
  return out;
}

TEST(TextVersionTest, IDAndOrigin) {
  const TextVersion v = FromFile("qx.quorl.readers.pdf", "text", "", "", 0);
  EXPECT_EQ(v.GetID(), "qx.quorl.readers.pdf/text");
  EXPECT_TRUE(v.IsFromFile());
  EXPECT_FALSE(v.IsFromProperty());
  EXPECT_TRUE(FromProperty("p", "k", "url", "x", 0).IsFromProperty());
  EXPECT_FALSE(FromProperty("p", "k", "url", "x", 0).IsFromFile());
  // Being made from another version is neither origin: a set Source alone rules out the file.
  EXPECT_FALSE(FromVersion("p", "k", "q/s", "", "", 0).IsFromFile());
}

TEST(IsChainValidTest, Chains) {
  // A successor of "ocr/raw" must record its T1: "fixed" does, "stale" holds T0, and "orphan"
  // names a source that is not in the list. The hashes of the two loop versions match each other,
  // so only the record of visited IDs can end that walk.
  const std::vector<TextVersion> versions = {
      FromFile("ocr", "raw", "H1", "T1", 1),
      FromVersion("proof", "fixed", "ocr/raw", "T1", "T2", 2),
      FromVersion("proof", "stale", "ocr/raw", "T0", "T3", 3),
      FromVersion("proof", "orphan", "gone/x", "T1", "T4", 4),
      FromVersion("loop", "a", "loop/b", "Tb", "Ta", 5),
      FromVersion("loop", "b", "loop/a", "Ta", "Tb", 6),
      FromProperty("web", "page", "url", "3", 7),
  };
  const auto fm = Fm({{"url", "3"}});
  EXPECT_TRUE(IsChainValid(versions, TextVersionID("ocr/raw"), "H1", fm));
  EXPECT_FALSE(IsChainValid(versions, TextVersionID("ocr/raw"), "H2", fm));
  EXPECT_TRUE(IsChainValid(versions, TextVersionID("proof/fixed"), "H1", fm));
  // The link to "ocr/raw" still holds through T1, but the walk goes on to that root, whose H1 is
  // not H2.
  EXPECT_FALSE(IsChainValid(versions, TextVersionID("proof/fixed"), "H2", fm));
  EXPECT_FALSE(IsChainValid(versions, TextVersionID("proof/stale"), "H1", fm));
  EXPECT_FALSE(IsChainValid(versions, TextVersionID("proof/orphan"), "H1", fm));
  EXPECT_FALSE(IsChainValid(versions, TextVersionID("loop/a"), "H1", fm));  // ends, no endless walk
  EXPECT_FALSE(IsChainValid(versions, TextVersionID("nobody/none"), "H1", fm));

  // The content hash plays no part for a version made from a property.
  EXPECT_TRUE(IsChainValid(versions, TextVersionID("web/page"), "anything", fm));
  // The number 3 where the text "3" was recorded does not match, nor does a missing key.
  EXPECT_FALSE(IsChainValid(versions, TextVersionID("web/page"), "", Fm({{"url", std::nullopt}})));
  EXPECT_FALSE(IsChainValid(versions, TextVersionID("web/page"), "", Fm({})));
  EXPECT_FALSE(IsChainValid(versions, TextVersionID("web/page"), "", Fm({{"url", "4"}})));
}

TEST(IsChainValidTest, OverDecodedFrontmatter) {
  const std::vector<TextVersion> versions = {FromProperty("web", "page", "url", "3", 1)};
  const TextVersionID id("web/page");
  EXPECT_TRUE(IsChainValid(versions, id, "", Frontmatter{{"url", yaml::Value::String("3")}}));
  EXPECT_FALSE(IsChainValid(versions, id, "", Frontmatter{{"url", yaml::Value::Int(3)}}));
  // A list does not match even when its one element is the recorded text.
  EXPECT_FALSE(IsChainValid(versions, id, "", Frontmatter{{"url", yaml::Value::List({yaml::Value::String("3")})}}));
  EXPECT_FALSE(IsChainValid(versions, id, "", Frontmatter{{"other", yaml::Value::String("3")}}));
  const auto live = FindLiveVersion(versions, "", Frontmatter{{"url", yaml::Value::String("3")}}, nullptr);
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->Key, "page");
}

TEST(FindLiveVersionTest, NewestValidAccepted) {
  // The order tried is "newest-stale", "tie2", "tie1", "old". The first drops out because its
  // input X is not the file's H.
  const std::vector<TextVersion> versions = {
      FromFile("a", "old", "H", "", 10),
      FromFile("a", "tie1", "H", "", 20),
      FromFile("a", "tie2", "H", "", 20),
      FromFile("a", "newest-stale", "X", "", 30),
  };
  const auto fm = Fm({});
  auto live = FindLiveVersion(versions, "H", fm, nullptr);
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->Key, "tie2");  // same time: the later in the list

  // Refusing "tie2" does not end the search; it moves on to the next valid version, which has the
  // same time.
  live = FindLiveVersion(versions, "H", fm, [](const TextVersion& v) { return v.Key != "tie2"; });
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->Key, "tie1");

  EXPECT_FALSE(FindLiveVersion(versions, "none", fm, nullptr).has_value());
  EXPECT_FALSE(FindLiveVersion({}, "H", fm, nullptr).has_value());
}

VersionText Sample() {
  // The texts hold 6, 6, 0 and 4 bytes. "Two" has no text of its own, so it and "Three" both begin
  // at 12.
  return VersionText(FromFile("p", "k", "", "", 0), {
                                                        {"abcdef", "One", Selector("{\"page\":1}")},
                                                        {"ghijkl", "", Selector()},
                                                        {"", "Two", Selector("{\"page\":2}")},
                                                        {"mnop", "Three", Selector()},
                                                    });
}

TEST(VersionTextTest, Layout) {
  const VersionText vt = Sample();
  EXPECT_EQ(vt.Text(), "abcdefghijklmnop");
  EXPECT_EQ(vt.Offsets(), (std::vector<int64_t>{0, 6, 12, 12}));
  EXPECT_EQ(vt.Version().Key, "k");
  EXPECT_EQ(vt.GetSegments().size(), 4u);
  EXPECT_EQ(vt.GetHeadings(), (std::vector<PartStart>{{"One", 0}, {"Two", 12}, {"Three", 12}}));
}

TEST(VersionTextTest, Lookups) {
  const VersionText vt = Sample();
  EXPECT_EQ(vt.GetHeadingsAt(12), (std::vector<std::string>{"Two", "Three"}));
  EXPECT_EQ(vt.GetHeadingsAt(0), (std::vector<std::string>{"One"}));
  // A segment begins at 6 but has no heading, while 3 lies inside the first segment, where nothing
  // begins.
  EXPECT_TRUE(vt.GetHeadingsAt(6).empty());
  EXPECT_TRUE(vt.GetHeadingsAt(3).empty());

  EXPECT_EQ(vt.Locate(8), "One");  // inside a segment without a heading
  // Two headed segments begin at 12 and the later one wins, whereas GetHeadingsAt returns both.
  EXPECT_EQ(vt.Locate(12), "Three");
  // The text is 16 bytes long; an offset past its end falls to the last segment instead of
  // failing.
  EXPECT_EQ(vt.Locate(100), "Three");
  EXPECT_EQ(vt.Locate(-1), "");
  // Text before the first heading lies in no part.
  const VersionText unheaded(FromFile("p", "k", "", "", 0),
                             {{"abc", "", Selector()}, {"def", "", Selector()}, {"ghi", "Later", Selector()}});
  // Offset 4 lies in "def", where no heading has come yet; offset 7 lies in "ghi", which begins at
  // 6.
  EXPECT_EQ(unheaded.Locate(4), "");
  EXPECT_EQ(unheaded.Locate(7), "Later");

  EXPECT_EQ(vt.GetSelector(3), "{\"page\":1}");
  // Unlike a heading, a selector is not carried forward: offset 7 lies in the second segment,
  // whose own selector is empty, so the page of the first is not returned.
  EXPECT_TRUE(vt.GetSelector(7).empty());
  EXPECT_TRUE(vt.GetSelector(13).empty());  // the last segment at 12 has none
  EXPECT_TRUE(vt.GetSelector(-1).empty());
}

TEST(VersionTextTest, GetSegmentsIn) {
  const VersionText vt(FromFile("p", "k", "", "", 0), {{"abcdef", "H", Selector("1")}, {"ghijkl", "", Selector()}});
  // The range takes the last byte of the first segment and the whole of the second. The cut piece
  // "f" still carries its heading and selector.
  const auto pieces = vt.GetSegmentsIn(5, 12);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], (TextSegment{"f", "H", Selector("1")}));
  EXPECT_EQ(pieces[1], (TextSegment{"ghijkl", "", Selector()}));
  // The end is exclusive: bytes 5 and 6 are "f" and "g", one from each segment.
  EXPECT_EQ(vt.GetSegmentsIn(5, 7).back().Text, "g");
  EXPECT_TRUE(vt.GetSegmentsIn(6, 6).empty());
  // The text ends at 12, so a range that starts there overlaps nothing.
  EXPECT_TRUE(vt.GetSegmentsIn(12, 20).empty());

  // Empty segments never overlap.
  const VersionText empty(FromFile("p", "k", "", "", 0), {{"", "H", Selector()}, {"ab", "", Selector()}});
  // Both segments begin at 0 and only "ab" has bytes in the range, so the heading "H" of the empty
  // one does not show up in the result.
  const auto got = empty.GetSegmentsIn(0, 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Text, "ab");
}

}  // namespace
}  // namespace quorl::shared::note::domain
