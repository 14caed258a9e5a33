/*
 * Runs the text versions of vault files end to end: a real vault on disk, the index's version
 * store and the plugins' segment files, with only the clock, the plugin switch and the listener
 * faked. A test usually writes a segment file, records it as a version of a path, then asks which
 * version is live or reads its text back. Texts answers the reads, Versions does the writes, and
 * both work over the same stores, so a write shows in the next read. Versions reports to a Changes
 * tracker that itself asks Texts and passes changed paths on to the listener. The segment file
 * must exist before its version is put, since a put that cannot read it is refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/index/version/version.h"
#include "core/kernel/container/testing/note/real_vault.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/textversion/changes.h"
#include "core/kernel/usecase/textversion/texts.h"
#include "core/kernel/usecase/textversion/versions.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::textversion {
namespace {

namespace fs = std::filesystem;
namespace domain = shared::note::domain;
namespace vaulterr = kernel::domain::vault;
using base::testing::File;
using shared::note::domain::TextKind;

constexpr char kConfig[] = R"({"v":1,"id":"01HV0000000000000000000001"})";

// Every plugin counts as enabled until a test names it in disabled, so tests need not register the
// plugins they invent. Versions holds the same object, so an insert in mid-test applies to the
// next call.
class Enabled final : public port::textversion::TextPlugins {
 public:
  bool IsEnabled(std::string_view id) const override { return !disabled.contains(std::string(id)); }
  std::set<std::string> disabled;
};

// Keeps the reported paths in order and with duplicates, so that a test can check both the order
// of reports and that a path was told only once.
class Listener final : public port::textversion::VersionListener {
 public:
  void ReportVersionsChanged(const Vault&, const std::string& path) override { told.push_back(path); }
  std::vector<std::string> told;
};

// The index's version stores, with reads of chosen paths failing.
class FailingStores final : public port::textversion::VersionStores {
 public:
  explicit FailingStores(std::shared_ptr<port::textversion::VersionStores> inner) : inner_(std::move(inner)) {}
  base::Result<std::shared_ptr<port::textversion::ContentHashes>> OpenContentHashes(const Vault& v) const override {
    return inner_->OpenContentHashes(v);
  }
  // Wraps the index's reader so that chosen paths can fail. The wrapper keeps a plain pointer to
  // this object, so the stores must outlive the readers they open.
  base::Result<std::shared_ptr<port::textversion::VersionReader>> OpenVersionReader(const Vault& v) const override {
    QUORL_ASSIGN_OR_RETURN(auto reader, inner_->OpenVersionReader(v));
    return std::shared_ptr<port::textversion::VersionReader>(std::make_shared<Reader>(std::move(reader), this));
  }
  base::Result<std::shared_ptr<port::textversion::VersionWriter>> OpenVersionWriter(const Vault& v) const override {
    return inner_->OpenVersionWriter(v);
  }
  // Looked up at each read rather than copied when a reader opens, so a path added later also
  // fails in readers that are already open.
  std::set<std::string> failing;

 private:
  struct Reader final : port::textversion::VersionReader {
    Reader(std::shared_ptr<port::textversion::VersionReader> r, const FailingStores* o) : inner(std::move(r)), owner(o) {}
    base::Result<std::vector<TextVersion>> GetVersions(const base::Context& ctx, std::string_view path) override {
      // Fails before the index is touched, and only for this exact path. GetVersionsUnder goes
      // through unchanged, so a failing path still turns up in a read of its folder.
      if (owner->failing.contains(std::string(path))) return base::Fail(base::Errorf("read versions: %s broke", path));
      return inner->GetVersions(ctx, path);
    }
    base::Result<std::vector<TextVersion>> GetVersionsUnder(const base::Context& ctx, std::string_view path) override {
      return inner->GetVersionsUnder(ctx, path);
    }
    std::shared_ptr<port::textversion::VersionReader> inner;
    const FailingStores* owner;
  };
  std::shared_ptr<port::textversion::VersionStores> inner_;
};

// Wires the reads, the writes and the change tracker over one vault for each test. The
// constructor's body runs after the member initializers below, so the clock, stores and files it
// hands out already exist.
class TextVersionTest : public ::testing::Test {
 protected:
  TextVersionTest() {
    clock->Advance(std::chrono::hours(24 * 365 * 3));  // past the files' modification times
    TextsPorts tp;
    tp.stores = stores;
    tp.files = files;
    tp.readers = vault.readers();
    tp.clock = clock;
    // With no reader here every file would count as having no frontmatter, and a version made from
    // a property would have nothing to be compared with.
    tp.notes = std::make_shared<note::ReadFrontmatter>(*vault.readers());
    texts = std::make_shared<Texts>(tp);
    changes = std::make_shared<Changes>(texts);
    changes->SetListener(listener);
    VersionsPorts vp;
    vp.stores = stores;
    vp.files = files;
    vp.plugins = plugins;
    vp.clock = clock;
    // The tracker the tests also call directly: it learns of puts made through Versions, so it can
    // later tell that a live version went away.
    vp.changes = changes;
    versions = std::make_shared<Versions>(vp);
  }

  // Writes a segment file into the plugin's store area as it stands.
  void Segments(const std::string& plugin, const std::string& file, const std::vector<std::string>& texts_) {
    std::vector<TextSegment> segments;
    for (const auto& t : texts_) segments.push_back({.Text = t, .Heading = "", .Selector = {}});
    auto written = files->Open(vault.vault())->WriteTextFile(ctx, plugin, file, segments);
    // An ASSERT returns only from the function it stands in, so after a failure here the test
    // itself goes on, without the segment file.
    ASSERT_TRUE(written) << written.error().Message();
  }
  // Records a version, then moves the clock on by one second so that the next put happens at a
  // later time. A refused put marks the test as failed but does not stop it, and yields an empty
  // version.
  TextVersion Put(const std::string& plugin, TextPut put) {
    auto got = versions->PutVersion(ctx, vault.vault(), plugin, put);
    EXPECT_TRUE(got) << got.error().Message();
    clock->Advance(std::chrono::seconds(1));
    return got ? *got : TextVersion{};
  }
  // Hashes the bytes on disk at the moment of the call, past any hash kept in the index, which
  // makes it an independent value to compare with. Call it after the file was changed, not before.
  std::string Hash(const std::string& path) { return domain::HashContent(vault.Read(path)); }
  // FindLive carries a failure in Err beside its value instead of returning a Result. No live
  // version is a normal answer and gives nullopt, while an error also fails the test.
  std::optional<TextVersionID> Live(const std::string& path) {
    LiveFound found = texts->FindLive(ctx, vault.vault(), path);
    EXPECT_FALSE(found.Err) << found.Err.Message();
    if (!found.Value.Live) return std::nullopt;
    return found.Value.Live->GetID();
  }
  // The recorded versions of a path, live or not. Tests index into the result, relying on versions
  // coming in the order they were first put.
  std::vector<TextVersion> Recorded(const std::string& path) {
    auto reader = stores->OpenVersionReader(vault.vault()).value();
    return reader->GetVersions(ctx, path).value();
  }
  // A version of book.pdf made from its current content.
  TextPut FromBook(std::string key, std::string file) {
    // Source and source_property stay empty because the text comes from the file itself. The hash
    // is taken now, so a later change of book.pdf leaves the version with a stale input hash and
    // it stops being live.
    return TextPut{.path = "book.pdf", .key = std::move(key), .source = {}, .source_property = {},
                   .kind = TextKind("pages"), .input_hash = Hash("book.pdf"), .file = std::move(file)};
  }

  // Must stay the first member: the stores below take their database from its index, and members
  // are initialized in the order of declaration. The summary in a.md is there for versions made
  // from a property.
  container::testing::note::RealVault vault{{File(".quorl/config.json", kConfig), File("book.pdf", "%PDF one\n"),
                                  File("a.md", "---\nid: A1\nsummary: short\n---\nA\n")}};
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  // Held by its concrete type so that tests can reach the set of failing paths, which the port
  // does not offer.
  std::shared_ptr<FailingStores> stores = std::make_shared<FailingStores>(
      std::make_shared<adapter::index::version::IndexVersions>(vault.index().db().TextVersions()));
  std::shared_ptr<internal::adapter::filesystem::derivedfile::TextFileStores> files =
      std::make_shared<internal::adapter::filesystem::derivedfile::TextFileStores>(
          internal::adapter::filesystem::derivedfile::Options{}, nullptr);
  std::shared_ptr<Enabled> plugins = std::make_shared<Enabled>();
  std::shared_ptr<Listener> listener = std::make_shared<Listener>();
  std::shared_ptr<Texts> texts;
  std::shared_ptr<Changes> changes;
  std::shared_ptr<Versions> versions;
  base::Context ctx = base::Context::Background();
};

// Builds a chain in which each version's input hash is the hash of what it was made from: the
// book's bytes for the text, the text's hash for the proofread, the proofread's hash for the edit.
// The last link is live only while the whole chain holds, so changing the book ends all three,
// although the inputs of the later two still match.
TEST_F(TextVersionTest, AnEditOfAProofreadIsLiveUntilTheFileChanges) {
  Segments("r.pdf", "text.jsonl", {"one"});
  const TextVersion text = Put("r.pdf", FromBook("text", "text.jsonl"));
  EXPECT_EQ(Live("book.pdf"), TextVersionID("r.pdf/text"));

  Segments("p.fix", "proof.jsonl", {"One"});
  // A version made from another version carries that version's TextHash as its input, not the hash
  // of book.pdf.
  Put("p.fix", TextPut{.path = "book.pdf", .key = "proof", .source = TextVersionID("r.pdf/text"),
                       .source_property = {}, .kind = TextKind("pages"), .input_hash = text.TextHash,
                       .file = "proof.jsonl"});
  // Both versions are valid now, and the one made from the other wins over its source.
  EXPECT_EQ(Live("book.pdf"), TextVersionID("p.fix/proof"));

  plugins->disabled.insert("u.edit");  // an edit does not ask
  auto edit = versions->CreateEdit(ctx, vault.vault(),
                                   TextEdit{.PluginID = "u.edit", .Path = "book.pdf",
                                            .Source = TextVersionID("p.fix/proof"),
                                            .Segments = {{.Text = "ONE", .Heading = "", .Selector = {}}}});
  ASSERT_TRUE(edit) << edit.error().Message();
  // The key holds the edit's time in nanoseconds, written in base 36. It can be worked out here
  // because CreateEdit, unlike Put, is not followed by a step of the fake clock.
  const std::string key = "edit-" + Base36(static_cast<uint64_t>(clock->Now().UnixNanos()));
  EXPECT_EQ(edit->Key, key);
  EXPECT_EQ(edit->File, key + ".jsonl");
  EXPECT_EQ(edit->Kind, TextKind("pages"));
  // Entry 1 is the proofread, recorded after the text, so the edit takes over its source's hash as
  // input.
  EXPECT_EQ(edit->InputHash, Recorded("book.pdf")[1].TextHash);
  // TextHash covers the bytes of the stored segment file, JSON included, and not the bare text
  // "ONE".
  EXPECT_EQ(edit->TextHash, domain::HashContent(vault.Read(".quorl/u.edit/" + key + ".jsonl")));
  EXPECT_EQ(Live("book.pdf"), TextVersionID("u.edit/" + key));

  auto text_now = texts->GetLiveText(ctx, vault.vault(), "book.pdf", Hash("book.pdf"));
  ASSERT_TRUE(text_now) << text_now.error().Message();
  EXPECT_EQ(text_now->Text(), "ONE");

  // The unnamed stream is closed at the end of this statement, so the added bytes are on disk
  // before the next line hashes the file.
  std::ofstream(vault.Path("book.pdf"), std::ios::app) << "x\n";
  EXPECT_EQ(Live("book.pdf"), std::nullopt);
  FileText window(*texts, *versions);
  auto read = window.ReadLiveText(ctx, vault.vault(), "book.pdf");
  ASSERT_TRUE(read) << read.error().Message();
  // The Result holds an empty optional: having no live text is an answer, not an error.
  EXPECT_FALSE(read->has_value());
}

// Swaps a file's bytes while its size and modification time stay the same, so that only the answer
// shows whether the kept hash was used. Recorded 3 s after the change, the kept hash of AAAA comes
// back although the file holds BBBB; at 2 s or less, or without a hash time, the file is hashed
// again and the hash of BBBB comes back.
TEST_F(TextVersionTest, ContentHashesAreTrustedOnlyWhenTheyCannotBeRacy) {
  struct Case {
    std::string name;
    std::optional<std::chrono::seconds> hashed_after;  // none: a scan's record, without a hash time
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"zero hash time", std::nullopt, false},
      {"1 s after", std::chrono::seconds(1), false},
      {"2 s after", std::chrono::seconds(2), false},
      {"3 s after", std::chrono::seconds(3), true},
  };
  auto hashes = stores->OpenContentHashes(vault.vault()).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from AAAA again, because the round before left BBBB in the file.
    vault.Put("scan.pdf", "AAAA");
    // The file was last changed 10 s ago, or right at a scan's record.
    const base::Time modified = clock->Now().Add(-std::chrono::seconds(10));
    // The first entry leaves the access time alone. The second splits nanoseconds into whole
    // seconds and a rest, as timespec requires: 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(modified.UnixNanos() / 1'000'000'000),
                                static_cast<long>(modified.UnixNanos() % 1'000'000'000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, vault.Path("scan.pdf").c_str(), times, 0), 0);
    // The index's row holds the stat the file has.
    vault.index().Exec("DELETE FROM sources WHERE path = 'scan.pdf'");
    // The size 4 is the length of AAAA. The vault's row id is looked up by its identifier, ?1, and
    // ?2 is the modification time just set on the file, in nanoseconds.
    vault.index().Exec(
        "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
        "SELECT id, 'scan.pdf', 'file', 4, ?2 FROM vaults WHERE identifier = ?1",
        {vault.vault().ID.view(), modified.UnixNanos()});
    const std::string first = Hash("scan.pdf");
    // Read after the time was set, so the saved record carries the very stat the file will show
    // again after the swap.
    auto stat = vault.readers()->Open(vault.vault()).value()->StatFile(ctx, "scan.pdf").value();
    ASSERT_TRUE(hashes->SaveContentHash(ctx, {.Path = "scan.pdf", .Hash = first, .Size = stat.Size,
                                              .ModTime = stat.ModTime, .FileID = stat.FileID,
                                              .HashTime = c.hashed_after ? modified.Add(*c.hashed_after)
                                                                         : base::Time()}));
    // Same size and time, other bytes: only a fresh hash sees them.
    vault.Put("scan.pdf", "BBBB");
    // Writing BBBB moved the modification time, and putting it back makes the file look unchanged
    // by size and time.
    ASSERT_EQ(::utimensat(AT_FDCWD, vault.Path("scan.pdf").c_str(), times, 0), 0);
    // Makes sure the old hash is really on record. Without it the untrusted cases would pass
    // merely because there was nothing to trust.
    auto rec = hashes->FindContentHash(ctx, "scan.pdf").value();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->Hash, first);
    auto got = texts->GetContentHash(ctx, vault.vault(), "scan.pdf");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.trusted ? first : Hash("scan.pdf"));
  }
}

// A cursor is the decimal index of the first segment of the page, and an empty one means the
// start. With 1001 segments, one more than a page holds, the first page ends with the cursor 1000
// and the second holds the single segment left.
TEST_F(TextVersionTest, PagesByCursor) {
  std::vector<std::string> many;
  for (int i = 0; i < 1001; ++i) many.push_back("s" + std::to_string(i));
  Segments("r.pdf", "many.jsonl", many);
  Put("r.pdf", FromBook("many", "many.jsonl"));
  struct Case {
    std::string cursor;
    size_t count;
    std::string next;
    bool fails;
  };
  // A cursor equal to the number of segments, 1001, is still valid and gives an empty last page.
  // One past it, a negative one and one that is no number all fail.
  const std::vector<Case> cases = {
      {"", 1000, "1000", false}, {"1000", 1, "", false}, {"1001", 0, "", false},
      {"1002", 0, "", true},     {"-1", 0, "", true},    {"x", 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor);
    auto page = texts->GetTextPage(ctx, vault.vault(), "book.pdf", TextVersionID("r.pdf/many"), c.cursor);
    if (c.fails) {
      ASSERT_FALSE(page);
      EXPECT_EQ(page.error().Message(), base::Sprintf("there is no such text: cursor %q", c.cursor));
      continue;
    }
    ASSERT_TRUE(page) << page.error().Message();
    EXPECT_EQ(page->segments.size(), c.count);
    // An empty next cursor tells the caller that no page follows.
    EXPECT_EQ(page->next_cursor, c.next);
  }
}

// Offsets count bytes over the segments joined without a separator: "a" is byte 0, "é" bytes 1 and
// 2, "b" byte 3 and "c" byte 4. A bound that falls inside a character moves, the start forward and
// the end back, so no piece holds half a character.
TEST_F(TextVersionTest, RangesFitWholeCharacters) {
  Segments("r.pdf", "r.jsonl", {"a\xC3\xA9", "bc"});  // "aé" then "bc": 5 bytes
  Put("r.pdf", FromBook("r", "r.jsonl"));
  struct Case {
    int64_t start, length;
    int64_t got_start;
    std::vector<std::string> texts;
  };
  // In the fourth case start 1 and length 3 cover bytes 1 to 3, which takes "é" from the first
  // segment and "b" from the second. A start beyond the end is no error: 9 is cut to 5 and no
  // segments come back.
  const std::vector<Case> cases = {
      {2, 0, 3, {"bc"}},              // from inside "é": the next character
      {0, 2, 0, {"a"}},               // ending inside "é": before it
      {0, 0, 0, {"a\xC3\xA9", "bc"}},  // length 0: to the end
      {1, 3, 1, {"\xC3\xA9", "b"}},    // across two segments, each cut
      {9, 1, 5, {}},                  // beyond the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Sprintf("%d+%d", c.start, c.length));
    auto range = texts->GetTextRange(ctx, vault.vault(), "book.pdf", TextVersionID("r.pdf/r"), c.start, c.length);
    ASSERT_TRUE(range) << range.error().Message();
    EXPECT_EQ(range->start, c.got_start);
    // The size is that of the whole text, whatever range was asked for.
    EXPECT_EQ(range->size, 5);
    std::vector<std::string> got;
    for (const auto& s : range->segments) got.push_back(s.Text);
    EXPECT_EQ(got, c.texts);
  }
  // A negative start is refused, unlike one beyond the end, and the message names both numbers.
  auto bad = texts->GetTextRange(ctx, vault.vault(), "book.pdf", TextVersionID("r.pdf/r"), -1, 0);
  EXPECT_EQ(bad.error().Message(), "invalid range of the text of book.pdf: start -1 and length 0 must be >= 0");
}

// A version is identified by its plugin and key within a path, so putting "a" again replaces its
// file and hash but keeps its row's place and creation time. The clock moved two seconds between
// the two puts of "a", so equal times prove that the old one was kept.
TEST_F(TextVersionTest, ASecondPutKeepsItsTimeAndPlace) {
  Segments("r.pdf", "a.jsonl", {"a"});
  Segments("r.pdf", "b.jsonl", {"b"});
  const TextVersion first = Put("r.pdf", FromBook("a", "a.jsonl"));
  Put("r.pdf", FromBook("b", "b.jsonl"));
  Segments("r.pdf", "a2.jsonl", {"a again"});
  const TextVersion again = Put("r.pdf", FromBook("a", "a2.jsonl"));
  EXPECT_EQ(again.CreateTime, first.CreateTime);
  auto recorded = Recorded("book.pdf");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].Key, "a");
  EXPECT_EQ(recorded[0].File, "a2.jsonl");
  EXPECT_EQ(recorded[0].TextHash, again.TextHash);
  EXPECT_NE(again.TextHash, first.TextHash);
}

TEST_F(TextVersionTest, PutsThatAreRefusedRecordNothing) {
  Segments("r.pdf", "ok.jsonl", {"ok"});
  // One good version goes in first, so the count at the end shows that refused puts neither add a
  // record nor remove the one that was there.
  Put("r.pdf", FromBook("ok", "ok.jsonl"));
  // Writes raw bytes into the plugin's folder, because the Segments helper takes only segments and
  // could not make a broken file.
  auto store = [this](const std::string& file, const std::string& bytes) {
    fs::create_directories(vault.Path(".quorl/r.pdf"));
    std::ofstream(vault.Path(".quorl/r.pdf/" + file), std::ios::binary) << bytes;
  };
  store("notjson.jsonl", "not json\n");
  // The line is shaped like a segment, but the bytes FF and FE never occur in UTF-8.
  store("notutf8.jsonl", "{\"text\":\"\xff\xfe\"}\n");
  plugins->disabled.insert("off.plugin");
  struct Case {
    std::string plugin;
    TextPut put;
    std::string err;  // the message begins so
  };
  TextPut empty_kind = FromBook("k", "ok.jsonl");
  empty_kind.kind = TextKind("");
  TextPut property = FromBook("k", "ok.jsonl");
  // Unlike the put in the property test, this one also carries the input hash that FromBook fills
  // in, and the two do not go together.
  property.source_property = {"summary", "short"};
  TextPut own = FromBook("k", "ok.jsonl");
  // The put has the key k of r.pdf, so this source names the very version being made.
  own.source = TextVersionID("r.pdf/k");
  TextPut unknown = FromBook("k", "ok.jsonl");
  unknown.source = TextVersionID("r.pdf/nothing");
  // Each put breaks a single rule, so the message shows which check refused it. The name with a
  // zero byte is built with its length, 3, as it would otherwise end after "a".
  const std::vector<Case> cases = {
      {"off.plugin", FromBook("k", "ok.jsonl"), "the plugin makes no text: off.plugin"},
      {"r.pdf", empty_kind, "the version is not valid: path \"book.pdf\", key \"k\", kind \"\", file \"ok.jsonl\""},
      {"r.pdf", property, "the version is not valid: a version made from the property summary of book.pdf has another source"},
      {"r.pdf", own, "the version is not valid: r.pdf/k is no other version of book.pdf"},
      {"r.pdf", unknown, "the version is not valid: r.pdf/nothing is no other version of book.pdf"},
      {"r.pdf", FromBook("k", "missing.jsonl"), "the version is not valid: file missing.jsonl of r.pdf: there is no such text"},
      {"r.pdf", FromBook("k", "notjson.jsonl"), "the version is not valid: file notjson.jsonl of r.pdf: r.pdf/notjson.jsonl: "},
      {"r.pdf", FromBook("k", "notutf8.jsonl"), "the version is not valid: file notutf8.jsonl of r.pdf: r.pdf/notutf8.jsonl: the file is not UTF-8"},
      {"r.pdf", FromBook("k", "../../other.plugin/x.jsonl"), "the version is not valid: the file \"../../other.plugin/x.jsonl\" is not a plain file name"},
      {"r.pdf", FromBook("k", "../../../a.md"), "the version is not valid: the file \"../../../a.md\" is not a plain file name"},
      {"r.pdf", FromBook("k", ".."), "the version is not valid: the file \"..\" is not a plain file name"},
      {"r.pdf", FromBook("k", std::string("a\0b", 3)), "the version is not valid: the file "},
      {"r.pdf", FromBook("k", "a\\b"), "the version is not valid: the file \"a\\\\b\" is not a plain file name"},
  };
  // Forgets the report of the good put above, so that anything told from here on comes from a
  // refused one.
  listener->told.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    auto got = versions->PutVersion(ctx, vault.vault(), c.plugin, c.put);
    ASSERT_FALSE(got);
    // Only the beginning is compared, since some messages go on with details such as the parser's
    // own words.
    EXPECT_TRUE(got.error().Message().starts_with(c.err)) << got.error().Message();
  }
  EXPECT_EQ(Recorded("book.pdf").size(), 1u);
  EXPECT_TRUE(listener->told.empty());
}

TEST_F(TextVersionTest, SegmentFilesStayInTheirStoreArea) {
  Segments("r.pdf", "t.jsonl", {"t"});
  Put("r.pdf", FromBook("t", "t.jsonl"));
  // The plugin swaps its segment file for a link to a note of the vault.
  fs::remove(vault.Path(".quorl/r.pdf/t.jsonl"));
  // The target is resolved from the link's own folder, .quorl/r.pdf, so two steps up lead to a.md
  // at the root of the vault.
  fs::create_symlink("../../a.md", vault.Path(".quorl/r.pdf/t.jsonl"));
  const std::string note = vault.Read("a.md");
  auto text = texts->GetVersionText(ctx, vault.vault(), "book.pdf", TextVersionID("r.pdf/t"));
  EXPECT_FALSE(text);
  // A segment file that cannot be read makes the version not live. It is no error of FindLive,
  // which the helper would have reported.
  EXPECT_EQ(Live("book.pdf"), std::nullopt);
  // The link itself is refused, not followed: the record goes, the note stays.
  auto deleted = versions->DeleteVersion(ctx, vault.vault(), "book.pdf", TextVersionID("r.pdf/t"));
  ASSERT_FALSE(deleted);
  // The call fails although the record is gone, as the last check shows, so an error from
  // DeleteVersion does not mean that nothing was deleted.
  EXPECT_TRUE(base::Is(deleted.error(), vaulterr::ErrOutside())) << deleted.error().Message();
  EXPECT_EQ(vault.Read("a.md"), note);
  EXPECT_TRUE(Recorded("book.pdf").empty());
}

TEST_F(TextVersionTest, PropertyVersionsFollowTheFrontmatter) {
  Segments("s.sum", "s.jsonl", {"summary"});
  // The property's name and its value at the time of making stand in for the input hash, which
  // stays empty. The version is live while the frontmatter still says "short", so other changes to
  // the note need not end it.
  Put("s.sum", TextPut{.path = "a.md", .key = "s", .source = {}, .source_property = {"summary", "short"},
                       .kind = TextKind("summary"), .input_hash = "", .file = "s.jsonl"});
  EXPECT_EQ(Live("a.md"), TextVersionID("s.sum/s"));
  vault.Put("a.md", "---\nid: A1\nsummary: long\n---\nA\n");
  EXPECT_EQ(Live("a.md"), std::nullopt);
}

TEST_F(TextVersionTest, ListingsAndTheVaultBoundTexts) {
  Segments("r.pdf", "t.jsonl", {"t"});
  Put("r.pdf", FromBook("t", "t.jsonl"));
  auto bound = texts->Open(vault.vault()).value();
  EXPECT_TRUE(bound->IsTextSource(ctx, "book.pdf").value());
  EXPECT_FALSE(bound->IsTextSource(ctx, "a.md").value());
  EXPECT_EQ(bound->FindLiveVersion(ctx, "book.pdf", Hash("book.pdf")).value(), TextVersionID("r.pdf/t"));
  // The hash comes from the caller and is matched as given. No version was made from "other", and
  // here having no live version is an error, where FindLive answers with an empty value.
  auto none = bound->FindLiveVersion(ctx, "book.pdf", "other");
  EXPECT_EQ(none.error().Message(), "there is no such text: book.pdf has no live version");
  auto targets = texts->ListTargetVersions(ctx, vault.vault(), "book.pdf").value();
  // A target names a version by its kind and plugin; the key "t" does not appear.
  EXPECT_EQ(targets, (std::vector<TargetVersion>{{"pages", "r.pdf", true, true}}));

  auto missing = texts->ListFileVersions(ctx, vault.vault(), "gone.pdf");
  ASSERT_FALSE(missing);
  // One error matches both kinds, so a caller can treat a missing file as having no text or as
  // unreadable, whichever it checks for.
  EXPECT_TRUE(base::Is(missing.error(), vaulterr::ErrNoSuchText()));
  EXPECT_TRUE(base::Is(missing.error(), ErrFileUnreadable()));
}

TEST_F(TextVersionTest, ReportedChanges) {
  Segments("r.pdf", "t.jsonl", {"t"});
  // A put reports its path even when nothing became live.
  Put("r.pdf", TextPut{.path = "a.md", .key = "t", .source = {}, .source_property = {}, .kind = TextKind("k"),
                       .input_hash = "not the hash", .file = "t.jsonl"});
  EXPECT_EQ(listener->told, std::vector<std::string>{"a.md"});
  Put("r.pdf", FromBook("t", "t.jsonl"));
  listener->told.clear();

  // A fresh tracker counts every path with versions as changed once; a path
  // without versions is neither hashed nor reported; a failing path fails
  // alone, after the paths behind it were handled.
  vault.Put("b.pdf", "b");
  stores->failing.insert("bad.pdf");
  Changes fresh(texts);
  fresh.SetListener(listener);
  // The failing path stands second on purpose, so that the report of a.md, the last one, proves
  // that the batch went on after it.
  auto batch = fresh.ReportFilesChanged(ctx, vault.vault(), {"book.pdf", "bad.pdf", "b.pdf", "a.md"});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().Message(), "read versions: bad.pdf broke");
  EXPECT_EQ(listener->told, (std::vector<std::string>{"book.pdf", "a.md"}));
  listener->told.clear();
  // The tracker now remembers what was live for each path, and nothing has changed since, so it
  // stays silent. The path bad.pdf is left out because it would still fail.
  ASSERT_TRUE(fresh.ReportFilesChanged(ctx, vault.vault(), {"book.pdf", "b.pdf", "a.md"}));
  EXPECT_TRUE(listener->told.empty());

  // The file goes: its live version goes with it.
  fs::remove(vault.Path("book.pdf"));
  // The path is given twice but told once.
  ASSERT_TRUE(changes->ReportFilesChanged(ctx, vault.vault(), {"book.pdf", "book.pdf"}));
  EXPECT_EQ(listener->told, std::vector<std::string>{"book.pdf"});

  listener->told.clear();
  // A null listener is allowed: the deletion below still succeeds and its report goes nowhere.
  changes->SetListener(nullptr);
  ASSERT_TRUE(versions->DeleteVersion(ctx, vault.vault(), "book.pdf", TextVersionID("r.pdf/t")));
  EXPECT_TRUE(listener->told.empty());
  // Deleting is not idempotent: a version that is already gone is an error.
  auto gone = versions->DeleteVersion(ctx, vault.vault(), "book.pdf", TextVersionID("r.pdf/t"));
  EXPECT_EQ(gone.error().Message(), "the version is not valid: book.pdf has no version r.pdf/t");

  changes->SetListener(listener);
  Segments("q.pdf", "q.jsonl", {"q"});
  vault.Put("c.pdf", "c");
  for (const std::string path : {"a.md", "c.pdf", "c.pdf"}) {
    // Each put adds one report, so the number of reports gives the keys q0, q1 and q2. Were they
    // equal, the second put for c.pdf would replace the first instead of adding a version.
    Put("q.pdf", TextPut{.path = path, .key = "q" + std::to_string(listener->told.size()), .source = {},
                         .source_property = {}, .kind = TextKind("k"), .input_hash = "h", .file = "q.jsonl"});
  }
  listener->told.clear();
  ASSERT_TRUE(versions->DeletePluginVersions(ctx, vault.vault(), "q.pdf"));
  // c.pdf lost two versions but is reported once.
  EXPECT_EQ(listener->told, (std::vector<std::string>{"a.md", "c.pdf"}));
}

// Deletes the versions below a folder except those below a spared one, and each deleted record
// takes its segment file along.
TEST_F(TextVersionTest, DeletingUnderThetrashKeepsWhatStayed) {
  Segments("r.pdf", "x.jsonl", {"x"});
  Segments("r.pdf", "y.jsonl", {"y"});
  Segments("r.pdf", "z.jsonl", {"z"});
  for (const auto& [path, file] : std::vector<std::pair<std::string, std::string>>{
           {".trash/a.pdf", "x.jsonl"}, {".trash/kept/b.pdf", "y.jsonl"}, {"book.pdf", "z.jsonl"}}) {
    // The same key serves all three because versions are kept per path. The trash files do not
    // exist in the vault and "h" is no real hash, yet the puts are recorded: being live is judged
    // only on reading.
    Put("r.pdf", TextPut{.path = path, .key = "k", .source = {}, .source_property = {}, .kind = TextKind("k"),
                         .input_hash = "h", .file = file});
  }
  ASSERT_TRUE(versions->DeleteUnder(ctx, vault.vault(), ".trash", {".trash/kept"}));
  EXPECT_TRUE(Recorded(".trash/a.pdf").empty());
  EXPECT_EQ(Recorded(".trash/kept/b.pdf").size(), 1u);
  EXPECT_EQ(Recorded("book.pdf").size(), 1u);
  EXPECT_FALSE(fs::exists(vault.Path(".quorl/r.pdf/x.jsonl")));
  EXPECT_TRUE(fs::exists(vault.Path(".quorl/r.pdf/y.jsonl")));
}

TEST_F(TextVersionTest, ASparedFolderKeepsItsOwnPathAndWhatLiesBelowButNotNamesSharingItsLetters) {
  Segments("r.pdf", "s.jsonl", {"s"});
  // Covers the ways a path can relate to the spared .trash/a: the path itself, one below it, two
  // that merely begin with the same letters, and one outside the trash.
  const std::vector<std::string> paths = {".trash/a", ".trash/a/b.pdf", ".trash/ab", ".trash/ab.pdf", "keep.pdf"};
  for (const auto& path : paths) {
    Put("r.pdf", TextPut{.path = path, .key = "k", .source = {}, .source_property = {}, .kind = TextKind("k"),
                         .input_hash = "h", .file = "s.jsonl"});
  }
  // A path is spared if it equals .trash/a or continues it with a slash. A bare prefix test would
  // wrongly keep .trash/ab and .trash/ab.pdf too.
  ASSERT_TRUE(versions->DeleteUnder(ctx, vault.vault(), ".trash", {".trash/a"}));
  EXPECT_EQ(Recorded(".trash/a").size(), 1u);
  EXPECT_EQ(Recorded(".trash/a/b.pdf").size(), 1u);
  EXPECT_TRUE(Recorded(".trash/ab").empty());
  EXPECT_TRUE(Recorded(".trash/ab.pdf").empty());
  EXPECT_EQ(Recorded("keep.pdf").size(), 1u);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::textversion
