// The saved-search program as a process of its own against the fake host on
// loopback: the tools, the JSON API, the result stream as curl reads it, the
// index-changed event and the settings.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "platform/process.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/note/ulid/ulid.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
using quorl::base::Context;
using quorl::base::testing::Eventually;
using nlohmann::json;

// The route prefix of the JSON API. Both slashes count, as the server's address is put directly
// before it and the method's name directly after.
constexpr char kService[] = "/qx.quorl.tools.saved.search/";

// One vault, V1, and one plugin. The token is the one the program is started with and the one Post
// and Call send, so the three must stay the same.
fakehost::Options HostOptions(std::vector<quorl::base::testing::TreeEntry> files) {
  fakehost::Options options;
  options.vaults = {{.id = "V1", .name = "One", .files = std::move(files)}};
  options.plugins = {{.token = servertesting::kToken,
                      .id = "qx.quorl.tools.saved.search",
                      .permissions = {"vault:read", "vault:write", "index:read"}}};
  return options;
}

// Starts the host and gives its port in one expression, so that Fixture can do both while it
// builds the program's environment.
int Listen(fakehost::FakeHost& h) {
  EXPECT_TRUE(h.Listen());
  return h.Port();
}

// The member order matters: the host is built first, because the program's environment needs its
// port, and it is destroyed last, after the program that calls it.
struct Fixture {
  fakehost::FakeHost host;
  quorl::platform::testing::PluginProgram program;

  explicit Fixture(std::vector<quorl::base::testing::TreeEntry> files = {})
      : host(HostOptions(std::move(files))),
        program(QUORL_SAVEDSEARCH_PROGRAM, quorl::plugin::sdk::server::hostcall::GetChildEnvironment(),
                {"QUORL_HOST_PORT=" + std::to_string(Listen(host))}) {
    EXPECT_TRUE(program.Start(servertesting::kToken));
  }

  // The host lists these notes as saved searches.
  void Searches(const std::vector<std::string>& paths) {
    // Both maps are needed for each path: one gives the note its type, the other the reference the
    // host answers with.
    fakehost::Lookups lookups;
    for (const auto& p : paths) {
      lookups.types[p] = "search";
      quorl::v1::HostNoteRef ref;
      ref.set_path(p);
      lookups.notes[p] = ref;
    }
    host.SetLookups("V1", std::move(lookups));
  }

  // Reads a note from the vault's folder on disk. A file that does not exist gives an empty
  // string, which the tests use to show that nothing was written.
  std::string File(const std::string& path) {
    std::ifstream in(host.VaultPath("V1") / path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Returns the status and the whole body, so it suits a stream only when that stream ends by
  // itself, as the one for a missing note does.
  servertesting::Reply Post(const std::string& method, const std::string& body) {
    return servertesting::Send(
        "POST", program.Url() + kService + method, body,
        {{"Authorization", std::string("Bearer ") + servertesting::kToken}, {"Content-Type", "application/json"}});
  }

  // Calls a tool over the plugin's tool service. A failed call is reported as a test failure here,
  // while a failure of the tool itself comes back in the result, where is_error tells it.
  quorl::v1::ToolResult Call(const std::string& name, const json& args, const std::string& vault = "V1") {
    auto tools = quorl::v1::quorlv1connect::NewPluginToolServiceClient(servertesting::Http(), program.Url(),
                                                                       servertesting::WithToken(servertesting::kToken));
    quorl::v1::CallToolRequest request;
    request.set_name(name);
    request.set_arguments(args.dump());
    request.set_vault_id(vault);
    auto response = tools->CallTool(Context::Background(), connect::Request<quorl::v1::CallToolRequest>(request));
    EXPECT_TRUE(response) << (response ? "" : response.error().Message());
    return response ? response->msg().result() : quorl::v1::ToolResult();
  }
};

// curl -N as an independent reader of the result stream, line by line.
struct Curl {
  quorl::platform::Spawned spawned;

  Curl(const std::string& url, const std::string& body) {
    quorl::platform::SpawnOptions options;
    options.program = "/usr/bin/curl";
    // The -N option turns off curl's output buffering, so each event can be read as soon as it
    // arrives; -s keeps the progress display away.
    options.args = {"-sN", "-X", "POST", "-H", std::string("Authorization: Bearer ") + servertesting::kToken,
                    "-H", "Content-Type: application/json", "--data-binary", body, url};
    auto started = quorl::platform::Spawn(options);
    EXPECT_TRUE(started) << started.error().Message();
    if (started) spawned = std::move(*started);
  }
  ~Curl() {
    // Killing curl is how a test makes a viewer disconnect. The wait afterwards collects the ended
    // process, and both are skipped when it never started or was collected already.
    if (spawned.process && !spawned.process->Reaped()) {
      (void)spawned.process->Kill();
      (void)spawned.process->Wait(Context::Background());
    }
  }
  // The next line, without its end; nullopt at the end of the stream.
  std::optional<std::string> Line() {
    std::string line;
    // Reading one byte at a time takes nothing beyond the line's end, so the next call starts at
    // the next line. The read blocks until the stream delivers something or ends.
    for (char c = 0;;) {
      auto n = spawned.stdout_reader.Read(&c, 1);
      // A last line without a newline is still returned; the call after it then finds the end.
      if (!n || *n == 0) return line.empty() ? std::nullopt : std::optional(line);
      if (c == '\n') return line;
      line += c;
    }
  }
  // The next data line's JSON, skipping empty lines.
  std::optional<json> Data() {
    while (auto line = Line()) {
      // The prefix is 6 characters long, and the rest of the line is the JSON. Lines that name an
      // event are passed over like empty ones.
      if (line->starts_with("data: ")) return json::parse(line->substr(6));
    }
    return std::nullopt;
  }
};

// A published server-sent events parser (eventsource-parser, through
// testing/sseoracle) reading the same stream: one JSON line per event.
struct ParserClient {
  quorl::platform::Spawned spawned;

  // Takes the first directory of PATH that holds node, skipping empty entries, and gives an empty
  // string when none does.
  static std::string FindNode() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (!dir.empty() && std::filesystem::exists(dir + "/node")) return dir + "/node";
    }
    return "";
  }

  ParserClient(const std::string& url, const std::string& body) {
    const std::filesystem::path folder = QUORL_SAVEDSEARCH_SSE_ORACLE_DIR;
    // The early return leaves the process unset, so Next gives nullopt and the destructor has
    // nothing to kill.
    if (!std::filesystem::exists(folder / "node_modules" / "eventsource-parser")) {
      ADD_FAILURE() << "the stream parser oracle is not installed: run scripts/setup";
      return;
    }
    quorl::platform::SpawnOptions options;
    options.program = FindNode();
    options.args = {(folder / "oracle.cjs").string(), url, servertesting::kToken, body};
    // The child gets an environment of its own with PATH and nothing else from the test's.
    options.env = {std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "")};
    auto started = quorl::platform::Spawn(options);
    EXPECT_TRUE(started) << started.error().Message();
    if (started) spawned = std::move(*started);
  }
  ~ParserClient() {
    if (spawned.process && !spawned.process->Reaped()) {
      (void)spawned.process->Kill();
      (void)spawned.process->Wait(Context::Background());
    }
  }
  std::optional<json> Next() {
    if (!spawned.process) return std::nullopt;
    std::string line;
    for (char c = 0;;) {
      auto n = spawned.stdout_reader.Read(&c, 1);
      // Unlike Curl::Line, this drops an unfinished last line, because a part of a JSON text could
      // not be parsed.
      if (!n || *n == 0) return std::nullopt;
      if (c == '\n') return json::parse(line);
      line += c;
    }
  }
};

// Follows one search from its creation through an edit with the independent parser, then reads the
// stream of a note that does not exist.
TEST(SavedSearchProgram, APublishedParserReadsTheSameStream) {
  Fixture f;
  f.Searches({"a.md"});
  quorl::v1::SearchResult hit;
  hit.set_path("x.md");
  // The hits are set before the search is created, because creating it already runs the query and
  // returns the time of that run.
  f.host.Searches().SetHits("words('x')", {hit});
  auto created = f.Call("saved_search_create", {{"title", "a"}, {"query", "words('x')"}});
  ASSERT_FALSE(created.is_error()) << created.text();
  const std::string computed = json::parse(created.structured())["computedAt"];

  ParserClient reader(f.program.Url() + kService + "WatchResults", R"({"path":"a.md"})");
  // The reader's first line describes the response, its status and content type; the events follow
  // from the second line on.
  auto head = reader.Next();
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, (json{{"status", 200}, {"type", "text/event-stream"}}));
  auto first = reader.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["event"], "");
  // The event's data is itself JSON text inside the reader's JSON line, so it is parsed a second
  // time.
  EXPECT_EQ(json::parse((*first)["data"].get<std::string>()), (json{{"computedAt", computed}, {"isRunning", false}}));
  // The query differs from the stored one only by the blank at its end, and the loop below expects
  // a run to follow even so.
  ASSERT_EQ(f.Post("UpdateSearch", R"j({"path":"a.md","query":"words('x') "})j").status, 200);
  bool sawRunning = false;
  bool sawResult = false;
  // A time counts only after a running event has been seen, so a leftover event of the finished
  // first run cannot end the loop. If the stream ends early, sawResult stays false and the test
  // fails.
  while (auto e = reader.Next()) {
    ASSERT_FALSE(e->contains("error")) << e->dump();
    const json data = json::parse((*e)["data"].get<std::string>());
    if (data["isRunning"] == true) sawRunning = true;
    if (sawRunning && data["computedAt"] != "") {
      sawResult = true;
      break;
    }
  }
  EXPECT_TRUE(sawResult);

  ParserClient missing(f.program.Url() + kService + "WatchResults", R"({"path":"gone.md"})");
  ASSERT_TRUE(missing.Next());
  auto failed = missing.Next();
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["event"], "error");
  EXPECT_EQ(json::parse((*failed)["data"].get<std::string>())["code"], "not_found");
  // After its one error event the stream has to end; a stream left open would block this read.
  EXPECT_FALSE(missing.Next());
}

// Follows a search through all its outlets: the tool's answer, the note on disk, the JSON API and
// the stream.
TEST(SavedSearchProgram, CreateWritesTheNoteAndTheStreamFollowsAnUpdate) {
  Fixture f;
  f.Searches({"Reading list.md"});
  quorl::v1::SearchResult hit;
  hit.set_path("Books/x.md");
  hit.set_title("x");
  // The same hit is given twice so that this query has 2 results and the later one 1, which makes
  // the two records easy to tell apart.
  f.host.Searches().SetHits("words('x')", {hit, hit});
  // The blanks around the title must be gone from the file name, which is checked as "Reading
  // list.md" below.
  auto created = f.Call("saved_search_create", {{"title", " Reading list "}, {"query", "words('x')"}});
  ASSERT_FALSE(created.is_error()) << created.text();
  const json out = json::parse(created.structured());
  EXPECT_EQ(out["path"], "Reading list.md");
  EXPECT_EQ(out["uri"], "quorl:Reading%20list.md");
  EXPECT_EQ(out["resultCount"], 2);
  ASSERT_TRUE(out["computedAt"].is_string());
  const std::string computed = out["computedAt"];
  EXPECT_TRUE(computed.ends_with("Z")) << computed;
  // Whole seconds in UTC take 20 characters, as in 2023-11-14T22:13:20Z; a fraction would make the
  // text longer.
  EXPECT_EQ(computed.size(), 20u) << computed;

  const std::string note = f.File("Reading list.md");
  // The opening "---", its newline and "id: " take 8 characters, and a ULID has 26, so this cuts
  // out exactly the identifier.
  const std::string id = note.substr(8, 26);
  EXPECT_TRUE(quorl::shared::note::ulid::Valid(id)) << note;
  // The identifier is new on each run, so it is put into the expected text; everything else in the
  // note is compared to the byte.
  EXPECT_EQ(note, "---\nid: " + id + "\ntype: search\n---\n\n```quorl-query\nwords('x')\n```\n");

  auto results = f.Post("GetResults", R"({"path":"Reading list.md"})");
  ASSERT_EQ(results.status, 200) << results.body;
  const json state = json::parse(results.body);
  EXPECT_EQ(state["computedAt"], computed);
  EXPECT_EQ(state["results"].size(), 2u);
  EXPECT_EQ(state["isStale"], false);
  EXPECT_EQ(state["query"], "words('x')");
  EXPECT_EQ(state["errors"], json::array());

  Curl curl(f.program.Url() + kService + "WatchResults", R"({"path":"Reading list.md"})");
  auto first = curl.Data();
  ASSERT_TRUE(first);
  // A new viewer is told the present state at once, before anything changes, and with the same
  // time that the tool returned.
  EXPECT_EQ(*first, (json{{"computedAt", computed}, {"isRunning", false}}));

  f.host.Searches().SetHits("words('y')", {hit});
  auto updated = f.Post("UpdateSearch", R"j({"path":"Reading list.md","query":"words('y')"})j");
  ASSERT_EQ(updated.status, 200) << updated.body;
  // An empty list of errors means the query was accepted; the note is then checked for the new
  // text.
  EXPECT_EQ(json::parse(updated.body), (json{{"errors", json::array()}}));
  EXPECT_NE(f.File("Reading list.md").find("words('y')"), std::string::npos);
  bool sawRunning = false;
  std::optional<json> result;
  while (auto frame = curl.Data()) {
    if ((*frame)["isRunning"] == true) sawRunning = true;
    if (sawRunning && (*frame)["computedAt"] != "") {
      result = frame;
      break;
    }
  }
  ASSERT_TRUE(result);
  EXPECT_TRUE(sawRunning);
  // The state is polled until it holds the single hit of the new query; the record before it had
  // 2.
  ASSERT_TRUE(Eventually([&] {
    auto r = f.Post("GetResults", R"({"path":"Reading list.md"})");
    return json::parse(r.body)["results"].size() == 1u;
  }));
}

// The ids of the host's runs that are still running, of one query when given.
std::vector<std::string> RunningSearches(fakehost::FakeHost& host, std::optional<std::string> query = std::nullopt) {
  auto& searches = host.Searches();
  // The host's list of runs is shared with the threads that serve it, so it is read under its
  // mutex. The ids are copied, and the lock is released on return, before a caller passes one to
  // Finish.
  std::lock_guard lock(searches.mu);
  std::vector<std::string> ids;
  for (const auto& r : searches.runs) {
    if (r.running && (!query || r.query == *query)) ids.push_back(r.id);
  }
  return ids;
}

// A viewer that goes away ends its stream; as the last viewer of the
// search, it also cancels the run that its edit started, and the plugin
// drops that run on the host.
TEST(SavedSearchProgram, AViewerThatDisconnectsCancelsTheRunOfItsEdit) {
  Fixture f({quorl::base::testing::File("s.md", "---\ntype: search\n---\n\n```quorl-query\nq\n```\n")});
  f.Searches({"s.md"});
  // From here on a search stays running on the host until the test finishes it by its id, which
  // lets the test decide the order of events.
  f.host.Searches().SetHold(true);
  auto viewer = std::make_unique<Curl>(f.program.Url() + kService + "WatchResults", R"({"path":"s.md"})");
  // The first data line shows that the viewer is connected, which the later disconnect depends on.
  ASSERT_TRUE(viewer->Data());
  // Opening the search ran it (it had no record): let that run finish.
  ASSERT_TRUE(Eventually([&] { return RunningSearches(f.host).size() == 1; }));
  f.host.Searches().Finish(RunningSearches(f.host)[0]);
  ASSERT_TRUE(Eventually([&] { return RunningSearches(f.host).empty(); }));

  // A refresh of the old query may still start after that run (the record it
  // wrote is news to the runner); such runs are let finish as they come, so
  // that only the edit's own searches stay held.
  auto edit_runs = [&] {
    // Called at each poll, this finishes any run of "q" that has turned up and returns only those
    // of "q2", so the waits below count the edit's runs alone.
    for (const std::string& id : RunningSearches(f.host, "q")) f.host.Searches().Finish(id);
    return RunningSearches(f.host, "q2");
  };
  // The request needs a thread of its own: it does not answer until its query check is done, and
  // that check is held until this test finishes it.
  std::thread edit([&] {
    auto reply = f.Post("UpdateSearch", R"({"path":"s.md","query":"q2"})");
    EXPECT_EQ(reply.status, 200) << reply.body;
  });
  // The query check runs first; once it is finished the note is written and
  // the edit's run starts, held on the host.
  std::string check;
  const bool checked = Eventually([&] {
    auto running = edit_runs();
    if (running.size() != 1) return false;
    // The id is kept because the check and the run that follows it have the same query, "q2", and
    // can only be told apart by it.
    check = running[0];
    return true;
  });
  if (checked) f.host.Searches().Finish(check);
  // The join comes before the assertion on purpose. A failed ASSERT returns from the test, and
  // destroying a thread that is still joinable would end the whole process.
  edit.join();
  ASSERT_TRUE(checked);
  ASSERT_TRUE(Eventually([&] {
    auto running = edit_runs();
    // One running search with another id than the check's is the run that the edit started.
    return running.size() == 1 && running[0] != check;
  }));
  // Counted just before the disconnect, so that removals from the earlier runs do not matter and
  // exactly one more is expected.
  const size_t removed = f.host.Requests("HostSearchService/RemoveSearch").size();
  viewer.reset();  // the client disconnects
  ASSERT_TRUE(Eventually([&] { return f.host.Requests("HostSearchService/RemoveSearch").size() == removed + 1; }));
  EXPECT_TRUE(RunningSearches(f.host).size() <= 1);
  // The plugin still serves, and the cancelled run, which winds down once
  // its search is dropped, wrote nothing new.
  json state;
  ASSERT_TRUE(Eventually([&] {
    auto reply = f.Post("GetResults", R"({"path":"s.md"})");
    // Another status is polled again, and the last good reply stays in state for the check after
    // the loop.
    if (reply.status != 200) return false;
    state = json::parse(reply.body);
    return state["isRunning"] == false;
  }));
  // Cancelling the run does not undo the edit: the note keeps the new query.
  EXPECT_EQ(state["query"], "q2");
}

TEST(SavedSearchProgram, ErrorsOfTheRoutes) {
  // Two notes that differ in kind: plain.md has no search type and must be refused, while s.md is
  // a saved search that has not run yet.
  Fixture f({quorl::base::testing::File("plain.md", "---\ntitle: x\n---\ntext\n"),
             quorl::base::testing::File("s.md", "---\ntype: search\n---\n\n```quorl-query\nq\n```\n")});
  auto missing = f.Post("GetResults", R"({"path":"gone.md"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json::parse(missing.body), (json{{"code", "not_found"}, {"message", "there is no note at gone.md"}}));
  auto plain = f.Post("GetResults", R"({"path":"plain.md"})");
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(json::parse(plain.body)["message"], "plain.md is not a saved search");
  // A body that is not JSON is the caller's mistake and is answered with 400, not as a failure of
  // the server.
  auto bad = f.Post("GetResults", "{nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body)["code"], "invalid_argument");

  // A search without a record is no error. The fields of the last run are present but empty, as ""
  // or [], and the search counts as stale.
  auto never = f.Post("GetResults", R"({"path":"s.md"})");
  ASSERT_EQ(never.status, 200) << never.body;
  const json state = json::parse(never.body);
  EXPECT_EQ(state["computedAt"], "");
  EXPECT_EQ(state["failedAt"], "");
  EXPECT_EQ(state["order"], "");
  EXPECT_EQ(state["results"], json::array());
  EXPECT_EQ(state["warnings"], json::array());
  EXPECT_EQ(state["errors"], json::array());
  EXPECT_EQ(state["isStale"], true);

  // A stream of a missing note: 200, then the error frame.
  auto stream = f.Post("WatchResults", R"({"path":"gone.md"})");
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.contentType, "text/event-stream");
  EXPECT_NE(stream.body.find("event: error\ndata: "), std::string::npos) << stream.body;
  EXPECT_NE(stream.body.find(R"("code":"not_found")"), std::string::npos) << stream.body;

  auto functions = f.Post("ListSearchFunctions", "");
  EXPECT_EQ(functions.status, 200) << functions.body;
  EXPECT_TRUE(json::parse(functions.body)["functions"].is_array());

  // No vault shown: every route says so.
  f.host.Show("");
  auto none = f.Post("GetResults", R"({"path":"s.md"})");
  // The missing vault has a status of its own, 412, so a page can tell it from a missing note,
  // which gives 404.
  EXPECT_EQ(none.status, 412);
  EXPECT_EQ(json::parse(none.body), (json{{"code", "failed_precondition"}, {"message", "the window shows no vault"}}));
}

TEST(SavedSearchProgram, ToolFailuresAndProblems) {
  Fixture f({quorl::base::testing::File("s.md", "---\ntype: search\n---\n\n```quorl-query\nq\n```\n")});
  // The empty last argument replaces the default V1, so the call reaches the tool without a vault.
  auto noVault = f.Call("saved_search_create", {{"title", "a"}, {"query", "q"}}, "");
  EXPECT_TRUE(noVault.is_error());
  EXPECT_EQ(noVault.text(), "saved_search_create: the call names no vault");
  // The fake host finds a problem in an empty query: nothing is written.
  auto invalid = f.Call("saved_search_create", {{"title", "a"}, {"query", ""}});
  // A problem in the query is not a failed call: is_error stays false and the problem is listed in
  // the structured result.
  ASSERT_FALSE(invalid.is_error()) << invalid.text();
  const json out = json::parse(invalid.structured());
  EXPECT_EQ(out["resultCount"], 0);
  // With no note written there is nothing to point at, so both keys are left out instead of being
  // empty.
  EXPECT_FALSE(out.contains("path"));
  EXPECT_FALSE(out.contains("uri"));
  ASSERT_EQ(out["errors"].size(), 1u);
  EXPECT_EQ(out["errors"][0]["message"], "the query is empty");
  EXPECT_TRUE(f.File("a.md").empty());
  // The folder climbs out of the vault: x goes down one level, the first ".." returns to the root
  // and the second leaves it.
  auto outside = f.Call("saved_search_create", {{"title", "a"}, {"folder", "x/../../up"}, {"query", "q"}});
  EXPECT_TRUE(outside.is_error());
  auto noQuery = f.Call("saved_search_update", {{"path", "s.md"}});
  EXPECT_TRUE(noQuery.is_error());
  EXPECT_EQ(noQuery.text(), "saved_search_update: give query");
}

TEST(SavedSearchProgram, EventsAndSettings) {
  Fixture f({quorl::base::testing::File("s.md", "---\ntype: search\n---\n\n```quorl-query\nq\n```\n")});
  f.Searches({"s.md"});
  ASSERT_EQ(f.Post("UpdateSearch", R"({"path":"s.md","query":"q"})").status, 200);
  // The record has to exist before the events are sent, because a search that has not run is stale
  // anyway and would hide their effect.
  ASSERT_TRUE(Eventually([&] {
    return json::parse(f.Post("GetResults", R"({"path":"s.md"})").body)["computedAt"] != "";
  }));
  auto events = quorl::v1::quorlv1connect::NewPluginEventServiceClient(
      servertesting::Http(), f.program.Url(), servertesting::WithToken(servertesting::kToken));
  // Neither event may make the search stale: the first names no vault after the colon, and the
  // second is about files, not the index.
  for (const char* name : {"onIndexChanged:", "onFilesChanged:V1"}) {
    quorl::v1::DeliverEventRequest event;
    event.set_event(name);
    ASSERT_TRUE(events->DeliverEvent(Context::Background(), connect::Request<quorl::v1::DeliverEventRequest>(event)));
  }
  EXPECT_EQ(json::parse(f.Post("GetResults", R"({"path":"s.md"})").body)["isStale"], false);
  quorl::v1::DeliverEventRequest event;
  // The same index event, now naming V1, must mark the vault's search as stale.
  event.set_event("onIndexChanged:V1");
  ASSERT_TRUE(events->DeliverEvent(Context::Background(), connect::Request<quorl::v1::DeliverEventRequest>(event)));
  // Read once without polling, so the mark has to be in place by the time the delivery is
  // answered.
  EXPECT_EQ(json::parse(f.Post("GetResults", R"({"path":"s.md"})").body)["isStale"], true);

  auto lifecycle = servertesting::Lifecycle(f.program.Url());
  // The store takes "+5" and ignores "-1", but Configure must succeed for both, since a value that
  // does not read is no error.
  for (const char* minutes : {"+5", "-1"}) {
    quorl::v1::ConfigureRequest configure;
    (*configure.mutable_values())["refreshMinutes"] = minutes;
    auto done = lifecycle->Configure(Context::Background(), connect::Request<quorl::v1::ConfigureRequest>(configure));
    EXPECT_TRUE(done) << minutes << ": " << (done ? "" : done.error().Message());
  }
  // The program has to end with code 0 when it is stopped; otherwise its error output is shown
  // with the failure.
  auto stopped = f.program.Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
}

}  // namespace
