// The vault tools through their registry, as the host's tool bridge calls
// them, against the SDK's fake host serving the fixture vault in memory.
// The library and query tools run over an in-test fake of their ports.
#include "agents-tools-vault/backend/service/service.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents-tools-vault/backend/ports/ports.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostvault.pb.h"
#include "shared/note/domain/names.h"
#include "shared/note/markdown/parse.h"

namespace quorl::plugins::agents_tools_vault::backend::service {
namespace {

namespace fakehost = plugin::sdk::testing::fakehost;
namespace host = plugin::sdk::host;
namespace tools = plugin::sdk::tools;
using nlohmann::json;
using ::testing::HasSubstr;

// The position in this list matters as well as the names. The listing test compares the names to
// it in order, and two tests take library_query as Tools[9], the tenth entry here. A tool added
// before it shifts that index, and a tool added anywhere also needs an entry in ValidArguments.
const std::vector<std::string> kToolOrder = {
    "note_read",     "note_write",         "note_heading_list", "note_search",   "note_list",
    "note_title_list", "note_resolve",     "library_search",    "library_read",  "library_query",
    "library_query_results", "link_list",  "vault_get",         "vault_list",    "vault_problem_list",
    "file_read",     "file_create",        "note_rename",       "note_move",     "note_remove",
    "link_add",      "link_update",        "link_remove",       "vault_add",     "vault_rename",
    "vault_remove",  "vault_open"};

// Reads the bytes as they are, without newline translation, because fingerprints and sizes are
// compared with them. A file that cannot be opened reads as empty text, so a test that must tell
// missing from empty checks for existence itself.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only regular files are taken, so a folder without files leaves no trace in the vault. Paths are
// made relative to the fixture root and written with forward slashes, the form the tools answer
// in.
std::vector<base::testing::TreeEntry> FixtureFiles() {
  std::vector<base::testing::TreeEntry> out;
  const std::filesystem::path root(QUORL_VAULTTOOLS_FIXTURE);
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) found.push_back(e.path());
  }
  // Directory iteration has no fixed order. IndexOf appends to its name table in the order it gets
  // here, so the sort is what puts Archive/Plan.md before Projects/Plan.md under the name Plan.
  std::sort(found.begin(), found.end());
  for (const auto& p : found) out.push_back(base::testing::File(p.lexically_relative(root).generic_string(), ReadAll(p)));
  return out;
}

// What the host's index would answer for the fixture: titles, types and
// names of its notes, read with the note model.
fakehost::Lookups IndexOf(const std::vector<base::testing::TreeEntry>& files) {
  fakehost::Lookups lookups;
  for (const auto& f : files) {
    // Files such as big.txt and scan.bin get no index rows. They exist in the vault but are not
    // notes, which is why note_title_list reports big.txt as missing.
    if (!f.path.ends_with(".md")) continue;
    shared::note::domain::FileStat stat;
    stat.Path = f.path;
    auto note = shared::note::markdown::Parse(f.data, stat);
    v1::HostNoteRef ref;
    ref.set_path(f.path);
    // A note without a title of its own is indexed under its base name, so tests can expect a
    // title for every note.
    ref.set_title(note.Title.empty() ? shared::note::domain::Basename(f.path) : note.Title);
    ref.set_id(note.ID);
    lookups.notes[f.path] = ref;
    lookups.types[f.path] = note.Type.str();
    // The value is a placeholder, not the note's real front matter, but the row itself counts: the
    // note list tests add notes by such rows, and one of them adds a note by this row alone.
    lookups.frontmatter[f.path] = "{}";
    // Notes in different folders can share a base name and then share one row, in the order of the
    // files. That is how the tests get a name that fits two notes.
    lookups.named[shared::note::domain::Basename(f.path)].push_back(f.path);
  }
  return lookups;
}

// The text and search ports, answering from tables; records what it is asked.
class FakeLibrary final : public ports::LibraryPorts {
 public:
  // Kept apart from FakeLibrary because the tool set makes a new FakeLibrary each time it asks for
  // a vault's library. The test and all those objects share one State, so what one call records is
  // still there afterwards. The methods lock mu; the tests touch the fields directly between
  // calls.
  struct State {
    std::mutex mu;
    std::map<std::string, ports::TextListing> listings;
    std::map<std::string, std::vector<ports::TextPage>> pages;  // path -> pages in cursor order "", "1", ...
    std::vector<ports::SearchResult> results;
    std::vector<ports::SearchQuery> searched;
    // When set, decides what GetSearch answers; when empty, GetSearch reports a finished search
    // without results.
    std::function<base::Result<ports::SearchState>(const base::Context&, std::string_view)> get;
    // The wait as it reaches the port, after the tool has applied its own bounds, so a test can
    // see 45 seconds arrive as 20000 milliseconds.
    std::vector<std::chrono::milliseconds> waits;
    std::vector<int64_t> page_sizes;
    std::vector<std::string> removed;
    std::vector<std::string> started;
    // ListVersions and SearchText look at this; the methods that read text and those that start,
    // read or remove a query do not. Assigning an empty base::Error turns the failure off again.
    base::Error fail;  // when set, every listing, read and search fails with it
  };
  explicit FakeLibrary(std::shared_ptr<State> state) : s_(std::move(state)) {}

  // A path without a listing gives an empty one, not an error. That is the answer on which
  // library_read turns to the plain file, as with big.txt.
  base::Result<ports::TextListing> ListVersions(const base::Context&, std::string_view path) const override {
    std::lock_guard lock(s_->mu);
    if (s_->fail) return base::Fail(s_->fail);
    auto it = s_->listings.find(std::string(path));
    return it == s_->listings.end() ? ports::TextListing{} : it->second;
  }
  base::Result<ports::TextPage> ReadText(const base::Context&, std::string_view path, std::string_view,
                                         std::string_view cursor) const override {
    std::lock_guard lock(s_->mu);
    // Indexing the map adds an empty list for an unknown path, so the bounds check below then
    // fails even for the first page.
    const auto& pages = s_->pages[std::string(path)];
    // A cursor is the page's index written as text: empty means page 0 and "2" the third page.
    // SevenPages and the loop test set their NextCursor values to match this.
    const size_t at = cursor.empty() ? 0 : std::stoul(std::string(cursor));
    if (at >= pages.size()) return base::Fail(base::NewError("no such page"));
    return pages[at];
  }
  base::Result<ports::TextRange> ReadTextRange(const base::Context&, std::string_view path, std::string_view,
                                               int64_t start, int64_t length) const override {
    std::lock_guard lock(s_->mu);
    // The whole text laid end to end, cut to the range at segment bounds.
    std::vector<ports::TextSegment> all;
    for (const auto& page : s_->pages[std::string(path)]) all.insert(all.end(), page.Segments.begin(), page.Segments.end());
    int64_t size = 0;
    for (const auto& seg : all) size += static_cast<int64_t>(seg.Text.size());
    // A start past the end is moved to the end, which gives an empty range. The moved start is
    // also the one returned, so the answer can differ from what was asked.
    start = std::min(start, size);
    // A length of 0 means up to the end, and a longer length is cut there. With a size of 120,
    // start 20 and length 5 end at 25, while start 100 and length 50 end at 120.
    const int64_t end = (length == 0 || start + length > size) ? size : start + length;
    ports::TextRange out{{}, start, size};
    int64_t at = 0;
    for (const auto& seg : all) {
      const int64_t seg_end = at + static_cast<int64_t>(seg.Text.size());
      // The overlap of this segment, at bytes at to seg_end, with the range asked for. For the
      // range 20 to 40 over 20-byte pages, the first page gives from 20 and to 20 and is skipped,
      // and the second is taken whole. The strict comparison also drops segments without text,
      // such as page 4 of SevenPages.
      const int64_t from = std::max(at, start), to = std::min(seg_end, end);
      // Heading and selector stay with each piece, even a partly cut one, so the tool can still
      // say which page the bytes came from.
      if (from < to) out.Segments.push_back({seg.Text.substr(from - at, to - from), seg.Heading, seg.Selector});
      at = seg_end;
    }
    return out;
  }
  base::Result<std::vector<ports::SearchResult>> SearchText(const base::Context&,
                                                            const ports::SearchQuery& query) const override {
    std::lock_guard lock(s_->mu);
    // Recorded before the failure is returned, so a search that fails is counted too. The results
    // do not depend on the query; they are whatever the test put in the table.
    s_->searched.push_back(query);
    if (s_->fail) return base::Fail(s_->fail);
    return s_->results;
  }
  base::Result<std::string> StartSearch(const base::Context&, std::string_view query, ports::Priority,
                                        bool) const override {
    std::lock_guard lock(s_->mu);
    // Only records the query. Every search gets the identifier q1, which is what the tests look
    // for in later reads and removals.
    s_->started.emplace_back(query);
    return std::string("q1");
  }
  base::Result<ports::SearchState> GetSearch(const base::Context& ctx, std::string_view id,
                                             std::chrono::milliseconds wait, int64_t page_size,
                                             std::string_view) const override {
    // The function is copied under the lock and called after it is released. A test's function may
    // cancel the call or use the shared state, and the mutex is not recursive, so calling it with
    // the lock held could block the thread on itself.
    decltype(s_->get) get;
    {
      std::lock_guard lock(s_->mu);
      s_->waits.push_back(wait);
      s_->page_sizes.push_back(page_size);
      get = s_->get;
    }
    if (get) return get(ctx, id);
    ports::SearchState state;
    state.ID = std::string(id);
    state.Step = "done";
    return state;
  }
  base::Result<void> RemoveSearch(const base::Context& ctx, std::string_view id) const override {
    // An ended context makes the removal fail and leaves no record. A test that finds the
    // identifier in removed therefore also knows that the tool did not use the caller's cancelled
    // context to clean up.
    if (ctx.Done()) return base::Fail(ctx.Err());
    std::lock_guard lock(s_->mu);
    s_->removed.emplace_back(id);
    return base::Ok();
  }

 private:
  std::shared_ptr<State> s_;
};

class VaultToolsTest : public ::testing::Test {
 protected:
  // V1 holds the fixture and is the vault shown in the window; V2 is empty. The difference lets
  // tests tell the vault a call runs in from the one the window shows. Only V1 gets index lookups,
  // and V2 is expected to count zero notes.
  VaultToolsTest()
      : files_(FixtureFiles()),
        host_({.vaults = {{.id = "V1", .name = "One", .files = files_}, {.id = "V2", .name = "Two", .files = {}}},
               .shown = "V1"}) {
    host_.SetLookups("V1", IndexOf(files_));
    client_ = std::make_unique<host::Client>(host::NewClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1"));
  }

  // The registry as the running plugin builds it, with the fake library.
  std::shared_ptr<tools::Registry> Build(bool with_library = true, Lister lister = {}) {
    // Starts from the overload without text and search clients and then puts the fake library in
    // its place. The home folder given here is the one the vault_add test expects to be refused.
    auto set = std::make_shared<Tools>(NewTools(*client_, "/home/tester"));
    if (with_library) {
      // The lambda holds its own reference to the shared state, so a registry that keeps the tool
      // set can go on using it. It ignores the vault, so every vault answers from the same tables.
      set->library = [state = library_](const domain::VaultID&) { return std::make_unique<FakeLibrary>(state); };
    }
    set->lister = std::move(lister);
    // The functions are listed here, before the registry exists, as the plugin does at start. A
    // lister given by a test has therefore run once by the time Build returns, and failures are
    // collected in warnings_.
    set->functions = ListFunctions(base::Context::Background(), set->lister, [this](const base::Error& err) {
      warnings_.push_back(err.Message());
    });
    auto registry = Registry(std::move(set));
    EXPECT_TRUE(registry) << registry.error().Message();
    return *registry;
  }

  tools::CallResult Invoke(const std::string& name, const json& args, const std::string& vault = "V1",
                           const base::Context& ctx = base::Context::Background()) {
    // The registry is made at the first call and then reused. A test that needs another tool set
    // assigns registry_ before its first call, as the test without text ports does.
    if (!registry_) registry_ = Build();
    auto response = registry_->InvokeTool(ctx, {.Name = name, .Arguments = args.dump(), .Context = {}, .VaultID = vault,
                                                .ConnectionID = ""});
    EXPECT_TRUE(response) << name;
    // Two kinds of failure are kept apart: an error of the bridge itself fails the test here,
    // while a refusal by the tool is a normal response whose result has IsError set. Ok and Failed
    // look only at the second kind.
    EXPECT_EQ(response->Error, tools::ErrorCode::kNone) << name;
    return response->Result.value_or(tools::CallResult{});
  }

  // The structured answer of a call that must succeed.
  json Ok(const std::string& name, const json& args, const std::string& vault = "V1") {
    auto result = Invoke(name, args, vault);
    EXPECT_FALSE(result.IsError) << name << ": " << result.Text;
    // Gives a null value when the call failed or had no structured answer. Parsing empty text
    // would throw and hide the failure already reported above.
    if (result.IsError || result.Structured.empty()) return json();
    return json::parse(result.Structured);
  }

  // The error text of a call that must fail.
  std::string Failed(const std::string& name, const json& args, const std::string& vault = "V1") {
    auto result = Invoke(name, args, vault);
    EXPECT_TRUE(result.IsError) << name << " answered " << result.Structured;
    return result.Text;
  }

  size_t Requests(std::string_view procedure) { return host_.Requests(procedure).size(); }
  // Reads the vault's folder directly and not through a tool, so it shows what was really written.
  // A missing file reads as empty text here.
  std::string OnDisk(const std::string& path) { return ReadAll(host_.VaultPath("V1") / path); }

  // The order of these members matters. host_ is constructed from files_, so files_ comes first,
  // and destruction runs backwards, so the registry and the client go before the host they talk
  // to.
  std::vector<base::testing::TreeEntry> files_;
  fakehost::FakeHost host_;
  std::unique_ptr<host::Client> client_;
  std::shared_ptr<FakeLibrary::State> library_ = std::make_shared<FakeLibrary::State>();
  std::shared_ptr<tools::Registry> registry_;
  std::vector<std::string> warnings_;
};

// ---- The tool set ----

TEST_F(VaultToolsTest, ListsTheToolsInRegistryOrderWithTheirDeclarations) {
  auto listing = Build()->ListTools(base::Context::Background());
  ASSERT_TRUE(listing);
  std::vector<std::string> names;
  for (const auto& t : listing->Tools) names.push_back(t.Name);
  EXPECT_EQ(names, kToolOrder);
  // Every tool not named here must declare itself read-only, so a new writing tool has to be added
  // to this set as well.
  const std::set<std::string> writers = {"note_write", "file_create", "note_rename", "note_move", "note_remove",
                                         "link_add",   "link_update", "link_remove", "vault_add", "vault_rename",
                                         "vault_remove", "vault_open"};
  for (const auto& t : listing->Tools) {
    EXPECT_EQ(t.Effect, writers.contains(t.Name) ? tools::Effect::kReadWrite : tools::Effect::kReadOnly) << t.Name;
    // Empty unless one of the rules below applies. The note, file and link tools need no grant,
    // nor do vault_get, vault_list and vault_problem_list; only the four tools that change or open
    // vaults need vault:manage.
    std::vector<std::string> wanted;
    if (t.Name.starts_with("library_")) wanted = {"index:read"};
    if (t.Name == "vault_add" || t.Name == "vault_rename" || t.Name == "vault_remove" || t.Name == "vault_open") {
      wanted = {"vault:manage"};
    }
    EXPECT_EQ(t.Requires, wanted) << t.Name;
    EXPECT_FALSE(t.Title.empty()) << t.Name;
    EXPECT_FALSE(t.OutputSchema.empty()) << t.Name;
  }
}

TEST_F(VaultToolsTest, TheSchemasAreThoseOfTheGoldenFile) {
  auto listing = Build()->ListTools(base::Context::Background());
  ASSERT_TRUE(listing);
  // The published text itself, keys in their published order.
  std::string schemas;
  for (const auto& t : listing->Tools) {
    schemas += t.Name + " input " + t.InputSchema + "\n" + t.Name + " output " + t.OutputSchema + "\n";
  }
  const std::filesystem::path golden = std::filesystem::path(QUORL_VAULTTOOLS_GOLDEN) / "schemas.txt";
  // With the variable set, the new text is written first and then compared with itself, so such a
  // run always agrees; the change shows in the golden file's diff. The temporary stream closes at
  // the end of this statement, so the file is complete before it is read back.
  if (std::getenv("QUORL_UPDATE_GOLDEN")) std::ofstream(golden) << schemas;
  // Checked first because ReadAll gives empty text for a missing file, and the comparison would
  // then print every schema as a difference.
  ASSERT_TRUE(std::filesystem::exists(golden));
  EXPECT_EQ(schemas, ReadAll(golden)) << "run with QUORL_UPDATE_GOLDEN=1 to take the new schemas";
}

// Arguments each tool accepts, so that only the missing vault is wrong.
std::map<std::string, json> ValidArguments() {
  // Has the form of a fingerprint without belonging to a note. A short value such as "abc" would
  // be refused for its format, and the test could no longer tell that refusal from the one about
  // the vault.
  const std::string f(64, 'a');
  const json link = {{"from", "a.md"}, {"fingerprint", f}, {"address", "b"}, {"role", "ref"}};
  return {
      {"note_read", {{"path", "a.md"}}},
      {"note_write", {{"path", "a.md"}, {"text", "x"}, {"fingerprint", f}}},
      {"note_heading_list", {{"path", "a.md"}}},
      {"note_search", {{"query", "tide"}}},
      {"note_list", json::object()},
      {"note_title_list", {{"paths", {"a.md"}}}},
      {"note_resolve", {{"name", "a"}}},
      {"library_search", {{"query", "tide"}}},
      {"library_read", {{"path", "a.pdf"}}},
      {"library_query", {{"query", "words(\"x\")"}}},
      {"library_query_results", {{"id", "q1"}}},
      {"link_list", {{"path", "a.md"}}},
      {"vault_get", json::object()},
      {"vault_list", json::object()},
      {"vault_problem_list", json::object()},
      {"file_read", {{"path", "a.txt"}}},
      {"file_create", {{"path", "a.txt"}, {"text", "x"}}},
      {"note_rename", {{"path", "a.md"}, {"title", "B"}}},
      {"note_move", {{"paths", {"a.md"}}, {"folder", "x"}}},
      {"note_remove", {{"paths", {"a.md"}}}},
      {"link_add", {{"links", json::array({link})}}},
      {"link_update", {{"from", "a.md"}, {"address", "b"}, {"fingerprint", f}, {"label", "l"}}},
      {"link_remove", {{"from", "a.md"}, {"address", "b"}, {"fingerprint", f}}},
      {"vault_add", {{"path", "/srv/vaults/new"}}},
      {"vault_rename", {{"vault", "Two"}, {"name", "Zwei"}}},
      {"vault_remove", {{"vault", "Two"}}},
      {"vault_open", {{"vault", "Two"}}},
  };
}

TEST_F(VaultToolsTest, EveryToolRefusesACallThatNamesNoVaultWithoutAskingTheHost) {
  const auto valid = ValidArguments();
  // Equal size together with the lookup of each name in the loop means the two lists hold exactly
  // the same tools. Without it, an entry for a tool that no longer exists would go unnoticed.
  ASSERT_EQ(valid.size(), kToolOrder.size());
  for (const auto& name : kToolOrder) {
    ASSERT_TRUE(valid.contains(name)) << name;
    EXPECT_EQ(Failed(name, valid.at(name), ""), name + ": the call names no vault");
  }
  // The refusal must come before any request goes out. The text after the assertion is evaluated
  // only when it fails, so front() is not reached on an empty list.
  EXPECT_TRUE(host_.Requests().empty()) << host_.Requests().front().procedure;
  EXPECT_TRUE(library_->searched.empty() && library_->started.empty());
}

TEST_F(VaultToolsTest, AStartWithoutTheSearchFunctionsWarnsOnceAndListsEveryTool) {
  // The lister fails at start, when Build calls it, and again at the listing below. Only the first
  // failure goes to warn, so one warning is expected in all.
  auto registry = Build(true, [](const base::Context&) -> base::Result<ports::SearchFunctions> {
    return base::Fail(base::NewError("host: rejected with code unavailable"));
  });
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "list the functions of the search language: host: rejected with code unavailable");
  auto listing = registry->ListTools(base::Context::Background());
  ASSERT_EQ(listing->Tools.size(), 27u);
  // The listing keeps the description made at start, the base text alone.
  EXPECT_TRUE(listing->Tools[9].Description.ends_with("the line and column of each problem."));
}

TEST_F(VaultToolsTest, TheQueryDescriptionIsRebuiltFromTheFunctionsAtEachListing) {
  // Counts the calls of the lister: the first comes from Build and the second from ListTools. The
  // stage top is added only from the second on, so finding it in the description proves that the
  // text was made anew and not kept from start.
  int listed = 0;
  auto registry = Build(true, [&](const base::Context&) -> base::Result<ports::SearchFunctions> {
    ++listed;
    ports::SearchFunctions f;
    f.Functions.push_back({"words", "function", "", {"words(text)"}, "", "passages holding the words.", "words(\"x\")"});
    if (listed > 1) f.Functions.push_back({"top", "stage", "", {"top(n)"}, "", "the first n.", ".top(3)"});
    return f;
  });
  auto first = registry->ListTools(base::Context::Background());
  const std::string& text = first->Tools[9].Description;
  EXPECT_THAT(text, HasSubstr("\nFunctions and variables:\n- words(text): passages holding the words. Example: words(\"x\")\nStages:\n- top(n): the first n. Example: .top(3)"));
  // One call at start and one for the listing. A higher number would mean that a single listing
  // asks the host more than once.
  EXPECT_EQ(listed, 2);
}

// ---- Notes ----

TEST_F(VaultToolsTest, NoteReadResolvesThePathAndAnswersTheFingerprint) {
  struct Case {
    std::string given, path;
  };
  const Case cases[] = {
      {"Topic", "Notes/Topic.md"},
      {"  Notes/Topic.md  ", "Notes/Topic.md"},
      // Two notes share the name: the first in path order.
      {"Plan", "Archive/Plan.md"},
      // No note has the name, but the path with ".md" exists.
      {"Sea/Currents", "Sea/Currents.md"},
  };
  // The answer must name the path that was found and not the text that was given. Later calls need
  // that path, and the fingerprint is checked against the file at it.
  for (const Case& c : cases) {
    json out = Ok("note_read", {{"path", c.given}});
    EXPECT_EQ(out["path"], c.path) << c.given;
    EXPECT_EQ(out["fingerprint"], shared::note::domain::HashContent(OnDisk(c.path))) << c.given;
  }
  json topic = Ok("note_read", {{"path", "Topic"}});
  EXPECT_EQ(topic["title"], "Topic");
  // The body leaves out the front matter, which comes back parsed in a field of its own. The
  // fingerprint still covers the whole file as it is on disk, so hashing the body alone does not
  // give it.
  EXPECT_EQ(topic["body"], "# Topic\n\nThe topic note.\n");
  EXPECT_EQ(topic["frontmatter"], json({{"tags", {"sea", "tide"}}, {"title", "Topic"}}));
  EXPECT_FALSE(Ok("note_read", {{"path", "Sea/Currents.md"}}).contains("frontmatter"));
  // "Topic" is found as a name in any folder, but "Topic.md" is taken as a path from the vault
  // root, where no such file exists.
  EXPECT_THAT(Failed("note_read", {{"path", "Topic.md"}}), HasSubstr("note_read: Topic.md cannot be read: "));
  EXPECT_EQ(Failed("note_read", {{"path", "  "}}), "note_read: path is required");
}

TEST_F(VaultToolsTest, NoteWriteNeedsTheFingerprintOfTheNoteItChanges) {
  json read = Ok("note_read", {{"path", "Notes/a.md"}});
  // The usual order of a change: read, then write with the fingerprint from that read. The answer
  // carries the fingerprint of the new text, so a further write needs no second read. "new text\n"
  // is 9 bytes.
  json written = Ok("note_write", {{"path", "Notes/a.md"}, {"text", "new text\n"}, {"fingerprint", read["fingerprint"]}});
  EXPECT_EQ(written["path"], "Notes/a.md");
  EXPECT_EQ(written["bytes"], 9);
  EXPECT_EQ(written["fingerprint"], shared::note::domain::HashContent("new text\n"));
  EXPECT_EQ(OnDisk("Notes/a.md"), "new text\n");

  // The old fingerprint is stale now; nothing is written.
  EXPECT_EQ(Failed("note_write", {{"path", "Notes/a.md"}, {"text", "lost"}, {"fingerprint", read["fingerprint"]}}),
            "note_write: Notes/a.md changed since note_read returned the fingerprint; read it again: the note changed "
            "since it was read");
  EXPECT_EQ(OnDisk("Notes/a.md"), "new text\n");
  // A malformed fingerprint gets its own message, apart from the one for a stale one, since
  // reading the note again would not be the remedy.
  EXPECT_EQ(Failed("note_write", {{"path", "Notes/a.md"}, {"text", "x"}, {"fingerprint", "abc"}}),
            "note_write: invalid fingerprint format: \"abc\"");
  // Without a fingerprint only a new note is written.
  EXPECT_EQ(Failed("note_write", {{"path", "Notes/a"}, {"text", "overwritten"}}),
            "note_write: Notes/a.md already exists: read the note first and send its fingerprint");
  EXPECT_EQ(OnDisk("Notes/a.md"), "new text\n");
  // Text that is left out and text that is null are both refused, so a forgotten argument cannot
  // create an empty note. An empty string is allowed, as the next test shows.
  EXPECT_EQ(Failed("note_write", {{"path", "Notes/b.md"}}), "note_write: text is required");
  EXPECT_EQ(Failed("note_write", {{"path", "Notes/b.md"}, {"text", nullptr}}), "note_write: text is required");
}

TEST_F(VaultToolsTest, NoteWriteCreatesANewNoteAndIndexesIt) {
  // The missing ".md" is added and the folder is made. The path is taken literally: notes named
  // Plan exist in two other folders, and neither is chosen.
  json out = Ok("note_write", {{"path", "Ideas/Plan"}, {"text", ""}});
  EXPECT_EQ(out["path"], "Ideas/Plan.md");
  EXPECT_EQ(out["bytes"], 0);
  EXPECT_EQ(out["fingerprint"], shared::note::domain::HashContent(""));
  EXPECT_TRUE(std::filesystem::exists(host_.VaultPath("V1") / "Ideas/Plan.md"));
  // The write is followed by one scan request that names the new file, so the index learns of the
  // note at once. The count is taken before the second write below, which would add its own.
  auto scans = host_.Sent<v1::ScanFilesRequest>("HostVaultService/ScanFiles");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].paths(0), "Ideas/Plan.md");
  // "Topic" is written at the root, even though a note named Topic lives in a folder.
  EXPECT_EQ(Ok("note_write", {{"path", "Topic"}, {"text", "root"}})["path"], "Topic.md");
}

TEST_F(VaultToolsTest, WritingToolsRefuseTheVaultsOwnFoldersAndOutsideBeforeAnyHostCall) {
  // Each call has one fault: a folder the vault keeps for itself, an absolute path or a path that
  // leaves the vault. "a/../../b.txt" starts inside and ends outside, so looking at its beginning
  // is not enough. The last call mixes a good path with a bad one and must be refused as a whole.
  const std::pair<std::string, json> calls[] = {
      {"note_write", {{"path", ".quorl/settings"}, {"text", "x"}}},
      {"note_write", {{"path", "../outside"}, {"text", "x"}}},
      {"note_write", {{"path", "/etc/x"}, {"text", "x"}}},
      {"file_create", {{"path", ".trash/a.md"}, {"text", "x"}}},
      {"file_create", {{"path", "a/../../b.txt"}, {"text", "x"}}},
      {"note_rename", {{"path", ".quorl/a.md"}, {"title", "B"}}},
      {"note_move", {{"paths", {"Notes/a.md"}}, {"folder", ".trash"}}},
      {"note_move", {{"paths", {"../a.md"}}, {"folder", "/"}}},
      {"note_remove", {{"paths", {"Notes/a.md", ".quorl/index.db"}}}},
  };
  for (const auto& [name, args] : calls) EXPECT_TRUE(Invoke(name, args).IsError) << name << " " << args.dump();
  EXPECT_TRUE(host_.Requests().empty()) << host_.Requests().front().procedure;
  // This note is named in one of the move calls and in the remove call, each time beside something
  // forbidden, so it shows that no part of a refused call was carried out.
  EXPECT_TRUE(std::filesystem::exists(host_.VaultPath("V1") / "Notes/a.md"));
}

TEST_F(VaultToolsTest, NoteHeadingListCountsLinesFromOneAndSkipsFences) {
  json out = Ok("note_heading_list", {{"path", "Outline"}});
  EXPECT_EQ(out["path"], "Outline.md");
  EXPECT_EQ(out["headings"], json::parse(R"([{"level":1,"text":"Outline","line":1,"start":0},
    {"level":2,"text":"First part","line":5,"start":19},{"level":3,"text":"Deeper","line":11,"start":59}])"));
  EXPECT_EQ(Ok("note_heading_list", {{"path", "Sea/Currents.md"}})["headings"], json::array());
}

TEST_F(VaultToolsTest, NoteSearchScoresAndOrders) {
  json out = Ok("note_search", {{"query", "tide"}});
  ASSERT_TRUE(out["matches"].is_array());
  const json& best = out["matches"][0];
  EXPECT_EQ(best["path"], "Sea/tide.md");
  EXPECT_EQ(best["title"], "Tide tables");
  EXPECT_EQ(best["score"], 240);
  EXPECT_EQ(best["snippet"], "The tide turns at noon.");
  EXPECT_EQ(best["line"], 2);
  // Notes of another type are left out; the order is by score, then path.
  std::vector<std::string> paths;
  for (const auto& m : out["matches"]) paths.push_back(m["path"]);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "Decks/Spanish.md"), 0);
  for (size_t i = 1; i < out["matches"].size(); ++i) {
    const json &a = out["matches"][i - 1], &b = out["matches"][i];
    // Equal scores fall back to the path, which makes the order complete. Without that second key,
    // two equal notes could change places between calls.
    EXPECT_TRUE(a["score"] > b["score"] || (a["score"] == b["score"] && a["path"] < b["path"])) << a << b;
  }
  EXPECT_EQ(out["total"], out["matches"].size());

  json blank = Ok("note_search", {{"query", "  "}});
  EXPECT_EQ(blank["matches"], json::array());
  EXPECT_EQ(blank["total"], 0);
  // A search that finds nothing answers null for matches, while a blank query above answers an
  // empty list. Both have a total of 0, so total is the field to test.
  json none = Ok("note_search", {{"query", "zzzz-nothing"}});
  EXPECT_TRUE(none["matches"].is_null());
  EXPECT_EQ(none["total"], 0);
}

TEST_F(VaultToolsTest, NoteSearchLimits) {
  // The letter e is in every note of the fixture.
  const std::pair<int, size_t> cases[] = {{0, 20}, {1000, 100}, {3, 3}, {-4, 20}};
  // Zero and negative limits mean the default of 20, and 1000 is lowered to 100 without an error.
  // note_list differs: it refuses limits out of range.
  for (const auto& [limit, most] : cases) {
    json out = Ok("note_search", {{"query", "e"}, {"limit", limit}});
    EXPECT_LE(out["matches"].size(), most) << limit;
    // The total counts all matches and not just those returned, so the list holds the smaller of
    // the total and the limit.
    EXPECT_EQ(out["matches"].size(), std::min<size_t>(most, out["total"].get<size_t>())) << limit;
  }
}

TEST_F(VaultToolsTest, NoteSearchAnswersTheSameWhateverOrderTheReadsFinishIn) {
  json first = Ok("note_search", {{"query", "note"}, {"limit", 100}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ok("note_search", {{"query", "note"}, {"limit", 100}}), first);
  // One unreadable note loses its text score only.
  host_.Program("HostVaultService/ReadFile", {.code = v1::HOST_VAULT_ERROR_CODE_UNREADABLE, .times = 1});
  // Which note meets the failed read is not fixed. If it matched by its text alone it drops out
  // and the total falls by one; if its name or title matches too, it stays with a lower score. The
  // expectation below accepts both.
  json later = Ok("note_search", {{"query", "note"}, {"limit", 100}});
  EXPECT_EQ(later["matches"].size(), first["matches"].size() - (later["total"] < first["total"] ? 1 : 0));
}

TEST_F(VaultToolsTest, NoteListPagesAFolder) {
  json out = Ok("note_list", {{"folder", "/Notes/"}});
  std::vector<std::string> paths;
  for (const auto& n : out["notes"]) paths.push_back(n["path"]);
  // Slashes around the folder are ignored and subfolders are included. Capitals sort before small
  // letters, so Topic.md comes before a.md.
  EXPECT_EQ(paths, (std::vector<std::string>{"Notes/Topic.md", "Notes/a.md", "Notes/sub/b.md"}));
  EXPECT_EQ(out["notes"][1]["title"], "Alpha");
  EXPECT_FALSE(out.contains("nextOffset"));

  json page = Ok("note_list", {{"limit", 2}, {"offset", 1}});
  EXPECT_EQ(page["notes"].size(), 2u);
  // The next offset is the offset plus the notes returned, here 1 + 2. The field is left out on
  // the last page and beyond it, which is how a caller knows to stop.
  EXPECT_EQ(page["nextOffset"], 3);
  json beyond = Ok("note_list", {{"offset", 1000}});
  EXPECT_EQ(beyond["notes"], json::array());
  EXPECT_FALSE(beyond.contains("nextOffset"));
  EXPECT_EQ(beyond["total"], page["total"]);

  EXPECT_EQ(Failed("note_list", {{"limit", 501}}), "note_list: limit 501 is above the maximum of 500");
  // Both values are wrong here, and the message names the limit, so the limit is checked first.
  EXPECT_EQ(Failed("note_list", {{"limit", -1}, {"offset", -1}}), "note_list: limit must not be negative");
  EXPECT_EQ(Failed("note_list", {{"offset", -1}}), "note_list: offset must not be negative");
}

TEST_F(VaultToolsTest, NoteListComparesFolderPrefixesInNormalFormC) {
  // "é" written decomposed in the folder given, composed in the vault.
  auto lookups = IndexOf(files_);
  // Only this row is added, and it is enough for the note to be listed. The name uses the single
  // character é, while the folder below is written as e followed by a combining accent, which is a
  // different byte sequence.
  lookups.frontmatter["Caf\u00e9/menu.md"] = "{}";
  host_.SetLookups("V1", lookups);
  json out = Ok("note_list", {{"folder", "Cafe\u0301"}});
  ASSERT_EQ(out["notes"].size(), 1u);
  EXPECT_EQ(out["notes"][0]["path"], "Caf\u00e9/menu.md");
}

TEST_F(VaultToolsTest, NoteTitleListAndResolve) {
  json out = Ok("note_title_list", {{"paths", {"Notes/a.md", "big.txt", "Notes/a.md"}}});
  // Three paths give two notes and one missing path. Notes/a.md is given twice and answered twice,
  // so repeated paths are not merged.
  EXPECT_EQ(out["notes"].size(), 2u);
  EXPECT_EQ(out["notes"][0]["title"], "Alpha");
  EXPECT_EQ(out["missingPaths"], json({"big.txt"}));
  json none = Ok("note_title_list", {{"paths", json::array()}});
  EXPECT_EQ(none, json({{"notes", json::array()}, {"missingPaths", json::array()}}));
  EXPECT_EQ(Failed("note_title_list", {{"paths", std::vector<std::string>(51, "a.md")}}),
            "note_title_list: 51 paths given, at most 50 are allowed");

  EXPECT_EQ(Ok("note_resolve", {{"name", "Plan"}})["paths"], json({"Archive/Plan.md", "Projects/Plan.md"}));
  // An unknown name is a normal answer with an empty list; only a blank name is an error.
  EXPECT_EQ(Ok("note_resolve", {{"name", "Nobody"}})["paths"], json::array());
  EXPECT_EQ(Failed("note_resolve", {{"name", " "}}), "note_resolve: name is required");
}

TEST_F(VaultToolsTest, NoteWriteReportsAFailedIndexingAfterTheWrite) {
  // Makes the scan that follows the write fail. The tool reports an error although the note is on
  // disk, so a caller that simply sends the same call again is told that the note already exists.
  host_.Program("HostVaultService/ScanFiles", {.status = base::ErrorCode::kUnavailable, .message = "index busy"});
  const std::string text = Failed("note_write", {{"path", "Fresh.md"}, {"text", "kept"}});
  EXPECT_THAT(text, HasSubstr("note_write: Fresh.md cannot be indexed: "));
  // The note was written all the same.
  EXPECT_EQ(OnDisk("Fresh.md"), "kept");
}

TEST_F(VaultToolsTest, NoteSearchSearchesNotesOfEveryType) {
  // No note has the default type: each names its own, as most notes of a
  // real vault do.
  auto lookups = IndexOf(files_);
  for (auto& [path, type] : lookups.types) type = "daily";
  host_.SetLookups("V1", lookups);
  json out = Ok("note_search", {{"query", "tide"}});
  ASSERT_TRUE(out["matches"].is_array()) << out.dump();
  EXPECT_EQ(out["matches"][0]["path"], "Sea/tide.md");
  // The tool must not ask the host for the notes of one type, since such a request would miss
  // every note changed above.
  EXPECT_EQ(Requests("HostVaultService/GetPathsOfType"), 0u);
}

TEST_F(VaultToolsTest, NoteListAndTheNoteCountTakeNotesOfEveryType) {
  // Notes that each name their own type, more of them than the host
  // answers in one page of its note list.
  fakehost::Lookups lookups;
  const std::vector<std::string> types = {"daily", "recipe", "", "note"};
  std::vector<std::string> paths;
  for (int i = 0; i < 1203; ++i) {
    // The four digits with leading zeros make the sorted order of the paths the same as the order
    // they are made in, so paths[0] and paths.back() can be compared with the ends of the listing.
    const std::string path = base::Sprintf("Many/%04d.md", i);
    paths.push_back(path);
    // Goes round the four types, the empty one among them, so a listing that filters by any single
    // type would return about a quarter of the notes.
    lookups.types[path] = types[static_cast<size_t>(i) % types.size()];
    lookups.frontmatter[path] = "{}";
  }
  host_.SetLookups("V1", lookups);

  json first = Ok("note_list", {{"limit", 500}});
  EXPECT_EQ(first["total"], paths.size());
  ASSERT_EQ(first["notes"].size(), 500u);
  EXPECT_EQ(first["notes"][0]["path"], paths[0]);
  // Offset 1200 of 1203 leaves the notes numbered 1200 to 1202. The page is shorter than its limit
  // and carries no next offset.
  json last = Ok("note_list", {{"limit", 500}, {"offset", 1200}});
  ASSERT_EQ(last["notes"].size(), 3u);
  EXPECT_EQ(last["notes"][2]["path"], paths.back());
  EXPECT_FALSE(last.contains("nextOffset"));

  EXPECT_EQ(Ok("vault_get", json::object())["noteCount"], paths.size());
  EXPECT_EQ(Requests("HostVaultService/GetPathsOfType"), 0u);
}

TEST_F(VaultToolsTest, NoteSearchStopsWhenTheCallEnds) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the call is made, so no note may be read at all.
  cancel();
  auto result = Invoke("note_search", {{"query", "tide"}}, "V1", ctx);
  EXPECT_TRUE(result.IsError);
  EXPECT_EQ(Requests("HostVaultService/ReadFile"), 0u);
}

TEST_F(VaultToolsTest, AVaultTheHostDoesNotKnowIsNamedInTheError) {
  // The host's own sentence follows the tool's name. A tool that works on a path puts that path in
  // between, as file_read does below.
  EXPECT_EQ(Failed("note_list", json::object(), "V9"), "note_list: the vault is not on the list");
  EXPECT_EQ(Failed("file_read", {{"path", "big.txt"}}, "V9"), "file_read: big.txt cannot be read: the vault is not on the list");
}

// ---- Files ----

TEST_F(VaultToolsTest, FileReadReadsAtMost16000BytesOnWholeCharacters) {
  json out = Ok("file_read", {{"path", "big.txt"}});
  EXPECT_EQ(out["start"], 0);
  // The file is larger than one read, so the first read stops at the limit and not at the end of
  // the file.
  EXPECT_EQ(out["size"], 40000);
  // The euro sign at byte 15999 would be cut: the read stops before it.
  EXPECT_EQ(out["length"], 15999);
  EXPECT_EQ(out["text"].get<std::string>().size(), 15999u);
  // Zero, negative and too large lengths all mean the most one read gives. Byte 16002 is the first
  // after the three bytes of the euro sign, so the full 16000 bytes fit without cutting a
  // character.
  for (int length : {0, -5, 20000}) {
    json read = Ok("file_read", {{"path", "big.txt"}, {"start", 16002}, {"length", length}});
    EXPECT_EQ(read["length"], 16000) << length;
  }
  json next = Ok("file_read", {{"path", "big.txt"}, {"start", 16000}, {"length", 10}});
  EXPECT_EQ(next["start"], 16002);  // the character cut at the start is skipped
  // A negative start is read as 0, and below a start past the end gives empty text. library_read
  // answers both cases with an error.
  json from_negative = Ok("file_read", {{"path", "big.txt"}, {"start", -3}, {"length", 4}});
  EXPECT_EQ(from_negative["start"], 0);
  json past = Ok("file_read", {{"path", "big.txt"}, {"start", 50000}});
  EXPECT_EQ(past["text"], "");
  EXPECT_EQ(past["length"], 0);
  EXPECT_EQ(Failed("file_read", {{"path", "scan.bin"}}),
            "file_read: scan.bin is not a text file; library_read reads the text of a PDF, a book or a recording");
  EXPECT_THAT(Failed("file_read", {{"path", "none.txt"}}), HasSubstr("file_read: none.txt cannot be read: "));
}

TEST_F(VaultToolsTest, FileCreateCreatesOnceAndIndexes) {
  json out = Ok("file_create", {{"path", "data/new.csv"}, {"text", "a,b\n"}});
  EXPECT_EQ(out, json({{"path", "data/new.csv"}, {"size", 4}}));
  EXPECT_EQ(OnDisk("data/new.csv"), "a,b\n");
  // Counted before the second creation, so it covers the one successful call. The existing file is
  // then refused and its text stays as it was.
  ASSERT_EQ(Requests("HostVaultService/ScanFiles"), 1u);
  EXPECT_EQ(Failed("file_create", {{"path", "data/new.csv"}, {"text", "other"}}),
            "file_create: data/new.csv cannot be created: the file already exists");
  EXPECT_EQ(OnDisk("data/new.csv"), "a,b\n");
  EXPECT_EQ(Ok("file_create", {{"path", "empty.txt"}, {"text", ""}})["size"], 0);
}

// ---- Links ----

v1::HostLink Link(std::string from, std::string to, std::string value, v1::Role role, std::string scheme = "name") {
  v1::HostLink l;
  l.set_from(std::move(from));
  l.set_to(std::move(to));
  l.set_target_scheme(std::move(scheme));
  l.set_target_value(std::move(value));
  l.set_role(role);
  return l;
}

TEST_F(VaultToolsTest, LinkListAnswersBothDirectionsAsWritten) {
  auto lookups = IndexOf(files_);
  lookups.links = {Link("Links/Source.md", "Links/Tidal pools.md", "Tidal pools", v1::ROLE_REF),
                   Link("Links/Source.md", "Links/Jump.md", "01JABCDEFGHJKMNPQRSTVWXYZ0", v1::ROLE_JUMP, "note"),
                   Link("Links/Parent.md", "Links/Source.md", "Source", v1::ROLE_CHILD)};
  // Only this link is marked. The expected answer has isAmbiguous on it alone, because a false
  // value is left out.
  lookups.links[0].set_is_ambiguous(true);
  host_.SetLookups("V1", lookups);
  json out = Ok("link_list", {{"path", "Source"}});
  EXPECT_EQ(out["path"], "Links/Source.md");
  EXPECT_EQ(out["links"], json::parse(R"([
    {"from":"Links/Source.md","to":"Links/Tidal pools.md","address":"Tidal pools","role":"ref","isAmbiguous":true},
    {"from":"Links/Source.md","to":"Links/Jump.md","address":"note://01JABCDEFGHJKMNPQRSTVWXYZ0","role":"jump"}])"));
  EXPECT_EQ(out["backlinks"][0]["from"], "Links/Parent.md");
  json bare = Ok("link_list", {{"path", "Links/Child.md"}});
  EXPECT_EQ(bare["links"], json::array());
  EXPECT_EQ(bare["backlinks"], json::array());
}

TEST_F(VaultToolsTest, LinkAddChecksEachLinkAndWritesTheOthers) {
  const std::string a = Ok("note_read", {{"path", "Links/Parent.md"}})["fingerprint"];
  const std::string b = Ok("note_read", {{"path", "Links/Child.md"}})["fingerprint"];
  // Links one and three are good, two has a role with a capital letter, and four has a malformed
  // fingerprint. The bad ones stand between and after the good ones to check that each result
  // keeps the place of the link it belongs to.
  json out = Ok("link_add", {{"links", json::array({
      {{"from", "Links/Parent.md"}, {"fingerprint", a}, {"address", "[[Child|the child]]"}, {"role", "child"}},
      {{"from", "Links/Child.md"}, {"fingerprint", b}, {"address", "Parent"}, {"role", "Parent"}},
      {{"from", "Links/Child.md"}, {"fingerprint", b}, {"address", "Parent"}, {"role", "parent"}, {"note", "why"}},
      {{"from", "Links/Child.md"}, {"fingerprint", "ABC"}, {"address", "Jump"}, {"role", "jump"}},
  })}});
  ASSERT_EQ(out["results"].size(), 4u);
  EXPECT_EQ(out["results"][0]["fingerprint"], a);
  EXPECT_EQ(out["results"][1]["error"], "invalid role \"Parent\": use parent, child, jump, ref or attachment");
  EXPECT_FALSE(out["results"][1].contains("fingerprint"));
  EXPECT_EQ(out["results"][2]["fingerprint"], b);
  EXPECT_EQ(out["results"][3]["error"], "invalid fingerprint format: \"ABC\"");
  auto sent = host_.Sent<v1::HostVaultServiceAddLinksRequest>("HostVaultService/AddLinks");
  ASSERT_EQ(sent.size(), 1u);
  // The two good links go out in one request, so positions differ: links(1) in the request is the
  // third link given and must come back as results[2].
  ASSERT_EQ(sent[0].links_size(), 2);
  // The brackets and the label after the bar are removed before sending; the host gets the bare
  // target.
  EXPECT_EQ(sent[0].links(0).to(), "Child");
  EXPECT_EQ(sent[0].links(0).baseline().hash(), a);
  EXPECT_EQ(sent[0].links(1).note(), "why");
}

TEST_F(VaultToolsTest, LinkAddWordsAStaleFingerprintAndSendsNothingWhenAllFail) {
  // Well formed but wrong, so it passes the tool's own check and it is the host that refuses it.
  // The empty one further down is stopped before any request.
  const std::string stale(64, '0');
  json out = Ok("link_add", {{"links", json::array({
      {{"from", "Links/Parent.md"}, {"fingerprint", stale}, {"address", "Child"}, {"role", "child"}},
  })}});
  EXPECT_EQ(out["results"][0]["error"],
            "Links/Parent.md changed since note_read returned the fingerprint; read it again: the note changed since "
            "it was read");
  host_.ClearPrograms();
  const size_t before = Requests("HostVaultService/AddLinks");
  json none = Ok("link_add", {{"links", json::array({
      {{"from", "Links/Parent.md"}, {"fingerprint", stale}, {"address", "Child"}, {"role", ""}},
      {{"from", "Links/Parent.md"}, {"fingerprint", ""}, {"address", "Child"}, {"role", "ref"}},
  })}});
  EXPECT_EQ(none["results"][0]["error"], "invalid role \"\": use parent, child, jump, ref or attachment");
  EXPECT_EQ(none["results"][1]["error"], "fingerprint is required");
  // With no link left to send, the request is not made. The call still succeeds, with one error
  // for each link, while an empty list of links below fails the whole call.
  EXPECT_EQ(Requests("HostVaultService/AddLinks"), before);
  EXPECT_EQ(Failed("link_add", {{"links", json::array()}}), "link_add: links is required");
  host_.Program("HostVaultService/AddLinks", {.status = base::ErrorCode::kInvalidArgument,
                                              .message = "too many links: at most 50 per call"});
  EXPECT_THAT(Failed("link_add", {{"links", json::array({{{"from", "a.md"}, {"fingerprint", stale},
                                                          {"address", "b"}, {"role", "ref"}}})}}),
              HasSubstr("link_add: write the links: "));
}

TEST_F(VaultToolsTest, LinkUpdateAndRemove) {
  auto lookups = IndexOf(files_);
  lookups.links = {Link("Links/Source.md", "Links/Tidal pools.md", "Tidal pools", v1::ROLE_REF)};
  host_.SetLookups("V1", lookups);
  const std::string f = Ok("note_read", {{"path", "Links/Source.md"}})["fingerprint"];
  json updated = Ok("link_update", {{"from", "Links/Source.md"}, {"address", "Tidal pools"}, {"fingerprint", f},
                                    {"label", "pools"}});
  EXPECT_EQ(updated["path"], "Links/Source.md");
  EXPECT_EQ(updated["fingerprint"], f);
  EXPECT_EQ(Failed("link_update", {{"from", "Links/Source.md"}, {"address", "Tidal pools"}, {"fingerprint", f},
                                   {"role", "Ref"}}),
            "link_update: invalid role \"Ref\": use parent, child, jump, ref or attachment");
  EXPECT_EQ(Failed("link_update", {{"from", " "}, {"address", "x"}, {"fingerprint", f}}), "link_update: from is required");
  // The brackets are removed before the check for an empty address, so "[[ ]]" counts as no
  // address at all.
  EXPECT_EQ(Failed("link_update", {{"from", "a.md"}, {"address", "[[ ]]"}, {"fingerprint", f}}),
            "link_update: address is required");
  EXPECT_EQ(Failed("link_remove", {{"from", "Links/Source.md"}, {"address", "Elsewhere"}, {"fingerprint", f}}),
            "link_remove: no link to Elsewhere is written here");
  EXPECT_THAT(Failed("link_remove", {{"from", "Links/Source.md"}, {"address", "x"}, {"fingerprint", std::string(64, '1')}}),
              HasSubstr("link_remove: Links/Source.md changed since note_read returned the fingerprint; read it again: "));
  json removed = Ok("link_remove", {{"from", "Links/Source.md"}, {"address", "[[Tidal pools|the pools]]"},
                                    {"fingerprint", f}});
  EXPECT_EQ(removed["path"], "Links/Source.md");
  auto sent = host_.Sent<v1::HostVaultServiceRemoveLinksRequest>("HostVaultService/RemoveLinks");
  // The last request is the one to look at, because the refused removal of Elsewhere above had
  // already been sent to the host.
  EXPECT_EQ(sent.back().to(), "Tidal pools");
}

// ---- Arrange ----

TEST_F(VaultToolsTest, NoteMoveCleansTheFolderAndAnswersPerPath) {
  // The missing note stands between two good ones: its failure must neither stop the third move
  // nor shift the results. The folder has spaces and slashes around it, which are gone in the
  // request.
  json out = Ok("note_move", {{"paths", {"Notes/a.md", "missing.md", "Sea/Currents.md"}}, {"folder", "  /a/b/ "}});
  auto sent = host_.Sent<v1::HostVaultServiceMoveNotesRequest>("HostVaultService/MoveNotes");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].folder(), "a/b");
  ASSERT_EQ(out["results"].size(), 3u);
  EXPECT_EQ(out["results"][0], json({{"from", "Notes/a.md"}, {"path", "a/b/a.md"}}));
  EXPECT_EQ(out["results"][1]["from"], "missing.md");
  EXPECT_THAT(out["results"][1]["error"].get<std::string>(), HasSubstr("the vault holds no note at this path"));
  EXPECT_EQ(out["results"][2]["path"], "a/b/Currents.md");
  // Already there: no path, no error.
  json again = Ok("note_move", {{"paths", {"a/b/a.md"}}, {"folder", "a/b"}});
  // Neither a new path nor an error means that the note was already in that folder.
  EXPECT_EQ(again["results"][0], json({{"from", "a/b/a.md"}}));
  EXPECT_EQ(Ok("note_move", {{"paths", {"a/b/a.md"}}, {"folder", "/"}})["results"][0]["path"], "a.md");

  const size_t before = host_.Requests().size();
  // The vault root must be asked for with "/". A blank folder is refused and not taken as the
  // root, so a forgotten value does not move notes there.
  EXPECT_EQ(Failed("note_move", {{"paths", {"a.md"}}, {"folder", "  "}}),
            "note_move: folder is empty; pass \"/\" for the vault root");
  EXPECT_EQ(Failed("note_move", {{"paths", json::array()}, {"folder", "x"}}), "note_move: paths is required");
  EXPECT_EQ(host_.Requests().size(), before);
}

TEST_F(VaultToolsTest, NoteRemoveAndRename) {
  json removed = Ok("note_remove", {{"paths", {"Journal/2026-01-01.md", "Journal/none.md"}}});
  ASSERT_EQ(removed["results"].size(), 2u);
  EXPECT_EQ(removed["results"][0]["path"], "Journal/2026-01-01.md");
  EXPECT_FALSE(removed["results"][0].contains("error"));
  EXPECT_EQ(removed["results"][1]["path"], "Journal/none.md");
  EXPECT_TRUE(removed["results"][1].contains("error"));
  // Only a note that was really removed has a place in the trash, so the field is absent beside an
  // error.
  EXPECT_FALSE(removed["results"][1].contains("trashPath"));
  EXPECT_EQ(Failed("note_remove", {{"paths", json::array()}}), "note_remove: paths is required");

  // The note is named by its file, so changing the title renames the file and the answer includes
  // the move. The spaces around the title are dropped first.
  json renamed = Ok("note_rename", {{"path", "Sea/Harbour.md"}, {"title", " Port "}});
  EXPECT_EQ(renamed["path"], "Sea/Port.md");
  EXPECT_EQ(renamed["title"], "Port");
  EXPECT_EQ(renamed["nameSource"], "filename");
  EXPECT_EQ(renamed["move"], json({{"from", "Sea/Harbour.md"}, {"path", "Sea/Port.md"}, {"repairedNotes", json::array()},
                                   {"brokenLinks", json::array()}}));
  json kept = Ok("note_rename", {{"path", "Sea/Port.md"}, {"title", "Port"}});
  // The title is the one the note already has, so there is nothing to move and the field is left
  // out.
  EXPECT_FALSE(kept.contains("move"));
  EXPECT_EQ(Failed("note_rename", {{"path", "  "}, {"title", "X"}}), "note_rename: path is required");
  host_.Program("HostVaultService/MoveNotes", {.status = base::ErrorCode::kInvalidArgument,
                                               .message = "too many paths: at most 50 per call"});
  // When the host refuses the request as a whole, the call itself fails; there are no results for
  // single paths as there are for a missing note.
  EXPECT_TRUE(Invoke("note_move", {{"paths", std::vector<std::string>(51, "a.md")}, {"folder", "x"}}).IsError);
}

// ---- Vaults ----

TEST_F(VaultToolsTest, VaultGetAndList) {
  json own = Ok("vault_get", json::object());
  EXPECT_EQ(own["id"], "V1");
  EXPECT_EQ(own["name"], "One");
  EXPECT_EQ(own["noteCount"], IndexOf(files_).notes.size());  // the deck is a note too
  json other = Ok("vault_get", {{"vault", "Two"}});
  EXPECT_EQ(other["id"], "V2");
  EXPECT_EQ(other["noteCount"], 0);
  // A vault can be named by identifier, name or folder, and slashes at the end of the folder are
  // ignored. Names are compared with their case, so "two" below does not find Two.
  EXPECT_EQ(Ok("vault_get", {{"vault", host_.VaultPath("V2").string() + "//"}})["id"], "V2");
  // Leaving the vault out means the vault of the call, but a blank value is an error and not taken
  // as left out.
  EXPECT_EQ(Failed("vault_get", {{"vault", "  "}}), "vault_get: vault is required");
  EXPECT_EQ(Failed("vault_get", {{"vault", "two"}}),
            "vault_get: unknown vault \"two\": no vault has this identifier, name or folder; call vault_list");

  json list = Ok("vault_list", json::object());
  ASSERT_EQ(list["vaults"].size(), 2u);
  EXPECT_EQ(list["vaults"][0]["isCurrent"], true);
  EXPECT_EQ(list["vaults"][1]["isCurrent"], false);
  EXPECT_FALSE(list["vaults"][0].contains("isMissing"));
  // Current means the vault the call runs in. The window still shows V1 here, yet for a call in V2
  // it is the second entry that is marked.
  EXPECT_EQ(Ok("vault_list", json::object(), "V2")["vaults"][1]["isCurrent"], true);
}

TEST_F(VaultToolsTest, VaultListToolsGuardTheCurrentVault) {
  for (const char* name : {"vault_remove", "vault_open"}) {
    EXPECT_EQ(Failed(name, {{"vault", "One"}}), std::string(name) + ": One is the current vault");
  }
  // The guard compares against the vault of the call and acts before any request. Renaming the
  // current vault is allowed, as the next call shows.
  EXPECT_EQ(Requests("HostVaultService/RemoveVault") + Requests("HostVaultService/OpenVault"), 0u);
  EXPECT_EQ(Ok("vault_rename", {{"vault", "V1"}, {"name", "First"}}), json({{"id", "V1"}, {"name", "First"},
                                                                            {"path", host_.VaultPath("V1").string()}}));
  // The refusal applies to one request only: the first vault_open gets the message about the
  // prompt, and the repeated call goes through.
  host_.Program("HostVaultService/OpenVault", {.code = 9, .times = 1});
  EXPECT_EQ(Failed("vault_open", {{"vault", "Two"}}),
            "vault_open: the window has unsaved changes and is prompting the user; retry after the prompt closes");
  // This leaves Two open in the window. The removal below is therefore refused by the host,
  // although Two is not the current vault of the call and passes the tool's own guard.
  EXPECT_EQ(Ok("vault_open", {{"vault", "Two"}})["id"], "V2");
  // The host's own refusal comes back as its sentence.
  EXPECT_EQ(Failed("vault_remove", {{"vault", "Two"}}), "vault_remove: the vault is open in the window");
}

TEST_F(VaultToolsTest, VaultAddRefusesFoldersNoAgentShouldAdd) {
  // Covers a relative path, the root, the home folder itself, a hidden folder in it and system
  // folders. The last path begins in the home folder but comes out as /dev/x once its dots are
  // resolved, so the check has to run on the resolved path.
  for (const char* path : {"relative/dir", "/", "/home/tester", "/home/tester/.hidden", "/etc/notes", "/proc/1",
                           "/run/user", "/home/tester/../../dev/x"}) {
    EXPECT_TRUE(Invoke("vault_add", {{"path", path}}).IsError) << path;
  }
  EXPECT_EQ(Requests("HostVaultService/AddVault"), 0u);
  base::testing::TempTree tree;
  // The accepted case uses a folder that really exists. The new vault takes the name of that
  // folder.
  std::filesystem::create_directories(tree.Path("Fresh"));
  json added = Ok("vault_add", {{"path", tree.Path("Fresh").string()}});
  EXPECT_EQ(added["name"], "Fresh");
}

TEST_F(VaultToolsTest, VaultProblemListPassesTheChecksOn) {
  json out = Ok("vault_problem_list", {{"checks", {"dangling"}}});
  EXPECT_EQ(out["checks"], json({"dangling"}));
  EXPECT_EQ(out["problems"], json::array());
}

// ---- Library ----

TEST_F(VaultToolsTest, LibrarySearchShapesThePassages) {
  ports::SearchResult pdf{.Path = "library/A Sea Atlas.pdf", .Text = "the harbor", .Place = "p. 12", .Start = 40120,
                          .Length = 980, .Line = 0, .Selector = R"({"page":12})", .Kind = "pdf"};
  ports::SearchResult note{.Path = "Sea/tide.md", .Text = "tide", .Start = 3, .Length = 4, .Line = 4, .Kind = "note"};
  ports::SearchResult untitled{.Path = "Sea/Currents.md", .Text = "moon", .Kind = "note"};
  ports::SearchResult epub{.Path = "b/Tide.tables.epub", .Place = "Chapter 2", .Selector = R"({"cfi":"/6/4"})"};
  ports::SearchResult audio{.Path = "rec.mp3", .Selector = R"({"t":[12.5]})"};
  ports::SearchResult bad{.Path = "x.pdf", .Selector = "not json"};
  library_->results = {pdf, note, untitled, epub, audio, bad};
  // The folder reaches the index as "library/", without the leading "./" but with its final slash.
  // The slash keeps a neighbour such as library2 from matching the prefix.
  json out = Ok("library_search", {{"query", "harbor"}, {"folder", "./library/"}, {"kinds", {"file"}}});
  ASSERT_EQ(library_->searched.size(), 1u);
  EXPECT_EQ(library_->searched[0].PathPrefix, "library/");
  EXPECT_EQ(library_->searched[0].Kinds, std::vector<std::string>{"file"});
  const json& m = out["matches"];
  // The slash in the path is encoded too, so the whole path is a single part of the address, and
  // the start and length point at the passage.
  EXPECT_EQ(m[0]["uri"], "quorl:library%2FA%20Sea%20Atlas.pdf?start=40120&length=980");
  EXPECT_EQ(m[0]["title"], "A Sea Atlas");
  // The place comes from the selector and not from the text "p. 12". A book's cfi also brings its
  // chapter from Place, the first number of t becomes a position in seconds, and a selector that
  // is not JSON costs the match its place only.
  EXPECT_EQ(m[0]["place"], json({{"page", 12}}));
  // Lines are counted from zero in the index and from one in the answer: 0 becomes 1 here, and the
  // 4 of the note becomes 5.
  EXPECT_EQ(m[0]["line"], 1);
  EXPECT_EQ(m[1]["title"], "Tide tables");
  EXPECT_FALSE(m[1].contains("place"));
  EXPECT_EQ(m[1]["line"], 5);
  EXPECT_EQ(m[2]["title"], "Currents");
  EXPECT_EQ(m[3]["title"], "Tide.tables");
  EXPECT_EQ(m[3]["place"], json({{"cfi", "/6/4"}, {"chapter", "Chapter 2"}}));
  EXPECT_EQ(m[4]["place"], json({{"positionSeconds", 12.5}}));
  EXPECT_FALSE(m[5].contains("place"));

  json blank = Ok("library_search", {{"query", "  "}});
  EXPECT_EQ(blank, json({{"query", "  "}, {"matches", json::array()}}));
  // Still one, so the blank query was answered without asking the index.
  EXPECT_EQ(library_->searched.size(), 1u);
}

TEST_F(VaultToolsTest, LibraryFailuresSayWhatFailed) {
  library_->fail = base::NewError("host: rejected with code unavailable");
  EXPECT_EQ(Failed("library_search", {{"query", "x"}}),
            "library_search: search the library: host: rejected with code unavailable");
  EXPECT_EQ(Failed("library_read", {{"path", "doc.pdf"}}),
            "library_read: list the text versions of doc.pdf: host: rejected with code unavailable");
  library_->fail = base::Error();
  library_->results = {{.Path = "Sea/tide.md"}};
  // The search itself succeeds now, but the titles of notes are read from the host afterwards. If
  // that fails, the whole call fails; the matches are not returned without titles.
  host_.Program("HostVaultService/GetNoteRefs", {.status = base::ErrorCode::kInternal, .message = "index gone"});
  EXPECT_THAT(Failed("library_search", {{"query", "x"}}), HasSubstr("library_search: read the titles of the notes: "));
}

std::vector<ports::TextPage> SevenPages() {
  // Three host pages holding pages 1 to 7 of a PDF, 20 bytes each, with an
  // empty page 4.
  std::vector<ports::TextPage> out(3);
  for (int p = 1; p <= 7; ++p) {
    std::string text = p == 4 ? "" : base::Sprintf("page %d text ........", p).substr(0, 20);
    // Pages 1 to 3 go to the first host page, 4 to 6 to the second and 7 to the third. Six pages
    // of 20 bytes make 120 in all, and since page 4 is empty, pages 4 and 5 both start at byte 60.
    out[(p - 1) / 3].Segments.push_back({text, "", base::Sprintf("{\"page\":%d}", p)});
  }
  out[0].NextCursor = "1";
  out[1].NextCursor = "2";
  return out;
}

TEST_F(VaultToolsTest, LibraryReadReadsPagesOfTheLiveVersion) {
  // Two versions of the same text; the second value names the live one as its first two fields
  // joined by a slash. The kind in the answer is that of this version.
  library_->listings["doc.pdf"] = {{{"qx.reader", "ocr", "pdf-text"}, {"qx.reader", "old", "pdf-text"}}, "qx.reader/ocr"};
  library_->pages["doc.pdf"] = SevenPages();
  json two = Ok("library_read", {{"path", "doc.pdf"}, {"page", 2}});
  EXPECT_EQ(two["start"], 20);
  EXPECT_EQ(two["length"], 20);
  EXPECT_EQ(two["size"], 120);
  EXPECT_EQ(two["nextStart"], 40);
  EXPECT_EQ(two["version"], "qx.reader/ocr");
  EXPECT_EQ(two["kind"], "pdf-text");
  EXPECT_EQ(two["ranges"], json::parse(R"([{"start":20,"length":20,"place":{"page":2}}])"));
  // A length may go with a page and cuts it short, while a page together with a start is refused
  // further down.
  EXPECT_EQ(Ok("library_read", {{"path", "doc.pdf"}, {"page", 2}, {"length", 5}})["length"], 5);
  json empty = Ok("library_read", {{"path", "doc.pdf"}, {"page", 4}});
  EXPECT_EQ(empty["text"], "");
  EXPECT_EQ(empty["start"], 60);
  // The same as the start, because the page has no text. Reading on from 60 gives page 5, so a
  // caller that follows nextStart still moves forward.
  EXPECT_EQ(empty["nextStart"], 60);
  json whole = Ok("library_read", {{"path", "doc.pdf"}});
  EXPECT_EQ(whole["length"], 120);
  EXPECT_FALSE(whole.contains("nextStart"));
  EXPECT_EQ(whole["ranges"].size(), 6u);

  EXPECT_EQ(Failed("library_read", {{"path", "doc.pdf"}, {"page", 9}}),
            "library_read: read the text of doc.pdf: the text has no page 9: its pages are 1 to 7");
  // The text ends at byte 120, so a start of 120 is already past the last one, at 119.
  EXPECT_EQ(Failed("library_read", {{"path", "doc.pdf"}, {"start", 120}}),
            "library_read: read the text of doc.pdf: start 120 is past the end of the text, which is 120 bytes long");
  EXPECT_EQ(Failed("library_read", {{"path", "doc.pdf"}, {"page", 2}, {"start", 10}}),
            "library_read: give a page, or a start and a length, not a page and a start");
  EXPECT_EQ(Failed("library_read", {{"path", "doc.pdf"}, {"start", -1}}),
            "library_read: start is -1: give a number of zero or more");
}

TEST_F(VaultToolsTest, LibraryReadRefusesAHostThatRepeatsItsCursor) {
  library_->listings["loop.pdf"] = {{{"p", "k", "pdf-text"}}, "p/k"};
  auto pages = SevenPages();
  // The second host page now points to itself. Page 7 is on the third, so the tool has to follow
  // the cursors from "" to "1" and then to "1" again; without a check for repeated cursors it
  // would never finish.
  pages[1].NextCursor = "1";
  library_->pages["loop.pdf"] = pages;
  EXPECT_EQ(Failed("library_read", {{"path", "loop.pdf"}, {"page", 7}}),
            "library_read: read the text of loop.pdf: the host returned the page at \"1\" twice");
}

TEST_F(VaultToolsTest, LibraryReadFallsBackToThePlainFile) {
  // The fake has no listing for this path, so the text comes from the file itself. Such an answer
  // has neither a version nor ranges.
  json plain = Ok("library_read", {{"path", "big.txt"}, {"length", 100}});
  EXPECT_EQ(plain["length"], 100);
  EXPECT_EQ(plain["nextStart"], 100);
  EXPECT_FALSE(plain.contains("version"));
  EXPECT_FALSE(plain.contains("ranges"));
  EXPECT_EQ(Failed("library_read", {{"path", "big.txt"}, {"page", 1}}),
            "library_read: read the text of big.txt: a text file has no pages; read it by start and length");
  EXPECT_EQ(Failed("library_read", {{"path", "scan.bin"}, {"page", 1}}),
            "library_read: scan.bin has no text version; a recognition or a transcription creates one");
  // An empty file read from 0 is a success with no text, although start and size are equal.
  EXPECT_EQ(Ok("library_read", {{"path", "Empty.md"}}), json::parse(R"({"path":"Empty.md","text":"","start":0,"length":0,"size":0})"));
}

TEST_F(VaultToolsTest, LibraryToolsWithoutTextPortsSayWhatIsMissing) {
  // Must be assigned before the first call, or Invoke would build a registry with the fake
  // library.
  registry_ = Build(false);
  EXPECT_EQ(Failed("library_search", {{"query", "x"}}),
            "library_search: the plugin was given neither text versions nor a search index");
  EXPECT_EQ(Failed("library_read", {{"path", "x"}}),
            "library_read: the plugin was given neither text versions nor a search index");
  EXPECT_EQ(Failed("library_query", {{"query", "x"}}), "library_query: the plugin was given no search index");
  EXPECT_EQ(Failed("library_query_results", {{"id", "x"}}), "library_query_results: the plugin was given no search index");
}

// ---- Queries ----

TEST_F(VaultToolsTest, LibraryQueryBoundsTheWaitAndShapesTheAnswer) {
  library_->get = [](const base::Context&, std::string_view id) -> base::Result<ports::SearchState> {
    ports::SearchState s;
    s.ID = std::string(id);
    s.IsRunning = true;
    s.Step = "candidates";
    s.Results = {{.Path = "Books/Tide tables.pdf", .Kind = "pdf", .IsWholeFile = true},
                 {.Path = "a b.md", .Text = "x", .Start = 5, .Length = 7, .Kind = "note", .Score = 0.5}};
    s.Errors = {{.Line = 1, .Column = 2, .EndLine = 1, .EndColumn = 4, .Message = "no such name", .Suggestion = "words"}};
    s.TotalResults = 2;
    return s;
  };
  json out = Ok("library_query", {{"query", "words(\"tide\")"}, {"wait", 45}});
  // The 45 seconds asked for are cut to 20. The caller then gets what has been found so far, with
  // isRunning set and a message that names the tool to continue with.
  EXPECT_EQ(library_->waits.back(), std::chrono::milliseconds(20000));
  EXPECT_EQ(library_->page_sizes.back(), 20);
  EXPECT_EQ(out["id"], "q1");
  EXPECT_EQ(out["isRunning"], true);
  EXPECT_EQ(out["message"], "the query is still running: call library_query_results with the id");
  EXPECT_EQ(out["progress"], json({{"step", "candidates"}}));
  // A whole file has no passage, so its address ends after the path. The second result has a start
  // and a length and carries them.
  EXPECT_EQ(out["results"][0], json({{"path", "Books/Tide tables.pdf"}, {"kind", "pdf"},
                                     {"uri", "quorl:Books%2FTide%20tables.pdf"}, {"isWholeFile", true}}));
  EXPECT_EQ(out["results"][1]["uri"], "quorl:a%20b.md?start=5&length=7");
  EXPECT_EQ(out["results"][1]["score"], 0.5);
  EXPECT_EQ(out["errors"], json::parse(R"([{"line":1,"column":2,"message":"no such name","suggestion":"words"}])"));
  EXPECT_EQ(out["warnings"], json::array());

  // A negative wait becomes none, a fraction of a second is kept, and null stands for leaving the
  // argument out, which gives the full 20 seconds.
  const std::pair<json, int> waits[] = {{-3, 0}, {2.5, 2500}, {nullptr, 20000}};
  for (const auto& [wait, ms] : waits) {
    json args = {{"id", "q1"}};
    if (!wait.is_null()) args["wait"] = wait;
    Ok("library_query_results", args);
    EXPECT_EQ(library_->waits.back(), std::chrono::milliseconds(ms)) << wait;
  }
}

TEST_F(VaultToolsTest, LibraryQueryPassesTheHostsProblemsAndReadErrors) {
  library_->get = [](const base::Context&, std::string_view id) -> base::Result<ports::SearchState> {
    // Wrapped with %w, so the tool has to recognise the error through the wrapping. It becomes a
    // sentence about the query being gone, while another error, as for "bad", is passed on with
    // its own text.
    if (id == "gone") return base::Fail(base::Errorf("%w", ports::ErrNoSuchSearch()));
    if (id == "bad") return base::Fail(base::NewError("host: the page token is not valid for this search"));
    ports::SearchState s;
    s.ID = std::string(id);
    s.Step = "done";
    s.Errors = {{.Message = "the query is empty"}};
    return s;
  };
  // A blank query is not answered by the tool itself, as library_search does; it goes to the host,
  // whose problem comes back in a successful answer. Without a line or column in the problem,
  // those fields are left out.
  json blank = Ok("library_query", {{"query", "  "}});
  EXPECT_EQ(blank["errors"], json::parse(R"([{"message":"the query is empty"}])"));
  EXPECT_EQ(blank["results"], json::array());
  EXPECT_FALSE(blank.contains("message"));
  EXPECT_EQ(Failed("library_query_results", {{"id", "gone"}}),
            "library_query_results: no query gone: it was removed, or it was not read for 10 minutes");
  EXPECT_EQ(Failed("library_query_results", {{"id", "bad"}, {"pageToken", "t"}}),
            "library_query_results: read the query bad: host: the page token is not valid for this search");
  // A failed read leaves the query in place, so the caller can try again with the same identifier.
  EXPECT_TRUE(library_->removed.empty());
}

TEST_F(VaultToolsTest, ACallerThatGivesUpRemovesItsQuery) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancels the caller's own context from inside the read and then returns that context's error,
  // as a host call cut off in the middle would.
  library_->get = [cancel = cancel](const base::Context& call, std::string_view) -> base::Result<ports::SearchState> {
    // The caller gives up while the host waits for the query.
    cancel();
    return base::Fail(call.Err());
  };
  auto result = Invoke("library_query", {{"query", "slow"}}, "V1", ctx);
  EXPECT_TRUE(result.IsError);
  EXPECT_THAT(result.Text, HasSubstr("library_query: "));
  // The search had already been started, so it must be removed even though the caller is gone. The
  // fake refuses an ended context, so the removal has to run under one that outlives the caller's.
  EXPECT_EQ(library_->removed, std::vector<std::string>{"q1"});
}

// ---- Schemas against the outside validators ----

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Writes two files for each tool into the caller's tree and returns their paths. The tree has to
// live until the validator has run, because the files belong to it.
std::vector<std::string> WriteSchemas(tools::Registry& registry, base::testing::TempTree& tree) {
  std::vector<std::string> files;
  auto listing = registry.ListTools(base::Context::Background());
  for (const auto& t : listing->Tools) {
    for (const auto& [kind, schema] : {std::pair{"input", t.InputSchema}, std::pair{"output", t.OutputSchema}}) {
      auto path = tree.Path(t.Name + "." + kind + ".json");
      std::ofstream(path) << schema;
      files.push_back(path.string());
    }
  }
  return files;
}

TEST_F(VaultToolsTest, PythonJsonschemaAcceptsEverySchema) {
  // Tries the import itself, so a Python without the module skips the test instead of failing it.
  if (std::system("/usr/bin/python3 -c 'from jsonschema import Draft202012Validator' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-jsonschema is not installed (scripts/setup installs it)";
  }
  base::testing::TempTree tree;
  std::string command = "/usr/bin/python3 " +
                        Quoted(std::string(QUORL_SOURCE_DIR) + "/libs/plugin/sdk/tools/testing/jsonschema_oracle.py") +
                        " schemas";
  auto files = WriteSchemas(*Build(), tree);
  // Two schemas for each of the 27 tools. The count guards against a run that passes because too
  // few files were handed over.
  EXPECT_EQ(files.size(), 54u);
  for (const auto& f : files) command += " " + Quoted(f);
  // Both output streams go to a file, whose text is shown only if the validator fails.
  command += " > " + Quoted(tree.Path("out.txt").string()) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadAll(tree.Path("out.txt"));
}

TEST_F(VaultToolsTest, AjvStrictAcceptsEverySchema) {
  const std::string modules = std::string(QUORL_SOURCE_DIR) + "/third_party/ajv-node/node_modules";
  // Both the fetched modules and a working node are needed; if either is missing the test is
  // skipped. The modules folder is then handed to the script ahead of the schema files.
  if (!std::filesystem::exists(modules + "/ajv") || std::system("node --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ajv or node is missing (scripts/setup fetches ajv)";
  }
  base::testing::TempTree tree;
  std::string command = "node " + Quoted(std::string(QUORL_SOURCE_DIR) + "/libs/plugin/sdk/tools/testing/ajv_check.cjs") +
                        " " + Quoted(modules);
  for (const auto& f : WriteSchemas(*Build(), tree)) command += " " + Quoted(f);
  command += " > " + Quoted(tree.Path("out.txt").string()) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadAll(tree.Path("out.txt"));
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_vault::backend::service
