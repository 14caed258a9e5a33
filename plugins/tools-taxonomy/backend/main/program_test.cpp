// The tags program as a process of its own against the fake host on
// loopback: its JSON API, its search functions and its cache in the store.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/temp_tree.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/search_function.connect.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "quorl/v1/hoststore.pb.h"
#include "quorl/v1/hostvault.pb.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
namespace host = quorl::plugin::sdk::host;
using quorl::base::Context;
using nlohmann::json;

constexpr char kService[] = "/qx.quorl.tools.taxonomy/";

// A vault of notes with the given tags; each note's source id is its
// position plus one.
struct Fixture {
  // The host is declared before the program so that it is built first and destroyed last: its port
  // must be known when the program's environment is put together, and it must still answer while
  // the program stops.
  fakehost::FakeHost host;
  quorl::platform::testing::PluginProgram program;

  // The files themselves carry empty frontmatter. The tags a test sees come from the lookups that
  // SetNotes installs, so a test changes tags there and not in the files.
  static fakehost::Options Make(const std::vector<std::string>& paths) {
    fakehost::Options options;
    options.vaults = {{.id = "V1", .name = "One", .files = {}}};
    for (const auto& p : paths) options.vaults[0].files.push_back(quorl::base::testing::File(p, "---\n---\nbody\n"));
    return fakehost::WithPluginToken(std::move(options), servertesting::kToken);
  }

  // Listening happens inside the program's initialiser, because the child learns the port from its
  // environment. The notes are set before the start, so the program's first read already finds
  // them.
  explicit Fixture(const std::map<std::string, json>& notes)
      : host(Make(Keys(notes))),
        program(QUORL_TAXONOMY_PROGRAM, quorl::plugin::sdk::server::hostcall::GetChildEnvironment(),
                {"QUORL_HOST_PORT=" + std::to_string(Listen(host))}) {
    SetNotes(notes);
    EXPECT_TRUE(program.Start(servertesting::kToken));
  }

  static std::vector<std::string> Keys(const std::map<std::string, json>& notes) {
    std::vector<std::string> out;
    for (const auto& [p, v] : notes) out.push_back(p);
    return out;
  }
  static int Listen(fakehost::FakeHost& h) {
    EXPECT_TRUE(h.Listen());
    return h.Port();
  }

  // Replaces the lookups as a whole and numbers the notes again in path order. A later call must
  // name the same paths if the ids are to stay: with a.md and b.md they are 1 and 2, but adding a
  // note that sorts before them would shift both. No feed entry is recorded here; a test does that
  // itself when the program should notice the change.
  void SetNotes(const std::map<std::string, json>& notes) {
    fakehost::Lookups lookups;
    int64_t id = 0;
    for (const auto& [path, frontmatter] : notes) {
      lookups.frontmatter[path] = frontmatter.dump();
      lookups.source_ids[path] = ++id;
    }
    host.SetLookups("V1", std::move(lookups));
  }

  // Talks to the same host as the program, so a test can read the files the program stored or
  // plant one before the first request.
  host::StoreClient Store() {
    return host::NewStoreClientOver(host.NewInMemoryClient(), host.BaseUrl(), servertesting::kToken)
        .With(host::domain::VaultID("V1"));
  }

  servertesting::Reply Post(const std::string& method, const json& body, const std::string& vault = "V1") {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Authorization", std::string("Bearer ") + servertesting::kToken}, {"Content-Type", "application/json"}};
    // An empty vault leaves the header out altogether, which is how a test sends a request that
    // names no vault.
    if (!vault.empty()) headers.emplace_back("Quorl-Vault", vault);
    return servertesting::Send("POST", program.Url() + kService + method, body.dump(), headers);
  }

  // Calls a search function by name. An empty tag sends no argument at all, which suits hasAnyTag;
  // a tag that is sent but cleans to nothing needs a request of its own. The fixed generation g7
  // returns in the warning of a stale answer.
  quorl::v1::FindDocumentsResponse Find(const std::string& function, const std::string& tag, int limit) {
    auto client = quorl::v1::quorlv1connect::NewSearchFunctionServiceClient(
        servertesting::Http(), program.Url(), servertesting::WithToken(servertesting::kToken));
    quorl::v1::FindDocumentsRequest request;
    request.mutable_call()->set_function(function);
    request.mutable_call()->set_vault_id("V1");
    request.mutable_call()->set_index_generation("g7");
    if (!tag.empty()) {
      auto* arg = request.mutable_call()->add_arguments();
      arg->set_name("tag");
      arg->set_string_value(tag);
    }
    request.set_limit(limit);
    auto response = client->FindDocuments(Context::Background(), connect::Request<quorl::v1::FindDocumentsRequest>(request));
    EXPECT_TRUE(response) << (response ? "" : response.error().Message());
    // A failed call has already been recorded as a test failure; the empty response lets the
    // caller's own checks run on without reading a missing value.
    return response ? response->msg() : quorl::v1::FindDocumentsResponse();
  }
};

// The vault is checked before the body is used, so an empty object is enough for SetTags too.
TEST(TaxonomyProgram, ARequestWithoutAVaultIsRefused) {
  Fixture f({{"a.md", {{"tags", {"x"}}}}});
  for (const char* method : {"GetTags", "SetTags", "GetTagMap"}) {
    auto reply = f.Post(method, json::object(), "");
    EXPECT_EQ(reply.status, 412) << method;
    EXPECT_EQ(json::parse(reply.body), (json{{"code", "failed_precondition"}, {"message", "the request names no vault"}}))
        << method;
  }
}

// One of the two notes already has the tag, so the toggle adds it where it is missing instead of
// removing it where it stands. The answer still lists both notes, while the host gets a single
// write that holds b.md alone.
TEST(TaxonomyProgram, SetTagsWritesOnlyTheNotesThatLackTheTagAndRemembersIt) {
  Fixture f({{"a.md", {{"tags", {"Projects"}}}}, {"b.md", json::object()}});
  auto reply = f.Post("SetTags", {{"paths", {"a.md", "b.md"}}, {"toggles", {"#Projects"}}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body),
            (json{{"notes", {{{"path", "a.md"}, {"tags", {"Projects"}}}, {{"path", "b.md"}, {"tags", {"Projects"}}}}}}));
  auto writes = f.host.Sent<quorl::v1::WriteFrontmatterRequest>("HostVaultService/WriteFrontmatter");
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].notes_size(), 1);
  EXPECT_EQ(writes[0].notes(0).path(), "b.md");
  EXPECT_EQ(json::parse(writes[0].notes(0).values()), (json{{"tags", {"Projects"}}}));
  // The write carries the state it was based on along with the new values.
  EXPECT_TRUE(writes[0].notes(0).has_baseline());
  auto recent = f.Store().Read(Context::Background(), "recent.json");
  ASSERT_TRUE(recent) << recent.error().Message();
  // The remembered tag is the cleaned one, without the # that was typed.
  EXPECT_EQ(json::parse(*recent), json({"Projects"}));

  // Toggling it again clears it everywhere; the last tag gone removes the key.
  f.host.Feed().Record("V1", "b.md", "note.frontmatterChanged", 2);
  reply = f.Post("SetTags", {{"paths", {"a.md", "b.md"}}, {"toggles", {"projects"}}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["notes"][0]["tags"], json::array());
  writes = f.host.Sent<quorl::v1::WriteFrontmatterRequest>("HostVaultService/WriteFrontmatter");
  ASSERT_EQ(writes.size(), 2u);
  ASSERT_EQ(writes[1].notes_size(), 2);
  // A null value asks for the key to be removed, where an empty list would leave it behind.
  EXPECT_EQ(json::parse(writes[1].notes(0).values()), (json{{"tags", nullptr}}));
}

// The cache learns of a write from the feed only; a tag added at the host
// since then must survive a toggle of another tag on the same note.
TEST(TaxonomyProgram, SetTagsKeepsATagAddedSinceTheCacheWasRead) {
  Fixture f({{"a.md", {{"tags", {"Old"}}}}});
  // Fills the cache while the note has only Old, so the toggle below meets a cached list that
  // lacks Added.
  ASSERT_EQ(f.Post("GetTagMap", json::object()).status, 200);
  f.SetNotes({{"a.md", {{"tags", {"Old", "Added"}}}}});  // no feed entry yet
  auto reply = f.Post("SetTags", {{"paths", {"a.md"}}, {"toggles", {"New"}}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["notes"][0]["tags"], json({"Old", "Added", "New"}));
}

// b.md gives its tag as a plain text and in lower case, yet it counts with a.md's Web, which makes
// 2. The stored WEB is answered as Web, the spelling of the first note, and gone is dropped
// because no note has it.
TEST(TaxonomyProgram, GetTagsCountsAndAnswersRecentInTheNotesSpelling) {
  Fixture f({{"a.md", {{"tags", {"Web", "Projects/Web"}}}}, {"b.md", {{"tags", "web"}}}, {"c.md", json::object()}});
  ASSERT_TRUE(f.Store().Write(Context::Background(), "recent.json", R"(["WEB","gone"])"));
  auto reply = f.Post("GetTags", json::object());
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body),
            (json{{"tags", {{{"tag", "Web"}, {"count", 2}}, {{"tag", "Projects/Web"}, {"count", 1}}}}, {"recent", {"Web"}}}));
  // A null body is accepted as well as an empty object. c.md has no tags and so does not appear in
  // the map.
  reply = f.Post("GetTagMap", nullptr);
  EXPECT_EQ(json::parse(reply.body), (json{{"tags", {{"a.md", {"Web", "Projects/Web"}}, {"b.md", {"web"}}}}}));
}

// Upper case sorts before lower case in bytes, so B.md precedes a.md. The limit cuts the paths to
// two, but the count covers the five notes under Projects; x.md is not among them, since ProjectsX
// is a different first level.
TEST(TaxonomyProgram, FindAnswersTheLimitInByteOrderWithTheWholeCount) {
  std::map<std::string, json> notes;
  for (const char* p : {"e.md", "B.md", "a.md", "d.md", "c.md"}) notes[p] = {{"tags", {"projects/web"}}};
  notes["x.md"] = {{"tags", {"ProjectsX"}}};
  Fixture f(notes);
  auto found = f.Find("hasTag", "Projects", 2);
  EXPECT_EQ(std::vector<std::string>(found.paths().begin(), found.paths().end()),
            (std::vector<std::string>{"B.md", "a.md"}));
  EXPECT_EQ(found.estimated_count(), 5);
  EXPECT_EQ(found.warning(), "");
  // No note has Projects itself, only a tag nested under it, so the exact function finds nothing.
  EXPECT_EQ(f.Find("hasTagExactly", "Projects", 10).paths_size(), 0);
  EXPECT_EQ(f.Find("hasAnyTag", "", 10).estimated_count(), 6);
}

// The call is made by hand because Find expects success. Each text is sent as an argument but
// cleans to nothing, and it must be refused instead of matching every tagged note.
TEST(TaxonomyProgram, AnEmptyTagIsAnInvalidArgument) {
  Fixture f({{"a.md", {{"tags", {"x"}}}}});
  auto client = quorl::v1::quorlv1connect::NewSearchFunctionServiceClient(
      servertesting::Http(), f.program.Url(), servertesting::WithToken(servertesting::kToken));
  for (const char* tag : {"#", "  ", "# / /"}) {
    quorl::v1::FindDocumentsRequest request;
    request.mutable_call()->set_function("hasTag");
    request.mutable_call()->set_vault_id("V1");
    auto* arg = request.mutable_call()->add_arguments();
    arg->set_name("tag");
    arg->set_string_value(tag);
    request.set_limit(5);
    auto response = client->FindDocuments(Context::Background(), connect::Request<quorl::v1::FindDocumentsRequest>(request));
    ASSERT_FALSE(response) << tag;
    EXPECT_EQ(response.error().Code(), quorl::base::ErrorCode::kInvalidArgument) << tag;
    EXPECT_NE(response.error().Message().find("hasTag needs a tag"), std::string::npos) << response.error().Message();
  }
}

TEST(TaxonomyProgram, AFailingFeedAnswersFromTheCacheAsPossiblyStale) {
  Fixture f({{"a.md", {{"tags", {"x"}}}}});
  // Fills the cache while the feed still works; without this there would be nothing to fall back
  // on.
  ASSERT_EQ(f.Find("hasAnyTag", "", 5).paths_size(), 1);
  f.host.Program("HostVaultService/ListFileChanges", {.status = quorl::base::ErrorCode::kUnavailable, .message = "down"});
  auto found = f.Find("hasAnyTag", "", 5);
  EXPECT_EQ(found.paths_size(), 1);
  EXPECT_EQ(found.warning(), "the tags may be out of date (index generation g7)");
  // The map has no stale answer: it fails.
  EXPECT_EQ(f.Post("GetTagMap", json::object()).status, 500);
}

// An unreadable cache must not be paired with a cursor that claims it is up to date. The program
// therefore starts over from the zero cursor, reads the notes again and stores a whole new file.
TEST(TaxonomyProgram, AGarbledCacheFileLeadsToTheZeroCursorAndAReview) {
  Fixture f({{"a.md", {{"tags", {"x"}}}}});
  ASSERT_TRUE(f.Store().Write(Context::Background(), "tags.json", "{garbled"));
  auto reply = f.Post("GetTagMap", json::object());
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body), (json{{"tags", {{"a.md", {"x"}}}}}));
  std::vector<std::string> cursors;
  // Gathers the cursor files in the order they were sent; only the first has to be the zero one,
  // as later writes may move on from it.
  for (const auto& w : f.host.Sent<quorl::v1::WriteStoreFileRequest>("HostStoreService/WriteStoreFile")) {
    if (w.name() == "tags.cursor.json") cursors.push_back(w.content());
  }
  ASSERT_FALSE(cursors.empty());
  EXPECT_EQ(json::parse(cursors[0]), (json{{"feedId", ""}, {"seq", 0}}));
  auto file = f.Store().Read(Context::Background(), "tags.json");
  ASSERT_TRUE(file);
  // Notes are stored under their source id, here 1, with the path as a value, so a move changes
  // the path and leaves the tags alone.
  EXPECT_EQ(json::parse(*file), (json{{"version", 2}, {"notes", {{"1", {{"path", "a.md"}, {"tags", {"x"}}}}}}}));
}

// A tool's own failure arrives inside a successful response, marked by is_error and with a text in
// place of structured data. The text is returned as a JSON string, so both outcomes can be
// compared the same way.
json CallTagList(Fixture& f, const json& args, const std::string& vault, bool* is_error) {
  auto tools = quorl::v1::quorlv1connect::NewPluginToolServiceClient(
      servertesting::Http(), f.program.Url(), servertesting::WithToken(servertesting::kToken));
  quorl::v1::CallToolRequest request;
  request.set_name("tag_list");
  request.set_arguments(args.dump());
  request.set_vault_id(vault);
  auto response = tools->CallTool(Context::Background(), connect::Request<quorl::v1::CallToolRequest>(request));
  EXPECT_TRUE(response) << (response ? "" : response.error().Message());
  if (!response) return nullptr;
  const auto& result = response->msg().result();
  *is_error = result.is_error();
  return result.is_error() ? json(result.text()) : json::parse(result.structured());
}

// Projects counts all three notes, and Projects/Web the two that have it or CSS below it. A branch
// is listed to its end before the next root, so Home comes last although its depth is 0.
TEST(TaxonomyProgram, TagListFlattensTheTreeDepthFirst) {
  Fixture f({{"a.md", {{"tags", {"Projects"}}}}, {"b.md", {{"tags", {"projects/Web", "Home"}}}},
             {"c.md", {{"tags", {"Projects/Web/CSS"}}}}});
  bool is_error = false;
  auto whole = CallTagList(f, json::object(), "V1", &is_error);
  EXPECT_FALSE(is_error);
  EXPECT_EQ(whole, (json{{"tags",
                          {{{"tag", "Projects"}, {"name", "Projects"}, {"depth", 0}, {"count", 3}},
                           {{"tag", "Projects/Web"}, {"name", "Web"}, {"depth", 1}, {"count", 2}},
                           {{"tag", "Projects/Web/CSS"}, {"name", "CSS"}, {"depth", 2}, {"count", 1}},
                           {{"tag", "Home"}, {"name", "Home"}, {"depth", 0}, {"count", 1}}}}}));
  // Depth is measured from the tag asked for, so Projects/Web drops from 1 to 0.
  auto under = CallTagList(f, {{"under", "projects/web"}}, "V1", &is_error);
  EXPECT_EQ(under, (json{{"tags",
                          {{{"tag", "Projects/Web"}, {"name", "Web"}, {"depth", 0}, {"count", 2}},
                           {{"tag", "Projects/Web/CSS"}, {"name", "CSS"}, {"depth", 1}, {"count", 1}}}}}));
  // A lone # cleans to nothing, yet it must give an empty list and not the whole tree.
  for (const char* nothing : {"#", "Nowhere"}) {
    EXPECT_EQ(CallTagList(f, {{"under", nothing}}, "V1", &is_error), (json{{"tags", json::array()}})) << nothing;
  }
  EXPECT_EQ(CallTagList(f, json::object(), "", &is_error), json("tag_list: the call names no vault"));
  EXPECT_TRUE(is_error);
}

// The event brings the cache up to date from the feed; other events, and
// the prefix alone, do nothing and succeed.
TEST(TaxonomyProgram, TheFilesChangedEventFollowsTheFeed) {
  Fixture f({{"a.md", {{"tags", {"x"}}}}, {"b.md", json::object()}});
  auto events = quorl::v1::quorlv1connect::NewPluginEventServiceClient(
      servertesting::Http(), f.program.Url(), servertesting::WithToken(servertesting::kToken));
  auto deliver = [&](const std::string& name) {
    quorl::v1::DeliverEventRequest request;
    request.set_event(name);
    auto response = events->DeliverEvent(Context::Background(), connect::Request<quorl::v1::DeliverEventRequest>(request));
    EXPECT_TRUE(response) << name;
    EXPECT_EQ(response ? response->msg().reason() : "?", "") << name;
  };
  deliver("onFilesChanged:V1");
  // The number of reads so far is the base for the checks below: ignored events must not add to
  // it.
  const size_t reads = f.host.Requests("HostVaultService/ReadFrontmatter").size();
  EXPECT_GE(reads, 1u);
  deliver("onFilesChanged:");
  deliver("onIndexChanged:V1");
  EXPECT_EQ(f.host.Requests("HostVaultService/ReadFrontmatter").size(), reads);

  // A moved note keeps its tags under its new path; a changed one is read again.
  f.SetNotes({{"a.md", {{"tags", {"x"}}}}, {"b.md", {{"tags", {"y"}}}}});
  // Source id 1 ties the new path to the tags already cached for a.md.
  f.host.Feed().Record("V1", "moved/a.md", "file.moved", 1);
  f.host.Feed().Record("V1", "b.md", "note.frontmatterChanged", 2);
  deliver("onFilesChanged:V1");
  auto sent = f.host.Sent<quorl::v1::ReadFrontmatterRequest>("HostVaultService/ReadFrontmatter");
  // Exactly one more read, for b.md alone, shows that the move was settled without asking the host
  // for tags.
  ASSERT_EQ(sent.size(), reads + 1);
  EXPECT_EQ(std::vector<std::string>(sent.back().paths().begin(), sent.back().paths().end()),
            std::vector<std::string>{"b.md"});
  auto map = f.Post("GetTagMap", json::object());
  EXPECT_EQ(json::parse(map.body), (json{{"tags", {{"b.md", {"y"}}, {"moved/a.md", {"x"}}}}}));
}

}  // namespace
