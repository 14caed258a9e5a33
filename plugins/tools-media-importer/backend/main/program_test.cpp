// The importer program as a process of its own against the fake host on
// loopback: its JSON API, its command and its tool.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/note/domain/note.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
namespace host = quorl::plugin::sdk::host;
using quorl::base::Context;
using quorl::base::testing::File;
using nlohmann::json;

constexpr char kService[] = "/qx.quorl.tools.media.importer/";

// One fake host and one importer process that talks to it, made anew for each test, so that
// request counts and queue turns start from zero.
struct Fixture {
  // Must stay declared before the program: members are built in this order, and the program's
  // environment needs the port the host listens on. Destruction runs the other way, so the program
  // object goes before the host it calls.
  fakehost::FakeHost host;
  quorl::platform::testing::PluginProgram program;

  // The files fill the single vault V1. The shown argument is the id of the vault the host shows,
  // where an empty string means none. Entries of env have the form NAME=value and are placed after
  // QUORL_HOST_PORT. Host and program get the same token, which the helpers below send too.
  explicit Fixture(std::vector<quorl::base::testing::TreeEntry> files = {}, std::string shown = "V1",
                   std::vector<std::string> env = {})
      : host(fakehost::WithPluginToken(
            fakehost::Options{.vaults = {{.id = "V1", .name = "One", .files = std::move(files)}}, .shown = std::move(shown)},
            servertesting::kToken)),
        program(QUORL_IMPORTER_PROGRAM, quorl::plugin::sdk::server::hostcall::GetChildEnvironment(),
                Joined({"QUORL_HOST_PORT=" + std::to_string(Listen(host))}, env)) {
    // Not fatal, since GoogleTest's fatal assertions cannot be used in a constructor. After a
    // failed start the test goes on and its calls fail as well.
    EXPECT_TRUE(program.Start(servertesting::kToken));
  }
  // Takes its first list by value and appends to that copy, which lets the initializer list above
  // build the environment in one expression.
  static std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // Starts the host while the program member is still being initialized, as the port is asked for
  // after listening has begun.
  static int Listen(fakehost::FakeHost& h) {
    EXPECT_TRUE(h.Listen());
    return h.Port();
  }

  // Sends the body as given, even when it is empty or broken JSON, so tests can reach the parsing
  // errors. Without the token the Authorization header is left out altogether.
  servertesting::Reply Post(const std::string& method, const std::string& body, bool with_token = true) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    if (with_token) headers.emplace_back("Authorization", std::string("Bearer ") + servertesting::kToken);
    return servertesting::Send("POST", program.Url() + kService + method, body, headers);
  }

  // Runs a command that takes an address. A failure of the command itself arrives in the answer's
  // error and message for the test to look at; a failed call fails the test here and yields an
  // empty response, whose error field reads as unspecified.
  quorl::v1::RunCommandResponse Command(const std::string& id, const std::string& address) {
    auto client = quorl::v1::quorlv1connect::NewPluginCommandServiceClient(
        servertesting::Http(), program.Url(), servertesting::WithToken(servertesting::kToken));
    connect::Request<quorl::v1::RunCommandRequest> request;
    request.mutable_msg()->set_command(id);
    // An empty address is not sent as an empty argument: the key is missing from the request.
    if (!address.empty()) (*request.mutable_msg()->mutable_arguments())["address"] = address;
    auto answer = client->RunCommand(Context::Background(), request);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().Message());
    return answer ? answer->msg() : quorl::v1::RunCommandResponse();
  }

  // Calls url_import. An empty vault id stands for a call that names no vault. Refusals by the
  // tool come back as a result with is_error set, so the expectation below concerns the call
  // alone.
  quorl::v1::ToolResult Tool(const json& args, const std::string& vault) {
    auto client = quorl::v1::quorlv1connect::NewPluginToolServiceClient(
        servertesting::Http(), program.Url(), servertesting::WithToken(servertesting::kToken));
    quorl::v1::CallToolRequest request;
    request.set_name("url_import");
    request.set_arguments(args.dump());
    request.set_vault_id(vault);
    auto response = client->CallTool(Context::Background(), connect::Request<quorl::v1::CallToolRequest>(request));
    EXPECT_TRUE(response) << (response ? "" : response.error().Message());
    return response ? response->msg().result() : quorl::v1::ToolResult();
  }

  // Reads the file straight from the host's folder for V1, past the program and the host's API. A
  // file that cannot be opened reads as an empty string, so a check that some text is absent also
  // holds for a missing file.
  std::string VaultFile(const std::string& path) {
    std::ifstream in(host.VaultPath("V1") / path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A client for the host's store, bound to V1 and using the program's token, to look at what the
  // program has put there.
  host::StoreClient Store() {
    return host::NewStoreClientOver(host.NewInMemoryClient(), host.BaseUrl(), servertesting::kToken)
        .With(host::domain::VaultID("V1"));
  }
};

// The frontmatter keys of a note, in their order.
std::vector<std::string> FrontmatterKeys(const std::string& note) {
  std::vector<std::string> keys;
  std::istringstream in(note);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "---");
  while (std::getline(in, line) && line != "---") keys.push_back(line.substr(0, line.find(':')));
  return keys;
}

// Covers the answers of GetLink over plain HTTP: the link found, the one 404 body shared by the
// different ways of not being a link, and the 401 and 400 that come from the token and the JSON.
TEST(ImporterProgram, GetLinkAnswersTheAddressOrTheErrorsTheFrontEndReads) {
  // The stored address is deliberately untidy. The answer lowers the scheme and host, drops the
  // default port 443 and the utm_source parameter, and keeps the path and b=2.
  Fixture f({File("l.md", "---\nid: x\ntype: link\nurl: HTTPS://Example.COM:443/a?utm_source=x&b=2\n---\n"),
             File("plain.md", "---\ntype: note\n---\n")});
  struct Case {
    std::string body;
    int status;
    json answer;
  };
  const json not_a_link = {{"code", "not_found"}, {"message", "not a link"}};
  // An empty body is treated like an empty object, and an unknown field is ignored rather than
  // refused. Three of the paths reach the host, plain.md, gone.md and l.md, which is the count of
  // reads checked after the loop.
  const std::vector<Case> cases = {
      {"{}", 404, not_a_link},
      {"", 404, not_a_link},
      {R"({"path":"plain.md"})", 404, not_a_link},
      {R"({"path":"gone.md"})", 404, not_a_link},
      {R"({"path":"l.txt"})", 404, not_a_link},
      {R"({"path":"l.md","unknown":1})", 200, {{"url", "https://example.com/a?b=2"}, {"isCopyable", false}}},
  };
  for (const Case& c : cases) {
    auto reply = f.Post("GetLink", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body << ": " << reply.body;
    // Parsing with exceptions off turns a body that is not JSON into a discarded value, which
    // equals none of the expected answers, so the case fails with its message instead of ending
    // the test by an exception.
    EXPECT_EQ(json::parse(reply.body, nullptr, false), c.answer) << c.body;
  }
  // A path without the extension ".md" is refused without asking the host.
  EXPECT_EQ(f.host.Requests("HostVaultService/ReadFile").size(), 3u);

  // Without the token the answer is text beginning with "unauthorized", not the JSON error of the
  // other refusals, so its first 12 characters are compared.
  auto refused = f.Post("GetLink", "{}", false);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body.substr(0, 12), "unauthorized");
  auto bad = f.Post("GetLink", "{");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body, nullptr, false).value("code", ""), "invalid_argument");
}

// The same call that gives 404 for a missing note gives 412 when there is no vault to look in, so
// a caller can tell the two apart.
TEST(ImporterProgram, GetLinkWhileNoVaultIsShownIsAFailedPrecondition) {
  Fixture f({}, "");
  auto reply = f.Post("GetLink", R"({"path":"a.md"})");
  EXPECT_EQ(reply.status, 412) << reply.body;
  EXPECT_EQ(json::parse(reply.body, nullptr, false), (json{{"code", "failed_precondition"}, {"message", "no vault"}}));
}

TEST(ImporterProgram, LinkImportCreatesTheNoteOnceAndOpensItAfterwards) {
  Fixture f;
  auto made = f.Command("link.import", "https://example.com/a?utm_source=x&a=1&b=2");
  EXPECT_EQ(made.error(), quorl::v1::COMMAND_ERROR_CODE_UNSPECIFIED) << made.message();
  EXPECT_EQ(made.message(), "Created https---example.com-a-a=1&b=2.md");
  EXPECT_EQ(made.opened_path(), "https---example.com-a-a=1&b=2.md");
  const std::string note = f.VaultFile("https---example.com-a-a=1&b=2.md");
  // The exact list also shows that an ordinary page gets no page or media key.
  EXPECT_EQ(FrontmatterKeys(note), (std::vector<std::string>{"id", "type", "url"}));
  EXPECT_NE(note.find("type: link\n"), std::string::npos) << note;
  EXPECT_NE(note.find("https://example.com/a?a=1&b=2"), std::string::npos) << note;

  // The host does not list the new note by type yet: the name taken tells.
  auto again = f.Command("link.import", "https://EXAMPLE.com/a?b=2&a=1#x");
  // The capital letters in the host, the other order of the parameters and the fragment #x all
  // vanish when the address is normalized, so both imports lead to one name.
  EXPECT_EQ(again.message(), "Opened https---example.com-a-a=1&b=2.md");
  // Two requests though one note was made: the second import tried to create it too, found the
  // name taken and opened the note. The comparison below shows that it was not rewritten, its id
  // included.
  EXPECT_EQ(f.host.Requests("HostVaultService/CreateFile").size(), 2u);
  EXPECT_EQ(f.VaultFile("https---example.com-a-a=1&b=2.md"), note);

  // Three refusals with one message: no address given, a scheme other than the web's, and an
  // address without a scheme.
  for (const std::string address : {"", "ftp://x", "example.com/a"}) {
    auto refused = f.Command("link.import", address);
    EXPECT_EQ(refused.error(), quorl::v1::COMMAND_ERROR_CODE_FAILED) << address;
    EXPECT_EQ(refused.message(), "not a web address") << address;
  }
}

// The music host and the watch form of the address are recognized as a video, so the note gets a
// page key that points to a file in the plugin's store.
TEST(ImporterProgram, AVideoLinkGetsItsPlayerPageInTheStore) {
  Fixture f;
  auto made = f.Command("link.import", "https://music.youtube.com/watch?v=dQw4w9WgXcQ");
  ASSERT_EQ(made.error(), quorl::v1::COMMAND_ERROR_CODE_UNSPECIFIED) << made.message();
  const std::string note = f.VaultFile(made.opened_path());
  EXPECT_EQ(FrontmatterKeys(note), (std::vector<std::string>{"id", "type", "url", "page"}));
  const size_t at = note.find("page: plugin://qx.quorl.tools.media.importer/");
  ASSERT_NE(at, std::string::npos) << note;
  // The text searched for is 45 characters long, so the file name starts 45 past its beginning;
  // the next 69 characters are the name under which the store is asked for the page.
  const std::string name = note.substr(at + 45, 64 + 5);
  auto page = f.Store().Read(Context::Background(), name);
  ASSERT_TRUE(page) << name << ": " << page.error().Message();
  // The video id from the v parameter has to reappear in the embed address of the player.
  EXPECT_NE(page->find("https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"), std::string::npos);
}

// Reads the tool's listing as a client sees it, then makes four calls that have to be refused
// before a note is created.
TEST(ImporterProgram, URLImportIsOfferedWithItsWordsAndNeedsAVault) {
  Fixture f;
  auto client = quorl::v1::quorlv1connect::NewPluginToolServiceClient(
      servertesting::Http(), f.program.Url(), servertesting::WithToken(servertesting::kToken));
  auto listing = client->ListTools(Context::Background(), connect::Request<quorl::v1::ListToolsRequest>());
  ASSERT_TRUE(listing) << listing.error().Message();
  // Fatal because the first tool is read by index below; the checks on requires and instructions
  // are fatal for the same reason.
  ASSERT_EQ(listing->msg().tools_size(), 1);
  const auto& tool = listing->msg().tools(0);
  EXPECT_EQ(tool.name(), "url_import");
  EXPECT_EQ(tool.title(), "Import a URL");
  EXPECT_EQ(tool.effect(), quorl::v1::TOOL_EFFECT_READ_WRITE);
  ASSERT_EQ(tool.requires_size(), 1);
  EXPECT_EQ(tool.requires_(0), "link:open");
  ASSERT_EQ(tool.instructions_size(), 4);
  EXPECT_EQ(tool.instructions(0), "Use url_import to add a web page or a video to the vault by its address.");
  EXPECT_TRUE(tool.description().starts_with("Create a link note for a web address and fetch the text"));
  // The schemas travel as JSON text, so they are parsed before single keys are compared.
  const json input = json::parse(tool.input_schema());
  EXPECT_EQ(input["required"], json({"url"}));
  const json output = json::parse(tool.output_schema());
  EXPECT_EQ(output["required"], json({"path", "hasText"}));

  auto none = f.Tool({{"url", "https://example.com/a"}}, "");
  EXPECT_TRUE(none.is_error());
  EXPECT_EQ(none.text(), "url_import: the call names no vault");
  auto no_url = f.Tool({{"folder", "x"}}, "V1");
  EXPECT_TRUE(no_url.is_error());
  EXPECT_NE(no_url.text().find("url"), std::string::npos) << no_url.text();
  auto bad = f.Tool({{"url", "ftp://x"}}, "V1");
  EXPECT_EQ(bad.text(), "url_import: not a web address");
  // The address is good here; it is the folder, which climbs out of the vault, that gets the call
  // refused.
  auto outside = f.Tool({{"url", "https://example.com/b"}, {"folder", "../up"}}, "V1");
  EXPECT_TRUE(outside.is_error()) << outside.text();
  // Covers the four calls above together: no vault, no address, a wrong scheme and a folder
  // outside the vault.
  EXPECT_TRUE(f.host.Requests("HostVaultService/CreateFile").empty());
}

// The page client never fetches a local address: an import of one is
// refused before a note is made, and says why.
TEST(ImporterProgram, URLImportOfALocalAddressMakesNoNote) {
  Fixture f;
  // A video download is asked for as well, so the empty queue at the end shows that the refusal
  // comes before a copy is started too.
  auto got = f.Tool({{"url", "http://127.0.0.1:9/a"}, {"folder", "Links"}, {"downloadVideo", true}}, "V1");
  ASSERT_TRUE(got.is_error()) << got.text();
  EXPECT_NE(got.text().find("local or private address"), std::string::npos) << got.text();
  EXPECT_TRUE(f.host.Requests("HostVaultService/CreateFile").empty());
  EXPECT_TRUE(f.host.Queue().Tasks().empty());
}

// The command answers as soon as the fetch is under way, so a failed fetch cannot show in its
// answer and has to be looked for in the host's task list.
TEST(ImporterProgram, CreateTextFetchesInTheBackgroundAndReportsItsFailure) {
  Fixture f({File("l.md", "---\nid: x\ntype: link\nurl: http://127.0.0.1:9/a\n---\n")});
  auto client = quorl::v1::quorlv1connect::NewPluginCommandServiceClient(
      servertesting::Http(), f.program.Url(), servertesting::WithToken(servertesting::kToken));
  connect::Request<quorl::v1::RunCommandRequest> request;
  request.mutable_msg()->set_command("app:file.createText");
  request.mutable_msg()->set_path("l.md");
  auto answer = client->RunCommand(Context::Background(), request);
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(answer->msg().message(), "Fetching the text of l.md");
  // A missing note is known at once and fails in the answer itself. It must add no task, as the
  // check below expects exactly one.
  request.mutable_msg()->set_path("gone.md");
  answer = client->RunCommand(Context::Background(), request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->msg().error(), quorl::v1::COMMAND_ERROR_CODE_FAILED);
  // The background fetch fails; its task stays in the list with the reason.
  EXPECT_TRUE(quorl::base::testing::Eventually([&] {
    // Works on one copy of the list, so the size, the key and the reason belong to the same
    // moment. The key is matched by its end, text:V1: and the note's path.
    auto tasks = f.host.Queue().Tasks();
    return tasks.size() == 1 && tasks.begin()->first.ends_with("text:V1:l.md") &&
           tasks.begin()->second.error().find("local or private address") != std::string::npos;
  }));
  // The program has to end cleanly even after a background fetch has failed.
  EXPECT_EQ(f.program.Stop().code, 0);
}

// The program takes the host's file events, whichever they name; with the
// automatic text download off they start nothing.
TEST(ImporterProgram, FileEventsAreAnsweredWithoutAReason) {
  // The vault holds a link without text, so there is something a download could have started on.
  Fixture f({File("l.md", "---\nid: x\ntype: link\nurl: http://127.0.0.1:9/a\n---\n")});
  auto events = quorl::v1::quorlv1connect::NewPluginEventServiceClient(
      servertesting::Http(), f.program.Url(), servertesting::WithToken(servertesting::kToken));
  // A vault named, an empty vault name and another kind of event: each has to be answered with an
  // empty reason.
  for (const std::string event : {"onFilesChanged:V1", "onFilesChanged:", "onIndexChanged:V1"}) {
    connect::Request<quorl::v1::DeliverEventRequest> request;
    request.mutable_msg()->set_event(event);
    auto answer = events->DeliverEvent(Context::Background(), request);
    ASSERT_TRUE(answer) << event << ": " << answer.error().Message();
    EXPECT_EQ(answer->msg().reason(), "") << event;
  }
  EXPECT_TRUE(f.host.Queue().Tasks().empty());
  EXPECT_EQ(f.program.Stop().code, 0);
}

// The note is made with or without the mock; the difference lies in whether a text comes with it.
TEST(ImporterProgram, WithTheMockAVideoAddressImportsItsCaptions) {
  struct Case {
    std::string mock;
    bool has_text;
  };
  // Only the exact "true" selects the mock; otherwise nothing takes the address.
  for (const Case& c : std::vector<Case>{{"true", true}, {"TRUE", false}, {"1", false}}) {
    Fixture f({}, "V1", {"QUORL_TEST_MOCK_ML=" + c.mock});
    auto got = f.Tool({{"url", "https://youtu.be/dQw4w9WgXcQ"}}, "V1");
    // Holds for all three cases: a missing text is not an error of the tool. It is reported inside
    // the result, by hasText false and a message under error.
    ASSERT_FALSE(got.is_error()) << got.text();
    const json out = json::parse(got.structured());
    if (!c.has_text) {
      EXPECT_EQ(out["hasText"], false) << c.mock;
      EXPECT_FALSE(out.value("error", "").empty()) << c.mock;
      continue;
    }
    // The whole object is compared, so a further key, such as error or downloadTaskId, would fail
    // the test.
    EXPECT_EQ(out, (json{{"path", "https---youtu.be-dQw4w9WgXcQ.md"},
                         {"title", "Tidal mill at work"},
                         {"producer", "captions"},
                         {"bytes", 96},
                         {"hasText", true}}));
    // The result alone would not show that the text was stored; the host must hold exactly one
    // version for the vault, of the kind captions.
    auto versions = f.host.Texts().Versions("V1");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].kind(), "captions");
  }
}

// The store's file names that end so.
std::vector<std::string> StoreNamesEnding(Fixture& f, const std::string& end) {
  std::vector<std::string> out;
  auto files = f.Store().List(Context::Background());
  // A listing that fails is reported here and then looks like a store with no match, so a test for
  // emptiness still fails through this expectation.
  EXPECT_TRUE(files) << files.error().Message();
  if (!files) return out;
  for (const auto& file : *files) {
    if (file.Name.ends_with(end)) out.push_back(file.Name);
  }
  return out;
}

// Waits until the nth copy has given back its queue turn, which it does
// once its file is in place and published.
void WaitForCopy(Fixture& f, size_t n) {
  // The first wait takes a count and the second an index from zero, hence n - 1: for the second
  // copy it waits until two turns were asked for, then until turn 1 is closed. A fatal failure
  // here leaves this helper alone; the calling test goes on.
  ASSERT_TRUE(f.host.Queue().WaitForRequests(Context::Background(), n));
  ASSERT_TRUE(f.host.Queue().WaitClosed(Context::Background(), n - 1));
}

// Follows one copy from the tool's answer to the finished file: the task id, the file in the
// store, the note's keys and the queue turn.
TEST(ImporterProgram, WithTheMockAVideoIsCopiedUnderAQueueTurnAndPublishedOnTheNote) {
  Fixture f({}, "V1", {"QUORL_TEST_MOCK_ML=true"});
  auto got = f.Tool({{"url", "https://youtu.be/dQw4w9WgXcQ"}, {"downloadVideo", true}}, "V1");
  ASSERT_FALSE(got.is_error()) << got.text();
  const json out = json::parse(got.structured());
  // The id is made of the word copy, the vault and the note's path. The answer does not wait for
  // the copy, so the checks below must come after WaitForCopy.
  EXPECT_EQ(out["downloadTaskId"], "copy:V1:https---youtu.be-dQw4w9WgXcQ.md");
  WaitForCopy(f, 1);

  const auto copies = StoreNamesEnding(f, ".video.wav");
  ASSERT_EQ(copies.size(), 1u);
  auto wav = f.Store().Read(Context::Background(), copies[0]);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 24044u);
  // The hash fixes the content byte for byte, so the mock has to produce the same file on each
  // run.
  EXPECT_EQ(quorl::shared::note::domain::HashContent(*wav),
            "86dc95d0163184bed355879ec4c1d6029ed8b1c524adfb2c2482b22982a64c70");
  // No partly written file may be left behind once the copy is done.
  EXPECT_TRUE(StoreNamesEnding(f, ".part").empty());
  const std::string note = f.VaultFile("https---youtu.be-dQw4w9WgXcQ.md");
  EXPECT_NE(note.find("media: plugin://qx.quorl.tools.media.importer/" + copies[0]), std::string::npos) << note;
  EXPECT_NE(note.find("page: plugin://qx.quorl.tools.media.importer/"), std::string::npos) << note;
  EXPECT_EQ(f.host.Queue().Requests(), 1u);  // the copy took a turn; the text fetch none
  // Standard error is looked at after the program has stopped, so that messages written while it
  // shuts down count as well.
  auto ended = f.program.Stop();
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
  EXPECT_EQ(ended.stderr_text, "");
}

// Takes a note through the life of its media: a video copy, its deletion, a refused request and an
// audio copy.
TEST(ImporterProgram, MediaCommandsDeleteACopyAndStartOneOfTheKindTheItemNames) {
  Fixture f({}, "V1", {"QUORL_TEST_MOCK_ML=true"});
  auto got = f.Tool({{"url", "https://youtu.be/dQw4w9WgXcQ"}, {"downloadVideo", true}}, "V1");
  ASSERT_FALSE(got.is_error()) << got.text();
  const std::string path = "https---youtu.be-dQw4w9WgXcQ.md";
  // Like Command in the fixture, but it names a note by path and a menu item instead of an
  // address.
  auto run = [&](const std::string& id, const std::string& item) {
    auto client = quorl::v1::quorlv1connect::NewPluginCommandServiceClient(
        servertesting::Http(), f.program.Url(), servertesting::WithToken(servertesting::kToken));
    connect::Request<quorl::v1::RunCommandRequest> request;
    request.mutable_msg()->set_command(id);
    request.mutable_msg()->set_path(path);
    request.mutable_msg()->set_item_id(item);
    auto answer = client->RunCommand(Context::Background(), request);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().Message());
    return answer ? answer->msg() : quorl::v1::RunCommandResponse();
  };
  WaitForCopy(f, 1);
  ASSERT_EQ(StoreNamesEnding(f, ".video.wav").size(), 1u);
  // The copy is the only one that names it: the delete removes it.
  auto deleted = run("link.deleteMedia", "");
  EXPECT_EQ(deleted.message(), "Deleted the media of " + path);
  EXPECT_TRUE(StoreNamesEnding(f, ".wav").empty());
  // The note loses its media key along with the file, so it does not point at a copy that is gone.
  EXPECT_EQ(f.VaultFile(path).find("media:"), std::string::npos);

  // Item ids are matched exactly, capitals included. The refusal takes no queue turn, so the audio
  // copy that follows is the second one, as WaitForCopy counts it.
  auto bad = run("link.downloadMedia", "AUDIO");
  EXPECT_EQ(bad.error(), quorl::v1::COMMAND_ERROR_CODE_BAD_ARGUMENTS);
  EXPECT_EQ(bad.message(), "the arguments do not fit the command: link.downloadMedia offers no item \"AUDIO\"");
  auto started = run("link.downloadMedia", "audio");
  EXPECT_EQ(started.message(), "Downloading the media of " + path);
  WaitForCopy(f, 2);
  EXPECT_EQ(StoreNamesEnding(f, ".audio.wav").size(), 1u);
  EXPECT_TRUE(StoreNamesEnding(f, ".video.wav").empty());
  EXPECT_NE(f.VaultFile(path).find("media: plugin://qx.quorl.tools.media.importer/"), std::string::npos);
}

// Unlike the command link.downloadMedia, which refuses "AUDIO", CopyMedia answers 200 to it and
// copies the video.
TEST(ImporterProgram, CopyMediaCopiesTheVideoUnlessTheKindIsExactlyAudio) {
  Fixture f({}, "V1", {"QUORL_TEST_MOCK_ML=true"});
  auto made = f.Command("link.import", "https://youtu.be/dQw4w9WgXcQ");
  ASSERT_EQ(made.error(), quorl::v1::COMMAND_ERROR_CODE_UNSPECIFIED) << made.message();
  const std::string path = made.opened_path();
  // With the mock on, the video link is reported as copyable, which the plain page in the GetLink
  // test was not.
  auto link = f.Post("GetLink", json{{"path", path}}.dump());
  EXPECT_EQ(json::parse(link.body, nullptr, false),
            (json{{"url", "https://youtu.be/dQw4w9WgXcQ"}, {"isCopyable", true}}));

  struct Case {
    std::string kind;
    std::string ending;
  };
  // The order matters: video, audio, video. Each expected ending differs from that of the copy
  // before, so a file left over from the last round cannot pass for the new one.
  const std::vector<Case> cases = {{"AUDIO", ".video.wav"}, {"audio", ".audio.wav"}, {"", ".video.wav"}};
  for (const Case& c : cases) {
    // A copy ends its task and only then lets go of the link's claim, so a
    // CopyMedia that comes in between is dropped as already being fetched:
    // wait for the task to go, and ask again while no turn is asked for.
    ASSERT_TRUE(quorl::base::testing::Eventually([&] {
      for (const auto& [key, task] : f.host.Queue().Tasks()) {
        if (key.ends_with("copy:V1:" + path)) return false;
      }
      return true;
    }));
    // The turn this round's copy will take, counted over the whole test: 1, 2 and 3, provided that
    // dropped calls ask for none.
    const size_t n = f.host.Queue().Requests() + 1;
    ASSERT_TRUE(quorl::base::testing::Eventually([&] {
      // Looked at before asking again: a turn requested just after the last wait ran out is
      // noticed here, and no second copy is started for the same case.
      if (f.host.Queue().Requests() >= n) return true;
      auto reply = f.Post("CopyMedia", json{{"path", path}, {"kind", c.kind}}.dump());
      EXPECT_EQ(reply.status, 200) << reply.body;
      // The answer is an empty object whether the copy was started or dropped, so the reply cannot
      // tell which; the queue's count does.
      EXPECT_EQ(json::parse(reply.body, nullptr, false), json::object());
      // Keeps one try to two seconds, so that a dropped call is repeated within the sixty seconds
      // of the outer wait.
      auto [ctx, cancel] = quorl::base::WithTimeout(Context::Background(), std::chrono::seconds(2));
      return static_cast<bool>(f.host.Queue().WaitForRequests(ctx, n));
    }, std::chrono::seconds(60)));
    WaitForCopy(f, n);
    // Each copy replaces the one before, which no note names any more.
    auto copies = StoreNamesEnding(f, ".wav");
    // Fatal because the name is read by index next. The search is for .wav alone, so a copy of the
    // other kind that was not removed would be counted.
    ASSERT_EQ(copies.size(), 1u) << c.kind;
    EXPECT_TRUE(copies[0].ends_with(c.ending)) << c.kind << ": " << copies[0];
  }
  // Sent without a kind; the missing note alone decides the answer.
  auto missing = f.Post("CopyMedia", json{{"path", "gone.md"}}.dump());
  EXPECT_EQ(missing.status, 404);
}

}  // namespace
