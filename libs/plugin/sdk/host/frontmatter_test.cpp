/*
 * Runs the client's frontmatter reads and writes against an in-memory fake host, and checks the
 * JSON forms of the feed cursor and of frontmatter values. The fixture puts three notes in vault
 * V1 and sets the lookups that answer for their values. A test calls through client_ and can then
 * read host_.Sent to see what crossed the wire. The cursor tests use no host.
 */
#include "plugin/sdk/host/frontmatter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/deep_json.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
using base::testing::File;
using shared::protocol::connect::Code;
using shared::protocol::connect::CodeOf;
using testing::fakehost::FakeHost;

// The two tokens differ in vault:write alone, so a refused write by "reader" can only come from
// the missing permission.
testing::fakehost::Options Notes() {
  testing::fakehost::Options o;
  o.vaults = {{.id = "V1",
               .name = "One",
               .files = {File("a.md", "---\ntags: [x]\n---\n"), File("b.md", "# B\n"), File("c.md", "# C\n")}}};
  o.plugins = {{.token = "full", .id = "test.full", .permissions = {"vault:read", "vault:write"}},
               {.token = "reader", .id = "test.reader", .permissions = {"vault:read"}}};
  return o;
}

class FrontmatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::fakehost::Lookups lookups;
    // Values are answered from these lookups, not parsed from the note text: "n" of a.md appears
    // nowhere in its file.
    lookups.frontmatter = {{"a.md", R"({"tags":["x"],"n":3})"}, {"b.md", "null"}, {"c.md", R"({"k":1.5})"}};
    host_.SetLookups("V1", lookups);
  }
  // The token alone sets who is calling; each client made here goes to the same host_.
  Client As(std::string token) { return NewClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), std::move(token)); }

  // The order of these members matters: client_ is built from host_, so host_ must be declared
  // first. SetUp runs after both are built.
  FakeHost host_{Notes()};
  Client client_ = As("full");
  base::Context ctx_ = base::Context::Background();
};

TEST_F(FrontmatterTest, ReadsPagesWithTheFeedsPosition) {
  // Three notes at two a page give pages of 2 and 1, so the second page ends the read with an
  // empty token.
  auto page = client_.ReadFrontmatter(ctx_, {.PageSize = 2});
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->Notes.size(), 2u);
  EXPECT_EQ(page->Notes[0].Path, "a.md");
  // A plain JSON parse would hold 3 as an integer; here it must arrive as the double 3.0.
  EXPECT_TRUE(page->Notes[0].Values.at("n").is_number_float()) << "numbers are doubles";
  EXPECT_EQ(page->Notes[0].Values.at("n").get<double>(), 3.0);
  EXPECT_TRUE(page->Notes[1].Values.empty()) << "null is the empty map";
  EXPECT_FALSE(page->NextPageToken.empty());
  EXPECT_FALSE(page->Cursor.FeedID.empty());

  auto last = client_.ReadFrontmatter(ctx_, {.PageSize = 2, .PageToken = page->NextPageToken});
  ASSERT_TRUE(last) << last.error().Message();
  ASSERT_EQ(last->Notes.size(), 1u);
  EXPECT_EQ(last->Notes[0].Path, "c.md");
  EXPECT_TRUE(last->NextPageToken.empty());
}

TEST_F(FrontmatterTest, AHugePageIsSentAs2To30AndRefusedAsAQuery) {
  // The size is beyond 32 bits. Cut to its low 32 bits it would become 705032704, a wrong but
  // plausible size; the client sends 2^30 = 1073741824 instead.
  auto page = client_.ReadFrontmatter(ctx_, {.PageSize = 5000000000});
  ASSERT_FALSE(page);
  EXPECT_TRUE(base::Is(page.error(), ErrFrontmatterQuery()));
  EXPECT_EQ(CodeOf(page.error()), Code::kInvalidArgument);
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text.
  EXPECT_EQ(page.error().Message().rfind("host: the frontmatter query exceeds the limits of one read: ", 0), 0u);
  const auto sent = host_.Sent<v1::ReadFrontmatterRequest>("HostVaultService/ReadFrontmatter");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].page_size(), 1073741824);
}

TEST_F(FrontmatterTest, InvalidValuesFailTheWholeRead) {
  // The first text is not JSON at all, the second is valid JSON but no object. The good a.md
  // before it does not yield a partial page.
  for (const char* bad : {"{not json", "[1,2]"}) {
    testing::fakehost::Lookups lookups;
    lookups.frontmatter = {{"a.md", R"({"ok":true})"}, {"b.md", bad}};
    host_.SetLookups("V1", lookups);
    auto page = client_.ReadFrontmatter(ctx_, {});
    ASSERT_FALSE(page) << bad;
    EXPECT_EQ(page.error().Message().rfind("read the frontmatter of b.md: ", 0), 0u) << page.error().Message();
  }
}

TEST_F(FrontmatterTest, WritesGiveAResultPerNote) {
  auto a = client_.StatFile(ctx_, "a.md");
  auto b = client_.StatFile(ctx_, "b.md");
  ASSERT_TRUE(a && b);
  // A copy of the real stat with only Hash changed, so the refusal must come from the hash.
  domain::FileStat stale = *b;
  stale.Hash = "0000";
  // The baselines are a matching one, a stale one and an empty one. The call succeeds although
  // b.md is refused, and results stand in request order.
  auto written = client_.WriteFrontmatter(ctx_, {{.Path = "a.md", .Values = {{"k", 1}}, .Baseline = *a},
                                                 {.Path = "b.md", .Values = {}, .Baseline = stale},
                                                 {.Path = "c.md", .Values = {}, .Baseline = {}}});
  ASSERT_TRUE(written) << written.error().Message();
  ASSERT_EQ(written->size(), 3u);
  EXPECT_FALSE((*written)[0].Err);
  EXPECT_TRUE(base::Is((*written)[1].Err, domain::ErrChanged()));
  EXPECT_TRUE((*written)[1].Stat.IsZero());
  const auto sent = host_.Sent<v1::WriteFrontmatterRequest>("HostVaultService/WriteFrontmatter");
  ASSERT_EQ(sent.size(), 1u);
  // An empty map is still sent as an object, while an empty baseline is left out of the message
  // altogether.
  EXPECT_EQ(sent[0].notes(2).values(), "{}");
  EXPECT_FALSE(sent[0].notes(2).has_baseline());
  EXPECT_TRUE(sent[0].notes(0).has_baseline());

  // The byte 0xff never occurs in valid UTF-8, so the value has no JSON form. The call fails
  // before sending, which the unchanged count of one request shows.
  auto bad = client_.WriteFrontmatter(ctx_, {{.Path = "a.md", .Values = {{"k", std::string("\xff")}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("write the frontmatter of a.md: ", 0), 0u);
  EXPECT_EQ(host_.Sent<v1::WriteFrontmatterRequest>("HostVaultService/WriteFrontmatter").size(), 1u);
}

TEST_F(FrontmatterTest, AWriteWithoutPermissionIsWrapped) {
  // Unlike a stale baseline, a missing permission fails the whole call. The domain error and the
  // wire code can both still be found in it.
  auto denied = As("reader").WriteFrontmatter(ctx_, {{.Path = "a.md"}});
  ASSERT_FALSE(denied);
  EXPECT_TRUE(base::Is(denied.error(), domain::ErrNoPermission()));
  EXPECT_EQ(CodeOf(denied.error()), Code::kPermissionDenied);
}

TEST(CursorTest, IsFeedIdAndSeqAsJSON) {
  const FileChangeCursor cursor{.FeedID = "0123abcd", .Seq = 42};
  // The text is compared exactly, which fixes the member order and the lack of spaces.
  EXPECT_EQ(EncodeCursor(cursor), R"({"feedId":"0123abcd","seq":42})");
  EXPECT_EQ(DecodeCursor(EncodeCursor(cursor)).value_or(FileChangeCursor{}), cursor);
  EXPECT_FALSE(DecodeCursor("[]"));
  EXPECT_FALSE(DecodeCursor(R"({"seq":"x"})"));
}

TEST(CursorTest, ValuesNestedTooDeeplyAreRefused) {
  const std::string cursor = EncodeCursor({.FeedID = "f", .Seq = 1});
  for (const auto& c : base::testing::DeepJsonCases()) {
    // The deep value joins an otherwise good cursor as an extra member, so its depth alone causes
    // the refusal.
    EXPECT_FALSE(DecodeCursor(base::testing::WithMember(cursor, c.Text()))) << c.name;
    auto values = DecodeFrontmatterValues(R"({"tags":)" + c.Text() + "}");
    ASSERT_FALSE(values) << c.name;
    EXPECT_NE(values.error().Message().find("nests deeper than 256 levels"), std::string::npos)
        << values.error().Message();
  }
  // The enclosing object counts as a level: 255 inside it make 256, the deepest nesting accepted.
  EXPECT_TRUE(DecodeCursor(base::testing::WithMember(cursor, base::testing::NestedJson(false, 255))));
  auto values = DecodeFrontmatterValues(R"({"tags":)" + base::testing::NestedJson(true, 255) + "}");
  ASSERT_TRUE(values) << values.error().Message();
  EXPECT_EQ(values->size(), 1u);
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
