// The text service through the page handler over loopback HTTP, over the
// real text-version use cases on a vault with its real index.
#include "core/kernel/adapter/window/textsvc/textsvc.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/index/version/version.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/textversion/texts.h"
#include "core/kernel/usecase/textversion/versions.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::adapter::window::textsvc {
namespace {

namespace road = container::testing::window;
namespace tv = usecase::textversion;
namespace derivedfile = internal::adapter::filesystem::derivedfile;
using base::testing::File;
using shared::note::domain::TextKind;

constexpr char kRead[] = "/quorl.v1.TextService/ReadLiveText";
constexpr char kEdit[] = "/quorl.v1.TextService/CreateTextEdit";
constexpr char kConfig[] = R"({"v":1,"id":"01HV0000000000000000000001"})";

class Plugins final : public port::textversion::TextPlugins {
 public:
  // The plugin ids these tests make up, "r.pdf" and "u.edit", pass as enabled though no such
  // plugin is installed.
  bool IsEnabled(std::string_view) const override { return true; }
};

// Cuts the value out of the first "code" field by text search, so {"code":"not_found"} gives
// not_found. A body without the field comes back whole, which makes a failed comparison print what
// arrived.
std::string CodeOf(const road::WindowReply& reply) {
  const auto at = reply.body.find("\"code\":\"");
  if (at == std::string::npos) return reply.body;
  // 8 is the length of the searched text, quotes and colon included, so from is the first
  // character of the value.
  const auto from = at + 8;
  return reply.body.substr(from, reply.body.find('"', from) - from);
}

// The programs' window with the test's text service in place of its own,
// over the real text versions on the window's index; texts replaces them
// when given (null: the program keeps no texts).
class TextRoad {
 public:
  // The optional tells two absences apart: nullopt takes the real texts built here, while an
  // optional holding null hands the handler a null pointer. The callback captures the parameter by
  // reference, so it has to run before this constructor returns.
  explicit TextRoad(std::optional<const port::textversion::LiveTexts*> texts = std::nullopt)
      : road_({File(".quorl/config.json", kConfig), File("book.pdf", "%PDF one\n"), File("plain.pdf", "%PDF two\n")},
              road::WindowRoadOptions{.services = [&](page::WindowServices& services,
                                                      const container::editor::WindowParts& parts) {
                // Has to come before the handler is made, since file_text_ is null until Build
                // fills it, and a null pointer would read as a program that keeps no texts.
                Build(parts);
                services.text = std::make_shared<Handler>(
                    TextParts{.vaults = parts.page_session, .text = texts ? *texts : file_text_.get()});
              }}) {}

  // A version of book.pdf from its content, with one segment file.
  shared::note::domain::TextVersion PutBook() {
    const base::Context ctx = base::Context::Background();
    const Vault vault = road_.vault().vault();
    // The segment file goes in first; the version put below refers to it by the same plugin id and
    // the name "text.jsonl".
    auto wrote = files_->Open(vault)->WriteTextFile(
        ctx, "r.pdf", "text.jsonl",
        {{.Text = "Chapter one. ", .Heading = "One", .Selector = shared::note::domain::Selector("{\"page\":1}")},
         {.Text = "It rained.", .Heading = "", .Selector = {}}});
    EXPECT_TRUE(wrote) << wrote.error().Message();
    // The input hash is taken from the present bytes of book.pdf, which ties the version to that
    // content. Source and source property stay empty, and the first test checks how both look on
    // the wire.
    auto put = versions_->PutVersion(
        ctx, vault, "r.pdf",
        tv::TextPut{.path = "book.pdf", .key = "text", .source = {}, .source_property = {}, .kind = TextKind("pages"),
                    .input_hash = shared::note::domain::HashContent(road_.vault().Read("book.pdf")),
                    .file = "text.jsonl"});
    EXPECT_TRUE(put) << put.error().Message();
    // Steps the clock shared with the use cases, so an edit made after this call falls a second
    // later than the version put here.
    clock_->Advance(std::chrono::seconds(1));
    return put ? *put : shared::note::domain::TextVersion{};
  }

  road::WindowRoad& road() { return road_; }

 private:
  // Wires the real use cases over the window's own index and readers. The reading side (texts_)
  // and the writing side (versions_) share one store, one set of files and one clock, so what
  // PutBook writes through versions_ is there for the handler to read. It runs even when the test
  // supplies its own texts, which then take the place of file_text_ alone.
  void Build(const container::editor::WindowParts& parts) {
    clock_->Advance(std::chrono::hours(24 * 365 * 3));  // past the files' times, so their hashes are trusted
    stores_ = std::make_shared<adapter::index::version::IndexVersions>(parts.index.TextVersions());
    files_ = std::make_shared<derivedfile::TextFileStores>(derivedfile::Options{}, nullptr);
    tv::TextsPorts tp;
    tp.stores = stores_;
    tp.files = files_;
    tp.readers = parts.wiring.readers;
    tp.clock = clock_;
    tp.notes = std::make_shared<usecase::note::ReadFrontmatter>(*parts.wiring.readers);
    texts_ = std::make_shared<tv::Texts>(tp);
    versions_ = std::make_shared<tv::Versions>(
        tv::VersionsPorts{.stores = stores_, .files = files_, .plugins = std::make_shared<Plugins>(), .clock = clock_,
                          .changes = {}});
    // Comes last because it dereferences both use cases, which are null before the lines above.
    file_text_ = std::make_unique<tv::FileText>(*texts_, *versions_);
  }

  // The order of these members matters. road_ is declared last, so the others are already
  // constructed when its callback calls Build, and it is destroyed first, while file_text_, to
  // which the handler holds a bare pointer, still exists.
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  std::shared_ptr<adapter::index::version::IndexVersions> stores_;
  std::shared_ptr<derivedfile::TextFileStores> files_;
  std::shared_ptr<tv::Texts> texts_;
  std::shared_ptr<tv::Versions> versions_;
  std::unique_ptr<tv::FileText> file_text_;
  road::WindowRoad road_;
};

TEST(TextRoadTest, LiveTextsOfFilesWithAndWithoutOne) {
  TextRoad text;
  const auto put = text.PutBook();

  // plain.pdf is in the vault but no version was put for it, so the call succeeds with an empty
  // reply.
  auto none = text.road().Call<v1::ReadLiveTextResponse>(kRead, R"({"path":"plain.pdf"})");
  EXPECT_FALSE(none.has_version());
  EXPECT_EQ(none.segments_size(), 0);

  // gone.pdf was never written to the vault. Unlike a file without a text, this fails the call:
  // the handler turns the not-exist error into not_found, which is 404 over HTTP.
  road::WindowReply missing = text.road().Post(kRead, R"({"path":"gone.pdf"})");
  EXPECT_EQ(missing.status, 404) << missing.body;
  EXPECT_EQ(CodeOf(missing), "not_found");

  auto live = text.road().Call<v1::ReadLiveTextResponse>(kRead, R"({"path":"book.pdf"})");
  ASSERT_TRUE(live.has_version());
  const v1::TextVersion& v = live.version();
  EXPECT_EQ(v.id(), "r.pdf/text");
  EXPECT_EQ(v.id(), v.plugin_id() + "/" + v.key());
  EXPECT_EQ(v.path(), "book.pdf");
  EXPECT_EQ(v.kind(), "pages");
  EXPECT_EQ(v.file(), "text.jsonl");
  // Hashes and time are compared with the version PutBook got back, since their values are not
  // fixed in the test.
  EXPECT_EQ(v.input_hash(), put.InputHash);
  EXPECT_EQ(v.text_hash(), put.TextHash);
  EXPECT_EQ(v.create_time_unix_ms(), put.CreateTime.UnixMillis());
  // An empty source is sent as an empty string, but an empty source property is not sent at all.
  EXPECT_TRUE(v.source_version_id().empty());
  EXPECT_FALSE(v.has_source_property());
  ASSERT_EQ(live.segments_size(), 2);
  EXPECT_EQ(live.segments(0).text(), "Chapter one. ");
  EXPECT_EQ(live.segments(0).heading(), "One");
  EXPECT_EQ(live.segments(0).selector(), "{\"page\":1}");
  EXPECT_EQ(live.segments(1).text(), "It rained.");
}

TEST(TextRoadTest, EditsOfKnownAndUnknownVersions) {
  TextRoad text;
  text.PutBook();

  // The plugin has a version under the key "text" but none under "nothing". The refusal comes as
  // an error code within a successful reply.
  auto unknown = text.road().Call<v1::CreateTextEditResponse>(
      kEdit, R"({"plugin_id":"u.edit","path":"book.pdf","source_version_id":"r.pdf/nothing","segments":[{"text":"x"}]})");
  EXPECT_EQ(unknown.error(), v1::TEXT_ERROR_CODE_MISSING);
  EXPECT_FALSE(unknown.has_version());

  auto made = text.road().Call<v1::CreateTextEditResponse>(
      kEdit, R"({"plugin_id":"u.edit","path":"book.pdf","source_version_id":"r.pdf/text",)"
             R"("segments":[{"text":"CHAPTER ONE. ","heading":"One"},{"text":"It poured."}]})");
  // Unspecified is the enum's zero value, which the field has when the handler sets no error.
  EXPECT_EQ(made.error(), v1::TEXT_ERROR_CODE_UNSPECIFIED);
  ASSERT_TRUE(made.has_version());
  // The request names no key, so the expected id is put together from the key in the reply.
  EXPECT_EQ(made.version().id(), "u.edit/" + made.version().key());
  EXPECT_EQ(made.version().source_version_id(), "r.pdf/text");
  // The request has no kind either; "pages" is the kind PutBook gave the source version.
  EXPECT_EQ(made.version().kind(), "pages");

  // The edit is the live text now, its segments in the page's order.
  auto live = text.road().Call<v1::ReadLiveTextResponse>(kRead, R"({"path":"book.pdf"})");
  // book.pdf has two versions by now, r.pdf/text and the edit, and the read must pick the edit.
  EXPECT_EQ(live.version().id(), made.version().id());
  ASSERT_EQ(live.segments_size(), 2);
  EXPECT_EQ(live.segments(0).text(), "CHAPTER ONE. ");
  EXPECT_EQ(live.segments(0).heading(), "One");
  EXPECT_EQ(live.segments(1).text(), "It poured.");
}

// Each case takes away one of the two things the handler needs and leaves the other, so both
// halves of its condition are tried.
TEST(TextRoadTest, NoVaultAndNoStore) {
  struct Case {
    std::string name;
    bool shown;
    bool store;
  };
  for (const Case& c : {Case{"no vault", false, true}, Case{"no store", true, false}}) {
    // With a store the argument is nullopt and the real texts serve. Without one it is an optional
    // that holds null, which is not the same as an empty optional.
    TextRoad text(c.store ? std::nullopt : std::optional<const port::textversion::LiveTexts*>(nullptr));
    // A default vault has an empty id, which is what the handler checks for.
    if (!c.shown) text.road().shown().SetVault({});
    auto read = text.road().Call<v1::ReadLiveTextResponse>(kRead, R"({"path":"book.pdf"})");
    EXPECT_FALSE(read.has_version()) << c.name;
    // The body can leave out source and segments because the handler refuses before it reads the
    // request.
    road::WindowReply edit = text.road().Post(kEdit, R"({"plugin_id":"u.edit","path":"book.pdf"})");
    // The Connect protocol sends failed_precondition as HTTP 400.
    EXPECT_EQ(edit.status, 400) << c.name << ": " << edit.body;
    EXPECT_EQ(CodeOf(edit), "failed_precondition") << c.name;
    EXPECT_NE(edit.body.find("the window shows no vault"), std::string::npos) << edit.body;
  }
}

// Texts whose every edit fails with one error.
class FailingEdits final : public port::textversion::LiveTexts {
 public:
  explicit FailingEdits(base::Error err) : err_(std::move(err)) {}
  base::Result<std::optional<shared::note::domain::VersionText>> ReadLiveText(const base::Context&, const Vault&,
                                                                              std::string_view) const override {
    // A read succeeds and finds no text, so the given error can reach the page through CreateEdit
    // alone.
    return std::optional<shared::note::domain::VersionText>();
  }
  base::Result<shared::note::domain::TextVersion> CreateEdit(const base::Context&, const Vault&,
                                                             const port::textversion::TextEdit&) const override {
    return base::Fail(err_);
  }

 private:
  base::Error err_;
};

// How the edit's failures reach the page, by what they wrap.
TEST(TextRoadTest, EditFailuresByWhatTheyWrap) {
  // An empty status means the call succeeds and code is checked; otherwise the call fails and code
  // is not looked at.
  struct Case {
    std::string name;
    base::Error err;
    v1::TextErrorCode code;  // in a successful reply
    std::string status;      // else the call's code
  };
  // The first two errors wrap a known one with %w and add words of their own, so they are
  // recognised by what they wrap and not by their message. The disk error wraps neither and ends
  // as internal.
  const std::vector<Case> cases = {
      {"no such text", base::Errorf("%w: version x of y", domain::vault::ErrNoSuchText()),
       v1::TEXT_ERROR_CODE_MISSING, ""},
      {"not valid", base::Errorf("%w: the file \"a/b\" is not a plain file name", tv::ErrInvalidVersion()),
       v1::TEXT_ERROR_CODE_INVALID, ""},
      {"disk", base::NewError("the disk is full"), v1::TEXT_ERROR_CODE_UNSPECIFIED, "internal"},
  };
  for (const Case& c : cases) {
    const FailingEdits failing(c.err);
    // Declared after failing, so it is destroyed first; the handler inside keeps a bare pointer to
    // failing.
    TextRoad text(&failing);
    road::WindowReply reply = text.road().Post(kEdit, R"({"plugin_id":"u.edit","path":"book.pdf"})");
    if (c.status.empty()) {
      ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body;
      v1::CreateTextEditResponse got;
      // Parsed by hand because Post returns the raw reply, which is needed as long as the case may
      // also be a failed call.
      ASSERT_TRUE(shared::protocol::FromJson(reply.body, got));
      EXPECT_EQ(got.error(), c.code) << c.name;
      EXPECT_FALSE(got.has_version()) << c.name;
    } else {
      EXPECT_EQ(CodeOf(reply), c.status) << c.name;
      // The wrapped error keeps its text, so "the disk is full" has to appear in the body.
      EXPECT_NE(reply.body.find(c.err.Message()), std::string::npos) << reply.body;
    }
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::textsvc
