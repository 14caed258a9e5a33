// The manifest checks as tables: each row edits a valid manifest and lists
// the exact issue texts it must give, in order, with the sentinels each wraps.
#include <functional>

#include <gtest/gtest.h>

#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifest {
namespace {

using shared::note::domain::ErrInvalidContentType;

struct Want {
  std::string text;
  std::vector<base::Error> sentinels;
};

struct Case {
  std::string name;
  std::function<void(Manifest&)> edit;
  std::vector<Want> want;
};

Manifest Valid() {
  Manifest m;
  m.ID = "org.example.sample";
  m.Name = "Sample";
  m.Version = "1.0.0";
  return m;
}

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = Valid();
    c.edit(m);
    std::vector<base::Error> got = m.ListIssues();
    std::vector<std::string> texts;
    for (const base::Error& e : got) texts.push_back(e.Message());
    std::vector<std::string> want;
    for (const Want& w : c.want) want.push_back(w.text);
    EXPECT_EQ(texts, want);
    for (size_t i = 0; i < got.size() && i < c.want.size(); i++) {
      for (const base::Error& s : c.want[i].sentinels) {
        EXPECT_TRUE(base::Is(got[i], s)) << texts[i] << " is not " << s.Message();
      }
    }
  }
}

TEST(ValidateTest, ValidManifestHasNoIssue) {
  EXPECT_TRUE(Valid().ListIssues().empty());
  EXPECT_FALSE(Valid().Validate());
}

TEST(ValidateTest, ManifestWide) {
  const std::string reverseDNS = ErrIDNotReverseDNS().Message();
  const std::string semver = ErrVersionNotSemver().Message();
  RunTable({
      {"blank identity gives the three bare sentinels",
       [](Manifest& m) { m.ID = " ", m.Name = "", m.Version = "\t"; },
       {{ErrIDEmpty().Message(), {ErrIDEmpty()}},
        {ErrNameEmpty().Message(), {ErrNameEmpty()}},
        {ErrVersionEmpty().Message(), {ErrVersionEmpty()}}}},
      {"id and version checked as written",
       [](Manifest& m) { m.ID = " org.example.sample", m.Version = "1.0.0 "; },
       {{reverseDNS + ": \" org.example.sample\"", {ErrIDNotReverseDNS()}},
        {semver + ": \"1.0.0 \"", {ErrVersionNotSemver()}}}},
      {"one-segment id", [](Manifest& m) { m.ID = "sample"; }, {{reverseDNS + ": \"sample\"", {}}}},
      {"protocol 2", [](Manifest& m) { m.Protocol = 2; },
       {{"unsupported plugin protocol: 2, this host uses 1", {ErrUnsupportedProtocol()}}}},
      {"protocol -1", [](Manifest& m) { m.Protocol = -1; },
       {{"unsupported plugin protocol: -1, this host uses 1", {ErrUnsupportedProtocol()}}}},
      {"protocol 1", [](Manifest& m) { m.Protocol = 1; }, {}},
      {"capabilities", [](Manifest& m) { m.Capabilities = {"tools", "search", "search.source"}; },
       {{"invalid capability: search", {ErrInvalidCapability()}}}},
      {"activation events",
       [](Manifest& m) {
         m.Backend.Entrypoint = "run";
         m.ActivationEvents = {"onIndexChanged", "onIndexChanged:v1", "onFilesChanged:note:"};
       },
       {{"invalid activation event: onIndexChanged:v1", {ErrInvalidActivationEvent()}},
        {"invalid activation event: onFilesChanged:note:", {ErrInvalidActivationEvent()}}}},
      {"idle limit alone", [](Manifest& m) { m.Backend.IdleStopSeconds = 60; },
       {{"invalid backend: entrypoint cannot be empty", {ErrInvalidBackend()}}}},
      {"blank entry point", [](Manifest& m) { m.Backend.Entrypoint = "  "; },
       {{"invalid backend: entrypoint cannot be empty", {ErrInvalidBackend()}}}},
      {"backend-less declarations",
       [](Manifest& m) {
         m.ActivationEvents = {"onIndexChanged"};
         m.Services = {"org.example.sample.Svc"};
         m.Dependencies = {{.ID = "py", .Kind = "runtime"}, {.ID = "m", .Kind = "model"}};
       },
       {{"only a backend serves this, and the plugin declares none: activationEvents", {ErrBackendOnly()}},
        {"only a backend serves this, and the plugin declares none: services", {}},
        {"only a backend serves this, and the plugin declares none: runtime dependencies", {}}}},
      {"search-function version alone needs no backend",
       [](Manifest& m) { m.Contributes.SearchFunctions.Version = 1; }, {}},
      {"idle limits",
       [](Manifest& m) { m.Backend = {"run", 29}; },
       {{"invalid backend idle limit: idleStopSeconds 29 is outside 30 to 3600", {ErrInvalidIdleLimit()}}}},
      {"idle limit 3601", [](Manifest& m) { m.Backend = {"run", 3601}; },
       {{"invalid backend idle limit: idleStopSeconds 3601 is outside 30 to 3600", {}}}},
      {"idle limit -5", [](Manifest& m) { m.Backend = {"run", -5}; },
       {{"invalid backend idle limit: idleStopSeconds -5 is outside 30 to 3600", {}}}},
      {"idle limits 30 and 3600 pass", [](Manifest& m) { m.Backend = {"run", 3600}; }, {}},
      {"permissions",
       [](Manifest& m) {
         m.Permissions = {"network", "Vault:read", "connections:use:Chat", "connections:use:", "connections:use:chat.x"};
       },
       {{"invalid permission: Vault:read", {ErrInvalidPermission()}},
        {"invalid permission: connections:use:Chat", {}},
        {"invalid permission: connections:use:", {}}}},
      {"connection-use permission beside a connections setting",
       [](Manifest& m) {
         m.Permissions = {"connections:use:chat"};
         m.Settings = {{.Key = "a", .Type = "connections", .Title = "A", .Operations = {"chat"}},
                       {.Key = "b", .Type = "connections", .Title = "B", .Operations = {"embed", "chat"}}};
       },
       {{"invalid permission: connections:use:chat, and the setting a holds rows for the operation",
         {ErrInvalidPermission()}},
        {"invalid permission: connections:use:chat, and the setting b holds rows for the operation", {}}}},
      {"services",
       [](Manifest& m) {
         m.Backend.Entrypoint = "run";
         m.Services = {"org.x.A", "org.x.A", "Bad", "org.x.A", "Bad"};
       },
       {{"invalid service name: \"org.x.A\" is listed twice", {ErrInvalidServiceName()}},
        {"invalid service name: \"Bad\"", {}},
        {"invalid service name: \"org.x.A\" is listed twice", {}},
        {"invalid service name: \"Bad\"", {}}}},
  });
}

TEST(ValidateTest, JoinsIssues) {
  Manifest m = Valid();
  m.Capabilities = {"x"};
  m.Protocol = 3;
  base::Error err = m.Validate();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unsupported plugin protocol: 3, this host uses 1\ninvalid capability: x");
  EXPECT_TRUE(base::Is(err, ErrUnsupportedProtocol()));
  EXPECT_TRUE(base::Is(err, ErrInvalidCapability()));

  m.Permissions = {"nope"};
  EXPECT_EQ(m.ValidatePermissions().Message(), "invalid permission: nope");
}

TEST(ValidateTest, ConnectionsUse) {
  EXPECT_EQ(ParseConnectionsUse("connections:use:chat.fast"), std::make_pair(std::string("chat.fast"), true));
  EXPECT_EQ(ParseConnectionsUse("connections:use:Chat"), std::make_pair(std::string("Chat"), false));
  EXPECT_EQ(ParseConnectionsUse("vault:read"), std::make_pair(std::string("vault:read"), false));
  Manifest m;
  m.Permissions = {"connections:use:a", "vault:read", "connections:use:B", "connections:use:a"};
  EXPECT_EQ(m.ListConnectionsUse(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(Backend{}.GetIdleStopTime(), std::chrono::seconds(0));
  EXPECT_EQ((Backend{"run", 90}).GetIdleStopTime(), std::chrono::seconds(90));
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifest
