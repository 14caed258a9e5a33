/*
 * Runs the catalog against plugin processes of a test host, while the plugin table, clock,
 * revision and log stay under the test's control. Fixture writes each plugin's tools to a file
 * named in that plugin's environment, and names a second file in which the plugin notes what it
 * was asked. Tests count those lines and the spawned processes to tell a kept listing from a fresh
 * question. The tests of the listing file format need no host and call the encoder and decoder
 * directly.
 */
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/deep_json.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/storage/storage.h"
#include "core/kernel/internal/adapter/plugin/storage/testing/versions.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/testing/infos.h"

namespace quorl::core::kernel::internal::adapter::plugin::toolbridge {
namespace {

namespace v1 = quorl::v1;
using lifecycle::testing::LogLines;
using lifecycle::testing::PluginHost;

using testing::Infos;

// Puts the real plugin storage behind the catalog's file port, so that listings land on disk,
// where a test can outlive a catalog or overwrite a file.
class Files final : public ListingFiles {
 public:
  explicit Files(const std::string& root) : storage_(nullptr, &version_) {
    storage_.SetStorageRoots(root + "/cache", root + "/data");
  }
  std::optional<std::string> ReadToolListing(const std::string& id) const override {
    return storage_.ReadToolListing(id);
  }
  void WriteToolListing(const std::string& id, const std::string& bytes) const override {
    storage_.WriteToolListing(id, bytes);
  }

 private:
  // Declared before storage_, which takes its address on construction.
  storage::testing::FixedVersion version_{"1"};
  storage::Storage storage_;
};

// Takes the effect without its prefix and at most one requirement: "fetch", "READ_ONLY",
// "net:fetch" gives {"name":"fetch","effect":"TOOL_EFFECT_READ_ONLY","requires":["net:fetch"]}.
std::string ToolJSON(const std::string& name, const std::string& effect, const std::string& needs = "") {
  return R"({"name":")" + name + R"(","effect":"TOOL_EFFECT_)" + effect + R"(")" +
         (needs.empty() ? "" : R"(,"requires":[")" + needs + R"("])") + "}";
}

// Three tool plugins and an agent that offers a tool of its own, each in
// its own process; a reader and a caller without permissions call too.
struct Fixture {
  PluginHost host;
  Infos infos;
  // Reads host.root, so it has to stay below host.
  Files files{host.root + "/storage"};
  base::testing::FakeClock clock;
  std::vector<std::string> log;
  std::string revision = "functions-1";

  Fixture() {
    Offer("p.agent", {"vault:read", "vault:write", "net:fetch"}, {ToolJSON("own", "READ_ONLY")});
    // The last two entries, one without a name and one with an unspecified effect, must never show
    // up in a list.
    Offer("t.a", {"vault:read", "vault:write"},
          {ToolJSON("search", "READ_ONLY"), ToolJSON("edit", "READ_WRITE"), ToolJSON("clash", "READ_ONLY"),
           ToolJSON("fetch", "READ_ONLY", "net:fetch"), ToolJSON("", "READ_ONLY"), ToolJSON("vague", "UNSPECIFIED")});
    // Without "vault:write" this plugin cannot offer "write" to anyone, however much the caller
    // holds. Its "clash" loses to the one of t.a.
    Offer("t.b", {"vault:read"},
          {ToolJSON("clash", "READ_WRITE"), ToolJSON("write", "READ_WRITE"), ToolJSON("list", "READ_ONLY")});
    Offer("t.off", {"vault:read"}, {ToolJSON("hidden", "READ_ONLY")});
    infos.disabled.insert("t.off");
    // These two only call: nothing is installed for them, so no process stands behind them.
    infos.Add("p.reader", {"vault:read"}, false);
    infos.Add("p.none", {}, false);
  }
  // Has to run before the plugin's first start, since the process learns of both files through its
  // environment.
  void Offer(const std::string& id, std::vector<std::string> permissions, const std::vector<std::string>& tools) {
    host.Install(id);
    infos.Add(id, std::move(permissions));
    std::string json = R"({"tools":[)";
    for (size_t i = 0; i < tools.size(); ++i) json += (i ? "," : "") + tools[i];
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // plugin can read it.
    std::ofstream(host.root + "/" + id + ".tools") << json << "]}";
    host.SetFor(id, "QUORL_TEST_TOOLS", host.root + "/" + id + ".tools");
    host.SetFor(id, "QUORL_TEST_TOOL_CALLS", Calls(id));
  }
  std::string Calls(const std::string& id) const { return host.root + "/" + id + ".calls"; }
  // Each catalog starts with empty memory but shares the files, which is how a test plays a
  // restart. The callbacks capture this, so a catalog must not outlive its fixture.
  std::unique_ptr<Catalog> NewCatalog() {
    return std::make_unique<Catalog>(CatalogParts{host.activation.get(), &infos, &files,
                                                  [this] { return revision; }, &clock,
                                                  [this](const std::string& line) { log.push_back(line); }});
  }
  std::vector<std::string> Names(Catalog& catalog, const std::string& caller) {
    std::vector<std::string> names;
    for (const auto& tool : catalog.ListTools(base::Context::Background(), caller)) names.push_back(tool.name());
    return names;
  }
  void StopAll() {
    (void)host.stopper->StopTargets(base::Context::Background(), host.sups->TakeRunningTargets(),
                                    std::chrono::milliseconds(10));
  }
};

TEST(ToolBridgeTest, ACallerSeesWhatItAndTheOfferingPluginMayDoAndNeverItsOwnTools) {
  Fixture f;
  auto catalog = f.NewCatalog();
  // Names come in order of plugin id, then in the order of the plugin's listing. The reader loses
  // "edit" for want of "vault:write" and "fetch" for want of "net:fetch", but sees "own", which
  // the agent itself does not.
  const struct {
    std::string caller;
    std::vector<std::string> names;
  } cases[] = {
      {"p.agent", {"search", "edit", "clash", "fetch", "list"}},
      {"p.reader", {"own", "search", "clash", "list"}},
      {"p.none", {}},
      {"p.unknown", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(f.Names(*catalog, c.caller), c.names) << c.caller;
  // The tools of the disabled plugin were never asked for.
  EXPECT_TRUE(LogLines(f.Calls("t.off")).empty());
}

TEST(ToolBridgeTest, ACallGoesToTheSmallerIdUnderItsOwnTokenAndLooksLikeNoneWhenNotAllowed) {
  Fixture f;
  auto catalog = f.NewCatalog();
  const auto ctx = base::Context::Background();
  v1::CallToolRequest request;
  request.set_name("clash");
  request.set_arguments(R"({"q":"rivers"})");
  request.set_vault_id("01VAULT");
  request.set_connection_id("conn-7");
  auto answer = catalog->CallTool(ctx, "p.agent", request);
  ASSERT_TRUE(answer.has_value()) << answer.error().Message();
  EXPECT_EQ(answer->result().text(), R"(t.a ran clash with {"q":"rivers"})");
  // The caller's connection is not passed on.
  EXPECT_EQ(LogLines(f.Calls("t.a")).back(), "call clash vault=01VAULT connection=");
  // The duration is 0 because the fake clock stands still. The text is 33 bytes: 19 for "t.a ran
  // clash with " and 14 for the arguments.
  EXPECT_EQ(f.log.back(), R"({"time":")" + f.clock.Now().ToRFC3339() +
                              R"(","msg":"tool call","caller":"p.agent","tool":"clash","plugin":"t.a",)"
                              R"("connection":"conn-7","vault":"01VAULT","argumentBytes":{"q":8},"duration":0,)"
                              R"("resultBytes":{"text":33,"structured":14},"resultIsError":false})"
                              "\n");

  // One case for each reason: the caller lacks the write permission, the offering plugin lacks it,
  // the tool is the caller's own, nobody offers it, a requirement is not held, the plugin is
  // disabled.
  const struct {
    std::string caller;
    std::string tool;
  } refused[] = {{"p.reader", "edit"}, {"p.agent", "write"}, {"p.agent", "own"}, {"p.agent", "missing"},
                 {"p.reader", "fetch"}, {"p.agent", "hidden"}};
  for (const auto& c : refused) {
    // The first call already had the listings of t.a and t.b kept, so a new line in either file
    // could only come from a call that got through.
    const size_t before = LogLines(f.Calls("t.a")).size() + LogLines(f.Calls("t.b")).size();
    request.set_name(c.tool);
    auto refusedAnswer = catalog->CallTool(ctx, c.caller, request);
    ASSERT_TRUE(refusedAnswer.has_value());
    EXPECT_EQ(refusedAnswer->error(), v1::TOOL_ERROR_CODE_UNKNOWN_TOOL) << c.caller << " " << c.tool;
    EXPECT_FALSE(refusedAnswer->has_result());
    EXPECT_EQ(LogLines(f.Calls("t.a")).size() + LogLines(f.Calls("t.b")).size(), before) << c.tool;
    EXPECT_NE(f.log.back().find(R"("plugin":"","connection")"), std::string::npos);
    EXPECT_NE(f.log.back().find(R"("toolError":"TOOL_ERROR_CODE_UNKNOWN_TOOL")"), std::string::npos);
  }
}

TEST(ToolBridgeTest, TheCallLogHoldsSizesAndNeverValues) {
  Fixture f;
  auto catalog = f.NewCatalog();
  // Two-digit keys make the sorted order the numeric one, so k00 to k19 are logged and k20 to k24
  // left out. The value of k19 is 9 characters and two quotes, hence 11.
  std::string many = "{";
  for (int i = 0; i < 25; ++i) {
    many += std::string(i ? "," : "") + "\"k" + (i < 10 ? "0" : "") + std::to_string(i) + "\":\"MARKER-" +
            std::to_string(i) + "\"";
  }
  many += "}";
  // The array is 10 bytes and the object with trailing text 18; both are logged as a total only.
  // The empty object shows that neither size field is written.
  const struct {
    std::string arguments;
    std::string part;
  } cases[] = {
      {many, R"("k19":11},"argumentsLeftOut":5,"duration")"},
      {"[\"MARKER\"]", R"("vault":"","unparsedArgumentBytes":10,"duration")"},
      {"{} trailing MARKER", R"("unparsedArgumentBytes":18)"},
      {"{}", R"("vault":"","duration")"},
  };
  for (const auto& c : cases) {
    v1::CallToolRequest request;
    request.set_name("search");
    request.set_arguments(c.arguments);
    ASSERT_TRUE(catalog->CallTool(base::Context::Background(), "p.agent", request).has_value());
    EXPECT_NE(f.log.back().find(c.part), std::string::npos) << f.log.back();
    EXPECT_EQ(f.log.back().find("MARKER"), std::string::npos) << f.log.back();
  }
  EXPECT_NE(f.log[0].find(R"("argumentBytes":{"k00":10,"k01":10,)"), std::string::npos);
  EXPECT_EQ(f.log[0].find("\"k20\""), std::string::npos);

  // A failed call says why, after the call, in one line.
  f.host.SetFor("t.a", "QUORL_TEST_EXIT_AFTER_READY", "0");
  // A running process keeps the environment it was started with, so it is stopped to let the new
  // setting take effect at the next start.
  f.StopAll();
  v1::CallToolRequest request;
  request.set_name("search");
  request.set_arguments("{}");
  // The listing is still in memory, so the tool is found and the failure comes from the call
  // itself, not as UNKNOWN_TOOL.
  auto failed = catalog->CallTool(base::Context::Background(), "p.agent", request);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Message().starts_with("call search on t.a: ")) << failed.error().Message();
  EXPECT_NE(f.log.back().find(R"("error":"call search on t.a: )"), std::string::npos) << f.log.back();
}

TEST(ToolBridgeTest, KeptListingsStartNoPluginUntilAVersionOrTheRevisionChanges) {
  Fixture f;
  // Both callers are needed to ask every enabled plugin: the agent's list leaves out its own
  // plugin, and the reader's brings it in.
  auto listAll = [&](Catalog& catalog) {
    EXPECT_EQ(f.Names(catalog, "p.agent").size(), 5u);
    EXPECT_EQ(f.Names(catalog, "p.reader").size(), 4u);
  };
  listAll(*f.NewCatalog());
  const size_t started = f.host.Spawned().size();
  // One process each for p.agent, t.a and t.b; the disabled plugin is not started.
  EXPECT_EQ(started, 3u);
  f.StopAll();

  // A restart: a new catalog over the same files.
  listAll(*f.NewCatalog());
  EXPECT_EQ(f.host.Spawned().size(), started);

  // A new version of one plugin asks that plugin alone; a malformed file of
  // another is outside input, asked again.
  for (auto& info : f.infos.infos) {
    if (info.ID == "t.b") info.Version = "1.1.0";
  }
  // The text breaks off after a bracket, so it fails as JSON before its version is compared.
  std::ofstream(f.host.root + "/storage/cache/tools/t.a.json") << R"({"version":"1.0.0+functions-1","listing":[})";
  auto again = f.NewCatalog();
  listAll(*again);
  // All processes were stopped above, so the two plugins that are asked again have to be started
  // again.
  EXPECT_EQ(f.host.Spawned().size(), started + 2);
  EXPECT_EQ(LogLines(f.Calls("p.agent")).size(), 1u);
  EXPECT_EQ(LogLines(f.Calls("t.b")).size(), 2u);

  // A new revision of the function catalog makes every listing stale.
  f.revision = "functions-2";
  // The same catalog is used on purpose: its entries in memory carry the old key as well, so
  // neither memory nor files may answer.
  listAll(*again);
  // Counts questions, not processes, since the plugins may still be running. For t.a the three are
  // the first listing, the malformed file and the new revision.
  EXPECT_EQ(LogLines(f.Calls("p.agent")).size(), 2u);
  EXPECT_EQ(LogLines(f.Calls("t.a")).size(), 3u);
}

TEST(ToolBridgeTest, ListingFilesKeepTheirKeyAndReadBack) {
  v1::ListToolsResponse listing;
  auto* tool = listing.add_tools();
  tool->set_name("search");
  tool->set_effect(v1::TOOL_EFFECT_READ_ONLY);
  tool->add_requires("net:fetch");
  const std::string file = EncodeListingFile("1.0.0+r", listing);
  EXPECT_TRUE(file.starts_with(R"({"version":"1.0.0+r","listing":{"tools":[{"name":"search")")) << file;
  auto decoded = DecodeListingFile(file);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->first, "1.0.0+r");
  EXPECT_EQ(decoded->second.tools(0).requires_(0), "net:fetch");
  // The inputs fail at different checks. The last one has a proper version and listing object and
  // is turned down only when protobuf reads "tools" as a number.
  for (const std::string bad : {"", "[]", R"({"version":1,"listing":{}})", R"({"version":"v"})",
                                R"({"version":"v","listing":{"tools":7}})"}) {
    EXPECT_FALSE(DecodeListingFile(bad).has_value()) << bad;
  }
}

TEST(ToolBridgeTest, AListingFileNestedTooDeeplyIsNone) {
  v1::ListToolsResponse listing;
  listing.add_tools()->set_name("search");
  const std::string file = EncodeListingFile("1.0.0", listing);
  // The deep value is added as a member beside version and listing, which the decoder does not
  // look at; the text is refused all the same.
  for (const auto& c : base::testing::DeepJsonCases()) {
    EXPECT_FALSE(DecodeListingFile(base::testing::WithMember(file, c.Text())).has_value()) << c.name;
  }
  // The counterpart to the loop: 255 levels inside the file's own object are still read, and the
  // extra member does not disturb the listing.
  auto at_limit = DecodeListingFile(base::testing::WithMember(file, base::testing::NestedJson(false, 255)));
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->second.tools(0).name(), "search");
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::toolbridge
