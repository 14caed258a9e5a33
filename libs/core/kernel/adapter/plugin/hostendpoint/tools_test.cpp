/*
 * Drives the tool service from end to end: requests go to a listening endpoint server, through the
 * service and a toolbridge catalog, to plugins installed in a test host. The fixture installs an
 * asking plugin and an offering one, and lends two vaults of which one is shown. The tests then
 * compare three traces of a call: the reply, the lines in the plugin's own call file, and the
 * lines the catalog logs.
 */
#include "core/kernel/adapter/plugin/hostendpoint/tools.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/format.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/testing/infos.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"
#include "core/kernel/port/vault/testing/registry.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {
namespace {

namespace connect = shared::protocol::connect;
namespace toolbridge = internal::adapter::plugin::toolbridge;
namespace v1 = quorl::v1;
using internal::adapter::plugin::lifecycle::testing::LogLines;
using internal::adapter::plugin::lifecycle::testing::PluginHost;
using testing::Answer;
using testing::Call;

// Knows two tokens but grants permissions to p.agent alone. Thus "tok-blind" is a recognized
// caller that fails on the permission, which differs from a token nobody holds.
class ToolsIdentity final : public hostendpoint::Identity {
 public:
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    if (token == "tok-agent") return "p.agent";
    if (token == "tok-blind") return "p.blind";
    return std::nullopt;
  }
  base::Result<void> CheckPluginPermission(const std::string& id, std::string_view) const override {
    if (id == "p.agent") return base::Ok();
    return base::Fail(base::NewError(base::ErrorCode::kPermissionDenied, "plugin permission denied"));
  }
};

using toolbridge::testing::Infos;

// The composition's way from the endpoint's port to the catalog.
class CatalogTools final : public PluginTools {
 public:
  explicit CatalogTools(toolbridge::Catalog* catalog) : catalog_(catalog) {}
  std::vector<v1::PluginTool> ListTools(const base::Context& ctx, const std::string& caller) override {
    return catalog_->ListTools(ctx, caller);
  }
  base::Result<v1::CallToolResponse> CallTool(const base::Context& ctx, const std::string& caller,
                                              const v1::CallToolRequest& request) override {
    return catalog_->CallTool(ctx, caller, request);
  }

 private:
  toolbridge::Catalog* catalog_;
};

// The order of the members matters, as they are destroyed from last to first: the server goes
// before the lender, identity and tools it points to, and the catalog before the log, infos and
// host it uses.
struct ToolsFixture {
  PluginHost host;
  Infos infos;
  std::vector<std::string> log;
  std::unique_ptr<toolbridge::Catalog> catalog;
  std::unique_ptr<CatalogTools> tools;
  ToolsIdentity identity;
  Lender lender;
  std::unique_ptr<Server> server;
  int port = 0;

  // Without withCatalog the catalog is still built, but the server gets a null tools pointer,
  // which is the case the service must answer itself.
  explicit ToolsFixture(bool withCatalog = true) {
    for (const std::string id : {"p.agent", "t.vault"}) {
      host.Install(id);
      internal::adapter::plugin::lifecycle::Info info;
      info.ID = id;
      info.Version = "1";
      info.Capabilities = {"tools"};
      info.Permissions = {"vault:read", "vault:write"};
      infos.infos.push_back(info);
      // Both plugins offer one tool, under different names: "own" for the asking p.agent and
      // "read_note" for t.vault. This lets a test see whose tools are listed.
      std::ofstream(host.root + "/" + id + ".tools")
          << R"({"tools":[{"name":")" << (id == "p.agent" ? "own" : "read_note") << R"(","effect":"TOOL_EFFECT_READ_ONLY"}]})";
      host.SetFor(id, "QUORL_TEST_TOOLS", host.root + "/" + id + ".tools");
      // The calls a plugin receives are read back from this file through LogLines.
      host.SetFor(id, "QUORL_TEST_TOOL_CALLS", host.root + "/" + id + ".calls");
    }
    catalog = std::make_unique<toolbridge::Catalog>(toolbridge::CatalogParts{
        host.activation.get(), &infos, nullptr, [] { return "r"; }, nullptr,
        [this](const std::string& line) { log.push_back(line); }});
    tools = std::make_unique<CatalogTools>(catalog.get());
    // 01SHOWN is what a call gets when it names no vault; 01OTHER is reached by name through the
    // lookup.
    const vault::Vault shown{shared::note::domain::VaultID("01SHOWN"), "Shown", "/vaults/shown"};
    const vault::Vault other{shared::note::domain::VaultID("01OTHER"), "Other", "/vaults/other"};
    lender.Update([&](Lent& lent) {
      lent.Vault = vault::NewAccess(vault::SessionPorts{
          .shown = std::make_shared<const vault::FixedVault>(shown),
          .lookup = std::make_shared<const port::vault::testing::MemoryRegistry>(shared::note::domain::Vaults{shown, other})});
    });
    server = std::make_unique<Server>(EndpointOptions{}, Callers{&identity, &lender, withCatalog ? tools.get() : nullptr});
    // A server that fails to open leaves port 0, which the check below reports.
    port = server->Open(base::Context::Background()).value_or(0);
    EXPECT_GT(port, 0);
  }
  // Calls as p.agent unless another token is given; extra carries headers such as "Quorl-Vault".
  Answer Ask(const std::string& method, const std::string& json, connect::Headers extra = {},
             const std::string& token = "tok-agent") {
    return Call(port, "/quorl.v1.PluginToolService/" + method, "Bearer " + token, json, false, std::move(extra));
  }
};

TEST(ToolServiceTest, ACallRunsInTheVaultItNamesAndCarriesNoValueIntoTheLog) {
  ToolsFixture f;
  // p.agent's "own" is absent although that plugin is installed with the tools capability too: a
  // caller is not shown its own tools.
  EXPECT_EQ(f.Ask("ListTools", "{}").body, R"({"tools":[{"name":"read_note","effect":"TOOL_EFFECT_READ_ONLY"}]})");

  connect::Headers shownHeader;
  shownHeader.Set("Quorl-Vault", "01SHOWN");
  // The vault id beats the header, the header counts when the id is empty, and with neither the
  // call runs in the shown vault.
  const struct {
    std::string vaultID;
    connect::Headers header;
    std::string ranIn;
  } cases[] = {
      {"01OTHER", shownHeader, "01OTHER"},
      {"", shownHeader, "01SHOWN"},
      {"", {}, "01SHOWN"},
  };
  for (const auto& c : cases) {
    // MARKER.md stands in the arguments so that the log can be searched for it after the loop.
    const Answer a = f.Ask("CallTool",
                           R"({"name":"read_note","arguments":")" + base::EncodeBase64URL(R"({"path":"MARKER.md"})") +
                               R"(","vaultId":")" + c.vaultID + R"(","connectionId":"conn-1"})",
                           c.header);
    // Stops the test on a refused call, since the lines below take the last entry of logs that
    // could then be empty.
    ASSERT_EQ(a.status, 200) << a.body;
    // The plugin's line ends in a bare "connection=": conn-1 is kept from the plugin that runs the
    // tool, while the host's log line does name it.
    EXPECT_EQ(LogLines(f.host.root + "/t.vault.calls").back(), "call read_note vault=" + c.ranIn + " connection=");
    EXPECT_NE(f.log.back().find(R"("caller":"p.agent","tool":"read_note","plugin":"t.vault","connection":"conn-1","vault":")" +
                                c.ranIn + "\""),
              std::string::npos)
        << f.log.back();
  }
  for (const auto& line : f.log) EXPECT_EQ(line.find("MARKER"), std::string::npos) << line;

  // An unknown vault ends the call with an RPC error, whereas an unknown tool is told by a code in
  // the reply. The asker's own tool counts as unknown, in line with the listing above.
  EXPECT_EQ(f.Ask("CallTool", R"({"name":"read_note","vaultId":"01NOPE"})").code, "not_found");
  EXPECT_EQ(f.Ask("CallTool", R"({"name":"own"})").body, R"({"error":"TOOL_ERROR_CODE_UNKNOWN_TOOL"})");
  EXPECT_EQ(f.Ask("ListTools", "{}", {}, "tok-blind").code, "permission_denied");
}

TEST(ToolServiceTest, WithoutACatalogTheHostOffersNoTools) {
  ToolsFixture f(false);
  // The catalog is missed before the message is read, so an empty CallTool gets the same answer as
  // ListTools.
  for (const std::string method : {"ListTools", "CallTool"}) {
    const Answer a = f.Ask(method, "{}");
    EXPECT_EQ(a.code, "unavailable") << method;
    EXPECT_NE(a.body.find("the host offers plugins no tools"), std::string::npos) << a.body;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
