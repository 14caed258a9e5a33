/*
 * Runs the text client and the store client against an in-memory fake host that both reach with
 * the same token. A version is made in two steps: its segments go into the plugin's store as a
 * file, then a put names that file together with the hash of the input it was made from. The tests
 * read the version back by listing, by page and by byte range, and look at the requests the host
 * recorded to see what was really sent. Failures come from programmed replies, from the fake
 * host's own refusals, or from a small reader that replaces the client.
 */
#include "plugin/sdk/host/text.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/scoped_env.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hosttext.pb.h"
#include "shared/note/domain/note.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
namespace connect = shared::protocol::connect;
using shared::note::domain::Selector;
using shared::note::domain::TextVersionID;
using testing::fakehost::FakeHost;

// Each test gets its own host, so versions, programmed replies and recorded requests do not carry
// over from one test to the next.
class TextTest : public ::testing::Test {
 protected:
  // Writes the segments into the plugin's store and puts the version.
  base::Result<TextVersion> Put(std::string key, const std::vector<TextSegment>& segments) {
    // The file has to be in the store before the version names it: the host refuses a put whose
    // file is absent with ErrInvalidVersion. A failed write returns here, so no put is sent.
    QUORL_RETURN_IF_ERROR(WriteText(ctx_, store_, key + ".jsonl", segments));
    return texts_.PutVersion(ctx_, {.Path = "book.epub",
                                    .Key = key,
                                    .Source = {},
                                    .SourceProperty = {},
                                    .Kind = TextKind("reading"),
                                    .InputHash = "h1",
                                    .File = key + ".jsonl"});
  }

  // Declared before the clients because their initializers call it, and members are built in
  // declaration order.
  FakeHost host_;
  TextClient texts_ = NewTextClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
  StoreClient store_ = NewStoreClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
  base::Context ctx_ = base::Context::Background();
};

TEST(TextFromEnvTest, PassesTheMissingPortOnUnchanged) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_HOST_PORT", std::nullopt);
  auto texts = NewTextClientFromEnv();
  ASSERT_FALSE(texts);
  // Compared as a whole, so a second prefix or any other wrapping added on the way out would fail
  // the test.
  EXPECT_EQ(texts.error().Message(), "host: QUORL_HOST_PORT is not set");
}

TEST_F(TextTest, PutsListsAndReadsAVersion) {
  auto put = Put("epub", {{.Text = "ab", .Heading = "One", .Selector = Selector(R"({"page":1})")},
                          {.Text = "cd", .Heading = "", .Selector = Selector()}});
  ASSERT_TRUE(put) << put.error().Message();
  // The ID joins the plugin's ID, which the host takes from the token, and the key with a slash.
  EXPECT_EQ(put->GetID().str(), "test.plugin/epub");
  EXPECT_EQ(put->Kind.str(), "reading");
  EXPECT_EQ(put->InputHash, "h1");
  EXPECT_FALSE(put->TextHash.empty());
  // No property sent without its key.
  EXPECT_FALSE(host_.Sent<v1::PutTextVersionRequest>("HostTextService/PutTextVersion")[0].has_source_property());

  auto listed = texts_.ListVersions(ctx_, "book.epub");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->Versions.size(), 1u);
  EXPECT_EQ(listed->Versions[0], *put);
  EXPECT_EQ(listed->Live.str(), "test.plugin/epub");

  auto whole = ReadWholeText(ctx_, texts_, *put);
  ASSERT_TRUE(whole) << whole.error().Message();
  // The segments are joined with nothing between them. "ab" starts at 0 and "cd" at 2, which gives
  // the offsets {0, 2}.
  EXPECT_EQ(whole->Text(), "abcd");
  EXPECT_EQ(whole->Offsets(), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(whole->GetSegments()[0].Selector.str(), R"({"page":1})");

  // Two bytes from offset 1 of "abcd" are "bc", which crosses a segment border: the reply holds
  // "b" cut from the first segment and "c" cut from the second. Size is that of the whole text, 4,
  // not of the range.
  auto range = texts_.ReadTextRange(ctx_, "book.epub", put->GetID(), 1, 2);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->Start, 1);
  EXPECT_EQ(range->Size, 4);
  ASSERT_EQ(range->Segments.size(), 2u);
  EXPECT_EQ(range->Segments[0].Text, "b");
  EXPECT_EQ(range->Segments[1].Text, "c");

  // Length 0 is sent and reads to the end; a page read sends no length.
  ASSERT_TRUE(texts_.ReadTextRange(ctx_, "book.epub", put->GetID(), 0, 0));
  const auto reads = host_.Sent<v1::ReadTextRequest>("HostTextService/ReadText");
  // At least one page read by ReadWholeText, then the two range reads. The first entry is
  // therefore a page read and the last one the read with length 0.
  ASSERT_GE(reads.size(), 3u);
  EXPECT_FALSE(reads[0].has_length());
  EXPECT_TRUE(reads.back().has_length());
  EXPECT_EQ(reads.back().length(), 0);

  // Put again: the first creation time stays.
  auto again = Put("epub", {{.Text = "new", .Heading = "", .Selector = Selector()}});
  ASSERT_TRUE(again);
  // The second put uses the same key, so it replaces the version's text but keeps its creation
  // time.
  EXPECT_EQ(again->CreateTime, put->CreateTime);
}

// The live version is the newest one whose chain still holds for the file
// as it is: an edit drops the versions made from the old content and those
// made from them.
TEST_F(TextTest, TheLiveVersionFollowsTheFilesContent) {
  const auto file = host_.VaultPath("V1") / "book.epub";
  // Truncation replaces the old content whole, and binary mode keeps the bytes equal to the string
  // whose hash the test computes.
  auto write = [&](const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  };
  write("first edition");
  // The text hash of the version put.
  auto put = [&](std::string key, std::string source, std::string input) -> std::string {
    // The key doubles as the text, so versions with different keys have different texts.
    EXPECT_TRUE(WriteText(ctx_, store_, key + ".jsonl", {{.Text = key, .Heading = "", .Selector = Selector()}}));
    auto done = texts_.PutVersion(ctx_, {.Path = "book.epub",
                                         .Key = key,
                                         .Source = TextVersionID(source),
                                         .SourceProperty = {},
                                         .Kind = TextKind("reading"),
                                         .InputHash = std::move(input),
                                         .File = key + ".jsonl"});
    EXPECT_TRUE(done) << done.error().Message();
    // The lambda returns a value, so it can't use ASSERT, which needs a void function. The failure
    // is recorded above and an empty hash lets the test go on.
    return done ? done->TextHash : std::string();
  };
  auto live = [&] {
    auto listed = texts_.ListVersions(ctx_, "book.epub");
    EXPECT_TRUE(listed) << listed.error().Message();
    // The question mark keeps a failed listing apart from the empty string, which is a real answer
    // here: no version is live.
    return listed ? listed->Live.str() : std::string("?");
  };
  // A version without a source takes the hash of the file's content as its input. One with a
  // source takes the text hash of that source, which is why this value is kept for the puts below.
  const std::string read = put("read", "", shared::note::domain::HashContent("first edition"));
  put("stale", "", "another content");
  EXPECT_EQ(live(), "test.plugin/read") << "the newer version was made from other content";
  // Names the live version as its source and carries the hash of its text, so both links of the
  // chain hold.
  put("proofread", "test.plugin/read", read);
  // The source exists but the input hash does not match its text.
  put("misread", "test.plugin/read", "another text");
  // The hash matches a real text, but the named source was not put. The put still succeeds; the
  // version just can't become live.
  put("orphan", "test.plugin/gone", read);
  EXPECT_EQ(live(), "test.plugin/proofread") << "made from the live version's text; the newer ones are not";
  // Breaks the link from "read" to the file. "proofread" still matches the text of "read", yet
  // falls with it because its chain no longer reaches the current content.
  write("second edition");
  EXPECT_EQ(live(), "") << "every chain starts at the old content";
  put("reread", "", shared::note::domain::HashContent("second edition"));
  EXPECT_EQ(live(), "test.plugin/reread");
}

TEST_F(TextTest, ReadsEveryPageOfALongText) {
  // Five one-letter segments at a page size of 2 come as "ab", "cd" and "e", hence the three
  // requests expected at the end.
  host_.Texts().SetPageSize(2);
  std::vector<TextSegment> segments;
  for (char c = 'a'; c <= 'e'; ++c) segments.push_back({.Text = std::string(1, c), .Heading = "", .Selector = Selector()});
  auto put = Put("long", segments);
  ASSERT_TRUE(put);
  auto whole = ReadWholeText(ctx_, texts_, *put);
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->Text(), "abcde");
  EXPECT_EQ(host_.Requests("HostTextService/ReadText").size(), 3u);
}

// A reader that answers the cursor it was sent, as a faulty host might.
class EchoReader final : public TextReader {
 public:
  // An empty cursor is answered with "1", and "1" with "1" again, so a caller that only waits for
  // an empty cursor would loop forever.
  base::Result<TextPage> ReadText(const base::Context&, std::string_view, const TextVersionID&,
                                  std::string_view cursor) const override {
    ++calls;
    return TextPage{.Segments = {{.Text = "x", .Heading = "", .Selector = Selector()}},
                    .NextCursor = cursor.empty() ? "1" : std::string(cursor)};
  }
  base::Result<TextRange> ReadTextRange(const base::Context&, std::string_view, const TextVersionID&, int64_t,
                                        int64_t) const override {
    // Present because the interface requires it; the test counts page reads only.
    return TextRange{};
  }
  // Mutable because ReadText is const in the interface and still has to count.
  mutable int calls = 0;
};

// The first call sends an empty cursor and gets "1"; the second sends "1" and gets "1" back. The
// read stops there, so exactly two calls are made.
TEST(ReadWholeTextTest, ARepeatedPageFailsInsteadOfLooping) {
  EchoReader reader;
  TextVersion version;
  version.Path = "a.pdf";
  version.PluginID = "acme.ocr";
  version.Key = "ocr";
  auto whole = ReadWholeText(base::Context::Background(), reader, version);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().Message(), "read acme.ocr/ocr of a.pdf: host: the same page was returned twice");
  // The error text gains the version and the path in front, but the sentinel can still be found
  // underneath.
  EXPECT_TRUE(base::Is(whole.error(), ErrSamePageTwice()));
  EXPECT_EQ(reader.calls, 2);
}

TEST_F(TextTest, TheHostsCodesAndRefusals) {
  // An empty sentinel marks a code without a named error; for it only the text is compared.
  struct Case {
    int code;
    base::Error sentinel;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1, domain::ErrNotFound(), "file does not exist"},
      {2, domain::ErrNoVault(), "no vault is shown"},
      {3, ErrInvalidVersion(), "host: the version is not valid"},
      {4, ErrNotOwnVersion(), "host: the version is not the plugin's"},
      {7, {}, "host: rejected with code 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Each code is checked twice: read directly, and as it comes back through a real client call.
    EXPECT_EQ(ReadTextCode(c.code).Message(), c.text);
    if (c.sentinel) {
      EXPECT_TRUE(ReadTextCode(c.code) == c.sentinel);
    }
    // Limited to one answer, so no programmed reply is left for the later calls, which need the
    // host's own behaviour.
    host_.Program("HostTextService/ListTextVersions", {.code = c.code, .times = 1});
    auto listed = texts_.ListVersions(ctx_, "a.md");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().Message(), c.text);
  }
  // Code 0 means success and reads as an empty error, which tests as false.
  EXPECT_FALSE(ReadTextCode(0));

  // The host's own refusals.
  auto missing_file = texts_.PutVersion(ctx_, {.Path = "a.md", .Key = "k", .File = "nothing.jsonl"});
  ASSERT_FALSE(missing_file);
  EXPECT_TRUE(base::Is(missing_file.error(), ErrInvalidVersion()));
  // Has to come before the put. The name is the ID that the host gives to the token used by the
  // fixture.
  host_.Texts().RefuseMaker("test.plugin");
  auto refused = Put("mine", {{.Text = "t", .Heading = "", .Selector = Selector()}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrNotOwnVersion()));
  auto no_text = texts_.ReadText(ctx_, "a.md", TextVersionID("x/y"), "");
  ASSERT_FALSE(no_text);
  EXPECT_TRUE(base::Is(no_text.error(), domain::ErrNotFound()));
  auto unlisted = texts_.With(domain::VaultID("V9")).ListVersions(ctx_, "a.md");
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(base::Is(unlisted.error(), domain::ErrVaultNotListed()));
  auto negative = texts_.ReadTextRange(ctx_, "a.md", TextVersionID("x/y"), -1, 0);
  ASSERT_FALSE(negative);
  EXPECT_EQ(connect::CodeOf(negative.error()), connect::Code::kInvalidArgument);
  // The message names both values even though only the start is negative here.
  EXPECT_EQ(connect::MessageOf(negative.error()), "invalid range of the text of a.md: start -1 and length 0 must be >= 0");
}

TEST_F(TextTest, ASourcePropertyIsSentWithItsKey) {
  ASSERT_TRUE(WriteText(ctx_, store_, "p.jsonl", {{.Text = "t", .Heading = "", .Selector = Selector()}}));
  // The source "acme/epub" is not put anywhere in this test: a put records the source it is given
  // without needing it to exist.
  auto put = texts_.With(domain::VaultID("V1")).PutVersion(
      ctx_, {.Path = "a.md",
             .Key = "summary",
             .Source = TextVersionID("acme/epub"),
             .SourceProperty = {.Key = "abstract", .Value = "v"},
             .Kind = TextKind("summary"),
             .InputHash = "h",
             .File = "p.jsonl"});
  ASSERT_TRUE(put) << put.error().Message();
  EXPECT_EQ(put->SourceProperty, (TextSourceProperty{.Key = "abstract", .Value = "v"}));
  EXPECT_EQ(put->Source.str(), "acme/epub");
  const auto recorded = host_.Requests("HostTextService/PutTextVersion");
  // The vault chosen through With travels as a request header, not as a field of the message.
  EXPECT_EQ(recorded.back().header.GetOr("Quorl-Vault"), "V1");
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
