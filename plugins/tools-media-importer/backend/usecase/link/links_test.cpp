// A link's text fetch through the host's own clients, served in memory by
// the fake host, with a downloader that answers what each test needs.
#include "tools-media-importer/backend/usecase/link/links.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/signal.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "shared/note/domain/note.h"
#include "tools-media-importer/backend/usecase/link/testing/memory_vault.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {
namespace {

namespace host = plugin::sdk::host;
namespace fakehost = plugin::sdk::testing::fakehost;
namespace fetch = domain::fetch;
using base::Context;

// The host lists tasks under this id, and a media address in a note begins with it, so both forms
// are built from the constant in the checks.
constexpr char kPlugin[] = "qx.quorl.tools.media.importer";
constexpr char kAddress[] = "https://example.com/a";

// Its answers are plain members, so a test can change them between two calls on the same Links. By
// default it refuses to copy and announces no size.
class TextFetcher final : public ports::Fetcher {
 public:
  // Set it before a text fetch can start, since calling an empty std::function throws. It runs on
  // the thread of the fetch, so counters it shares with background work have to be atomic.
  std::function<base::Result<fetch::Text>(const Context&)> text;
  // Copies: what the download writes, in pieces, and the extension it tells.
  bool copyable = false;
  // Handed out as the size in the metadata. With 0 a download over the limit is noticed only as
  // its bytes arrive.
  int64_t announced = 0;
  std::vector<std::string> pieces;
  std::string extension = ".mp4";
  std::function<void()> on_download;  // called as each download begins
  bool CanCopy(std::string_view) const override { return copyable; }
  base::Result<fetch::Copy> Download(const Context&, std::string_view, const fetch::Media&,
                                     const ports::OutputSink& sink) const override {
    // Runs before the first piece, so a test can hold a download open while nothing has been
    // written.
    if (on_download) on_download();
    // An error from the sink ends the download at that piece and is returned, which is how passing
    // the size limit reaches the caller.
    for (const auto& piece : pieces) QUORL_RETURN_IF_ERROR(sink(piece));
    return fetch::Copy{"video/mp4", extension};
  }
  // The records compared below hold this model as "pages ", trailing space included.
  fetch::Model GetDownloadModel(std::string_view) const override { return {"pages", "", "article"}; }
  base::Result<fetch::Metadata> GetMetadata(const Context&, std::string_view) const override {
    return fetch::Metadata{.Bytes = announced};
  }
  base::Result<fetch::Text> GetText(const Context& ctx, std::string_view, const fetch::PreferredCaptions&) const override {
    return text(ctx);
  }
};

// The note has no url: tests using it pass the address in the fixture's link, and FetchText works
// from that.
std::vector<base::testing::TreeEntry> OneNote() { return {base::testing::File("l.md", "---\ntype: link\n---\n")}; }

// Member order matters. The queue client is made from the fake, so the fake comes first; Links is
// declared after the things its callbacks and pointers refer to, so it is destroyed before them.
// The callbacks hold the fixture's own address, so it has to stay where it was built.
struct FetchFixture {
  fakehost::FakeHost fake;
  std::shared_ptr<TextFetcher> fetcher = std::make_shared<TextFetcher>();
  host::QueueClient queue = host::NewQueueClientOver(fake.NewInMemoryClient(), fake.BaseUrl(), "t");
  // The report callback appends without a lock. Where background work ran, read this only after
  // Close.
  std::vector<std::string> reports;
  fetch::Settings settings;
  std::atomic<int> settings_reads = 0;  // one a follower pass and one a text fetch
  testing::CountingEntropy entropy;
  base::testing::FakeClock clock;
  std::unique_ptr<Links> links;
  // The key is the hash of the address, as NewLink computes it, and the files of this link in the
  // plugin's store are named after it.
  Link link{shared::note::domain::VaultID("V1"), "l.md", kAddress, shared::note::domain::HashContent(kAddress), kAddress};

  explicit FetchFixture(std::vector<base::testing::TreeEntry> files = OneNote())
      : fake(fakehost::Options{.vaults = {{.id = "V1", .name = "One", .files = std::move(files)}},
                               .plugins = {{.token = "t", .id = kPlugin, .permissions = {"vault:read", "vault:write"}}}}) {
    auto http = fake.NewInMemoryClient();
    Host h;
    h.plugin_id = kPlugin;
    // Called with the vault to work in. The three clients share one in-memory connection but are
    // bound to that vault, so nothing depends on which vault is shown.
    h.open = [http, this](const std::string& vault) {
      const host::domain::VaultID id(vault);
      return OpenHostScope(host::NewClientOver(http, fake.BaseUrl(), "t").With(id),
                           host::NewStoreClientOver(http, fake.BaseUrl(), "t").With(id),
                           host::NewTextClientOver(http, fake.BaseUrl(), "t").With(id));
    };
    h.queue = &queue;
    h.entropy = &entropy;
    h.clock = &clock;
    h.report = [this](std::string_view what, const base::Error& err) {
      reports.push_back(std::string(what) + ": " + err.Message());
    };
    // Links gets this same fetcher on each call. Changing its members takes effect at once, while
    // putting another object into the fixture's pointer would not.
    auto f = fetcher;
    links = std::make_unique<Links>(std::move(h), [f] { return f; }, [this] {
      ++settings_reads;
      return settings;
    });
  }

  // A client of its own, so the tests see what the host holds and not what Links may remember.
  host::StoreClient Store() { return host::NewStoreClientOver(fake.NewInMemoryClient(), fake.BaseUrl(), "t").With(host::domain::VaultID("V1")); }
  // A failed read gives nullopt just as a missing file does, so an injected read failure has to be
  // cleared before absence is checked.
  std::optional<std::string> StoreFile(const std::string& name) {
    auto got = Store().Read(Context::Background(), name);
    return got ? std::optional(*got) : std::nullopt;
  }
};

// A fetch leaves three things: the text in a .jsonl file, the record in a .json file, and a
// version registered with the host that names the text file.
TEST(FetchText, WritesTheTextAndRecordAndRegistersTheVersion) {
  struct Case {
    std::string name;
    fetch::Text text;
    std::string kind;
    std::string whole;
  };
  // Prose is read back unchanged. Cues lose their times and each ends with a line break, so "one"
  // and "two" become "one\ntwo\n".
  const std::vector<Case> cases = {
      {"article", {.Producer = "article", .Prose = "Prose as it stands", .Title = "A page"}, "article",
       "Prose as it stands"},
      {"captions",
       {.Producer = "captions", .Cues = {{"one", 0, 1000}, {"two", 1000, 2500}}, .Title = "A video", .Length = 2500},
       "captions", "one\ntwo\n"},
  };
  for (const Case& c : cases) {
    FetchFixture f;
    f.fetcher->text = [&](const Context&) -> base::Result<fetch::Text> { return c.text; };
    ASSERT_TRUE(f.links->FetchText(Context::Background(), f.link)) << c.name;
    const std::string key = f.link.Key;
    auto record = f.StoreFile(key + ".json");
    ASSERT_TRUE(record) << c.name;
    // Compared as parsed JSON, so the order of keys and the spacing in the file do not matter.
    EXPECT_EQ(nlohmann::json::parse(*record),
              (nlohmann::json{{"address", kAddress}, {"title", c.text.Title}, {"producer", c.text.Producer},
                              {"downloader", "pages "}, {"kind", c.kind}}))
        << c.name;
    auto versions = f.fake.Texts().Versions("V1");
    ASSERT_EQ(versions.size(), 1u) << c.name;
    EXPECT_EQ(versions[0].path(), "l.md");
    EXPECT_EQ(versions[0].key(), key);
    EXPECT_EQ(versions[0].kind(), c.kind);
    EXPECT_EQ(versions[0].file(), key + ".jsonl");
    EXPECT_EQ(versions[0].source_property().key(), "url");
    EXPECT_EQ(versions[0].source_property().value(), kAddress);
    EXPECT_TRUE(f.fake.Queue().Tasks().empty()) << c.name;  // reported, then finished

    // Reads the text back through Links, which proves that the stored form can be turned into the
    // original words again.
    auto whole = f.links->ReadArticle(Context::Background(), f.link);
    ASSERT_TRUE(whole) << whole.error().Message();
    EXPECT_EQ(*whole, c.whole) << c.name;
    auto info = f.links->GetTextInfo(Context::Background(), f.link);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, std::pair(c.text.Title, c.text.Producer));
  }
}

// ErrNotPublished counts as a finished fetch with nothing to keep, while another error is returned
// and stays listed. Reading a link that has no text gives empty values, not an error.
TEST(FetchText, NothingPublishedWritesNothingAndAFailureStaysInTheTaskList) {
  FetchFixture f;
  f.fetcher->text = [](const Context&) -> base::Result<fetch::Text> { return base::Fail(fetch::ErrNotPublished()); };
  EXPECT_TRUE(f.links->FetchText(Context::Background(), f.link));
  EXPECT_FALSE(f.StoreFile(f.link.Key + ".json"));
  EXPECT_TRUE(f.fake.Texts().Versions("V1").empty());
  EXPECT_TRUE(f.fake.Queue().Tasks().empty());
  auto never = f.links->GetTextInfo(Context::Background(), f.link);
  ASSERT_TRUE(never);
  EXPECT_EQ(*never, std::pair(std::string(), std::string()));
  auto none = f.links->ReadArticle(Context::Background(), f.link);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");

  f.fetcher->text = [](const Context&) -> base::Result<fetch::Text> { return base::Fail(base::NewError("page down")); };
  auto failed = f.links->FetchText(Context::Background(), f.link);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "page down");
  auto tasks = f.fake.Queue().Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  // The task's name is made of the plugin id, "text", the vault and the note's path, so a later
  // fetch of the same note meets the same entry.
  EXPECT_EQ(tasks.begin()->first, std::string(kPlugin) + "/text:V1:l.md");
  EXPECT_EQ(tasks.begin()->second.error(), "page down");
  // The claim was given back: the next fetch runs.
  f.fetcher->text = [](const Context&) -> base::Result<fetch::Text> { return fetch::Text{.Prose = "x"}; };
  EXPECT_TRUE(f.links->FetchText(Context::Background(), f.link));
}

TEST(FetchText, ADamagedRecordIsReadAsMissingAndReplaced) {
  // In turn: no JSON, an empty file, JSON cut off midway, an array where an object belongs, and a
  // field of the wrong type. The last has a readable title, yet the info must come back empty: one
  // bad field discards the whole record.
  const std::vector<std::string> damaged = {"not json", "", R"({"address":"https://exam)", "[1,2]",
                                            R"({"address":5,"title":"old"})"};
  for (const std::string& bytes : damaged) {
    FetchFixture f;
    const std::string name = f.link.Key + ".json";
    ASSERT_TRUE(f.Store().Write(Context::Background(), name, bytes));
    auto before = f.links->GetTextInfo(Context::Background(), f.link);
    // Damage is not an error to the reader. If it were, the fetch that replaces the record could
    // not get past it.
    ASSERT_TRUE(before) << bytes << ": " << before.error().Message();
    EXPECT_EQ(*before, std::pair(std::string(), std::string())) << bytes;

    f.fetcher->text = [](const Context&) -> base::Result<fetch::Text> {
      return fetch::Text{.Producer = "article", .Prose = "x", .Title = "New"};
    };
    auto fetched = f.links->FetchText(Context::Background(), f.link);
    ASSERT_TRUE(fetched) << bytes << ": " << fetched.error().Message();
    auto record = f.StoreFile(name);
    ASSERT_TRUE(record) << bytes;
    EXPECT_EQ(nlohmann::json::parse(*record),
              (nlohmann::json{{"address", kAddress}, {"title", "New"}, {"producer", "article"},
                              {"downloader", "pages "}, {"kind", "article"}}))
        << bytes;
    EXPECT_TRUE(f.StoreFile(f.link.Key + ".jsonl")) << bytes;
    EXPECT_EQ(f.fake.Texts().Versions("V1").size(), 1u) << bytes;
    // The replacement stays in the plugin's store: the note is as it was.
    std::ifstream note(f.fake.VaultPath("V1") / "l.md");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "---\ntype: link\n---\n") << bytes;
  }
}

TEST(FetchText, AStoreThatCannotBeReadStopsTheFetchBeforeAnythingIsWritten) {
  FetchFixture f;
  // A store that fails differs from a damaged record: the fetch can't tell what is there, so it
  // has to stop and not overwrite.
  f.fake.Program("HostStoreService/ReadStoreFile", {.status = base::ErrorCode::kUnavailable, .message = "store down"});
  f.fetcher->text = [](const Context&) -> base::Result<fetch::Text> { return fetch::Text{.Prose = "x"}; };
  auto fetched = f.links->FetchText(Context::Background(), f.link);
  ASSERT_FALSE(fetched);
  // Only a part of the message is looked for, since the layers between may add words of their own.
  EXPECT_NE(fetched.error().Message().find("store down"), std::string::npos) << fetched.error().Message();
  // Must come before the checks below. With the failure still in place StoreFile would give
  // nullopt whatever the store held, and they would prove nothing.
  f.fake.ClearPrograms();
  EXPECT_FALSE(f.StoreFile(f.link.Key + ".jsonl"));
  EXPECT_FALSE(f.StoreFile(f.link.Key + ".json"));
  EXPECT_TRUE(f.fake.Texts().Versions("V1").empty());
}

TEST(FetchText, ASecondFetchOfTheSameLinkIsRefusedWithoutATask) {
  FetchFixture f;
  // "started" tells that the first fetch is inside the fetcher and holds its claim; "go" keeps it
  // there while the second one is tried.
  base::Signal started, go;
  f.fetcher->text = [&](const Context& ctx) -> base::Result<fetch::Text> {
    started.Fire();
    QUORL_RETURN_IF_ERROR(go.Wait(ctx));
    return fetch::Text{.Prose = "x"};
  };
  base::Result<void> first;
  std::thread t([&] { first = f.links->FetchText(Context::Background(), f.link); });
  // Without this wait the second call could claim the link first, and the thread's call would be
  // the one refused.
  ASSERT_TRUE(started.Wait(Context::Background()));
  auto second = f.links->FetchText(Context::Background(), f.link);
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), ErrAlreadyFetching()));
  // The one task belongs to the running fetch; the refused call added none.
  EXPECT_EQ(f.fake.Queue().Tasks().size(), 1u);
  go.Fire();
  // "first" is written by the thread, so it is read only after the join.
  t.join();
  EXPECT_TRUE(first);
}

TEST(StartTextFetch, CloseCancelsTheFetchAndWaitsForItWithoutAReport) {
  FetchFixture f;
  base::Signal started;
  // Written on the background thread and read after Close, which returns only once the fetch has
  // ended.
  base::Error seen;
  f.fetcher->text = [&](const Context& ctx) -> base::Result<fetch::Text> {
    started.Fire();
    ctx.Wait();  // only Close ends it: the caller's context is never cancelled
    seen = ctx.Err();
    return base::Fail(ctx.Err());
  };
  auto [caller, cancel] = base::WithCancel(Context::Background());
  ASSERT_TRUE(f.links->StartTextFetch(caller, f.link));
  cancel();  // the request's end does not stop the background fetch
  ASSERT_TRUE(started.Wait(Context::Background()));
  // The first fetch still holds the claim on this link, so a second start is refused.
  auto again = f.links->StartTextFetch(Context::Background(), f.link);
  EXPECT_FALSE(again);
  f.links->Close();
  EXPECT_TRUE(base::Is(seen, base::ErrCanceled()));
  // A cancelled fetch leaves neither a task nor a report, unlike a failed one, which stays listed.
  EXPECT_TRUE(f.fake.Queue().Tasks().empty());
  EXPECT_TRUE(f.reports.empty());
  f.links->Close();  // a second close does nothing
}

std::string LinkNoteOf(const std::string& url) { return "---\nid: x\ntype: link\nurl: " + url + "\n---\n"; }

TEST(FetchMissingTexts, FetchesTheLinkNotesThatLackTheTextOfTheirAddress) {
  FetchFixture f({base::testing::File("a.md", LinkNoteOf("https://example.com/a")),
                  base::testing::File("b.md", LinkNoteOf("https://example.com/b")),
                  base::testing::File("n.md", "---\ntype: note\n---\n")});
  // The types are set by hand and not read from the files. They decide which notes a review finds.
  f.fake.SetLookups("V1", fakehost::Lookups{.types = {{"a.md", "link"}, {"b.md", "link"}, {"n.md", "note"}}});
  // The count is checked right after each call, so a pass has to finish its fetches before it
  // returns.
  int fetches = 0;
  f.fetcher->text = [&](const Context&) -> base::Result<fetch::Text> {
    ++fetches;
    return fetch::Text{.Producer = "article", .Prose = "text"};
  };
  const Context ctx = Context::Background();

  // Off: nothing is fetched and the cursor is not touched.
  ASSERT_TRUE(f.links->FetchMissingTexts(ctx, false));
  EXPECT_EQ(fetches, 0);
  EXPECT_FALSE(f.StoreFile("links.cursor.json"));

  // On: no cursor yet, so every link note is reviewed.
  f.settings.IsTextDownloadAutomatic = true;
  ASSERT_TRUE(f.links->FetchMissingTexts(ctx, false));
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(f.fake.Texts().Versions("V1").size(), 2u);
  auto cursor = f.StoreFile("links.cursor.json");
  ASSERT_TRUE(cursor);
  const auto parsed = nlohmann::json::parse(*cursor);
  EXPECT_TRUE(parsed.contains("feedId") && parsed.contains("seq")) << *cursor;

  // A change of a note that has its text, of a note of another type and of
  // a vanished note fetch nothing and report nothing.
  f.fake.Feed().Record("V1", "a.md", "note.frontmatterChanged");
  f.fake.Feed().Record("V1", "n.md", "file.added");
  f.fake.Feed().Record("V1", "gone.md", "file.added");
  ASSERT_TRUE(f.links->FetchMissingTexts(ctx, false));
  EXPECT_EQ(fetches, 2);
  EXPECT_TRUE(f.reports.empty());

  // Its address edited, the note lacks the text of the new one; a page that
  // names it twice fetches it once.
  {
    // Writes to the disk directly, past the host. The pass learns of the edit from the feed
    // entries recorded next.
    std::ofstream out(f.fake.VaultPath("V1") / "a.md", std::ios::binary | std::ios::trunc);
    out << LinkNoteOf("https://example.com/other");
  }
  f.fake.Feed().Record("V1", "a.md", "note.frontmatterChanged");
  f.fake.Feed().Record("V1", "a.md", "note.frontmatterChanged");
  ASSERT_TRUE(f.links->FetchMissingTexts(ctx, false));
  // Two entries for a.md add one fetch to the earlier two: 2 + 1 = 3.
  EXPECT_EQ(fetches, 3);
}

TEST(FetchMissingTexts, TurningAutomaticDownloadOnReviewsEveryLinkNote) {
  FetchFixture f({base::testing::File("a.md", LinkNoteOf("https://example.com/a"))});
  f.fake.SetLookups("V1", fakehost::Lookups{.types = {{"a.md", "link"}}});
  std::atomic<int> fetches = 0;
  f.fetcher->text = [&](const Context&) -> base::Result<fetch::Text> {
    ++fetches;
    return base::Fail(fetch::ErrNotPublished());  // so every review fetches again
  };
  // A review looks the link notes up by type, and a pass that follows the cursor does not, so the
  // count of these requests is the count of reviews.
  auto reviews = [&] { return f.fake.Requests("HostVaultService/GetPathsOfType").size(); };
  f.settings.IsTextDownloadAutomatic = true;
  ASSERT_TRUE(f.links->FetchMissingTexts(Context::Background(), false));  // no cursor yet: a review
  ASSERT_TRUE(f.links->FetchMissingTexts(Context::Background(), false));  // the cursor holds: none
  EXPECT_EQ(reviews(), 1u);
  EXPECT_EQ(fetches, 1);

  // The first configuration asks for a plain pass; off, it does nothing.
  f.links->Configure([&] { f.settings.IsTextDownloadAutomatic = false; });
  // Off to on after an earlier configuration: the next pass reviews.
  f.links->Configure([&] { f.settings.IsTextDownloadAutomatic = true; });
  // One fetch came from the first review and one comes from the review after switching on. The
  // pass runs in the background, so the count is waited for.
  EXPECT_TRUE(base::testing::Eventually([&] { return fetches == 2; }));
  // Ends the background work, so the exact counts below can't change any more.
  f.links->Close();
  EXPECT_EQ(reviews(), 2u);
  EXPECT_TRUE(f.reports.empty());
}

TEST(StartMissingTextFetch, RequestsDuringAPassMakeExactlyOneMorePass) {
  FetchFixture f({base::testing::File("a.md", LinkNoteOf("https://example.com/a"))});
  f.fake.SetLookups("V1", fakehost::Lookups{.types = {{"a.md", "link"}}});
  f.settings.IsTextDownloadAutomatic = true;
  base::Signal started, go;
  std::atomic<int> fetches = 0;
  f.fetcher->text = [&](const Context& ctx) -> base::Result<fetch::Text> {
    // Only the first fetch is held; a later one would run straight through and show up in the
    // count.
    if (fetches++ == 0) {
      started.Fire();
      (void)go.Wait(ctx);
    }
    return base::Fail(fetch::ErrNotPublished());
  };
  // Settings are read once for a pass and once for a text fetch, so taking the fetches away leaves
  // the passes. During the held fetch that is 2 - 1 = 1, and after a second pass without a fetch 3
  // - 1 = 2.
  auto passes = [&] { return f.settings_reads - fetches; };
  f.links->StartMissingTextFetch(Context::Background(), false);
  ASSERT_TRUE(started.Wait(Context::Background()));
  // Three requests during the held pass are merged into a single follow-up. None may be lost, as
  // the running pass may already be beyond what they ask about.
  for (int i = 0; i < 3; ++i) f.links->StartMissingTextFetch(Context::Background(), false);
  EXPECT_EQ(passes(), 1);
  go.Fire();
  EXPECT_TRUE(base::testing::Eventually([&] { return passes() >= 2; }));
  // The wait above accepts two passes or more. Once Close has returned the number is final and can
  // be checked exactly.
  f.links->Close();
  EXPECT_EQ(passes(), 2);
  EXPECT_EQ(fetches, 1);  // the second pass found the cursor past the note
  EXPECT_TRUE(f.reports.empty());
}

TEST(FetchMissingTexts, EndsQuietlyWhenNoVaultIsShown) {
  FetchFixture f;
  // With no vault shown there is nothing to go through, and even a requested review then counts as
  // success.
  f.fake.Show("");
  f.settings.IsTextDownloadAutomatic = true;
  EXPECT_TRUE(f.links->FetchMissingTexts(Context::Background(), true));
}

TEST(CreateLinks, MakesEachNoteOnceDropsNonAddressesAndFetchesWhatItMade) {
  FetchFixture f({base::testing::File("old.md", LinkNoteOf("https://example.com/old"))});
  f.fake.SetLookups("V1", fakehost::Lookups{.types = {{"old.md", "link"}}});
  std::atomic<int> fetches = 0;
  f.fetcher->text = [&](const Context&) -> base::Result<fetch::Text> {
    ++fetches;
    return fetch::Text{.Prose = "x"};
  };
  // Six addresses give four paths. The ftp one is dropped, "new#again" is the same page as "new",
  // and "old" yields the path of the note that already has it. In a made name "://" turns into
  // "---" and "/" into "-".
  auto [paths, failed] = f.links->CreateLinks(
      Context::Background(), "In",
      {"https://example.com/new", "ftp://x", "https://example.com/new#again", "https://example.com/old",
       "https://example.com/b", "https://example.com/c"});
  // The fetches go on after CreateLinks has returned, so they are waited for before Close, which
  // would cancel them.
  EXPECT_TRUE(base::testing::Eventually([&] { return fetches == 3; }));
  f.links->Close();
  EXPECT_EQ(paths, (std::vector<std::string>{"In/https---example.com-new.md", "old.md", "In/https---example.com-b.md",
                                            "In/https---example.com-c.md"}));
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(fetches, 3);  // the made notes only, each once
}

// Counts what runs at once and the most that ever did.
struct InFlight {
  std::atomic<int> now = 0;
  std::atomic<int> most = 0;
  std::atomic<int> done = 0;
  void Enter() {
    // Uses the result of the increment itself. Reading "now" again could give a value already
    // lowered by another thread, and a peak would be missed.
    const int n = ++now;
    // Raises "most" to n unless another thread has stored as much. A failed exchange loads the
    // current value into m, so the test is made afresh: with n = 3 and m = 2, a thread that stores
    // 4 first ends the loop.
    for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
    }
  }
  void Leave() {
    // Lowered before "done" is raised, so once "done" has reached the full number nobody is
    // counted as inside.
    --now;
    ++done;
  }
};

TEST(CreateLinks, RunsAtMostFourFetchesAndOneCopyAtOnce) {
  FetchFixture f;
  InFlight texts, copies;
  // One gate for the texts and one for the copies, so either limit can be observed while its work
  // is held.
  base::Signal open, copy_open;
  f.fetcher->text = [&](const Context& ctx) -> base::Result<fetch::Text> {
    texts.Enter();
    (void)open.Wait(ctx);
    texts.Leave();
    return fetch::Text{.Prose = "x"};
  };
  f.fetcher->copyable = true;
  f.fetcher->pieces = {"media"};
  f.fetcher->on_download = [&] {
    copies.Enter();
    (void)copy_open.Wait(Context::Background());
    copies.Leave();
  };
  std::vector<std::string> addresses;
  // Seven is more than the four places, so some fetches are forced to wait.
  for (int i = 0; i < 7; ++i) addresses.push_back("https://example.com/n" + std::to_string(i));
  auto [paths, failed] = f.links->CreateLinks(Context::Background(), "", addresses);
  EXPECT_EQ(paths.size(), 7u);
  // Four fetches wait at the gate; the other three wait for a place.
  EXPECT_TRUE(base::testing::Eventually([&] { return texts.now == 4; }));
  // The gate stays open once fired, so the three fetches that get a place later pass it too.
  open.Fire();
  EXPECT_TRUE(base::testing::Eventually([&] { return copies.now == 1; }));
  // The held download waits on a context that is never cancelled, so this has to fire before
  // Close, which would otherwise wait for it forever.
  copy_open.Fire();
  EXPECT_TRUE(base::testing::Eventually([&] { return copies.done == 7; }));
  f.links->Close();
  // Four were seen at once above, so this shows that there were never more.
  EXPECT_EQ(texts.most, 4);
  EXPECT_EQ(texts.done, 7);
  EXPECT_EQ(copies.most, 1);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(f.reports.empty()) << f.reports.front();
}

// A failed listing fails the test here. Otherwise the empty result would look like a store without
// partial files.
std::vector<std::string> StoreNames(FetchFixture& f) {
  std::vector<std::string> names;
  auto files = f.Store().List(Context::Background());
  EXPECT_TRUE(files);
  if (files) {
    for (const auto& file : *files) names.push_back(file.Name);
  }
  return names;
}

TEST(Copy, WritesWithinTheLimitOrFailsAndLeavesNoPartialFile) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  const std::string mib(kMiB, 'x');
  struct Case {
    std::string name;
    int64_t limit;
    int64_t announced;
    std::vector<std::string> pieces;
    std::string extension;
    std::string error;  // empty: the copy is made
    // How many turns the copy asks of the queue. An announced size over the limit is refused
    // before a turn is asked for, so that case expects 0.
    size_t turns;
  };
  // The first copy has 300 + 1048576 + 1048583 = 2097459 bytes, under its limit of 4194304. The
  // third fills its 2 MiB exactly and fails on the one byte after. The last shows that a limit of
  // 0 does not refuse three bytes and that the extension is judged only after the download.
  const std::vector<Case> cases = {
      {"in pieces, the extension in capitals", 4 * kMiB, 0, {mib.substr(0, 300), mib, mib + mib.substr(0, 7)}, ".MP4",
       "", 1},
      {"announced too large", 2 * kMiB, 2 * kMiB + 1, {mib}, ".mp4",
       "the copy is larger than a copy may be: 2097153 bytes", 0},
      {"grows too large", 2 * kMiB, 0, {mib, mib, "x"}, ".mp4", "the copy is larger than a copy may be", 1},
      {"not a played file", 0, 0, {"abc"}, ".xyz", "a copy in a \".xyz\" file is not played", 1},
  };
  for (const Case& c : cases) {
    FetchFixture f;
    f.settings.CopyMaxSize = c.limit;
    f.fetcher->copyable = true;
    f.fetcher->announced = c.announced;
    f.fetcher->pieces = c.pieces;
    f.fetcher->extension = c.extension;
    auto copied = f.links->Copy(Context::Background(), "video", f.link);
    EXPECT_EQ(f.fake.Queue().Requests(), c.turns) << c.name;
    // Checked for successes and failures alike, as a download is first written under a name ending
    // in ".part".
    for (const auto& name : StoreNames(f)) EXPECT_FALSE(name.ends_with(".part")) << c.name << ": " << name;
    if (!c.error.empty()) {
      ASSERT_FALSE(copied) << c.name;
      EXPECT_EQ(copied.error().Message(), c.error) << c.name;
      // Tells the two size errors from the one about the extension, which begins with "a copy".
      if (c.error.starts_with("the copy")) {
        EXPECT_TRUE(base::Is(copied.error(), ErrCopyTooLarge())) << c.name;
      }
      EXPECT_EQ(f.fake.Queue().Tasks().size(), 1u) << c.name;  // the failure stays listed
      continue;
    }
    ASSERT_TRUE(copied) << c.name << ": " << copied.error().Message();
    std::string all;
    for (const auto& p : c.pieces) all += p;
    EXPECT_EQ(*copied, static_cast<int64_t>(all.size()));
    // The extension was told as ".MP4" but the file is named in small letters.
    auto file = f.StoreFile(f.link.Key + ".video.mp4");
    ASSERT_TRUE(file) << c.name;
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes.
    EXPECT_TRUE(*file == all) << c.name;
    auto note = f.fake.VaultPath("V1") / "l.md";
    std::ifstream in(note);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The copy is also written into the note, as a media property holding the plugin address of
    // the stored file.
    EXPECT_NE(text.find("media: plugin://" + std::string(kPlugin) + "/" + f.link.Key + ".video.mp4"),
              std::string::npos)
        << text;
  }
}

TEST(Copy, NothingToCopyIsRefusedWithoutATaskAndAnExistingCopyIsPublishedAgain) {
  FetchFixture f;
  auto refused = f.links->Copy(Context::Background(), "video", f.link);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrNotCopyable()));
  EXPECT_TRUE(f.fake.Queue().Tasks().empty());

  // The fetcher still refuses to copy, yet the call below succeeds: a stored copy is enough. It is
  // found in spite of its capital extension, and its five bytes are the size returned.
  ASSERT_TRUE(f.Store().Write(Context::Background(), f.link.Key + ".audio.OGG", "12345"));
  auto again = f.links->StartMediaCopy(Context::Background(), "audio", f.link);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->size, 5);
  EXPECT_FALSE(again->started);
  EXPECT_EQ(f.fake.Queue().Requests(), 0u);
}

TEST(DeleteCopy, KeepsACopyThatAnotherLinkNoteNames) {
  // Built from the hash because the fixture, and with it the link's key, does not exist yet.
  const std::string media = "media: plugin://" + std::string(kPlugin) + "/" +
                            shared::note::domain::HashContent(kAddress) + ".video.mp4\n";
  // Both notes hold the same address, so they share one key and one stored file.
  FetchFixture f({base::testing::File("l.md", "---\ntype: link\nurl: " + std::string(kAddress) + "\n" + media + "---\n"),
                  base::testing::File("other.md", "---\ntype: link\nurl: " + std::string(kAddress) + "\n" + media +
                                                    "---\n")});
  f.fake.SetLookups("V1", fakehost::Lookups{.types = {{"l.md", "link"}, {"other.md", "link"}}});
  const std::string copy = f.link.Key + ".video.mp4";
  ASSERT_TRUE(f.Store().Write(Context::Background(), copy, "bytes"));
  // Removes the property from l.md only. The file may go only when no other link note names it, or
  // that note would point at nothing.
  ASSERT_TRUE(f.links->DeleteCopy(Context::Background(), f.link));
  EXPECT_TRUE(f.StoreFile(copy));  // other.md still names it
  std::ifstream in(f.fake.VaultPath("V1") / "l.md");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("media:"), std::string::npos) << text;

  // Once no note names it, it goes.
  Link other = f.link;
  // The path alone decides which note is edited; the key, and so the file, stays the same.
  other.Path = "other.md";
  ASSERT_TRUE(f.links->DeleteCopy(Context::Background(), other));
  EXPECT_FALSE(f.StoreFile(copy));
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
