// The library and query tools over the SDK's host text and search clients,
// as the running plugin binds them, against the fake host in memory.
#include "agents-tools-vault/backend/service/host_library.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents-tools-vault/backend/service/service.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostsearch.pb.h"
#include "quorl/v1/hosttext.pb.h"
#include "quorl/v1/search.pb.h"
#include "shared/note/domain/note.h"

namespace quorl::plugins::agents_tools_vault::backend::service {
namespace {

namespace fakehost = plugin::sdk::testing::fakehost;
namespace host = plugin::sdk::host;
namespace tools = plugin::sdk::tools;
using nlohmann::json;
using ::testing::HasSubstr;

// The slash and the spaces of this path appear as %2F and %20 in the address that the search test
// expects.
constexpr char kAtlas[] = "library/A Sea Atlas.pdf";
// The length is given as 7: five characters of "%PDF-" and two more bytes. 0xff and 0xfe never
// occur in valid UTF-8, so the content does not decode as text.
const std::string kAtlasContent("%PDF-\xff\xfe", 7);

// Runs a tool call through the whole chain: registry, handler, use case, HostLibrary, SDK client
// and fake host. The host shows V2, which has no files, while the calls name V1, so a request sent
// to the shown vault would not find the test files.
class HostLibraryTest : public ::testing::Test {
 protected:
  HostLibraryTest()
      : host_({.vaults = {{.id = "V1",
                           .name = "One",
                           .files = {base::testing::File(kAtlas, kAtlasContent),
                                     base::testing::File("plain.txt", "a plain text file\n")}},
                          {.id = "V2", .name = "Two", .files = {}}},
               .shown = "V2",
               .plugins = {{.token = "token-1",
                            .id = "qx.quorl.agents.tools.vault",
                            .permissions = {"vault:read", "vault:write", "index:read"}}}}) {
    auto http = host_.NewInMemoryClient();
    const host::Client client = host::NewClientOver(http, host_.BaseUrl(), "token-1");
    const host::TextClient texts = host::NewTextClientOver(http, host_.BaseUrl(), "token-1");
    const host::SearchClient search = host::NewSearchClientOver(http, host_.BaseUrl(), "token-1");
    // Follows the order of MountWith: build the tools, fill functions, then register. Registry
    // reads functions while it builds the query description, so filling them later would leave
    // that text without them. The empty last argument of ListFunctions means that a failed listing
    // is not reported.
    auto set = std::make_shared<Tools>(NewTools(client, texts, search, "/home/tester"));
    set->functions = ListFunctions(base::Context::Background(), set->lister, {});
    auto registry = Registry(std::move(set));
    // GoogleTest's ASSERT macros cannot be used in a constructor, so the failure is recorded and
    // registry_ stays null.
    EXPECT_TRUE(registry) << registry.error().Message();
    if (registry) registry_ = *registry;
  }

  // A text version of the atlas with one segment per page, "page N. " each.
  void PutPages(int pages) {
    // Writes straight into the fake host's store, under the store's own mutex, without sending a
    // request.
    auto& texts = host_.Texts();
    std::lock_guard lock(texts.mu);
    fakehost::Texts::Stored stored;
    stored.version.set_id("qx.reader/pdf");
    stored.version.set_path(kAtlas);
    stored.version.set_plugin_id("qx.reader");
    stored.version.set_key("pdf");
    stored.version.set_kind("pdf-text");
    // Made from the file as it is, so that it is live.
    stored.version.set_input_hash(shared::note::domain::HashContent(kAtlasContent));
    // A counter instead of the clock gives each version a later time than the one before it.
    stored.version.set_create_time_unix_ms(++texts.created);
    // Pages count from 1. Each text here has eight bytes while the number has one digit, so with
    // seven pages the whole text has 56 bytes and page 3 starts at byte 16.
    for (int p = 1; p <= pages; ++p) {
      v1::TextSegment s;
      s.set_text("page " + std::to_string(p) + ". ");
      s.set_selector("{\"page\":" + std::to_string(p) + "}");
      stored.segments.push_back(std::move(s));
    }
    // The store is keyed by vault and then by one string made of the path, a newline and the
    // version id.
    texts.texts["V1"][std::string(kAtlas) + "\nqx.reader/pdf"] = std::move(stored);
  }

  // Returns the tool's result whether or not it is an error, so tests of failing calls use this
  // and not Ok. A missing response is recorded as a failure and gives an empty result, which lets
  // the test go on.
  tools::CallResult Call(const std::string& name, const json& args) {
    auto response = registry_->InvokeTool(base::Context::Background(),
                                          {.Name = name, .Arguments = args.dump(), .Context = {}, .VaultID = "V1",
                                           .ConnectionID = ""});
    EXPECT_TRUE(response) << name;
    return response ? response->Result.value_or(tools::CallResult{}) : tools::CallResult{};
  }
  // For calls that must succeed. An error result is recorded and becomes a null JSON value; an
  // empty Structured does too, because json::parse throws on empty input.
  json Ok(const std::string& name, const json& args) {
    auto result = Call(name, args);
    EXPECT_FALSE(result.IsError) << name << ": " << result.Text;
    return result.IsError || result.Structured.empty() ? json() : json::parse(result.Structured);
  }

  // Declared before registry_, so the host is built first and destroyed after the registry and the
  // clients its handlers hold.
  fakehost::FakeHost host_;
  std::shared_ptr<tools::Registry> registry_;
};

TEST_F(HostLibraryTest, ReadsPagesOfTheLiveVersionInTheCallsVault) {
  PutPages(7);
  json page = Ok("library_read", {{"path", kAtlas}, {"page", 3}});
  EXPECT_EQ(page["text"], "page 3. ");
  EXPECT_EQ(page["version"], "qx.reader/pdf");
  EXPECT_EQ(page["kind"], "pdf-text");
  EXPECT_EQ(page["ranges"][0]["place"]["page"], 3);

  // Page 9 lies past the seven stored pages. The error arrives inside a normal response, so the
  // check in Call still passes and the test looks at IsError itself.
  auto missing = Call("library_read", {{"path", kAtlas}, {"page", 9}});
  EXPECT_TRUE(missing.IsError);
  EXPECT_THAT(missing.Text, HasSubstr("the text has no page 9: its pages are 1 to 7"));

  // Every text request named the call's vault, not the one the window shows.
  for (const auto& r : host_.Requests("HostTextService/ReadText")) {
    EXPECT_EQ(r.header.Get("Quorl-Vault"), "V1");
  }
  // The loop above would also pass on an empty list, so this makes sure that at least one request
  // was checked.
  EXPECT_FALSE(host_.Requests("HostTextService/ReadText").empty());
}

// No version is stored for plain.txt, so the text comes from the file itself. The missing
// "version" key is how a reader of the result tells this case from a stored text.
TEST_F(HostLibraryTest, AFileWithoutVersionsIsReadAsPlainText) {
  json read = Ok("library_read", {{"path", "plain.txt"}});
  EXPECT_EQ(read["text"], "a plain text file\n");
  EXPECT_FALSE(read.contains("version"));
}

TEST_F(HostLibraryTest, SearchesPassagesWithTheirAddresses) {
  v1::SearchResult hit;
  hit.set_path(kAtlas);
  hit.set_text("the harbor");
  hit.set_place_label("p. 12");
  hit.mutable_byte_range()->set_start(40120);
  hit.mutable_byte_range()->set_end(41100);
  hit.set_match_line(4);
  hit.set_selector("{\"page\":12}");
  hit.set_kind("pdf");
  host_.Searches().SetHits("harbor", {hit});

  json out = Ok("library_search", {{"query", "harbor"}, {"kinds", {"file"}}, {"folder", "./library/"}});
  ASSERT_EQ(out["matches"].size(), 1u);
  const json& m = out["matches"][0];
  EXPECT_EQ(m["uri"], "quorl:library%2FA%20Sea%20Atlas.pdf?start=40120&length=980");
  EXPECT_EQ(m["line"], 5);
  EXPECT_EQ(m["place"]["page"], 12);
  EXPECT_EQ(m["title"], "A Sea Atlas");

  auto sent = host_.Sent<v1::HostSearchServiceSearchTextRequest>("HostSearchService/SearchText");
  ASSERT_EQ(sent.size(), 1u);
  // The folder was given as "./library/". HostLibrary copies the prefix as it gets it, so the
  // leading "./" is gone before the request is built there.
  EXPECT_EQ(sent[0].path_prefix(), "library/");
  EXPECT_EQ(sent[0].results_per_source(), 0);  // the host's own default
  ASSERT_EQ(sent[0].kinds_size(), 1);
  EXPECT_EQ(sent[0].kinds(0), "file");
}

TEST_F(HostLibraryTest, QueriesRunInTheHostAndAGoneRunIsToldApart) {
  json started = Ok("library_query", {{"query", "tag:sea"}, {"wait", 45}});
  EXPECT_FALSE(started["id"].get<std::string>().empty());
  auto reads = host_.Sent<v1::GetSearchRequest>("HostSearchService/GetSearch");
  ASSERT_FALSE(reads.empty());
  // The wait of 45 reaches the host as 20000 ms in the first read, next to a page size the call
  // did not name.
  EXPECT_EQ(reads[0].wait_ms(), 20000);
  EXPECT_EQ(reads[0].page_size(), 20);

  // A blank query is a successful call whose result lists the error, so Ok is the right helper
  // here.
  auto blank = Ok("library_query", {{"query", "  "}});
  ASSERT_EQ(blank["errors"].size(), 1u);
  EXPECT_EQ(blank["errors"][0]["message"], "the query is empty");

  auto gone = Call("library_query_results", {{"id", "search-999"}});
  EXPECT_TRUE(gone.IsError);
  EXPECT_EQ(gone.Text,
            "library_query_results: no query search-999: it was removed, or it was not read for 10 minutes");
}

TEST_F(HostLibraryTest, TheQueryDescriptionIsRebuiltFromTheHostsFunctions) {
  auto listing = registry_->ListTools(base::Context::Background());
  ASSERT_TRUE(listing);
  bool found = false;
  for (const auto& t : listing->Tools) {
    if (t.Name != "library_query") continue;
    found = true;
    EXPECT_THAT(t.Description, HasSubstr("tag(name)"));
  }
  // Without this flag a listing that lacks library_query would pass, since the description would
  // never be looked at.
  EXPECT_TRUE(found);
  // Once at start and once for this listing.
  EXPECT_EQ(host_.Requests("HostSearchService/ListSearchFunctions").size(), 2u);
}

// Calls the port directly, without tools or registry, to check the error mapping of ReadError on
// its own. The clients are bound with With, as NewTools binds them for a call.
TEST(HostLibraryErrors, ANoSuchSearchOfTheHostIsThePortsOwnError) {
  fakehost::FakeHost host({.plugins = {{.token = "t", .id = "p", .permissions = {"vault:read", "index:read"}}}});
  auto http = host.NewInMemoryClient();
  auto library = NewHostLibrary(host::NewTextClientOver(http, host.BaseUrl(), "t").With(domain::VaultID("V1")),
                                host::NewSearchClientOver(http, host.BaseUrl(), "t").With(domain::VaultID("V1")));
  auto got = library->GetSearch(base::Context::Background(), "nope", std::chrono::milliseconds(0), 20, "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ports::ErrNoSuchSearch()));
  auto removed = library->RemoveSearch(base::Context::Background(), "nope");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(base::Is(removed.error(), ports::ErrNoSuchSearch()));
  // Other failures keep the host's error.
  host.Program("HostSearchService/GetSearch", {.status = base::ErrorCode::kUnavailable, .message = "down"});
  // The id is still unknown, but the programmed answer is "unavailable", which must not be
  // mistaken for a search that is gone.
  auto down = library->GetSearch(base::Context::Background(), "nope", std::chrono::milliseconds(0), 20, "");
  ASSERT_FALSE(down);
  EXPECT_FALSE(base::Is(down.error(), ports::ErrNoSuchSearch()));
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_vault::backend::service
