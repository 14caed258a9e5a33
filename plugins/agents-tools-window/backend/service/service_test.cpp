// The five tools through the registry, over the fake host's window and vault.
#include "agents-tools-window/backend/service/service.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostwindow.pb.h"

namespace quorl::plugins::agents_tools_window::backend::service {
namespace {

namespace host = plugin::sdk::host;
namespace tools = plugin::sdk::tools;
namespace fakehost = plugin::sdk::testing::fakehost;
using json = nlohmann::json;

// Builds a host tab from plain strings. The place is passed as raw text, so a test can also supply
// malformed JSON.
v1::OpenTab Tab(std::string id, std::string kind, std::string path, std::string title, std::string place) {
  v1::OpenTab t;
  t.set_id(std::move(id));
  t.set_kind(std::move(kind));
  t.set_path(std::move(path));
  t.set_title(std::move(title));
  t.set_place(std::move(place));
  return t;
}

// Reads in binary mode, so that line endings are compared byte for byte.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tools in process against a fake host with one vault. Ok and Failed are the usual entry
// points: both go through Invoke, which builds a new registry for each call, so nothing can carry
// over in the plugin, while host_ keeps its tabs and its record of requests for the length of a
// test.
class WindowToolsTest : public ::testing::Test {
 protected:
  explicit WindowToolsTest(fakehost::Options options = Vault()) : host_(std::move(options)) {}

  // Static, because it supplies the constructor's default argument and so runs before the fixture
  // exists. The upper-case extension of b.MD is deliberate: a later test expects it to count as a
  // note.
  static fakehost::Options Vault() {
    fakehost::Options o;
    o.vaults = {{.id = "V1", .name = "One", .files = {base::testing::File("notes/a.md", "one\ntwo\nthree\n"),
                                                   base::testing::File("notes/b.MD", "b\n"),
                                                   base::testing::File("lib/c.pdf", "%PDF")}}};
    return o;
  }

  // With with_host false the client stays null, which is the state the plugin is in when it starts
  // without a host.
  std::shared_ptr<tools::Registry> Build(bool with_host = true) {
    std::shared_ptr<const host::Client> client;
    if (with_host) {
      client = std::make_shared<const host::Client>(
          host::NewClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1"));
    }
    auto registry = Registry(std::move(client));
    EXPECT_TRUE(registry) << registry.error().Message();
    return *registry;
  }

  // Calls a tool as the server would, with the arguments as JSON text and the vault fixed to V1. A
  // refusal by a tool is still a response, with IsError set; a response without a result becomes a
  // default CallResult, so the helpers have something to inspect.
  tools::CallResult Invoke(const std::string& name, const json& args, std::map<std::string, std::string> context = {},
                           bool with_host = true) {
    auto registry = Build(with_host);
    auto response = registry->InvokeTool(base::Context::Background(), {.Name = name,
                                                                       .Arguments = args.dump(),
                                                                       .Context = std::move(context),
                                                                       .VaultID = "V1",
                                                                       .ConnectionID = ""});
    EXPECT_TRUE(response) << name;
    return response ? response->Result.value_or(tools::CallResult{}) : tools::CallResult{};
  }

  // Expects success and returns the structured output. An empty output gives a null JSON value,
  // because parsing an empty string would throw.
  json Ok(const std::string& name, const json& args, std::map<std::string, std::string> context = {},
          bool with_host = true) {
    auto result = Invoke(name, args, std::move(context), with_host);
    EXPECT_FALSE(result.IsError) << name << ": " << result.Text;
    return result.Structured.empty() ? json() : json::parse(result.Structured);
  }

  // Expects a refusal and returns its text, so that tests can compare the exact wording an agent
  // would see.
  std::string Failed(const std::string& name, const json& args, bool with_host = true) {
    auto result = Invoke(name, args, {}, with_host);
    EXPECT_TRUE(result.IsError) << name << " answered " << result.Structured;
    return result.Text;
  }

  fakehost::FakeHost host_;
};

TEST_F(WindowToolsTest, ListingInOrderWithTextsAndPermissions) {
  auto listing = Build()->ListTools(base::Context::Background());
  ASSERT_TRUE(listing);
  std::vector<std::string> names;
  // Collects each instruction once, in order of first appearance, to show how many different texts
  // the five tools carry together.
  std::vector<std::string> distinct;
  for (const tools::ToolInfo& t : listing->Tools) {
    names.push_back(t.Name);
    EXPECT_EQ(t.Effect, tools::Effect::kReadOnly) << t.Name;
    const std::vector<std::string> focus{"window:focus"};
    // The preview is the one tool that must work without the window permission.
    EXPECT_EQ(t.Requires, t.Name == "note_edit_preview" ? std::vector<std::string>{} : focus) << t.Name;
    for (const std::string& i : t.Instructions) {
      if (std::find(distinct.begin(), distinct.end(), i) == distinct.end()) distinct.push_back(i);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"window_tab_list", "window_tab_activate", "note_focus", "source_focus",
                                             "note_edit_preview"}));
  // Byte lengths in registry order. They catch an accidental edit of a description, and must be
  // updated together with a deliberate one.
  const std::vector<size_t> lengths{238, 180, 300, 510, 115};
  for (size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(listing->Tools[i].Description.size(), lengths[i]) << names[i];
  }
  EXPECT_EQ(listing->Tools[0].Title, "List open window tabs");
  EXPECT_EQ(listing->Tools[0].Instructions.at(0).size(), 225u);
  // The shared sentence stands once among the distinct instructions.
  EXPECT_EQ(distinct.size(), 4u);
  // Three tools carry this sentence. Any difference between their copies, even a space, would make
  // it count as separate instructions.
  EXPECT_EQ(std::count(distinct.begin(), distinct.end(), std::string(kWindowSentence)), 1);
  // Index 3 is source_focus. Its spans may be left out, so only path is required, yet a span that
  // is given needs both start and length.
  const json schema = json::parse(listing->Tools[3].InputSchema);
  EXPECT_EQ(schema["required"], json::array({"path"}));
  EXPECT_EQ(schema["properties"]["spans"]["items"]["required"], json::array({"start", "length"}));
}

TEST_F(WindowToolsTest, TabListReadsPlaces) {
  // Six tabs for the cases of reading a place: a good PDF place, an empty text, an object that
  // says only zero, text that is not JSON, a page of the wrong type, and a good position beside an
  // unknown member.
  host_.SetTabs({Tab("t1", "document", "lib/b.pdf", "B", R"({"page":3,"pageCount":9})"),
                 Tab("t2", "note", "notes/a.md", "a", ""), Tab("t3", "book", "x.epub", "X", R"({"page":0})"),
                 Tab("t4", "recording", "r.mp3", "R", "not json"), Tab("t5", "book", "y.epub", "Y", R"({"page":"3"})"),
                 Tab("t6", "recording", "s.mp3", "S", R"({"positionSeconds":12.5,"other":1})")},
                "t2");
  const json got = Ok("window_tab_list", json::object());
  EXPECT_EQ(got["activeTabId"], "t2");
  ASSERT_EQ(got["tabs"].size(), 6u);
  // The whole object is compared, which also shows that isActive is left out for a tab that is not
  // active.
  EXPECT_EQ(got["tabs"][0], json::parse(R"({"tabId":"t1","kind":"document","path":"lib/b.pdf","title":"B",
                                            "place":{"page":3,"pageCount":9}})"));
  EXPECT_EQ(got["tabs"][1], json::parse(R"({"tabId":"t2","kind":"note","path":"notes/a.md","title":"a",
                                            "isActive":true})"));
  // t3, t4 and t5 lose their place, but the tabs themselves stay in the list: a bad place must not
  // hide a tab or fail the call.
  for (int i : {2, 3, 4}) EXPECT_FALSE(got["tabs"][i].contains("place")) << i;
  // The unknown member "other" is dropped, and 12.5 survives as a fraction.
  EXPECT_EQ(got["tabs"][5]["place"], json::parse(R"({"positionSeconds":12.5})"));
}

TEST_F(WindowToolsTest, TabListStandsInForTheFocusedNote) {
  // Without a host the focused note stands in as the only tab. Only the last extension is cut from
  // the title, so Plan.final.md becomes Plan.final, and the empty kind is still written.
  const json front = Ok("window_tab_list", json::object(), {{"focus", "notes/Plan.final.md"}}, false);
  EXPECT_EQ(front, json::parse(R"({"tabs":[{"tabId":"front-tab","kind":"","path":"notes/Plan.final.md",
                                            "title":"Plan.final","isActive":true}],"activeTabId":"front-tab"})"));
  // With neither a host nor a focus the list is empty and activeTabId is omitted, but the call
  // still succeeds.
  EXPECT_EQ(Ok("window_tab_list", json::object(), {}, false), json::parse(R"({"tabs":[]})"));
}

TEST_F(WindowToolsTest, ActivateTab) {
  host_.SetTabs({Tab("t1", "note", "notes/a.md", "a", ""), Tab("t2", "note", "notes/b.md", "b", "")}, "t1");
  // An empty id and an unknown one get different messages, so the agent can tell a missing
  // argument from a tab that is no longer open.
  EXPECT_EQ(Failed("window_tab_activate", {{"tabId", ""}}), "window_tab_activate: tabId is required");
  EXPECT_EQ(Failed("window_tab_activate", {{"tabId", "zz"}}), "window_tab_activate: no open tab has id \"zz\"");
  // Both refusals came before any ActivateTab request was sent, so the window was left alone.
  EXPECT_TRUE(host_.Requests("HostWindowService/ActivateTab").empty());
  const json ok = Ok("window_tab_activate", {{"tabId", "t2"}});
  // t1 was active at the start; the reply must describe t2 with its new state.
  EXPECT_EQ(ok["tab"]["tabId"], "t2");
  EXPECT_EQ(ok["tab"]["isActive"], true);
  // Makes the fake host answer with an expired deadline. The host's own message "slow" must not
  // appear; the agent gets a sentence that names the tab and the time limit.
  host_.Program("HostWindowService/ActivateTab", {.status = base::ErrorCode::kDeadlineExceeded, .message = "slow"});
  EXPECT_EQ(Failed("window_tab_activate", {{"tabId", "t2"}}),
            "window_tab_activate: the window did not show tab \"t2\" within 2 s");
  EXPECT_EQ(Failed("window_tab_activate", {{"tabId", "t2"}}, false),
            "window_tab_activate: host: the host has no window");
}

TEST_F(WindowToolsTest, FocusNoteAndSource) {
  const json note = Ok("note_focus", {{"path", "notes/a.md"}});
  EXPECT_EQ(note["note"]["path"], "notes/a.md");
  // Only the prefix is checked: rfind with position 0 matches nowhere but at the start, so the
  // result 0 means that the text begins with the tool name.
  EXPECT_EQ(Failed("note_focus", {{"path", "notes/missing.md"}}).rfind("note_focus: ", 0), 0u);

  // Three passages, at offsets 0, 4 and 8. They are used for a note and for a PDF to show that the
  // kind of file decides the count.
  const json spans = json::array({{{"start", 0}, {"length", 3}}, {{"start", 4}, {"length", 3}}, {{"start", 8}, {"length", 1}}});
  // The extension is matched without regard to case, so b.MD is a note, opens whole and reports 0
  // highlights although three passages were sent.
  EXPECT_EQ(Ok("source_focus", {{"path", "notes/b.MD"}, {"spans", spans}}),
            json::parse(R"({"path":"notes/b.MD","highlightCount":0})"));
  // The PDF holds only four bytes, yet all three passages count: the number follows the passages
  // sent and is not checked against the length of the file.
  EXPECT_EQ(Ok("source_focus", {{"path", "lib/c.pdf"}, {"spans", spans}})["highlightCount"], 3);
  EXPECT_EQ(Ok("source_focus", {{"path", "lib/c.pdf"}})["highlightCount"], 0);
  // Earlier calls in this test already reached FocusFile, so the number of requests is compared
  // before and after instead of with zero.
  const size_t before = host_.Requests("HostWindowService/FocusFile").size();
  // 1 shifted left by 33 is 8589934592, which needs more than 32 bits. The LL suffix makes the
  // shift itself happen in 64 bits. The range is checked for a note too, although a note shows no
  // highlights.
  const std::string big = Failed("source_focus", {{"path", "notes/a.md"}, {"spans", json::array({{{"start", 1LL << 33}, {"length", 1}}})}});
  EXPECT_NE(big.find("32 bits"), std::string::npos) << big;
  EXPECT_EQ(host_.Requests("HostWindowService/FocusFile").size(), before);
  EXPECT_EQ(Failed("source_focus", {{"path", "a.pdf"}}, false), "source_focus: host: the host has no window");
  EXPECT_EQ(Failed("note_focus", {{"path", "a.md"}}, false), "note_focus: host: the host has no window");
}

TEST_F(WindowToolsTest, EditPreviewReadsTheStoredNoteAndWritesNothing) {
  // The file's bytes are kept from before the call, so that the check below covers the disk itself
  // and not only the requests the host has recorded.
  const std::filesystem::path file = host_.VaultPath("V1") / "notes/a.md";
  const std::string before = ReadAll(file);
  const json got = Ok("note_edit_preview", {{"path", "notes/a.md"}, {"proposedText", "one\n2\nthree\n"}});
  EXPECT_EQ(got["diff"], "--- a/notes/a.md\n+++ b/notes/a.md\n@@ -1,3 +1,3 @@\n one\n-two\n+2\n three\n");
  EXPECT_EQ(got["additions"], 1);
  EXPECT_EQ(got["deletions"], 1);
  EXPECT_EQ(ReadAll(file), before);
  EXPECT_TRUE(host_.Requests("HostVaultService/WriteFile").empty());

  // A note that does not exist yet is previewed against an empty baseline: zero old lines, one new
  // line, and no error.
  const json fresh = Ok("note_edit_preview", {{"path", "notes/new.md"}, {"proposedText", "x\n"}});
  EXPECT_EQ(fresh["diff"], "--- a/notes/new.md\n+++ b/notes/new.md\n@@ -1,0 +1,1 @@\n+x\n");
  // A path that leaves the vault is an error and must not be mistaken for a new note. The message
  // names the step and the path before the cause.
  const std::string outside = Failed("note_edit_preview", {{"path", "../x"}, {"proposedText", "x\n"}});
  EXPECT_EQ(outside.rfind("note_edit_preview: read the note ../x: ", 0), 0u) << outside;
  // The schema lets this call through with only a path; the refusal comes from the preview's own
  // check.
  EXPECT_EQ(Failed("note_edit_preview", {{"path", "notes/a.md"}}),
            "note_edit_preview: either proposedText or diff is required");
  // Without a host the baseline is empty.
  const json bare = Ok("note_edit_preview", {{"path", "notes/a.md"}, {"proposedText", "x\n"}}, {}, false);
  // The stored note has three lines, so 0 deletions below shows that it was not read: without a
  // host only the proposed line counts.
  EXPECT_EQ(bare["additions"], 1);
  EXPECT_EQ(bare["deletions"], 0);
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_window::backend::service

namespace quorl::plugins::agents_tools_window::backend::service {
namespace {

// The host's own refusals reach the agent as the host words them.
TEST(WindowToolsHostAnswers, NoWindowAndNoPermission) {
  // One row of the table: how the fake host is set up, which tool is called with what, and how its
  // answer must begin.
  struct Case {
    std::string name;
    bool window;
    std::set<std::string> permissions;
    std::string tool;
    json args;
    std::string text;  // how the error text begins; empty: succeeds
  };
  // These are the permissions the fake host grants to the plugin's token, which is separate from
  // what each tool declares in its spec.
  const std::set<std::string> readOnly{"vault:read"};
  const std::set<std::string> all{"vault:read", "window:focus"};
  // A missing window and a missing permission are told apart. Listing tabs without a window
  // succeeds, but listing them without the permission fails, so a refusal is not passed off as an
  // empty window.
  const Case cases[] = {
      {"tab list without window is empty", false, all, "window_tab_list", json::object(), ""},
      {"activate without window", false, all, "window_tab_activate", {{"tabId", "t1"}},
       "window_tab_activate: host: the host has no window"},
      {"focus without window", false, all, "note_focus", {{"path", "notes/a.md"}},
       "note_focus: host: the host has no window"},
      {"focus without permission", true, readOnly, "note_focus", {{"path", "notes/a.md"}},
       "note_focus: host: the plugin does not hold the permission"},
      {"tab list without permission", true, readOnly, "window_tab_list", json::object(),
       "window_tab_list: host: the plugin does not hold the permission"},
      {"preview needs no window", false, readOnly, "note_edit_preview",
       {{"path", "notes/a.md"}, {"proposedText", "one\n"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each row, because the window and the permissions are fixed when it is
    // constructed. The token here must equal the one given to the client below, since the
    // permissions are tied to it.
    fakehost::FakeHost fake({.vaults = {{.id = "V1", .name = "One",
                                         .files = {base::testing::File("notes/a.md", "one\n")}}},
                             .shown = "V1",
                             .plugins = {{.token = "token-1", .id = "test.plugin", .permissions = c.permissions}},
                             .window = c.window});
    // Set for the rows without a window too, so that activating t1 there fails for want of a
    // window and not because the id is unknown.
    fake.SetTabs({Tab("t1", "note", "notes/a.md", "a", "")}, "t1");
    auto registry = Registry(std::make_shared<const host::Client>(
        host::NewClientOver(fake.NewInMemoryClient(), fake.BaseUrl(), "token-1")));
    ASSERT_TRUE(registry);
    auto response = (*registry)->InvokeTool(base::Context::Background(), {.Name = c.tool,
                                                                          .Arguments = c.args.dump(),
                                                                          .Context = {},
                                                                          .VaultID = "V1",
                                                                          .ConnectionID = ""});
    // Stops the test if there is no result, because the checks below read through it.
    ASSERT_TRUE(response && response->Result);
    // An empty expected text stands for success, so this one comparison covers both kinds of row.
    // The text and the output are printed to show what came back instead.
    EXPECT_EQ(response->Result->IsError, !c.text.empty()) << response->Result->Text << response->Result->Structured;
    if (!c.text.empty()) {
      EXPECT_EQ(response->Result->Text.rfind(c.text, 0), 0u) << response->Result->Text;
    }
  }
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_window::backend::service
