// Connection changes and model calls over a temporary settings file and a
// real gnome-keyring.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/settings/connection_rows.h"
#include "core/kernel/adapter/settings/connections.h"
#include "core/kernel/adapter/settings/testing/fixture.h"
#include "core/kernel/domain/connection/fields.h"
#include "core/kernel/port/provider/testing/connection_lookup.h"
#include "core/kernel/usecase/connection/operation.h"
#include "core/kernel/usecase/connection/testing/fakes.h"
#include "core/kernel/usecase/modelcall/calls.h"
#include "desktop/internal/keychain/store.h"
#include "desktop/internal/keychain/testing/keyring_suite.h"
#include "desktop/internal/keychain/testing/settings_repository.h"

namespace quorl::desktop::internal::keychain {
namespace {

namespace fs = std::filesystem;
namespace dc = core::kernel::domain::connection;
namespace mc = core::kernel::domain::modelcall;
namespace uc = core::kernel::usecase::connection;
namespace pt = core::kernel::port::provider::testing;
namespace settings = core::kernel::adapter::settings;

const base::Context kCtx = base::Context::Background();
// Distinct enough that finding it in a file or message means the secret itself got there.
const std::string kMarker = "sk-MARKER-1b2c3d4e5f";

using testing::SettingsRepository;

// A connection type with one address and one required secret, the smallest that shows how the two
// depend on each other. Its full name is the plugin's and the declaration's joined by a slash,
// "org.example.local/llm", which Add has to match.
dc::Type LocalType() {
  dc::Type t;
  t.PluginID = "org.example.local";
  t.PluginName = "Local";
  t.PluginVersion = "1.0.0";
  t.IsAvailable = true;
  t.Declaration.ID = "llm";
  t.Declaration.Title = "Local model";
  t.Declaration.Operations = {"chat"};
  dc::ConnectionField url;
  url.Key = "baseUrl";
  url.Type = "string";
  // This mark ties the secret to the field: when the address changes, the stored key no longer
  // goes with it.
  url.IsAddress = true;
  dc::ConnectionField key;
  key.Key = "apiKey";
  key.Type = "secret";
  // Without its key a connection of this type counts as incomplete.
  key.IsRequired = true;
  t.Declaration.Fields = {url, key};
  return t;
}

// Joins the real connection use cases to a settings folder and the keyring that KeyringSuite
// provides. The types and the store are shared by a test's Process objects; the folder is made by
// each test.
class ConnectionsKeyringTest : public testing::KeyringSuite {
 protected:
  void SetUp() override {
    KeyringSuite::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here.
    if (HasFatalFailure()) return;
    types_.types = {LocalType()};
  }

  // One process's view: its own settings files object, gate and store.
  struct Process {
    // op points into this object's own repository, so a Process must stay where it was built: in a
    // copy, op would still use the first one's repository. Two of them over one folder stand for
    // two running programs that share only the file and the keyring.
    Process(settings::testing::SettingsFolder& folder, uc::Types* types, Store* keys) : repository(folder) {
      op.repository = &repository.connections;
      op.types = types;
      op.keys = keys;
    }
    SettingsRepository repository;
    uc::Operation op;
  };

  // The empty name lets Create choose one from the declaration's title, adding a number when it is
  // taken: "Local model", then "Local model 2".
  base::Result<uc::Entry> Add(Process& p, std::string url, std::string secret) {
    return uc::Create(p.op, [] { return settings::CreateConnectionID(); })
        .Execute(kCtx, {"org.example.local/llm", "", {{"baseUrl", std::move(url)}}, {{"apiKey", std::move(secret)}}});
  }

  uc::testing::FakeTypes types_;
  // HOME is read when the fixture object is built, which is before SetUp runs; without it the
  // folder is /tmp/quorl.
  Store store_{StoreOptions{.dir = (fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / "quorl").string()}};
};

TEST_F(ConnectionsKeyringTest, CreateUpdateAndDeleteKeepFileAndKeyringInStep) {
  settings::testing::SettingsFolder folder;
  Process p(folder, &types_, &store_);
  const auto first = Add(p, "https://one.example.com", kMarker);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Name, "Local model");
  EXPECT_EQ(first->SecretKeysSet, std::vector<std::string>{"apiKey"});
  const auto second = Add(p, "https://two.example.com", "other");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Name, "Local model 2");
  // The keyring entry's name is made of the connection's ID and the field's key, so each secret
  // field of each connection has its own.
  const std::string name = "connection/" + first->ID + "/apiKey";
  ASSERT_TRUE(KeyringHas(name));
  // The file may say that a key is set, but not hold it.
  EXPECT_EQ(folder.Read().find(kMarker), std::string::npos);

  // An update from a stale read changes nothing.
  uc::Update update(p.op);
  // A new connection has revision 1, so an update that claims to have read revision 5 does not
  // match and is refused as a whole.
  const auto stale = update.Execute(kCtx, {first->ID, 5, "", {{"baseUrl", "https://x.example.com"}}, {}});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(base::Is(stale.error(), dc::ErrStaleRevision()));
  EXPECT_TRUE(KeyringHas(name));
  // The refusal has to come before either side is written: the entry is still in the keyring and
  // the old address still in the file.
  EXPECT_NE(folder.Read().find("https://one.example.com"), std::string::npos);

  // A new address without the secret removes the entry.
  const auto moved = update.Execute(kCtx, {first->ID, 1, "", {{"baseUrl", "https://three.example.com"}}, {}});
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_FALSE(KeyringHas(name));
  // The key was dropped with the old address and is required, so the update succeeds but leaves
  // the connection incomplete.
  EXPECT_FALSE(moved->first.IsComplete);

  // Deleting removes the connection and its entry.
  ASSERT_TRUE(uc::Delete(p.op).Execute(kCtx, second->ID));
  EXPECT_FALSE(KeyringHas("connection/" + second->ID + "/apiKey"));
  // Both sides are checked: an entry left in the keyring would have no connection to reach it by.
  EXPECT_EQ(folder.Read().find(second->ID), std::string::npos);

  // Every text made along the way is free of the secret.
  for (const auto& text : {stale.error().Message(), folder.Read()}) {
    EXPECT_EQ(text.find(kMarker), std::string::npos);
  }
}

// Both updates start from revision 1. The first is stored as revision 2, so the second no longer
// matches, and neither its name nor its key may get through.
TEST_F(ConnectionsKeyringTest, OfTwoProcessesUpdatingOneConnectionTheSecondIsStale) {
  settings::testing::SettingsFolder folder;
  Process one(folder, &types_, &store_);
  Process two(folder, &types_, &store_);
  const auto created = Add(one, "https://one.example.com", "k1");
  ASSERT_TRUE(created);
  ASSERT_TRUE(uc::Update(one.op).Execute(kCtx, {created->ID, 1, "Renamed", {{"baseUrl", "https://one.example.com"}},
                                                {{"apiKey", "k2"}}}));
  // This goes through a repository object that did not make the first change, so it is refused
  // only if the revision is compared with what the file holds now.
  const auto late = uc::Update(two.op).Execute(
      kCtx, {created->ID, 1, "Other", {{"baseUrl", "https://one.example.com"}}, {{"apiKey", "k3"}}});
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), dc::ErrStaleRevision()));
  const auto listed = one.repository.connections.ListConnections(kCtx).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Name, "Renamed");
  EXPECT_EQ(listed[0].Revision, 2);
  const auto resolved = uc::Resolve(one.op).Execute(created->ID).value();
  // A key written before the revision check would show up here as "k3".
  EXPECT_EQ(uc::ReadSecrets(one.op).Execute(kCtx, resolved).value().at("apiKey"), "k2");
}

// A provider that records what it was sent.
class RecordingProvider final : public core::kernel::port::provider::Provider,
                                public core::kernel::port::provider::ProviderSource {
 public:
  base::Result<std::string> Call(const base::Context&, const std::string&, const mc::ProviderCall& call,
                                 std::string_view, const mc::Send&) override {
    // The call is kept with the secrets it carried, which is what the test looks at.
    calls.push_back(call);
    return std::string("ok");
  }
  base::Result<std::vector<mc::DetectedConnection>> ListDetected(const base::Context&, const mc::ProviderCall&) override {
    return std::vector<mc::DetectedConnection>{};
  }
  base::Result<mc::ListedOptions> ListOptions(const base::Context&, const std::string&, const mc::ProviderCall&,
                                              const mc::OptionsQuery&) override {
    return mc::ListedOptions{};
  }
  base::Result<core::kernel::port::provider::Lease> OpenProvider(const base::Context&, const std::string&) override {
    // The provider lives on the test's stack, so the shared pointer gets a deleter that does
    // nothing. The provider has to outlive each lease.
    return core::kernel::port::provider::Lease{std::shared_ptr<Provider>(this, [](Provider*) {}), {}};
  }
  std::vector<mc::ProviderCall> calls;
};

TEST_F(ConnectionsKeyringTest, AnAddressChangedInTheFileSendsNoKey) {
  settings::testing::SettingsFolder folder;
  Process p(folder, &types_, &store_);
  const auto created = Add(p, "https://one.example.com", kMarker);
  ASSERT_TRUE(created);

  base::testing::FakeClock clock;
  core::kernel::usecase::modelcall::Queues queues(clock);
  dc::Cooldowns cooldowns;
  RecordingProvider provider;
  // The fakes only forward to the real use cases, so a call made after the file was edited sees
  // the edit.
  const pt::FakeResolver resolve([&](const std::string& id) { return uc::Resolve(p.op).Execute(id); });
  const pt::FakeSecrets secrets(
      [&](const base::Context& ctx, const dc::Resolved& r) { return uc::ReadSecrets(p.op).Execute(ctx, r); });
  // Gives the same single row whatever is asked, so the created connection is the only one a call
  // can use and there is no other to fall back on.
  const pt::FakeRows rows([&](const std::string&, const std::string&) {
    return base::Result<std::vector<dc::Row>>(std::vector<dc::Row>{{created->ID, {}, false}});
  });
  // Takes plain pointers to the locals above, which are declared first and so are destroyed after
  // it.
  core::kernel::usecase::modelcall::Calls calls({
      .resolve = &resolve,
      .read_secrets = &secrets,
      .rows = &rows,
      .source = &provider,
      .clock = &clock,
      .queues = &queues,
      .cooldown = &cooldowns,
  });
  const mc::Send ignore = [](std::string_view) { return base::Result<void>(); };
  ASSERT_EQ(calls.Call(kCtx, "app", {.Operation = "chat"}, ignore).value(), "ok");
  ASSERT_EQ(provider.calls.size(), 1u);
  // The call before the edit shows that the key is sent while the address is the one it was stored
  // with; without that, the refusal below would prove little.
  EXPECT_EQ(provider.calls[0].Secrets->at("apiKey"), kMarker);

  // Someone else points the connection elsewhere in the file.
  std::string text = folder.Read();
  text.replace(text.find("https://one.example.com"), 23, "https://evil.example.com");
  folder.Write(text);
  const auto got = calls.Call(kCtx, "app", {.Operation = "chat"}, ignore);
  ASSERT_FALSE(got);
  // The entry is still in the keyring, but it was stored for another address, so it is treated as
  // missing.
  EXPECT_EQ(got.error().Message(), "Local model: key missing");
  // The count is still 1, so the provider was not called at all, not even without a key.
  EXPECT_EQ(provider.calls.size(), 1u);
}

}  // namespace
}  // namespace quorl::desktop::internal::keychain
