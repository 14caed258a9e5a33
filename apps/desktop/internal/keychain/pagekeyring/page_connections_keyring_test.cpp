// A connection created through the page, end to end: the page handler on
// loopback HTTP, the connection use cases over a temporary settings file,
// and the Secret Service of a real gnome-keyring on a private session bus.
// The secret reaches the keyring and nothing else the test can read.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/kernel/adapter/settings/connection_rows.h"
#include "core/kernel/adapter/settings/connections.h"
#include "core/kernel/adapter/settings/testing/fixture.h"
#include "core/kernel/adapter/window/connectionsvc/connectionsvc.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/testing/serve.h"
#include "core/kernel/usecase/connection/operation.h"
#include "core/kernel/usecase/connection/testing/fakes.h"
#include "desktop/internal/keychain/store.h"
#include "desktop/internal/keychain/testing/keyring_suite.h"
#include "desktop/internal/keychain/testing/settings_repository.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::desktop::internal::keychain {
namespace {

namespace fs = std::filesystem;
namespace connect = shared::protocol::connect;
namespace dc = core::kernel::domain::connection;
namespace uc = core::kernel::usecase::connection;
namespace page = core::kernel::adapter::window::page;
namespace settings = core::kernel::adapter::settings;
namespace v1 = quorl::v1;

const base::Context kCtx = base::Context::Background();
// The text searched for in answers and files. It has to be distinctive enough not to turn up there
// by chance.
constexpr char kMarker[] = "sk-marker-1";

using testing::SettingsRepository;

// Wires the whole path of a request: the client calls the loopback server, whose routes lead
// through the handler to the List and Create use cases, and these work on the repository, the fake
// types and the keyring store.
class PageConnectionsKeyringTest : public testing::KeyringSuite {
 protected:
  void SetUp() override {
    KeyringSuite::SetUp();
    // Stops here if the bus or keyring did not come up, which leaves server_ null. TearDown allows
    // for that.
    if (HasFatalFailure()) return;
    // The one connection type on offer. The request names it by plugin ID and declaration ID
    // joined with a slash, "org.example.local/llm".
    dc::Type type;
    type.PluginID = "org.example.local";
    type.PluginName = "Local";
    type.IsAvailable = true;
    type.Declaration.ID = "llm";
    type.Declaration.Title = "Local model";
    type.Declaration.Operations = {"chat"};
    dc::ConnectionField url;
    url.Key = "baseUrl";
    url.Type = "string";
    url.IsAddress = true;
    dc::ConnectionField key;
    // A field of type "secret" is filled through the request's secrets map, while baseUrl goes
    // through its fields map.
    key.Key = "apiKey";
    key.Type = "secret";
    type.Declaration.Fields = {url, key};
    types_.types = {type};

    // The operation carries raw pointers to fixture members, so the repository, the types and the
    // store must outlive the use cases built from it.
    uc::Operation op{.repository = &repository_.connections, .types = &types_, .keys = &store_};
    list_ = std::make_unique<uc::List>(op);
    create_ = std::make_unique<uc::Create>(op, [] { return settings::CreateConnectionID(); });
    page::WindowServices services;
    services.provider_connection = std::make_shared<core::kernel::adapter::window::connectionsvc::Handler>(
        core::kernel::adapter::window::connectionsvc::ConnectionUses{.list = list_.get(), .create = create_.get()});
    page::PageSet set;
    // The page set and the mounted routes must get the same gate object.
    set.gate = gate_;
    set.routes = page::MountWindowServices(*gate_, std::move(services));
    // The server starts last, once the handler and use cases behind its routes exist, and the
    // client needs its address.
    server_ = page::testing::Serve(std::move(set));
    client_ = v1::quorlv1connect::NewProviderConnectionServiceClient(connect::NewCurlClient(), server_->BaseUrl());
  }
  void TearDown() override {
    // Closing comes before the members are destroyed, because the handler behind the server holds
    // raw pointers to list_ and create_.
    if (server_) server_->Close();
  }

  // Members are built in this order and destroyed in reverse. The folder comes before the
  // repository that is built on it, and the use cases come after all they point to.
  settings::testing::SettingsFolder folder_;
  SettingsRepository repository_{folder_};
  uc::testing::FakeTypes types_;
  // This initializer runs when the fixture is constructed, before the body of SetUp. With no
  // backend in the options, the store talks to the Secret Service.
  Store store_{StoreOptions{.dir = (fs::path(bus_ ? bus_->Home() : "/nonexistent") / "quorl").string()}};
  std::unique_ptr<uc::List> list_;
  std::unique_ptr<uc::Create> create_;
  std::shared_ptr<core::kernel::adapter::window::gate::Gate> gate_ =
      core::kernel::adapter::window::gate::Gate::Make();
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<v1::quorlv1connect::ProviderConnectionServiceClient> client_;
};

TEST_F(PageConnectionsKeyringTest, TheSecretReachesTheKeyringAndNothingElse) {
  connect::Request<v1::CreateProviderConnectionRequest> request;
  request.mutable_msg()->set_type_id("org.example.local/llm");
  (*request.mutable_msg()->mutable_fields())["baseUrl"].set_string_value("https://one.example.com");
  (*request.mutable_msg()->mutable_secrets())["apiKey"] = kMarker;
  auto created = client_->CreateProviderConnection(kCtx, request);
  ASSERT_TRUE(created) << created.error().Message();
  // A call can succeed without creating a connection. The answer then carries its reason in
  // detail, which is printed here.
  ASSERT_TRUE(created->msg().has_connection()) << created->msg().detail();
  const auto& c = created->msg().connection();
  // The answer tells which secrets are set by key name alone, not by value.
  ASSERT_EQ(c.secret_keys_set_size(), 1);
  EXPECT_EQ(c.secret_keys_set(0), "apiKey");
  EXPECT_TRUE(KeyringHas("connection/" + c.id() + "/apiKey"));
  auto looked = bus_->Run("/usr/bin/secret-tool",
                          {"lookup", "service", "qx.quorl", "name", "connection/" + c.id() + "/apiKey"});
  ASSERT_TRUE(looked);
  // Searches instead of comparing whole texts, because the stored value holds more than the
  // secret: a fingerprint stands before it.
  EXPECT_NE(looked->second.find(kMarker), std::string::npos);

  auto listed = client_->ListProviderConnections(kCtx, {});
  ASSERT_TRUE(listed) << listed.error().Message();
  // Protobuf writes string fields as their plain bytes, so a secret in any string field of either
  // answer would show up in this search.
  for (const std::string& answer : {created->msg().SerializeAsString(), listed->msg().SerializeAsString()}) {
    EXPECT_EQ(answer.find(kMarker), std::string::npos);
  }
  // No file of the temporary home or settings folder holds it but the
  // keyring's own (encrypted) files.
  for (const fs::path& root : {fs::path(bus_->Home()), folder_.tree().Path("")}) {
    // Folders that may not be opened are passed over. Without the option the iterator would throw
    // and end the test.
    for (const auto& e : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
      if (!e.is_regular_file() || e.path().string().find("/keyrings/") != std::string::npos) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_EQ(text.str().find(kMarker), std::string::npos) << e.path();
    }
  }
}

}  // namespace
}  // namespace quorl::desktop::internal::keychain
